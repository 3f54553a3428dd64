// libFuzzer target: the screen model and its mirror under arbitrary operation sequences.
//
// Each input byte picks an operation, the following bytes its arguments. The terminal is mostly
// smaller than the screen, so that the mirror shows a window onto it, and is resized between
// operations. After every operation the cursor must lie inside the screen (on the bottom-right
// cell while an advance is held back), the size within the largest screen, and the window inside
// the screen, as large as the terminal allows; at the end every attribute is the terminal's own
// or a colour pair. The mirror writes what it would send to /dev/null, so that the sanitizers
// see its every path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console/mirror.h"
#include "console/screen.h"

using namespace korvane2;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class Input {
public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t small() { return static_cast<int32_t>(byte() % 40) - 3; }
  // A screen size: mostly small, now and then up to 250.
  int32_t size() {
    const uint8_t b = byte();
    return b < 224 ? static_cast<int32_t>(b % 40) - 3 : static_cast<int32_t>(b - 224) * 8 + 3;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void checkCursor(const ScreenModel& screen) {
  check(screen.columns() >= 1 && screen.columns() <= ScreenModel::MAX_SIZE);
  check(screen.rows() >= 1 && screen.rows() <= ScreenModel::MAX_SIZE);
  const CursorPosition cursor = screen.cursorPosition();
  check(cursor.row >= 1 && cursor.row <= screen.rows());
  check(cursor.column >= 1 && cursor.column <= screen.columns());
  if (screen.pendingAdvance()) {
    check(cursor.row == screen.rows() && cursor.column == screen.columns());
  }
}

void checkWindow(const ScreenModel& screen, const TerminalMirror& mirror) {
  check(mirror.windowRows() == std::min(screen.rows(), mirror.terminalRows()));
  check(mirror.windowColumns() == std::min(screen.columns(), mirror.terminalColumns()));
  check(mirror.windowTop() >= 0 && mirror.windowTop() + mirror.windowRows() <= screen.rows());
  check(mirror.windowLeft() >= 0 &&
        mirror.windowLeft() + mirror.windowColumns() <= screen.columns());
}

void checkCells(const ScreenModel& screen) {
  for (int32_t row = 1; row <= screen.rows(); ++row)
    for (int32_t column = 1; column <= screen.columns(); ++column) {
      const Attribute attribute = screen.attribute(row, column);
      check(attribute == DEFAULT_ATTRIBUTE || attribute < 256);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int devNull = ::open("/dev/null", O_WRONLY);
  Input input(data, size);
  const int32_t terminalColumns = 1 + input.byte() % 50;
  const int32_t terminalRows = 1 + input.byte() % 30;
  OutputWriter writer(devNull);
  ScreenModel screen(80, 25);
  TerminalMirror mirror(screen, writer, input.byte() & 1, [] {});
  mirror.setTerminalSize(terminalColumns, terminalRows);
  screen.setListener(&mirror);
  mirror.start();
  while (input.more()) {
    switch (input.byte() % 12) {
    case 0: screen.clearScreen(); break;
    case 1: screen.setColor(input.small(), input.small()); break;
    case 2: screen.setColor(input.small()); break;
    case 3: screen.moveCursor(input.size(), input.size()); break;
    case 4: screen.setConsoleSize(input.size(), input.size()); break;
    case 5: screen.setCursorVisible(input.byte() & 1); break;
    case 6: screen.completePendingAdvance(); break;
    case 7: mirror.sync(); break;
    case 8: {
      const int32_t columns = 1 + input.byte() % 50;
      const int32_t rows = 1 + input.byte() % 30;
      mirror.setTerminalSize(columns, rows);
      mirror.redraw();
      break;
    }
    case 9: mirror.finish(); break;
    default: {
      std::string text;
      for (size_t n = 1 + input.byte() % 64; n > 0 && input.more(); --n)
        text += static_cast<char>(input.byte());
      screen.writeText(text);
    }
    }
    checkCursor(screen);
    checkWindow(screen, mirror);
  }
  checkCells(screen);
  mirror.sync();
  writer.flush();
  return 0;
}
