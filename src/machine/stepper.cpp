#include "machine/stepper.h"

namespace korvane2 {

Stepper::Stepper(Machine& machine)
    : machine_(machine), watches_(MEMORY_SIZE, 0), budget_(machine.idleInterval()) {
  const ProgramImage& image = machine.image();
  const int32_t count = image.instructionCount();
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
  end.opcode = end.dispatch = static_cast<uint8_t>(OP_END);
}

void Stepper::setBreakpoint(int32_t index, bool on) {
  if (index < 1 || index >= static_cast<int32_t>(ops_.size()) - 1) return;
  Op& op = ops_[static_cast<size_t>(index)];
  op.dispatch = on ? BREAK : op.opcode;
}

bool Stepper::hasBreakpoint(int32_t index) const {
  if (index < 1 || index >= static_cast<int32_t>(ops_.size()) - 1) return false;
  return ops_[static_cast<size_t>(index)].dispatch == BREAK;
}

void Stepper::setWatch(int32_t cell, uint8_t flags) {
  if (!isValidAddress(cell)) return;
  uint8_t& watch = watches_[static_cast<size_t>(cell)];
  if (watch != 0) --watchCount_;
  watch = flags & (WATCH_READ | WATCH_WRITE);
  if (watch != 0) ++watchCount_;
}

void Stepper::restore(int32_t position, uint64_t steps, bool ended) {
  machine_.setInstructionPointer(position);
  steps_ = steps;
  ended_ = ended;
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
