/*
 * Builds the console's shared output helpers on writeText alone, and makes the console: always a
 * TerminalConsole, told whether each descriptor is a terminal.
 */
#include "console/console.h"

#include <charconv>
#include <unistd.h>

#include "console/terminal.h"
#include "support/text.h"

namespace korvane2 {

void Console::printText(std::string_view text, bool lineBreak) {
  if (!text.empty()) writeText(text);
  if (lineBreak) writeText("\r\n");
}

void Console::printNumber(int32_t value) {
  char text[16];
  char* first = text + 1;
  text[0] = ' ';
  // Digits go after the reserved slot, so 42 prints as " 42" and -7 as "-7"; 16 bytes hold the
  // longest value, -2147483648, plus that blank.
  auto result = std::to_chars(first, text + sizeof text, value);
  if (value >= 0) first = text; // a blank where a negative value has its minus sign
  writeText(std::string_view(first, static_cast<size_t>(result.ptr - first)));
}

void Console::printNewline() { writeText("\r\n"); }

std::unique_ptr<Console> makeConsole(int inputFd, int outputFd) {
  return std::make_unique<TerminalConsole>(inputFd, outputFd, ::isatty(inputFd) == 1,
                                           ::isatty(outputFd) == 1);
}

} // namespace korvane2
