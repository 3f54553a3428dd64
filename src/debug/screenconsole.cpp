#include "debug/screenconsole.h"

#include "program/fatal.h"

namespace korvane2::debug {

ScreenConsole::ScreenConsole(int inputFd)
    : model_(START_COLUMNS, START_ROWS), keys_(inputFd, nullptr) {}

int32_t ScreenConsole::waitKey() {
  const int32_t code = keys_.waitKey();
  if (code < 0) throw QuietEnd{}; // no key can come any more, as at the end of redirected input
  return code;
}

} // namespace korvane2::debug
