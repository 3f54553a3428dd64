/*
 * Builds the stepper's compact instruction records from the machine's program image and carries
 * the runs that need no observer. Breakpoints and watches keep counts so that run() can see when
 * none is set; runFast() then hands the machine's counted loop stretches of taken branches, each
 * too short to pass the step limit, and leaves the last steps to the one-by-one loop.
 */
#include "machine/stepper.h"

#include <algorithm>

namespace korvane2 {

template StopReason Stepper::loop<StepObserver, false, false>(StepObserver&);
template StopReason Stepper::loop<StepObserver, false, true>(StepObserver&);
template StopReason Stepper::loop<StepObserver, true, false>(StepObserver&);
template StopReason Stepper::loop<StepObserver, true, true>(StepObserver&);

Stepper::Stepper(Machine& machine)
    : machine_(machine), watches_(MEMORY_SIZE, 0), budget_(machine.idleInterval()) {
  const ProgramImage& image = machine.image();
  const int32_t count = image.instructionCount();
  // Index 0 stays unused so that records line up with program indices; index count + 1 is the end
  // record.
  ops_.resize(static_cast<size_t>(count) + 2);
  for (int32_t i = 1; i <= count; ++i) {
    const Instruction& instruction = image.program[static_cast<size_t>(i)];
    Op& op = ops_[static_cast<size_t>(i)];
    op.a = instruction.operandA;
    op.b = instruction.operandB;
    op.c = instruction.operandC;
    op.target = instruction.target;
    op.opcode = static_cast<uint8_t>(instruction.opcode);
    op.dispatch = op.opcode;
  }
  Op& end = ops_[static_cast<size_t>(count) + 1];
  // Running off the last instruction lands on this record, which dispatches to END and ends the
  // program.
  end.opcode = end.dispatch = static_cast<uint8_t>(OP_END);
}

void Stepper::setBreakpoint(int32_t index, bool on) {
  // Only real instructions take a breakpoint: index 0 and the end record are refused.
  if (index < 1 || index >= static_cast<int32_t>(ops_.size()) - 1) return;
  Op& op = ops_[static_cast<size_t>(index)];
  const bool was = op.dispatch == BREAK;
  op.dispatch = on ? BREAK : op.opcode;
  // The count changes only when the state does, so setting the same breakpoint twice counts it
  // once.
  if (on && !was) ++breakpointCount_;
  if (!on && was) --breakpointCount_;
}

bool Stepper::hasBreakpoint(int32_t index) const {
  if (index < 1 || index >= static_cast<int32_t>(ops_.size()) - 1) return false;
  return ops_[static_cast<size_t>(index)].dispatch == BREAK;
}

void Stepper::setWatch(int32_t cell, uint8_t flags) {
  if (!isValidAddress(cell)) return;
  uint8_t& watch = watches_[static_cast<size_t>(cell)];
  if (watch != 0) --watchCount_;
  // Only the two watch bits are kept, so flags with neither bit clear the watch.
  watch = flags & (WATCH_READ | WATCH_WRITE);
  if (watch != 0) ++watchCount_;
}

void Stepper::restore(int32_t position, uint64_t steps, bool ended) {
  machine_.setInstructionPointer(position);
  steps_ = steps;
  ended_ = ended;
}

StopReason Stepper::runFast() {
  // Between two taken branches the run goes straight on, through at most every instruction
  // once: a stretch of n taken branches makes at most n times that many steps.
  const uint64_t straight = ops_.size();
  // With 100 instructions (straight is 102) and 1000 steps left, a stretch is at most 9 taken
  // branches, which is at most 918 steps.
  while (!ended_ && steps_ < limit_ && limit_ - steps_ >= straight) {
    const auto stretch =
        static_cast<uint32_t>(std::min<uint64_t>(budget_, (limit_ - steps_) / straight));
    uint32_t budget = stretch;
    bool ended = false;
    {
      // The machine counts meanwhile; its count comes back however the stretch ends.
      struct Counting {
        Stepper& stepper;
        // Runs on an exception too, so steps_ holds the machine's count when a run-time error
        // leaves.
        ~Counting() {
          stepper.counting_ = false;
          stepper.steps_ = stepper.machine_.countedSteps();
        }
      } counting{*this};
      machine_.setCountedSteps(steps_);
      counting_ = true;
      ended = machine_.runCounted(budget);
    }
    // runCounted lowers budget by the taken branches it made.
    budget_ -= stretch - budget;
    if (ended) {
      ended_ = true;
      return StopReason::Ended;
    }
    if (budget_ == 0) {
      budget_ = machine_.idleInterval();
      machine_.console().idle();
      if (stopRequested_) {
        stopRequested_ = false;
        return StopReason::Interrupted;
      }
    }
  }
  StepObserver nothing;
  return loop<StepObserver, false, false>(nothing);
}

StopReason Stepper::run() {
  StepObserver nothing;
  return run(nothing);
}

StopReason Stepper::step() {
  StepObserver nothing;
  return step(nothing);
}

} // namespace korvane2
