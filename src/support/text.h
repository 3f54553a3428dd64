// Text operations and the two number rules.
//
// A text is a byte string with an explicit length: any byte 0..255 may occur, 0 included, and no
// operation stops at a 0 byte. Positions are 1-based; a result position of 0 means "not found".
// Every operation has a defined result for every input (empty texts, positions outside the text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane2 {

using Text = std::string;

// The separator set of the source language: space and TAB.
inline constexpr std::string_view SEPARATORS{" \t", 2};

// s without the leading and trailing bytes that occur in set.
Text trimAny(std::string_view s, std::string_view set);
// s with a..z replaced by A..Z; every other byte unchanged.
Text toUpper(std::string_view s);
// Position of the first occurrence of pattern that begins at or after start; 0 when none.
int32_t findText(std::string_view s, std::string_view pattern, int32_t start);
// Position of the first byte at or after start that occurs in set; 0 when none.
int32_t findAnyOf(std::string_view s, std::string_view set, int32_t start);
// count bytes of s from start; a negative count means up to the end.
Text substring(std::string_view s, int32_t start, int32_t count);
// The first n bytes of s.
Text leftPart(std::string_view s, int32_t n);
// Code 0..255 of the byte at position n; 0 when there is none.
int32_t charCode(std::string_view s, int32_t n);
// A text of one byte: code modulo 256.
Text charFromCode(int32_t code);
// Decimal digits, "-" before a negative value, no blank, no plus sign.
Text formatDecimal(int32_t n);

// The operand rule: the longest leading number ("&H1F", "&17", "2.5e3", "0x1p4", "inf", ...)
// as a double; 0 when there is none. Never depends on the process locale.
double parseNumber(std::string_view s);
// x taken to the nearest integer, halfway cases to even; -2147483648 when x is not finite or
// the integer does not fit in 32 bits.
int32_t nearestInt32(double x);
// The rule for numbers typed at READ: an integer only ("2.7" gives 2), "&" forms wrap in 32 bits.
int32_t parseInteger(std::string_view s);

} // namespace korvane2
