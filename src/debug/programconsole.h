// The console a program sees under the interactive debugger: a screen model that the debugger
// shows beside its own panes, the program's key queue, and the record of every input the run
// depends on, so that any earlier moment of the run can be made again exactly.
//
// Inputs are recorded where they enter the program: each key with the moment it entered the key
// queue (the step, and which of that step's looks at the keyboard), and each field that READ or
// READC took from an input file. Everything else a run does follows from these and from the
// state at its start. While the record reaches further than the run, the keys and fields come
// from it (the run replays); past its end they come from the key script, the input file and the
// keyboard, and are added to it. A key typed for the program while it replays starts a new
// future: the record is cut there.
//
// Fields that come from no file are typed with the line editor, as korvane2 reads them on a
// terminal, so they are keys like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/keyqueue.h"
#include "console/screen.h"
#include "debug/keyscript.h"

namespace korvane2 {
class Stepper;
}

namespace korvane2::debug {

// A key entered the program's key queue at the step's call-th look at the keyboard (its first
// look is call 0).
struct KeyArrival {
  uint64_t step = 0;
  uint32_t call = 0;
  int32_t code = 0;
  bool scripted = false; // from the key script (--keys), not typed
  bool operator==(const KeyArrival&) const = default;
};

// READ or READC at step took a field from the input file (--input).
struct FieldTaken {
  uint64_t step = 0;
  std::string text;
  bool operator==(const FieldTaken&) const = default;
};

struct InputRecord {
  std::vector<KeyArrival> keys;
  std::vector<FieldTaken> fields;
  bool operator==(const InputRecord&) const = default;
};

// The debugger's side while the program runs.
class ProgramHost {
public:
  virtual ~ProgramHost() = default;
  // Moves the keys typed for the program since the last call into keys.
  virtual void takeKeys(std::vector<int32_t>& keys) = 0;
  // The program waits for a key: lets the debugger run until one is typed for the program
  // (true) or the user pauses (false).
  virtual bool waitForKeys() = 0;
  // Now and then while the program runs (not while a run is made again silently).
  virtual void idle() = 0;
  // Byte 7 was written.
  virtual void bell() = 0;
};

// Thrown out of the run when the program would wait for input that cannot come now (the user
// paused, or a silent run reached the end of the record): the step that waited is not done, and
// the debugger puts the state before it back.
struct ProgramPaused {};

class ProgramConsole final : public Console, private ScreenListener {
public:
  ProgramConsole();

  void setStepper(const Stepper* stepper) { stepper_ = stepper; }
  void setHost(ProgramHost* host) { host_ = host; }
  void setKeyScript(KeyScript keys) { script_ = std::move(keys); }
  // The fields of an input file, in order.
  void setInputFields(std::vector<std::string> fields) { inputFields_ = std::move(fields); }

  // The record of the inputs.
  const InputRecord& record() const { return record_; }
  // Loads a record to be replayed from the start.
  void setRecord(InputRecord record);
  // The run stands after steps: what it takes from then on comes from the record.
  void seek(uint64_t steps);
  // True while what the run takes next comes from the record.
  bool replaying() const {
    return nextKey_ < record_.keys.size() || nextField_ < record_.fields.size();
  }
  // A new future after steps: the record forgets everything after it.
  void cutRecord(uint64_t steps);
  // Told when a key typed at the keyboard reaches the program, with the steps made before it:
  // from there the run may differ from any it made before.
  void setTypedListener(std::function<void(uint64_t)> listener) {
    typedListener_ = std::move(listener);
  }
  // A run made again to reach a step: no host, no bell, no waiting.
  void setSilent(bool silent) { silent_ = silent; }
  bool silent() const { return silent_; }
  // A look ahead at the next instruction: every look at the keyboard or for a field ends it
  // (ProgramPaused), before anything is taken or recorded.
  void setProbe(bool probe) { probe_ = probe; }

  // What a keyframe keeps of the console, and puts back.
  ScreenModel& screen() { return model_; }
  const ScreenModel& screen() const { return model_; }
  void setScreen(const ScreenModel& model);
  KeyQueue& queue() { return queue_; }
  const KeyQueue& queue() const { return queue_; }
  // Counts the changes of the screen (for keyframes and for drawing).
  uint64_t screenGeneration() const { return generation_; }

  // --- output: into the screen model ---
  void writeText(std::string_view bytes) override;
  void clearScreen() override;
  void setColor(int32_t foreground, int32_t background) override;
  void setColor(int32_t foreground) override;
  void moveCursor(int32_t row, int32_t column) override;
  void setConsoleSize(int32_t columns, int32_t rows) override;
  void completePendingAdvance() override;
  CursorPosition cursorPosition() const override { return model_.cursorPosition(); }
  bool setCursorVisible(bool visible) override;
  void beep() override;
  ScreenSize screenSize() const override { return {model_.columns(), model_.rows()}; }
  bool pendingAdvance() const override { return model_.pendingAdvance(); }
  void flush() override {}
  void idle() override;

  // --- input ---
  bool keyAvailable() override;
  std::string pollKey() override;
  int32_t waitKey() override;
  void waitForKeyPress() override;
  bool awaitKey() override;
  std::string readField(std::string_view prompt) override;

private:
  // ScreenListener: only the bell matters here; the debugger's view looks at the model itself.
  void cellsChanged(int32_t, int32_t, int32_t) override {}
  void scrolled(int32_t) override {}
  void cleared() override {}
  void resized() override {}
  void bell() override;

  uint64_t step() const;
  // A look at the keyboard: brings the key queue up to date. waiting: the program waits for a
  // key, so a script key comes whatever its step.
  void arrive(bool waiting);
  // Waits until done() holds, bringing keys in.
  template <class Done> void waitUntil(Done done);
  // Keys and fields come now (they are added to the record).
  void push(int32_t code, bool scripted);
  // The record forgets what has not come yet: a new future.
  void cutAtNext();
  void changed() { ++generation_; }

  ScreenModel model_;
  KeyQueue queue_;
  const Stepper* stepper_ = nullptr;
  ProgramHost* host_ = nullptr;
  bool silent_ = false;
  bool probe_ = false;
  InputRecord record_;
  size_t nextKey_ = 0;   // the next key of the record to arrive
  size_t nextField_ = 0; // the next field of the record to be taken
  KeyScript script_;
  size_t nextScriptKey_ = 0;
  std::vector<std::string> inputFields_;
  size_t nextInputField_ = 0;
  // The step of the last look at the keyboard and how many looks that step has made.
  uint64_t lookStep_ = 0;
  uint32_t looks_ = 0;
  uint64_t generation_ = 0;
  std::vector<int32_t> typed_;
  std::function<void(uint64_t)> typedListener_;
};

} // namespace korvane2::debug
