// A console for in-process tests: it records every output byte and every screen operation, and
// serves keys and input fields from a script.
//
// Keys come in two kinds. A key typed ahead (typeKey) is in the key queue at once and sets the
// key-hit flag, as a key pressed while the machine was busy. A key pressed later (pressKeyLater)
// arrives only when a reader waits for one. Taking a key out of the queue clears the flag;
// waitForKeyPress reads and clears it and returns only when it was set, so a key that is still
// queued from before does not end a second wait. Waiting with no key left to press, or reading a
// field with none left, ends the run quietly (QuietEnd), as at the end of redirected input.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "program/fatal.h"

namespace korvane2::test {

class FakeConsole : public Console {
public:
  // --- the script ---
  void typeKey(int32_t code) {
    keyQueue_.push_back(code);
    keyHitFlag_ = true;
  }
  void pressKeyLater(int32_t code) { laterKeys_.push_back(code); }
  void typeField(std::string field) { fields_.push_back(std::move(field)); }

  // --- what happened ---
  // Every byte written, in order.
  const std::string& output() const { return output_; }
  // Every screen, colour, wait and input operation, in order, as "name(arguments)".
  const std::vector<std::string>& calls() const { return calls_; }
  size_t keysQueued() const { return keyQueue_.size(); }

  // --- output ---
  void writeText(std::string_view bytes) override { output_.append(bytes); }
  void clearScreen() override { calls_.push_back("clearScreen()"); }
  void setColor(int32_t foreground, int32_t background) override {
    calls_.push_back("setColor(" + std::to_string(foreground) + "," + std::to_string(background) +
                     ")");
  }
  void setColor(int32_t foreground) override {
    calls_.push_back("setColor(" + std::to_string(foreground) + ")");
  }
  void moveCursor(int32_t row, int32_t column) override {
    calls_.push_back("moveCursor(" + std::to_string(row) + "," + std::to_string(column) + ")");
  }
  void setConsoleSize(int32_t columns, int32_t rows) override {
    calls_.push_back("setConsoleSize(" + std::to_string(columns) + "," + std::to_string(rows) +
                     ")");
  }
  void completePendingAdvance() override {}
  CursorPosition cursorPosition() const override { return {}; }
  bool setCursorVisible(bool) override { return true; }
  void beep() override { calls_.push_back("beep()"); }
  ScreenSize screenSize() const override { return {}; }
  bool pendingAdvance() const override { return false; }
  void flush() override {}
  void idle() override {}

  // --- keyboard ---
  bool keyAvailable() override { return !keyQueue_.empty(); }
  std::string pollKey() override {
    if (keyQueue_.empty()) return {};
    const int32_t code = takeKey();
    if (code < 256) return std::string(1, static_cast<char>(code));
    return std::string{static_cast<char>(255), static_cast<char>(code / 256)};
  }
  int32_t waitKey() override {
    calls_.push_back("waitKey()");
    while (keyQueue_.empty())
      awaitKeyHit();
    return takeKey();
  }
  void waitForKeyPress() override {
    calls_.push_back("waitForKeyPress()");
    awaitKeyHit();
  }
  bool awaitKey() override {
    while (keyQueue_.empty())
      awaitKeyHit();
    return true;
  }
  // Shows the prompt and echoes the scripted field with the line break that ends it.
  std::string readField(std::string_view prompt) override {
    calls_.push_back("readField(" + std::string(prompt) + ")");
    if (fields_.empty()) throw QuietEnd{};
    std::string field = std::move(fields_.front());
    fields_.pop_front();
    output_.append(prompt);
    output_.append(field);
    output_.append("\r\n");
    return field;
  }

private:
  int32_t takeKey() {
    const int32_t code = keyQueue_.front();
    keyQueue_.pop_front();
    keyHitFlag_ = false;
    return code;
  }
  // Returns once the key-hit flag is found set (and clears it); the next scripted key is pressed
  // while waiting.
  void awaitKeyHit() {
    while (true) {
      const bool hit = keyHitFlag_;
      keyHitFlag_ = false;
      if (hit) return;
      if (laterKeys_.empty()) throw QuietEnd{};
      typeKey(laterKeys_.front());
      laterKeys_.pop_front();
    }
  }

  std::string output_;
  std::vector<std::string> calls_;
  std::deque<int32_t> keyQueue_;
  std::deque<int32_t> laterKeys_;
  std::deque<std::string> fields_;
  bool keyHitFlag_ = false;
};

} // namespace korvane2::test
