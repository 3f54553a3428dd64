// Text operations and the two number rules. Every operation works on an explicit length, never
// stops at a 0 byte, and computes positions in 64 bits so that no int32 argument can overflow.
#include "support/text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace korvane2 {

namespace {

constexpr int32_t INT32_LOWEST = std::numeric_limits<int32_t>::min();
constexpr int64_t INT32_HIGHEST = std::numeric_limits<int32_t>::max();
// Exponents are accumulated up to this size; anything larger gives infinity or 0 anyway.
constexpr int64_t EXPONENT_LIMIT = int64_t{1} << 40;

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// White space of the decimal number forms: TAB, LF, VT, FF, CR and blank.
bool isNumberSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when s begins with word, letters compared without regard to case (word is lower case).
bool startsWithNoCase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lowerAscii(s[i]) != word[i]) return false;
  }
  return true;
}

std::string_view skipBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  return s.substr(i);
}

// Value of one digit in base 2, 8 or 16; -1 when c is no digit of that base.
int digitValue(char c, unsigned base) {
  int value = -1;
  if (isDigit(c)) {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return (value >= 0 && static_cast<unsigned>(value) < base) ? value : -1;
}

// The "&" forms shared by both rules: &H hexadecimal, &O octal, &B binary, "&" followed by
// anything else is octal with the digits right after the "&". r begins with "&" and has at
// least 2 bytes. Digits are accumulated modulo 2^64; the caller keeps the bits it needs.
uint64_t parsePrefixForm(std::string_view r) {
  unsigned base = 8;
  std::size_t pos = 1;
  switch (r[1]) {
  case 'H':
  case 'h': base = 16, pos = 2; break;
  case 'O':
  case 'o': base = 8, pos = 2; break;
  case 'B':
  case 'b': base = 2, pos = 2; break;
  default: break;
  }
  uint64_t value = 0;
  for (; pos < r.size(); ++pos) {
    const int digit = digitValue(r[pos], base);
    if (digit < 0) break;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return value;
}

// Reads an optional sign and decimal digits of an exponent starting at pos. When at least one
// digit follows, sets pos past them, stores the (clamped) exponent and returns true; otherwise
// leaves pos alone: an exponent letter without digits is not part of the number.
bool scanExponent(std::string_view s, std::size_t& pos, int64_t& exponent) {
  std::size_t i = pos;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !isDigit(s[i])) return false;
  int64_t value = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (value < EXPONENT_LIMIT) value = value * 10 + (s[i] - '0');
  }
  exponent = negative ? -value : value;
  pos = i;
  return true;
}

// A mantissa of digits (decimal or hexadecimal) with an optional ".". Returns false when it has
// no digit at all. Otherwise end is the position after it and leadingExponent tells where its
// first nonzero digit stands: the count of digits from that digit up to the point, or minus the
// count of zeros between the point and that digit (0 when every digit is zero).
bool scanMantissa(std::string_view s, std::size_t start, bool hex, std::size_t& end,
                  int64_t& leadingExponent) {
  auto digit = [hex](char c) { return hex ? isHexDigit(c) : isDigit(c); };
  std::size_t i = start;
  int64_t integerDigits = 0; // digits before the point, counted from the first nonzero one
  int64_t fractionZeros = 0; // zeros after the point before the first nonzero digit
  bool nonzeroSeen = false;
  bool anyDigit = false;
  for (; i < s.size() && digit(s[i]); ++i) {
    anyDigit = true;
    if (s[i] != '0') nonzeroSeen = true;
    if (nonzeroSeen) ++integerDigits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && digit(s[i]); ++i) {
      anyDigit = true;
      if (s[i] != '0') nonzeroSeen = true;
      if (!nonzeroSeen) ++fractionZeros;
    }
  }
  if (!anyDigit) return false;
  end = i;
  leadingExponent = integerDigits > 0 ? integerDigits : (nonzeroSeen ? -fractionZeros : 0);
  return true;
}

// Converts digits[0..] (no sign, no "0x") with from_chars, which is correctly rounded and does
// not look at the locale. A value beyond the range of a double comes back as out of range; the
// position of its first digit (scale, in the base of the exponent) decides between huge and tiny.
double convertDigits(std::string_view digits, std::chars_format format, int64_t scale) {
  double value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, format);
  if (result.ec == std::errc::result_out_of_range) {
    return scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (result.ec != std::errc()) return 0.0;
  return value;
}

// The decimal forms (after d/D has become e/E): white space, sign, then decimal digits with
// fraction and exponent, 0x hexadecimal digits with fraction and power-of-two exponent, or
// inf, infinity, nan. The longest leading part of that shape counts; 0 when there is none.
double parseDecimalForm(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && isNumberSpace(s[pos]))
    ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  const std::string_view rest = s.substr(pos);
  double magnitude = 0;

  if (startsWithNoCase(rest, "inf")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (startsWithNoCase(rest, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::size_t end = 0;
    int64_t leading = 0;
    // 0x counts only when a hexadecimal mantissa follows; otherwise the "0" is the number.
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
        scanMantissa(rest, 2, true, end, leading)) {
      int64_t exponent = 0;
      if (end < rest.size() && (rest[end] == 'p' || rest[end] == 'P')) {
        std::size_t after = end + 1;
        if (scanExponent(rest, after, exponent)) end = after;
      }
      magnitude =
          convertDigits(rest.substr(2, end - 2), std::chars_format::hex, 4 * leading + exponent);
    } else if (scanMantissa(rest, 0, false, end, leading)) {
      int64_t exponent = 0;
      if (end < rest.size() && (rest[end] == 'e' || rest[end] == 'E')) {
        std::size_t after = end + 1;
        if (scanExponent(rest, after, exponent)) end = after;
      }
      magnitude =
          convertDigits(rest.substr(0, end), std::chars_format::general, leading + exponent);
    } else {
      return 0.0;
    }
  }
  return negative ? -magnitude : magnitude;
}

} // namespace

Text trimAny(std::string_view s, std::string_view set) {
  if (s.empty() || set.empty()) return Text(s);
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && contains(set, s[first]))
    ++first;
  while (last > first && contains(set, s[last - 1]))
    --last;
  return Text(s.substr(first, last - first));
}

Text toUpper(std::string_view s) {
  Text result(s);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

int32_t findText(std::string_view s, std::string_view pattern, int32_t start) {
  if (s.empty() || pattern.empty() || start < 1 || static_cast<std::size_t>(start) > s.size() ||
      pattern.size() > s.size()) {
    return 0;
  }
  const std::size_t found = s.find(pattern, static_cast<std::size_t>(start) - 1);
  // A position beyond the int32 range cannot be told to the caller; it counts as not found.
  if (found == std::string_view::npos || found >= static_cast<std::size_t>(INT32_HIGHEST)) return 0;
  return static_cast<int32_t>(found + 1);
}

int32_t findAnyOf(std::string_view s, std::string_view set, int32_t start) {
  if (s.empty() || set.empty() || start < 1 || static_cast<std::size_t>(start) > s.size()) {
    return 0;
  }
  const std::size_t found = s.find_first_of(set, static_cast<std::size_t>(start) - 1);
  if (found == std::string_view::npos || found >= static_cast<std::size_t>(INT32_HIGHEST)) return 0;
  return static_cast<int32_t>(found + 1);
}

Text substring(std::string_view s, int32_t start, int32_t count) {
  const int64_t length = static_cast<int64_t>(s.size());
  if (s.empty() || start < 1 || start > length || count == 0) return Text();
  int64_t wanted = count < 0 ? length : count;
  if (int64_t{start} + wanted - 1 > length) wanted = length - start + 1;
  return Text(s.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(wanted)));
}

Text leftPart(std::string_view s, int32_t n) {
  if (s.empty() || n <= 0) return Text();
  if (static_cast<std::size_t>(n) >= s.size()) return Text(s);
  return Text(s.substr(0, static_cast<std::size_t>(n)));
}

int32_t charCode(std::string_view s, int32_t n) {
  if (s.empty() || n < 1 || static_cast<std::size_t>(n) > s.size()) return 0;
  return static_cast<unsigned char>(s[static_cast<std::size_t>(n) - 1]);
}

Text charFromCode(int32_t code) {
  return Text(1, static_cast<char>(static_cast<unsigned char>(code & 0xFF)));
}

Text formatDecimal(int32_t n) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  return Text(buffer, result.ptr);
}

double parseNumber(std::string_view s) {
  const std::string_view r = skipBlanks(s);
  if (r.empty()) return 0.0;
  if (r.size() >= 2 && r[0] == '&') {
    // The 64 bits are read as a signed integer (well defined modulo 2^64 since C++20).
    return static_cast<double>(static_cast<int64_t>(parsePrefixForm(r)));
  }
  // A "d" or "D" anywhere is an exponent letter: 1D3 reads as 1E3 (and 0x1D as 0x1E).
  Text copy(r);
  for (char& c : copy) {
    if (c == 'd') {
      c = 'e';
    } else if (c == 'D') {
      c = 'E';
    }
  }
  return parseDecimalForm(copy);
}

int32_t nearestInt32(double x) {
  if (!std::isfinite(x)) return INT32_LOWEST;
  // x - floor(x) is exact for every finite double, so the halfway test is exact too; this does
  // not depend on the floating-point rounding mode.
  const double below = std::floor(x);
  const double fraction = x - below;
  double nearest = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) nearest = below + 1.0;
  if (nearest < static_cast<double>(INT32_LOWEST) || nearest > static_cast<double>(INT32_HIGHEST)) {
    return INT32_LOWEST;
  }
  return static_cast<int32_t>(nearest);
}

int32_t parseInteger(std::string_view s) {
  const std::string_view r = skipBlanks(s);
  if (r.empty()) return 0;
  if (r.size() >= 2 && r[0] == '&') {
    return static_cast<int32_t>(static_cast<uint32_t>(parsePrefixForm(r)));
  }
  std::size_t pos = 0;
  while (pos < r.size() && isNumberSpace(r[pos]))
    ++pos;
  bool negative = false;
  if (pos < r.size() && (r[pos] == '+' || r[pos] == '-')) negative = r[pos++] == '-';
  constexpr uint64_t MAGNITUDE_LIMIT = std::numeric_limits<uint32_t>::max();
  uint64_t magnitude = 0;
  for (; pos < r.size() && isDigit(r[pos]); ++pos) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(r[pos] - '0');
    if (magnitude > MAGNITUDE_LIMIT) magnitude = MAGNITUDE_LIMIT;
  }
  // A magnitude above 4294967295 is held at 4294967295 with or without a sign, so "-" followed
  // by a too large number negates 4294967295 and gives 1.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

} // namespace korvane2
