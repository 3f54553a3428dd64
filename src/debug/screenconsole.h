// A console whose screen is only a screen model, for runs that record what a program drew
// (--screen): output follows every rule of the screen (wrap, scrolling, colours, cursor moves)
// whatever standard output is; keys and fields come from standard input by the rules of
// redirected input.
#pragma once

#include <memory>
#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "console/stream.h"

namespace korvane2::debug {

class ScreenConsole final : public Console {
public:
  explicit ScreenConsole(int inputFd);

  const ScreenModel& screen() const { return model_; }

  void writeText(std::string_view bytes) override { model_.writeText(bytes); }
  void clearScreen() override { model_.clearScreen(); }
  void setColor(int32_t foreground, int32_t background) override {
    model_.setColor(foreground, background);
  }
  void setColor(int32_t foreground) override { model_.setColor(foreground); }
  void moveCursor(int32_t row, int32_t column) override { model_.moveCursor(row, column); }
  void setConsoleSize(int32_t columns, int32_t rows) override {
    model_.setConsoleSize(columns, rows);
  }
  void completePendingAdvance() override { model_.completePendingAdvance(); }
  CursorPosition cursorPosition() const override { return model_.cursorPosition(); }
  bool setCursorVisible(bool visible) override { return model_.setCursorVisible(visible); }
  void beep() override {}
  ScreenSize screenSize() const override { return {model_.columns(), model_.rows()}; }
  bool pendingAdvance() const override { return model_.pendingAdvance(); }
  void flush() override {}
  void idle() override {}

  bool keyAvailable() override { return keys_.keyAvailable(); }
  std::string pollKey() override { return keys_.pollKey(); }
  int32_t waitKey() override;
  void waitForKeyPress() override { keys_.waitForKeyPress(); }
  bool awaitKey() override { return keys_.keyAvailable(); }
  std::string readField(std::string_view) override { return keys_.readField(); }

private:
  ScreenModel model_;
  StreamKeyboard keys_;
};

} // namespace korvane2::debug
