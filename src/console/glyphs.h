// Glyphs: which character a screen cell shows on the terminal, and which byte a typed character
// gives. Cells hold bytes of the PC code page 437; a UTF-8 terminal shows that code page's glyphs,
// any other shows plain ASCII and "?" for the rest.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane2 {

// True when the locale in force names UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is set
// and not empty contains "UTF-8" or "utf8" in any case.
bool localeIsUtf8();

// The Unicode character of a code page 437 byte (0 shows as a blank).
char32_t glyphOf(uint8_t byte);

// The bytes that show a cell's byte on the terminal: its glyph in UTF-8 when utf8, otherwise the
// byte itself for 32 to 126, a blank for 0 and "?" for the rest.
std::string_view glyphBytes(uint8_t byte, bool utf8);

// The code page 437 byte that a typed character gives: ASCII gives itself, a character of the
// upper half gives its byte (é gives 130); anything else gives -1 (no key).
int32_t byteOfTypedCharacter(char32_t character);

} // namespace korvane2
