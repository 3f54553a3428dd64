/*
 * Checks the text helpers and the two rules for turning text into a number. The helpers use
 * 1-based positions, and 0 means not found or out of range. The operand rule is parseNumber,
 * giving a double, followed by nearestInt32. The READ rule is parseInteger. Tables of cases pin
 * the edges, a brute-force comparison with strtod in the C locale covers the decimal forms, and
 * one test checks that the process locale does not change the result.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace korvane2 {
namespace {

using namespace std::string_literals;

// The int32 extremes serve as out-of-range positions and counts. LOWEST is also what nearestInt32
// gives for any value out of range.
constexpr int32_t LOWEST = std::numeric_limits<int32_t>::min();
constexpr int32_t HIGHEST = std::numeric_limits<int32_t>::max();
constexpr double INF = std::numeric_limits<double>::infinity();

// ---- text operations ----

TEST(TrimAny, RemovesSetBytesAtBothEndsOnly) {
  struct Case {
    std::string s, set, expected;
  };
  // Any byte in the set is removed, NUL included. An empty set removes nothing, and '\r' stays
  // when it is not in the set.
  const std::vector<Case> cases = {
      {"", " \t", ""},
      {"  x  ", "", "  x  "},
      {" \t \t", " \t", ""},
      {"\t SET 1 5 \t", " \t", "SET 1 5"},
      {"  a b  ", " ", "a b"},
      {"line\r", " \t", "line\r"},
      {"line\0"s, " \t", "line\0"s},
      {" \0x\0 "s, " ", "\0x\0"s},
      {"\0\0x \0"s, "\0 "s, "x"},
      {"xyx", "x", "y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimAny(c.s, c.set), c.expected) << "text of " << c.s.size() << " bytes";
  }
}

TEST(ToUpper, ChangesOnlyAsciiLowerCaseLetters) {
  // Bytes above 127 and the embedded NUL pass through unchanged.
  const std::string in = "az AZ 09 {`}\xe4\xff\0q"s;
  EXPECT_EQ(toUpper(in), "AZ AZ 09 {`}\xe4\xff\0Q"s);
  EXPECT_EQ(toUpper(""), "");
}

TEST(FindText, FirstOccurrenceAtOrAfterStart) {
  struct Case {
    std::string s, pattern;
    int32_t start, expected;
  };
  // A start of 0 or less, or past the end, gives 0, and so does an empty pattern. Matches may
  // overlap: in "aaa", "aa" is found at 2 from start 2. In "abcabc", searching for "bc" from 3
  // skips the first match and gives 5.
  const std::vector<Case> cases = {
      {"name.krv", ".", 1, 5},  {"dir.old\\prog", ".", 1, 4}, {"", ".", 1, 0},
      {"abc", "", 1, 0},        {"abc", "c", 0, 0},           {"abc", "c", -5, 0},
      {"abc", "c", 4, 0},       {"abc", "abcd", 1, 0},        {"abc", "bc", 3, 0},
      {"abcabc", "bc", 3, 5},   {"abcabc", "bc", 2, 2},       {"aaa", "aa", 2, 2},
      {"abc", "c", 3, 3},       {"a\0b\0c"s, "\0c"s, 1, 4},   {"a\0b\0c"s, "\0"s, 3, 4},
      {"abc", "c", HIGHEST, 0}, {"abc", "a", LOWEST, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findText(c.s, c.pattern, c.start), c.expected)
        << "s=" << c.s << " pattern=" << c.pattern << " start=" << c.start;
  }
}

TEST(FindAnyOf, FirstByteFromSetAtOrAfterStart) {
  struct Case {
    std::string s, set;
    int32_t start, expected;
  };
  const std::vector<Case> cases = {
      {"SET 1", " \t", 1, 4},   {"SET\t1", " \t", 1, 4}, {"SET1", " \t", 1, 0},
      {"", " \t", 1, 0},        {"a b", "", 1, 0},       {"a b c", " ", 3, 4},
      {"a b c", " ", 2, 2},     {"a b", " ", 0, 0},      {"a b", " ", 4, 0},
      {"a b", " ", HIGHEST, 0}, {"a b", " ", LOWEST, 0}, {"ab\0c"s, "\0"s, 1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findAnyOf(c.s, c.set, c.start), c.expected) << "s=" << c.s << " start=" << c.start;
  }
}

TEST(Substring, CutsWithinTheText) {
  struct Case {
    std::string s;
    int32_t start, count;
    std::string expected;
  };
  // Any negative count takes the rest of the text ({"ABC",3,LOWEST} gives "C"). A start of 0 or
  // less, or past the end, gives an empty string.
  const std::vector<Case> cases = {
      {"ABC", 2, -1, "BC"},
      {"ABC", 4, 1, ""},
      {"ABC", 2, 5, "BC"},
      {"ABC", 2, 1, "B"},
      {"ABC", 1, 3, "ABC"},
      {"ABC", 1, 0, ""},
      {"ABC", 0, 2, ""},
      {"", 1, 1, ""},
      {"ABC", 3, LOWEST, "C"},
      {"ABC", 2, HIGHEST, "BC"},
      {"ABC", HIGHEST, HIGHEST, ""},
      {"ABC", LOWEST, -1, ""},
      {"A\0C"s, 2, 2, "\0C"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substring(c.s, c.start, c.count), c.expected)
        << "s=" << c.s << " start=" << c.start << " count=" << c.count;
  }
}

TEST(LeftPart, FirstBytes) {
  EXPECT_EQ(leftPart("ABC", 2), "AB");
  EXPECT_EQ(leftPart("ABC", 3), "ABC");
  EXPECT_EQ(leftPart("ABC", HIGHEST), "ABC");
  EXPECT_EQ(leftPart("ABC", 0), "");
  EXPECT_EQ(leftPart("ABC", LOWEST), "");
  EXPECT_EQ(leftPart("", 5), "");
  EXPECT_EQ(leftPart("\0\0X"s, 2), "\0\0"s);
}

TEST(CharCode, ByteValueAtPosition) {
  EXPECT_EQ(charCode("", 1), 0);
  EXPECT_EQ(charCode("A", 2), 0);
  EXPECT_EQ(charCode("A", 0), 0);
  EXPECT_EQ(charCode("A", LOWEST), 0);
  EXPECT_EQ(charCode("A", HIGHEST), 0);
  // Bytes are read as unsigned, so 0xE9 gives 233.
  EXPECT_EQ(charCode("\xe9x", 1), 233);
  EXPECT_EQ(charCode("x\xff", 2), 255);
  EXPECT_EQ(charCode("'A", 2), 65);
  EXPECT_EQ(charCode("\0A"s, 1), 0);
  EXPECT_EQ(charCode("\0A"s, 2), 65);
}

TEST(CharFromCode, LowEightBits) {
  EXPECT_EQ(charFromCode(65), "A");
  // Only the low eight bits count: 321 = 256 + 65 and -191 = -256 + 65 both give 'A'. LOWEST has a
  // low byte of 0 and HIGHEST a low byte of 255.
  EXPECT_EQ(charFromCode(321), "A");
  EXPECT_EQ(charFromCode(-191), "A");
  EXPECT_EQ(charFromCode(0), "\0"s);
  EXPECT_EQ(charFromCode(255), "\xff");
  EXPECT_EQ(charFromCode(-1), "\xff");
  EXPECT_EQ(charFromCode(LOWEST), "\0"s);
  EXPECT_EQ(charFromCode(HIGHEST), "\xff");
}

TEST(FormatDecimal, DigitsWithMinusOnly) {
  EXPECT_EQ(formatDecimal(0), "0");
  EXPECT_EQ(formatDecimal(-15), "-15");
  EXPECT_EQ(formatDecimal(7), "7");
  EXPECT_EQ(formatDecimal(HIGHEST), "2147483647");
  EXPECT_EQ(formatDecimal(LOWEST), "-2147483648");
}

// ---- the two number rules side by side ----

TEST(NumberRules, OperandRuleAgainstReadRule) {
  struct Case {
    std::string text;
    int32_t operand, read;
  };
  // The operand rule rounds halfway to even (3.5 gives 4) and takes exponents and 0x forms;
  // anything out of int32 range gives LOWEST. The READ rule truncates, stops at '.', 'e' and 'x',
  // and wraps modulo 2^32: 4294967295 gives -1 and -2147483649 gives HIGHEST.
  const std::vector<Case> cases = {
      {"42", 42, 42},
      {"   -7", -7, -7},
      {"+5", 5, 5},
      {"2.5", 2, 2},
      {"3.5", 4, 3},
      {"-2.5", -2, -2},
      {"2.7", 3, 2},
      {"1e3", 1000, 1},
      {"1D3", 1000, 1},
      {"12abc", 12, 12},
      {"abc", 0, 0},
      {"", 0, 0},
      {"&", 0, 0},
      {"- 5", 0, 0},
      {"\t12", 12, 12},
      {"\t&H10", 0, 0},
      {"&H1F", 31, 31},
      {"&h1f", 31, 31},
      {"&O17", 15, 15},
      {"&17", 15, 15},
      {"&B101", 5, 5},
      {"&H", 0, 0},
      {"&HFFFFFFFF", LOWEST, -1},
      {"&H100000000", LOWEST, 0},
      {"&HFFFFFFFFFFFFFFFF", -1, -1},
      {"0x10", 16, 0},
      {"0x1D", 30, 0},
      {"2147483647", HIGHEST, HIGHEST},
      {"2147483648", LOWEST, LOWEST},
      {"4294967295", LOWEST, -1},
      {"-2147483649", LOWEST, HIGHEST},
      {"99999999999", LOWEST, -1},
      {"1e400", LOWEST, 1},
      {"inf", LOWEST, 0},
      {"nan", LOWEST, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearestInt32(parseNumber(c.text)), c.operand)
        << "operand rule, text '" << c.text << "'";
    EXPECT_EQ(parseInteger(c.text), c.read) << "READ rule, text '" << c.text << "'";
  }
}

// ---- the operand rule ----

struct NumberCase {
  std::string text;
  double expected;
};

// The sign bit is also compared so -0.0 differs from 0, and NaN is checked with isnan because NaN
// never compares equal.
void expectNumbers(const std::vector<NumberCase>& cases) {
  for (const NumberCase& c : cases) {
    const double got = parseNumber(c.text);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << "text '" << c.text << "' gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << "text '" << c.text << "'";
      EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << "sign of '" << c.text << "'";
    }
  }
}

// &H is hex, &O or a bare & is octal, and &B is binary; a text with no valid digit gives 0. The
// digits keep only the low 64 bits, read as signed: 22 octal digits starting with 1 hold 1 + 21 *
// 3 = 64 one bits, so the result is -1. The double is rounded to even.
TEST(ParseNumber, PrefixForms) {
  expectNumbers({
      {"&H10", 16},
      {"   &H10", 16},
      {"&h1f", 31},
      {"&o777", 511},
      {"&17", 15},
      {"&b11", 3},
      {"&B2", 0},
      {"&9", 0},
      {"&Hxyz", 0},
      {"&H 10", 0},
      {"&H-1", 0},
      {"&-5", 0},
      {"&H1Fg", 31},
      {"&HD", 13}, // no d-to-e change in the prefix forms
      {"&H7FFFFFFFFFFFFFFF", 9223372036854775807.0},
      {"&H8000000000000000", -9223372036854775808.0},
      {"&H10000000000000000", 0},  // wraps modulo 2^64
      {"&H10000000000000010", 16}, // only the low 64 bits count
      {"&H1FFFFFFFFFFFFF", 9007199254740991.0},
      {"&H20000000000001", 9007199254740992.0}, // 2^53 + 1 rounds to even
      {"&H20000000000003", 9007199254740996.0},
      {"&1777777777777777777777", -1},
  });
}

// Only " \t\n\v\f\r" count as leading space, so 0x1f and 0xa0 stop the number. A NUL ends the
// text, and d or D marks an exponent like e.
TEST(ParseNumber, DecimalShapes) {
  expectNumbers({
      {"1.", 1},
      {".5", 0.5},
      {".", 0},
      {"-.5e1", -5},
      {"+.e1", 0},
      {"1e", 1},
      {"1e+", 1},
      {"1e-", 1},
      {"1ex", 1},
      {"1e-2", 0.01},
      {"1E2", 100},
      {"1d2", 100},
      {"1D", 1},
      {"1d+", 1},
      {"1.5d-1", 0.15},
      {"--5", 0},
      {"+-5", 0},
      {"5-3", 5},
      {"1.2.3", 1.2},
      {"007", 7},
      {"-0", -0.0},
      {"-abc", 0},
      {" \t\n\v\f\r 7", 7},
      {"\t-3", -3},
      {"\x1f"
       "5",
       0},
      {"\xa0"
       "5",
       0},
      {"12\0"
       "34"s,
       12},
      {"\0"
       "12"s,
       0},
      {"1\0e5"s, 1},
  });
}

// In these forms d becomes e, so "0x1d" reads as 0x1e = 30. In "0x1e5", e is a hex digit, giving
// 485. Halfway cases go to even: 0x1p-1075 is half of denorm_min and gives 0, and a slightly
// larger value rounds up to denorm_min.
TEST(ParseNumber, HexadecimalFloats) {
  expectNumbers({
      {"0x1p4", 16},
      {"0x1.8p1", 3},
      {"0X10", 16},
      {"0x1P-2", 0.25},
      {"-0x10", -16},
      {"+0x.8", 0.5},
      {"0x1.", 1},
      {"0x1p", 1},
      {"0x1p+", 1},
      {"0x1pz", 1},
      {"0x1e5", 485},
      {"0x1d", 30},
      {"0xdp1", 28}, // 0xep1
      {"0x", 0},
      {"0xg", 0},
      {"0x.", 0},
      {"0x.p1", 0},
      {"-0x", -0.0},
      {"0x1p-1074", std::numeric_limits<double>::denorm_min()},
      {"0x1p-1075", 0},
      {"0x1.0000001p-1075", std::numeric_limits<double>::denorm_min()},
      {"0x1p1024", INF},
      {"-0x1p99999999999999999999", -INF},
      {"0x1p-99999999999999999999", 0},
      {"0x0p99999999999999999999", 0},
      {"0x1.00000000000008p0", 1},
      {"0x1.000000000000080000000001p0", 1 + std::numeric_limits<double>::epsilon()},
      {"0x1.00000000000018p0", 1 + 2 * std::numeric_limits<double>::epsilon()},
  });
}

TEST(ParseNumber, InfinityAndNan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Any prefix of "infinity" from "inf" on gives infinity, and the bytes after it are left over.
  // "nan" may be followed by a parenthesized part.
  expectNumbers({
      {"inf", INF},
      {"INF", INF},
      {"-Infinity", -INF},
      {"infinity", INF},
      {"infinit", INF},
      {"infinityx", INF},
      {"+iNf", INF},
      {" \tinf", INF},
      {"in", 0},
      {"nan", nan},
      {"NaN", nan},
      {"-nan", nan},
      {"nan(123)", nan},
      {"na", 0},
      {"iNd", 0}, // "d" becomes "e": "ine" is no number
  });
}

TEST(ParseNumber, RangeLimits) {
  constexpr double MAX = std::numeric_limits<double>::max();
  const double denormMin = std::numeric_limits<double>::denorm_min();
  // Overflow gives infinity of the same sign, and underflow gives zero that keeps the sign.
  // Exponents far beyond any counter still give 0 or infinity. A zero mantissa stays 0, and a
  // small mantissa offsets a large exponent: 0.000001e309 is 1e303.
  expectNumbers({
      {"1e400", INF},
      {"-1e400", -INF},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"1d400", INF},
      {"1e99999999999999999999999999", INF},
      {"1e-99999999999999999999999999", 0},
      {"0e99999999999999999999999999", 0},
      {"0.000001e309", 1e303},
      {"100000e-310", 1e-305},
      {"1.7976931348623157e308", MAX},
      {"1.7976931348623159e308", INF},
      {"4.9406564584124654e-324", denormMin},
      {"3e-324", denormMin},
      {"2e-324", 0},
      {"1e-310", 1e-310},
  });
}

TEST(ParseNumber, CorrectRoundingOfLongDigitStrings) {
  // 2^53 + 1 lies exactly halfway between two doubles: it goes to the even one, and any nonzero
  // digit however far behind it tips the balance upwards.
  const std::string zeros(1000, '0');
  expectNumbers({
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"9007199254740993." + zeros, 9007199254740992.0},
      {"9007199254740993." + zeros + "1", 9007199254740994.0},
      {"-9007199254740993" + zeros + "1e-1001", -9007199254740994.0},
      {std::string(1000, '9') + "e-1000", 1.0},
      {"1" + std::string(999, '0') + "e-999", 1.0},
      {"0." + zeros + "1e1001", 1.0},
      {"1" + zeros, INF},
      {"0." + zeros + "1", 0.0}, // 1e-1001 is below the smallest double
      {"0.1", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072009e-308},
  });
}

// The longest leading number in the C locale is the reference for the decimal forms: every
// short text over an alphabet of number bytes must give what the C library's conversion gives.
TEST(ParseNumber, AgreesWithTheCLibraryOnShortTexts) {
  // uselocale switches only this thread to the C locale, so strtod reads '.' as the decimal point.
  // The previous locale is put back after the loop.
  locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(cLocale, static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  // The loop extends the list while walking it, breadth first, up to four bytes: 1 + 17 + 289 +
  // 4913 + 83521 = 88741 texts over these 17 bytes.
  const std::string alphabet = "019.eExXpP+- \tfin";
  std::vector<std::string> texts = {""};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() == 4) continue;
    for (char c : alphabet)
      texts.push_back(texts[i] + c);
  }
  int mismatches = 0;
  for (const std::string& text : texts) {
    const double expected = std::strtod(text.c_str(), nullptr);
    const double got = parseNumber(text);
    const bool same = (std::isnan(expected) && std::isnan(got)) ||
                      (expected == got && std::signbit(expected) == std::signbit(got));
    // Every mismatch is counted, but only the first ten are reported.
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "text '" << text << "': " << got << " instead of " << expected;
    }
  }
  uselocale(previous);
  freelocale(cLocale);
  EXPECT_EQ(mismatches, 0);
}

// setlocale acts on the whole process, so the test looks for an installed locale whose decimal
// point is a comma. The results are taken first and the saved locale is put back before the
// checks. "2,5" gives 2 because the comma ends the number.
TEST(ParseNumber, IgnoresTheProcessLocale) {
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = current ? current : "C";
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "de_DE",
                              "fr_FR.UTF-8", "fr_FR.utf8",  "ru_RU.UTF-8",
                              "nl_NL.UTF-8", "pl_PL.UTF-8", "es_ES.UTF-8"};
  bool found = false;
  for (const char* name : candidates) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr &&
        std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    std::setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  const double point = parseNumber("2.5");
  const double comma = parseNumber("2,5");
  const double hex = parseNumber("0x1.8p1");
  const double exponent = parseNumber("1.25e2");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(point, 2.5);
  EXPECT_EQ(comma, 2.0);
  EXPECT_EQ(hex, 3.0);
  EXPECT_EQ(exponent, 125.0);
}

// ---- nearestInt32 ----

TEST(NearestInt32, HalfwayToEvenAndOutOfRange) {
  struct Case {
    double x;
    int32_t expected;
  };
  // Halfway values go to even. 0.49999999999999994 is just below one half and gives 0.
  // 2147483647.5 rounds to 2147483648, which is out of range, so it gives LOWEST. Infinities and
  // NaN also give LOWEST.
  const std::vector<Case> cases = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-3.5, -4},
      {2.7, 3},
      {-2.7, -3},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {4503599627370495.5, LOWEST},
      {-0.0, 0},
      {1e-300, 0},
      {2147483647.0, HIGHEST},
      {2147483647.4, HIGHEST},
      {2147483647.5, LOWEST},
      {2147483646.5, 2147483646},
      {-2147483648.0, LOWEST},
      {-2147483647.5, LOWEST},
      {-2147483646.5, -2147483646},
      {-2147483648.5, LOWEST},
      {-2147483649.0, LOWEST},
      {4294967296.0, LOWEST},
      {1e300, LOWEST},
      {-1e300, LOWEST},
      {INF, LOWEST},
      {-INF, LOWEST},
      {std::numeric_limits<double>::quiet_NaN(), LOWEST},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearestInt32(c.x), c.expected) << "x=" << c.x;
  }
}

// ---- the READ rule ----

TEST(ParseInteger, EdgesBeyondTheTable) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  // "&H123456789" keeps only its low 32 bits, giving 0x23456789. "&O37777777777" holds 32 one
  // bits, giving -1. '8' is no octal digit, so "&8" gives 0. A NUL ends the text, so "&H1\0F"
  // gives 1.
  const std::vector<Case> cases = {
      {"-99999999999", 1}, // magnitude held at 4294967295, then negated
      {"-4294967296", 1},
      {"-4294967295", 1},
      {"+4294967295", -1},
      {"99999999999999999999999999999", -1},
      {"-2147483648", LOWEST},
      {"-0", 0},
      {"0007", 7},
      {" \t\n\v\f\r 7", 7},
      {"\x1f"
       "7",
       0},
      {"--7", 0},
      {"7-", 7},
      {"2.7", 2},
      {"'A", 0},
      {"0x10", 0},
      {"&HFFFFFFFF", -1},
      {"&H80000000", LOWEST},
      {"&H7FFFFFFF", HIGHEST},
      {"&H123456789", 0x23456789},
      {"&O37777777777", -1},
      {"&B", 0},
      {"&b1111", 15},
      {"  &17", 15},
      {"&8", 0},
      {"&H1d", 29},
      {"12\0"
       "34"s,
       12},
      {"\0"
       "12"s,
       0},
      {"&H1\0F"s, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInteger(c.text), c.expected) << "text '" << c.text << "'";
  }
}

} // namespace
} // namespace korvane2
