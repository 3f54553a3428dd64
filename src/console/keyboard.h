// The keyboard of a terminal: raw mode, reading without waiting, and the key queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <termios.h>
#include <vector>

#include "console/keyqueue.h"
#include "console/keys.h"

namespace korvane2 {

// Sets a terminal's modes at once (async-signal-safe); dropInput drops the input not yet read.
// Nothing waits for the output to drain: raw mode changes no output flag, and on some systems that
// wait lasts until the terminal has read everything, and fails when a signal comes meanwhile (the
// modes then unchanged). A change that a signal interrupts is made again. False when the modes
// cannot be set.
bool applyTerminalModes(int fd, const termios& modes, bool dropInput);

class TerminalKeyboard {
public:
  // How long bytes that may begin a longer sequence wait for the rest (a lone Esc, split reads).
  static constexpr auto ESCAPE_TIMEOUT = std::chrono::milliseconds(40);

  // fd: the terminal. Its modes are read now; raw mode comes with enterRawMode. The key table
  // gets the terminfo entry of terminalName where the database has one.
  TerminalKeyboard(int fd, bool utf8, const std::string& terminalName);

  // Raw input: no echo, no line buffering, no flow control, Enter gives 13; Ctrl+C, Ctrl+\ and
  // Ctrl+Z still signal. False when the terminal's modes cannot be read.
  bool enterRawMode();
  // Puts back the modes from before, dropping input not yet read. After a continue, raw mode is
  // set again by applyModes.
  void restoreModes();
  void applyModes();
  const termios& originalModes() const { return original_; }
  const termios& rawModes() const { return raw_; }

  // Brings the queue up to date without waiting.
  void update();
  // Waits up to timeout for input (less while bytes of a sequence wait for the rest), then brings
  // the queue up to date. Returns early when a signal arrives.
  void waitForInput(std::chrono::milliseconds timeout);
  // True when the terminal has gone: no key can come any more.
  bool ended() const { return ended_; }
  KeyQueue& queue() { return queue_; }

  // Reads one line with the terminal's own line editing (its modes from before the program):
  // keys already queued come first. showPrompt runs once those modes are in force (so that what
  // is typed after the prompt appears is echoed); whileWaiting runs between looks (signals).
  std::string readCookedLine(const std::function<void()>& showPrompt,
                             const std::function<void()>& whileWaiting);

  // At the end: waits out a sequence that has begun, so that none of it reaches the shell.
  void finishSequence();

private:
  void take(const std::vector<int32_t>& keys);
  void expireIfDue();

  int fd_;
  bool utf8_;
  bool haveModes_ = false;
  bool cooked_ = false;
  termios original_{};
  termios raw_{};
  KeyDecoder decoder_;
  KeyQueue queue_;
  std::vector<int32_t> decoded_;
  std::chrono::steady_clock::time_point lastByte_{};
  bool ended_ = false;
};

} // namespace korvane2
