// The console a program sees under korvane2-debug: the real console (terminal, redirected
// streams or a screen model) wrapped so that every input that a run depends on goes through one
// place, where it can be watched and recorded, and can come from scripts instead.
//
// Inputs: each key that IKEY, GKEY or a line takes, each IKEY that found no key, each wait for a
// key press (PAUSE, the fatal stop), each field of READ and READC. Each is told to a listener
// with the step of the instruction that took it. Keys come from the real console, or from a key
// script (--keys); fields from the real console, from a file of fields (--input), or, with a key
// script and no such file, from the script's keys typed up to Enter.
//
// Key scripts follow the rules of redirected input: a key is typed ahead when a keyboard
// operation looks for one and none is queued, one at a time; a key with a step number is not
// there before that step while the program only looks (IKEY), and comes at once when it waits
// (GKEY, PAUSE, READ). When a wait finds the script's keys or the fields used up, the run ends:
// the input ran out (inputRanOut()). A wait for a key press at the end returns at once, as at
// the end of redirected input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keyqueue.h"
#include "debug/keyscript.h"

namespace korvane2 {
class Stepper;
class StreamKeyboard;
} // namespace korvane2

namespace korvane2::debug {

enum class InputKind : uint8_t {
  Key,      // a key was taken (IKEY, GKEY): code
  NoKey,    // IKEY found no key
  KeyPress, // a wait for a key press ended (PAUSE, the fatal stop); the key stays queued
  Field,    // READ or READC took a field: text
  RanOut,   // a wait found no input left: the run ends
};

struct InputEvent {
  uint64_t step = 0; // the step of the instruction that took it (0 before the first)
  InputKind kind = InputKind::Key;
  int32_t code = 0;
  std::string text;
};

class InputListener {
public:
  virtual ~InputListener() = default;
  virtual void input(const InputEvent& event) = 0;
};

class DebugConsole final : public Console {
public:
  explicit DebugConsole(Console& inner);
  ~DebugConsole() override;
  DebugConsole(const DebugConsole&) = delete;
  DebugConsole& operator=(const DebugConsole&) = delete;

  // The clock for the events: the stepper's step counter.
  void setStepper(const Stepper* stepper) { stepper_ = stepper; }
  void setListener(InputListener* listener) { listener_ = listener; }
  // Keys from this script instead of the real console.
  void setKeyScript(KeyScript keys);
  // The fields of READ and READC from these bytes (split at commas and line ends, as redirected
  // input is) instead of the real console.
  void setFieldInput(std::string bytes);
  // Each field taken is shown after its prompt, with a line break, as a terminal shows a typed
  // line (for fields that do not come from a terminal).
  void setEchoFields(bool echo) { echoFields_ = echo; }
  // Line breaks written as LF alone (CR LF becomes LF).
  void setLineFeeds(bool lineFeeds) { lineFeeds_ = lineFeeds; }
  // True when the run ended because a wait found no input left.
  bool inputRanOut() const { return ranOut_; }
  // Writes what is held back (a CR that may begin a line break) and flushes.
  void finish();

  // --- output: to the real console ---
  void writeText(std::string_view bytes) override;
  void clearScreen() override { inner_.clearScreen(); }
  void setColor(int32_t foreground, int32_t background) override {
    inner_.setColor(foreground, background);
  }
  void setColor(int32_t foreground) override { inner_.setColor(foreground); }
  void moveCursor(int32_t row, int32_t column) override { inner_.moveCursor(row, column); }
  void setConsoleSize(int32_t columns, int32_t rows) override {
    inner_.setConsoleSize(columns, rows);
  }
  void completePendingAdvance() override { inner_.completePendingAdvance(); }
  CursorPosition cursorPosition() const override { return inner_.cursorPosition(); }
  bool setCursorVisible(bool visible) override { return inner_.setCursorVisible(visible); }
  void beep() override { inner_.beep(); }
  ScreenSize screenSize() const override { return inner_.screenSize(); }
  bool pendingAdvance() const override { return inner_.pendingAdvance(); }
  void flush() override { inner_.flush(); }
  void idle() override { inner_.idle(); }

  // --- input ---
  bool keyAvailable() override;
  std::string pollKey() override;
  int32_t waitKey() override;
  void waitForKeyPress() override;
  bool awaitKey() override;
  std::string readField(std::string_view prompt) override;

private:
  uint64_t step() const;
  void tell(InputKind kind, int32_t code = 0, std::string text = {});
  [[noreturn]] void ranOut();
  // Script keys: the next one, typed ahead, when it may come now.
  bool scriptKeyAvailable(bool waiting);
  std::string fieldFromKeys();
  std::string fieldFromInput();

  Console& inner_;
  const Stepper* stepper_ = nullptr;
  InputListener* listener_ = nullptr;
  bool scripted_ = false;
  KeyScript script_;
  size_t nextKey_ = 0;
  KeyQueue queue_;
  // --input: the fields' bytes in a file of their own, read by the rules of redirected input.
  int fieldFd_ = -1;
  int64_t fieldBytes_ = 0;
  std::unique_ptr<StreamKeyboard> fields_;
  bool echoFields_ = false;
  bool lineFeeds_ = false;
  bool heldReturn_ = false;
  bool ranOut_ = false;
};

} // namespace korvane2::debug
