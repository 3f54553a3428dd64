// The console: the only way the rest of the system reaches the terminal.
//
// One interface, two forms chosen at start-up: the terminal form keeps its own screen model and
// mirrors it onto the terminal; the stream form (output or input redirected) passes bytes through
// unchanged. Output is buffered; it is flushed before every wait for input, at every end, and
// by `idle` when it has been pending for a while.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane2 {

// The console's size when the program starts (columns, rows), and the distance between tab stops.
inline constexpr int32_t START_COLUMNS = 80;
inline constexpr int32_t START_ROWS = 25;
inline constexpr int32_t TAB_WIDTH = 8;

struct CursorPosition {
  int32_t row = 1;
  int32_t column = 1;
};

struct ScreenSize {
  int32_t columns = START_COLUMNS;
  int32_t rows = START_ROWS;
};

class Console {
public:
  virtual ~Console() = default;

  // --- output ---
  // Writes text (if not empty), then, if lineBreak, the bytes 13, 10 as a separate run.
  void printText(std::string_view text, bool lineBreak);
  // The value as "% d" writes it: a blank before 0 and positive values, a minus sign otherwise.
  void printNumber(int32_t value);
  void printNewline();

  virtual void writeText(std::string_view bytes) = 0;
  virtual void clearScreen() = 0;
  virtual void setColor(int32_t foreground, int32_t background) = 0;
  virtual void setColor(int32_t foreground) = 0;
  virtual void moveCursor(int32_t row, int32_t column) = 0;
  virtual void setConsoleSize(int32_t columns, int32_t rows) = 0;
  virtual void completePendingAdvance() = 0;
  virtual CursorPosition cursorPosition() const = 0;
  virtual bool setCursorVisible(bool visible) = 0;
  virtual void beep() = 0;
  // The screen's size, and whether a line advance is held back after the bottom-right cell was
  // filled (the line editor lays its line out with them).
  virtual ScreenSize screenSize() const = 0;
  virtual bool pendingAdvance() const = 0;

  // Writes out everything buffered.
  virtual void flush() = 0;
  // Called now and then by a busy machine: flushes output that has been pending for a while.
  virtual void idle() = 0;

  // --- keyboard ---
  virtual bool keyAvailable() = 0;
  // The next key: empty, one byte (a character key) or the two bytes 255, e (an extended key).
  virtual std::string pollKey() = 0;
  // The next key's code, waiting for one: 0..255, or 255 + 256 * e for an extended key.
  virtual int32_t waitKey() = 0;
  // Waits until a key has been pressed since the last look; the key stays queued.
  virtual void waitForKeyPress() = 0;
  // Waits until a key is queued, looking every 25 ms; false when no key can come any more.
  virtual bool awaitKey() = 0;
  // Shows the prompt, reads a line and returns its first input field.
  virtual std::string readField(std::string_view prompt) = 0;
};

// The console for these file descriptors: the terminal form where they are terminals, the
// stream form otherwise.
std::unique_ptr<Console> makeConsole(int inputFd, int outputFd);

} // namespace korvane2
