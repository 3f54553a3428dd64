// libFuzzer target for the two number rules. Built by -DKORVANE2_FUZZ=ON (fuzz/README.md).
//
// Besides looking for crashes and undefined behaviour, it checks the decimal forms of
// parseNumber against the C library's conversion in the "C" locale (the reference for the
// longest leading number), and the "&" forms of parseInteger against those of parseNumber.
#include "support/text.h"

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void mismatch(std::string_view text, const char* what, double got, double expected) {
  std::fprintf(stderr, "%s differs for a text of %zu bytes: %.17g instead of %.17g\n", what,
               text.size(), got, expected);
  std::abort();
}

// The reference value of the decimal forms: skip blanks, turn d/D into e/E, then the C
// library's conversion (it stops at a 0 byte, which is never part of a number anyway).
double referenceDecimal(std::string_view rest) {
  std::string copy(rest);
  for (char& c : copy) {
    if (c == 'd') c = 'e';
    if (c == 'D') c = 'E';
  }
  return std::strtod(copy.c_str(), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const locale_t cLocale = [] {
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    uselocale(c);
    return c;
  }();
  (void)cLocale;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double number = korvane2::parseNumber(text);
  const int32_t nearest = korvane2::nearestInt32(number);
  const int32_t integer = korvane2::parseInteger(text);
  (void)nearest;

  std::size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ')
    ++blanks;
  const std::string_view rest = text.substr(blanks);

  if (rest.size() >= 2 && rest[0] == '&') {
    // parseNumber keeps 64 bits, parseInteger their low 32: they agree while the double is exact.
    if (std::fabs(number) < 9007199254740992.0) {
      const auto low = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number)));
      if (static_cast<int32_t>(low) != integer) {
        mismatch(text, "parseInteger", integer, static_cast<int32_t>(low));
      }
    }
  } else {
    const double expected = referenceDecimal(rest);
    const bool same = (std::isnan(expected) && std::isnan(number)) ||
                      (expected == number && std::signbit(expected) == std::signbit(number));
    if (!same) mismatch(text, "parseNumber", number, expected);
  }
  return 0;
}
