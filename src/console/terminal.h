// The console over the standard input and output, each a terminal or redirected.
//
// Output to a terminal goes through the screen model and its mirror; redirected output passes
// through unchanged, with no escape sequence of any kind. Both are written through one buffer.
// Keys from a terminal come in raw mode through the key decoder; redirected input is read as a
// stream of keys (stream.h). The terminal is put back as it was at every end: normal, fatal, by
// a signal, around a suspend.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/mirror.h"
#include "console/screen.h"
#include "console/stream.h"
#include "console/writer.h"

namespace korvane2 {

class TerminalConsole final : public Console {
public:
  TerminalConsole(int inputFd, int outputFd, bool inputIsTerminal, bool outputIsTerminal);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void writeText(std::string_view bytes) override;
  void clearScreen() override;
  void setColor(int32_t foreground, int32_t background) override;
  void setColor(int32_t foreground) override;
  void moveCursor(int32_t row, int32_t column) override;
  void setConsoleSize(int32_t columns, int32_t rows) override;
  void completePendingAdvance() override;
  CursorPosition cursorPosition() const override;
  bool setCursorVisible(bool visible) override;
  void beep() override;
  ScreenSize screenSize() const override;
  bool pendingAdvance() const override;
  void flush() override;
  void idle() override;

  bool keyAvailable() override;
  std::string pollKey() override;
  int32_t waitKey() override;
  void waitForKeyPress() override;
  bool awaitKey() override;
  std::string readField(std::string_view prompt) override;

private:
  // Something changed on the screen that the terminal does not show yet.
  void touch();
  // Acts on signals that arrived: a resize, a continue, a stop, or the end by a signal.
  void handleSignals();
  // Ends the run when the output has gone (the terminal hung up, the reader left).
  void checkOutputThere();
  // Puts the terminal back as it was before the program (the screen's end, the input's modes).
  void endTerminal();
  // The run ends by this signal (after the terminal is put back).
  [[noreturn]] void endBySignal(int signal);
  void readTerminalSize();
  // Waits about this long, acting on signals meanwhile.
  void pause(std::chrono::milliseconds duration);
  int32_t takeKey();

  int outputFd_;
  bool utf8_;
  bool ended_ = false;
  OutputWriter writer_;
  // Something was written (or changed on the screen) that has not been flushed yet, since then.
  bool changed_ = false;
  std::chrono::steady_clock::time_point changedSince_{};
  // Output to a terminal.
  std::unique_ptr<ScreenModel> model_;
  std::unique_ptr<TerminalMirror> mirror_;
  // Keys from a terminal.
  std::unique_ptr<TerminalKeyboard> keys_;
  // Redirected input.
  std::unique_ptr<StreamKeyboard> streamKeys_;
};

} // namespace korvane2
