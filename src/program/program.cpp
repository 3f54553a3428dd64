/*
 * Builds the fatal message about one program line and stops, keeping the line number apart.
 */
#include "program/program.h"

#include <charconv>

#include "program/fatal.h"

namespace korvane2 {

void reportLineError(std::string_view message, int32_t lineNumber, std::string_view lineText) {
  // Twelve bytes hold any int32_t in decimal (ten digits and a sign); to_chars writes no
  // terminator, so the append below ends at number.ptr.
  char digits[12];
  const auto number = std::to_chars(digits, digits + sizeof digits, lineNumber);
  std::string line;
  line.reserve(message.size() + 16 + lineText.size());
  line.append(message);
  line.append(digits, number.ptr);
  line.append(": ");
  line.append(lineText);
  line.append(".");
  fatalStop(std::move(line), lineNumber);
}

} // namespace korvane2
