// The stream form of the console, for redirected input and output: bytes pass through unchanged,
// with no escape sequence of any kind; keys are the bytes of the input, read one at a time and
// only when a keyboard operation needs one.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "console/console.h"
#include "console/keyqueue.h"
#include "program/fatal.h"

namespace korvane2 {

// Buffered output to a file descriptor, written in large pieces.
class OutputBuffer {
public:
  explicit OutputBuffer(int fd) : fd_(fd) {}
  ~OutputBuffer() { flush(); }
  void append(std::string_view bytes);
  void flush();
  // Flushes when output has been waiting for more than a few dozen milliseconds.
  void flushIfStale();
  bool empty() const { return pending_.empty(); }
  // False once a write has failed (the reader has gone, the output was closed).
  bool working() const { return !failed_; }

private:
  static constexpr size_t FLUSH_SIZE = 1 << 16;
  int fd_;
  bool failed_ = false;
  std::string pending_;
  std::chrono::steady_clock::time_point pendingSince_{};
};

// Key presses from a byte stream: each byte one key with that character code. The bytes are keys
// typed ahead: when none is queued, looking for one waits for the next byte or the end of the
// input, so a slow pipe gives the same keys as a file. beforeWait runs before a read that may
// wait (it flushes the output).
class StreamKeyboard {
public:
  StreamKeyboard(int fd, std::function<void()> beforeWait)
      : fd_(fd), beforeWait_(std::move(beforeWait)) {}
  bool keyAvailable();
  std::string pollKey();
  // The next key's code, or -1 at the end of the input.
  int32_t waitKey();
  void waitForKeyPress();
  // The next input field; the stream is left after the comma or line end that closed it.
  std::string readField();
  bool atEnd() const { return ended_; }

private:
  // One byte of input, blocking; -1 at the end (or on a read error).
  int readByte();
  // True when a byte can be read without waiting.
  bool inputReady();
  // One byte of input; the output is flushed first when the read would wait.
  int readByteFlushingFirst();
  // The next byte for the field reader: keys already queued first, then the stream.
  int nextFieldByte();

  int fd_;
  std::function<void()> beforeWait_;
  bool ended_ = false;
  KeyQueue queue_;
};

class StreamConsole final : public Console {
public:
  StreamConsole(int inputFd, int outputFd)
      : out_(outputFd), keys_(inputFd, [this] { out_.flush(); }) {}
  ~StreamConsole() override { out_.flush(); }

  void writeText(std::string_view bytes) override {
    out_.append(bytes);
    checkOutputThere();
  }
  void clearScreen() override {}
  void setColor(int32_t, int32_t) override {}
  void setColor(int32_t) override {}
  void moveCursor(int32_t, int32_t) override {}
  void setConsoleSize(int32_t, int32_t) override {}
  void completePendingAdvance() override {}
  CursorPosition cursorPosition() const override { return {}; }
  bool setCursorVisible(bool) override { return true; }
  void beep() override {}
  ScreenSize screenSize() const override { return {}; }
  bool pendingAdvance() const override { return false; }
  void flush() override { out_.flush(); }
  void idle() override {
    out_.flushIfStale();
    checkOutputThere();
  }

  bool keyAvailable() override { return keys_.keyAvailable(); }
  std::string pollKey() override { return keys_.pollKey(); }
  int32_t waitKey() override;
  void waitForKeyPress() override;
  bool awaitKey() override { return keys_.keyAvailable(); }
  std::string readField(std::string_view prompt) override;

private:
  // Output that can no longer be written ends the run, as a closed console does.
  void checkOutputThere() const {
    if (!out_.working()) throw QuietEnd{};
  }

  OutputBuffer out_;
  StreamKeyboard keys_;
};

} // namespace korvane2
