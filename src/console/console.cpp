#include "console/console.h"

#include "console/stream.h"
#include "support/text.h"

namespace korvane2 {

void Console::printText(std::string_view text, bool lineBreak) {
  if (!text.empty()) writeText(text);
  if (lineBreak) writeText("\r\n");
}

void Console::printNumber(int32_t value) {
  if (value >= 0) {
    writeText(" " + formatDecimal(value));
  } else {
    writeText(formatDecimal(value));
  }
}

void Console::printNewline() {
  writeText("\r\n");
}

std::unique_ptr<Console> makeConsole(int inputFd, int outputFd) {
  return std::make_unique<StreamConsole>(inputFd, outputFd);
}

} // namespace korvane2
