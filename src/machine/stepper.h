// The stepping form: the loaded program run on a machine's state one instruction at a time, with
// a step counter, stops, and the effects of each instruction told to an observer.
//
// It runs the instructions of the program image as the loader stored them, each LABEL a step
// like every other instruction, by the rules of semantics.h and with the machine's own members
// for the instructions that talk to the user. Memory, the Z register, the instruction pointer,
// the dump list, the screen bounds and the random generator are the machine's: a stepper and
// the machine's own dispatch loop can take turns on one machine. korvane2 itself never uses it.
//
// A run goes until the program ends or a stop comes: the step limit, a breakpoint on the next
// instruction (never on the first one of a run, so that a run can go on from a breakpoint), a
// watched cell read or written by the instruction just run, or a stop asked for (requestStop,
// honoured when the console's idle() returns). A run-time error ends the run through the fatal
// stop as in the machine: the exception leaves run() with the instruction pointer at the failing
// instruction, which is not counted as a step, and nothing of it done.
//
// The run loop is a template over an observer (StepObserver below): with the observer that does
// nothing, every hook compiles away. The observed variants cost what their hooks cost.
//
// A run with nothing to observe, watch or mark and no breakpoint goes faster: on the machine's
// own dispatch loop and compiled loops in their counted form, in stretches of taken branches so
// short that none can pass the step limit; the steps left at the end, fewer than the program's
// instructions, are made here one by one. The idle chances, the count and every state in
// between are the same as the one-by-one run's.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "machine/machine.h"
#include "program/instructions.h"
#include "program/program.h"

namespace korvane2 {

enum class StopReason : uint8_t {
  Ended,       // HALT, or past the last instruction: the program is over
  StepLimit,   // the step counter reached the step limit
  Breakpoint,  // the next instruction has a breakpoint
  Watch,       // the instruction just run read or wrote a watched cell (see lastWatch)
  Interrupted, // requestStop() was called
};

// What a watched cell is watched for.
inline constexpr uint8_t WATCH_READ = 1;
inline constexpr uint8_t WATCH_WRITE = 2;

// Memory in pages of 1 KiB (256 cells), one dirty bit each.
inline constexpr int32_t PAGE_CELLS = 256;
inline constexpr int32_t PAGE_COUNT = (MEMORY_SIZE + PAGE_CELLS - 1) / PAGE_CELLS;
using DirtyPages = std::array<uint64_t, (PAGE_COUNT + 63) / 64>;

inline bool isPageDirty(const DirtyPages& pages, int32_t page) {
  const auto bit = static_cast<uint32_t>(page);
  return (pages[bit >> 6] >> (bit & 63)) & 1u;
}

// The hooks of an observer, called in the order the instruction does its work. Every one does
// nothing here; an observer derives from this and hides those it wants.
struct StepObserver {
  // Before an instruction: its step number (the first instruction of a program is step 1) and
  // its program index.
  void begin(uint64_t, int32_t) {}
  // A cell was read, with the value it held.
  void read(int32_t, int32_t) {}
  // A cell was written: what it held before and what it holds now.
  void wrote(int32_t, int32_t, int32_t) {}
  // BRN or BRZ looked at the Z register.
  void zRead(int32_t) {}
  // CMP set the Z register.
  void zWritten(int32_t, int32_t) {}
  // A branch decided: taken to the program index destination, or not taken.
  void branched(bool, int32_t) {}
  // The instruction is done and counted.
  void end() {}
};

struct WatchHit {
  int32_t cell = 0;
  bool written = false; // a write; otherwise a read
  int32_t before = 0;   // the value before the instruction's access
  int32_t after = 0;    // and after it
};

class Stepper {
public:
  // The machine's program is decoded once; the machine must outlive the stepper.
  explicit Stepper(Machine& machine);

  Machine& machine() const { return machine_; }
  // Instructions run so far (steps); while a run is in the machine's counted form, the steps
  // before the instruction being run.
  uint64_t steps() const { return counting_ ? machine_.countedSteps() : steps_; }
  // The program index of the next instruction (of HALT once it has run; past the last
  // instruction when the program ran off its end).
  int32_t position() const { return machine_.instructionPointer(); }
  bool ended() const { return ended_; }

  // A run stops when steps() reaches the limit (none: the largest number).
  void setStepLimit(uint64_t limit) { limit_ = limit; }
  uint64_t stepLimit() const { return limit_; }
  // A breakpoint stops a run before instruction index (1 to the last instruction).
  void setBreakpoint(int32_t index, bool on);
  bool hasBreakpoint(int32_t index) const;
  // Watch flags (WATCH_READ, WATCH_WRITE) of a cell; 0 clears it.
  void setWatch(int32_t cell, uint8_t flags);
  uint8_t watch(int32_t cell) const { return watches_[static_cast<size_t>(cell)]; }
  // The watched access that stopped the last run with StopReason::Watch.
  const WatchHit& lastWatch() const { return lastWatch_; }
  // Whether runs mark the pages they write (for a debugger's keyframes); the bits collect until
  // cleared.
  void setTrackDirtyPages(bool on) { trackDirty_ = on; }
  const DirtyPages& dirtyPages() const { return dirty_; }
  void clearDirtyPages() { dirty_ = {}; }
  // The run stops after the console's idle() returns (which a console may call this from).
  void requestStop() { stopRequested_ = true; }
  // Whether runs with nothing to observe may go on the machine's own loop (on unless set).
  void setFastRuns(bool on) { fastRuns_ = on; }

  // Puts a saved position back: the next instruction, the steps done, whether the program has
  // ended. The machine's memory, Z and the rest are put back on the machine itself.
  void restore(int32_t position, uint64_t steps, bool ended);

  // Runs until the program ends or a stop comes.
  template <class Observer> StopReason run(Observer& observer);
  StopReason run();
  // Runs one instruction (unless a stop is due before it: the step limit, or the program's end).
  template <class Observer> StopReason step(Observer& observer);
  StopReason step();

private:
  // One instruction, as the loader stored it, in a compact record indexed by program index.
  struct Op {
    int32_t a = 0; // the operands: addresses, values, label ids
    int32_t b = 0;
    int32_t c = 0;
    int32_t target = 0;   // BRA, BRN, BRZ, LBR: the program index of the LABEL
    uint8_t dispatch = 0; // the opcode, or BREAK when a breakpoint is on the instruction
    uint8_t opcode = 0;   // the opcode
  };
  static constexpr uint8_t BREAK = OP_END + 1;

  template <class Observer, bool WATCH, bool DIRTY> StopReason loop(Observer& observer);
  // The run with nothing to observe, on the machine's counted form as far as it can go.
  StopReason runFast();
  // The loop's state, written back to the machine and the stepper.
  void writeBack(int32_t z, int32_t position, uint64_t steps, uint32_t budget) {
    machine_.setZRegister(z);
    machine_.setInstructionPointer(position);
    steps_ = steps;
    budget_ = budget;
  }
  // A watched cell was read or written; the first of an instruction is kept.
  void watched(int32_t cell, bool written, int32_t before, int32_t after) {
    if (watchHit_) return;
    watchHit_ = true;
    lastWatch_ = {cell, written, before, after};
  }

  Machine& machine_;
  std::vector<Op> ops_; // [0] unused, [1..N] the instructions, [N + 1] the end
  std::vector<uint8_t> watches_;
  size_t watchCount_ = 0;
  size_t breakpointCount_ = 0;
  uint64_t steps_ = 0;
  uint64_t limit_ = std::numeric_limits<uint64_t>::max();
  uint32_t budget_; // taken branches until the console's next idle()
  bool ended_ = false;
  bool stopRequested_ = false;
  bool trackDirty_ = false;
  bool fastRuns_ = true;
  bool counting_ = false; // a run is in the machine's counted form
  DirtyPages dirty_{};
  WatchHit lastWatch_{};
  bool watchHit_ = false;
};

} // namespace korvane2

#include "machine/stepper_loop.h"

namespace korvane2 {
// The loop without an observer is made once, in stepper.cpp: each form of the loop then has one
// copy and one table of its label addresses in the whole program.
extern template StopReason Stepper::loop<StepObserver, false, false>(StepObserver&);
extern template StopReason Stepper::loop<StepObserver, false, true>(StepObserver&);
extern template StopReason Stepper::loop<StepObserver, true, false>(StepObserver&);
extern template StopReason Stepper::loop<StepObserver, true, true>(StepObserver&);
} // namespace korvane2
