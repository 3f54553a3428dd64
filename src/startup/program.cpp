/*
 * Formats a fatal message about a program line as the message, the decimal line number, a colon
 * and space, the line text and a full stop, then stops.
 */
#include "startup/program.h"

#include "startup/fatal.h"
#include "support/text.h"

namespace korvane2 {

void reportLineError(std::string_view message, int32_t lineNumber, std::string_view lineText) {
  std::string line;
  // Sixteen spare bytes cover the digits, ": " and ".".
  line.reserve(message.size() + 16 + lineText.size());
  line.append(message);
  line.append(formatDecimal(lineNumber));
  line.append(": ");
  line.append(lineText);
  line.append(".");
  fatalStop(std::move(line));
}

} // namespace korvane2
