// The debugger's engine: a run that goes forward and back, with breakpoints and watched cells.
// It draws nothing (the view does); it owns the machine, its stepper and the history.
//
// The state at step S is the state after S instructions (and after the edits made at S). Going
// back puts the nearest keyframe at or before the step back and runs the program silently from
// there with the recorded input: no stop is reported on the way. A run forward reports the stops
// it meets: a breakpoint before its instruction, a watched cell after the instruction that read
// or wrote it, each only when its condition holds (and from its Nth hit on, counting from the
// start of the history). A run backward reports the same stops: the last one before where it
// started, so that stops forward and backward fall on the same steps.
//
// An edit (a cell, Z) or a key typed for the program while it replays starts a new future: the
// keyframes, the recorded input and the edits after the step are forgotten.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug/commands.h"
#include "debug/history.h"
#include "debug/programconsole.h"
#include "machine/machine.h"
#include "machine/stepper.h"
#include "program/program.h"
#include "support/random.h"

namespace korvane2::debug {

enum class StopKind : uint8_t {
  None,        // the steps asked for were made
  Ended,       // the program ended (HALT, or past its last instruction)
  Error,       // a run-time error stopped the program before the next instruction
  Breakpoint,  // before an instruction with a breakpoint
  Watch,       // after an instruction that read or wrote a watched cell
  Paused,      // the user paused
  HistoryStart // a run backward reached the start of the history
};

struct StopInfo {
  StopKind kind = StopKind::None;
  int32_t line = 0; // Breakpoint: its line
  WatchHit watch{}; // Watch: the access
};

// A cell (or Z, cell -1) set by the user before the step after `step`.
struct Edit {
  uint64_t step = 0;
  int32_t cell = 0;
  int32_t value = 0;
  bool operator==(const Edit&) const = default;
};

// One instruction's effects, for the view.
struct Effect {
  enum class Kind : uint8_t { Read, Write, ZRead, ZWrite, Branch };
  Kind kind = Kind::Read;
  int32_t cell = 0;   // Read, Write
  int32_t before = 0; // Write, ZWrite; the value read for Read and ZRead
  int32_t after = 0;  // Write, ZWrite
  bool taken = false; // Branch
  int32_t destination = 0;
};

struct StepEffects {
  uint64_t step = 0;
  int32_t index = 0; // the instruction's program index
  std::vector<Effect> effects;
};

struct Breakpoint {
  int32_t line = 0;  // as the user gave it
  int32_t index = 0; // the instruction it stops before
  Expression condition;
  uint64_t hits = 0; // stop from this hit on (0: every hit)
  // The steps at which it was reached with its condition holding, all of those before
  // `scanned` (kept only for breakpoints with hits).
  std::vector<uint64_t> hitSteps;
  uint64_t scanned = 0;
};

struct Watchpoint {
  int32_t cell = 0;
  uint8_t flags = WATCH_WRITE;
  Expression condition;
};

struct HistoryOptions {
  size_t budget = History::DEFAULT_BUDGET;
  uint64_t firstInterval = History::FIRST_INTERVAL;
  uint64_t maxInterval = History::MAX_INTERVAL;
  // Off: no pages marked while the program runs (see History).
  bool recording = true;
  // korvane2-debug --no-history.
  static HistoryOptions withoutRecording() {
    return {History::DEFAULT_BUDGET, History::FIRST_INTERVAL, History::UNRECORDED_INTERVAL, false};
  }
};

class Debugger {
public:
  // The image and the console must outlive the debugger. The console's screen is the program's.
  Debugger(const ProgramImage& image, ProgramConsole& console, RandomGenerator& random,
           HistoryOptions history = {});

  const ProgramImage& image() const { return image_; }
  Machine& machine() { return machine_; }
  const Machine& machine() const { return machine_; }
  Stepper& stepper() { return stepper_; }
  const Stepper& stepper() const { return stepper_; }
  ProgramConsole& console() { return console_; }
  const ProgramConsole& console() const { return console_; }
  const History& history() const { return history_; }

  uint64_t step() const { return stepper_.steps(); }
  // The furthest step of this future that has been reached.
  uint64_t frontier() const { return frontier_; }
  // Going forward makes again what was done before.
  bool replaying() const { return step() < frontier_ || console_.replaying(); }
  // The program's position: the next instruction's program index.
  int32_t position() const { return stepper_.position(); }
  // The source line of the next instruction (0 past the end).
  int32_t line() const;
  bool ended() const { return stepper_.ended(); }
  // The run-time error raised by the next instruction, when it raises one (empty otherwise).
  const std::string& error() const;
  // The step after which the run-time error comes (meaningful when error() is not empty).
  uint64_t errorStep() const { return errorStep_; }

  // --- moving ---
  // Count steps forward; stops = false makes them whatever stops lie between.
  StopInfo forward(uint64_t count, bool stops = true);
  // On until a stop or the end (continue).
  StopInfo run() { return forward(UINT64_MAX - step()); }
  StopInfo back(uint64_t count);
  StopInfo reverse();
  // To a step, silently (never past the end or an error).
  StopInfo goTo(uint64_t target);
  // Forward to the instruction of a line (its next run), or back to its last run; other
  // stops are passed by.
  StopInfo until(int32_t line);
  StopInfo backTo(int32_t line);
  // Forward to the next instruction that talks to the user.
  StopInfo toInputOutput();
  // The user asks the running program to pause (from the console's idle, or a key wait).
  void requestPause() { stepper_.requestStop(); }
  // The step at which the last instruction that wrote cell before now ran; none when no
  // instruction in the history did (or, with within, none of the last within steps).
  std::optional<uint64_t> lastWrite(int32_t cell, uint64_t within = UINT64_MAX);

  // --- changing: each starts a new future ---
  void setCell(int32_t cell, int32_t value);
  void setZ(int32_t value);
  const std::vector<Edit>& edits() const { return edits_; }
  // Loads a recorded run to be replayed from step 0 (before any step was made).
  void loadRecord(InputRecord record, std::vector<Edit> edits);

  // --- stops ---
  // The program index of the first instruction at or after line (0 for none).
  int32_t indexOfLine(int32_t line) const;
  // Adds or replaces the breakpoint of a line; false when no instruction is at or after it.
  bool setBreakpoint(int32_t line, Expression condition = {}, uint64_t hits = 0);
  bool removeBreakpoint(int32_t line);
  void clearBreakpoints();
  const std::vector<Breakpoint>& breakpoints() const { return breakpoints_; }
  const Breakpoint* breakpointAt(int32_t index) const;
  void setWatch(int32_t cell, uint8_t flags, Expression condition = {});
  bool removeWatch(int32_t cell);
  void clearWatches();
  const std::vector<Watchpoint>& watches() const { return watches_; }

  // Reads the machine's state for expressions.
  Expression::State expressionState() const;

  // --- what the view shows ---
  // The effects of the last count steps before now (fewer at the start of the history).
  std::vector<StepEffects> recentSteps(size_t count);
  // What the next instruction will do, found by making it and going back; none when it looks
  // for input (or the program has ended). A run-time error it raises shows in error().
  std::optional<StepEffects> peek();

private:
  enum class Mode : uint8_t { Silent, Live, Stops, Collect };
  struct Collected {
    uint64_t step;
    StopInfo stop;
  };
  struct EffectsObserver;

  RunParts parts() { return {machine_, stepper_, console_, random_}; }
  // Runs forward to limit (or a stop, by mode); the core of every move.
  template <class Observer>
  StopInfo runForward(uint64_t limit, Mode mode, Observer& observer,
                      std::vector<Collected>* collected = nullptr);
  StopInfo runForward(uint64_t limit, Mode mode, std::vector<Collected>* collected = nullptr);
  // Whether a stop the stepper reported counts (its condition, its hits).
  bool breakpointCounts(Breakpoint& breakpoint, uint64_t at, bool record);
  bool watchCounts(const WatchHit& hit);
  void installStops(bool on);
  // All hits of breakpoints with a hit count before step are known.
  void scanHits(uint64_t step);
  void applyEdits(uint64_t at);
  void restoreNearest(uint64_t step);
  // What was known of the run after steps no longer holds.
  void forgetAfter(uint64_t steps);
  void newFuture();
  StopInfo errorStop();
  StopInfo reverseTo(const std::vector<int32_t>& temporary, bool useStops);

  const ProgramImage& image_;
  ProgramConsole& console_;
  RandomGenerator& random_;
  Machine machine_;
  Stepper stepper_;
  History history_;
  uint64_t frontier_ = 0;
  std::string error_;
  uint64_t errorStep_ = 0;
  std::vector<Edit> edits_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watches_;
  std::vector<int32_t> temporary_; // program indexes of the breakpoints of until and its kin
  bool stopsInstalled_ = false;
};

} // namespace korvane2::debug
