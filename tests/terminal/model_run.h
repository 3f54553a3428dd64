// A program run in process on a screen model, with scripted keys: the screen that the terminal
// form holds at the same point of the same run, to compare what a terminal shows with.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/glyphs.h"
#include "console/lineinput.h"
#include "console/screen.h"
#include "program/fatal.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/random.h"
#include "vterm_screen.h"

namespace korvane2::test {

// The console of the terminal form without a terminal: the screen model, and keys from a script.
// When the script runs out, the run ends as with a closed console.
class ModelConsole final : public Console {
public:
  explicit ModelConsole(const std::string& keys) : screen(80, 25) {
    for (char c : keys)
      keys_.push_back(static_cast<uint8_t>(c));
  }

  void writeText(std::string_view bytes) override { screen.writeText(bytes); }
  void clearScreen() override { screen.clearScreen(); }
  void setColor(int32_t foreground, int32_t background) override {
    screen.setColor(foreground, background);
  }
  void setColor(int32_t foreground) override { screen.setColor(foreground); }
  void moveCursor(int32_t row, int32_t column) override { screen.moveCursor(row, column); }
  void setConsoleSize(int32_t columns, int32_t rows) override {
    screen.setConsoleSize(columns, rows);
  }
  void completePendingAdvance() override { screen.completePendingAdvance(); }
  CursorPosition cursorPosition() const override { return screen.cursorPosition(); }
  bool setCursorVisible(bool visible) override { return screen.setCursorVisible(visible); }
  void beep() override {}
  ScreenSize screenSize() const override { return {screen.columns(), screen.rows()}; }
  bool pendingAdvance() const override { return screen.pendingAdvance(); }
  void flush() override {}
  void idle() override {}
  bool keyAvailable() override { return !keys_.empty(); }
  std::string pollKey() override {
    if (keys_.empty()) return {};
    const char key = static_cast<char>(keys_.front());
    keys_.pop_front();
    return std::string(1, key);
  }
  int32_t waitKey() override {
    if (keys_.empty()) throw QuietEnd{};
    const int32_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void waitForKeyPress() override {
    if (keys_.empty()) throw QuietEnd{};
  }
  bool awaitKey() override {
    if (keys_.empty()) throw QuietEnd{};
    return true;
  }
  std::string readField(std::string_view prompt) override {
    return readFieldByEditor(*this, prompt);
  }

  ScreenModel screen;

private:
  std::deque<int32_t> keys_;
};

// The screen after running the program file with these keys (the run ends where they run out).
inline ScreenModel modelAfter(const std::string& programPath, const std::string& keys) {
  ModelConsole console(keys);
  ProgramFile file;
  const char* const argv[] = {"korvane2", programPath.c_str(), nullptr};
  file.setCommandLine(2, argv);
  RandomGenerator random;
  runKorvane(file, console, random);
  return std::move(console.screen);
}

// The model's row from column `first` on, `count` cells, as the terminal's text shows it (UTF-8,
// trailing blanks removed).
inline std::string modelText(const ScreenModel& model, int row, int first, int count) {
  std::string text;
  for (int column = first; column < first + count && column <= model.columns(); ++column)
    text += termtest::toUtf8(glyphOf(model.character(row, column)));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The terminal's rows from `firstRow` on show the model's window from row top + 1, column
// left + 1: every cell's glyph and colours, `rows` rows of the terminal's width or the screen's.
inline void expectWindow(const termtest::VTermScreen& terminal, const ScreenModel& model, int top,
                         int left, int firstRow = 1, int rows = -1) {
  if (rows < 0) rows = std::min(model.rows() - top, terminal.rows() - firstRow + 1);
  const int columns = std::min(model.columns() - left, terminal.columns());
  int differences = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const uint8_t byte = model.character(top + row + 1, left + column);
      const Attribute attribute = model.attribute(top + row + 1, left + column);
      termtest::Cell expected;
      expected.glyph = glyphOf(byte);
      expected.foreground = attribute == DEFAULT_ATTRIBUTE ? -1 : attribute & 15;
      expected.background = attribute == DEFAULT_ATTRIBUTE ? -1 : (attribute >> 4) & 15;
      const termtest::Cell cell = terminal.cell(firstRow + row, column);
      if (cell != expected && ++differences <= 5) {
        ADD_FAILURE() << "terminal cell " << firstRow + row << "," << column << " shows " << cell
                      << ", the screen's cell " << top + row + 1 << "," << left + column
                      << " holds " << expected << "\n"
                      << terminal;
      }
    }
  }
}

// The same for a tmux pane's captured text (one line per row, trailing blanks removed).
inline void expectWindowText(const std::string& capture, const ScreenModel& model, int top,
                             int left, int columns, int rows) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= capture.size()) {
    const size_t end = capture.find('\n', start);
    lines.push_back(capture.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (int row = 1; row <= rows; ++row) {
    const std::string shown = row <= static_cast<int>(lines.size()) ? lines[row - 1] : "";
    EXPECT_EQ(shown, modelText(model, top + row, left + 1, columns))
        << "row " << row << " of the pane\n"
        << capture;
  }
}

} // namespace korvane2::test
