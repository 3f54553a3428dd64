#include "machine/tier.h"

#include "console/console.h"
#include "machine/machine.h"
#include "machine/region.h"
#include "machine/talk.h"

namespace korvane2 {

namespace {

// The calls out of compiled code. None lets an exception through: what one throws is kept for
// CompilerTier::run to rethrow once the code has returned. The machine's Z register and
// instruction pointer are made current first, as the interpreter has them at the same point.

uint32_t caught(TierFrame* frame) {
  frame->tier->exception = std::current_exception();
  return TIER_EXCEPTION;
}

uint32_t callInstruction(TierFrame* frame, const Op* op) noexcept {
  try {
    Machine& machine = frame->tier->machine();
    machine.setZRegister(frame->z);
    machine.setInstructionPointer(op->index);
    talk(machine, *op);
    return TIER_EXIT;
  } catch (...) {
    return caught(frame);
  }
}

uint32_t callIdle(TierFrame* frame, const Op* destination) noexcept {
  try {
    Machine& machine = frame->tier->machine();
    machine.setZRegister(frame->z);
    machine.setInstructionPointer(destination->index);
    frame->budget = machine.idleInterval();
    machine.console().idle();
    return TIER_EXIT;
  } catch (...) {
    return caught(frame);
  }
}

uint32_t callList(TierFrame* frame, int32_t address) noexcept {
  try {
    frame->tier->machine().dumpList().addToDumpList(address);
    reinterpret_cast<uint8_t*>(frame->memory)[LISTED_CACHE + address] |= 1;
    return TIER_EXIT;
  } catch (...) {
    return caught(frame);
  }
}

const Op* callLabel(TierFrame* frame, int32_t id) noexcept {
  return frame->tier->program().labelDestination(id);
}

} // namespace

CompilerTier::CompilerTier(Machine& machine, const DecodedProgram& program, uint32_t rounds)
    : machine_(machine), program_(program), heads_(program.heads()) {
  for (Head& head : heads_)
    head.countdown = rounds;
}

CompilerTier::~CompilerTier() = default;

const TierEntry* CompilerTier::compile(const Op& head) {
  // Whatever happens, this head is not counted again: it gets code or stays interpreted.
  Head& state = heads_[static_cast<size_t>(head.value)];
  state.countdown = UINT32_MAX;
  const std::vector<uint32_t> loop =
      findLoop(program_, static_cast<uint32_t>(program_.position(&head)));
  if (loop.size() < 2) return nullptr; // nothing leads back to the head
  if (memory_ == nullptr) memory_ = makeCodeMemory();
  if (memory_ == nullptr) return nullptr;
  CompiledLoop compiled;
  const TierCalls calls{callInstruction, callIdle, callList, callLabel};
  if (!compileLoop(*memory_, program_, loop, machine_.memory(), calls, compiled)) {
    return nullptr;
  }
  // Every head of the loop enters it from now on.
  for (auto [position, entry] : compiled.entries) {
    Head& other = heads_[static_cast<size_t>(program_.at(position).value)];
    other.entry = {compiled.function, entry};
  }
  loops_.push_back(std::move(compiled));
  return state.entry.code != nullptr ? &state.entry : nullptr;
}

TierStatus CompilerTier::run(const TierEntry& entry, TierFrame& frame) {
  frame.tier = this;
  frame.memory = machine_.memory();
  frame.entry = entry.code;
  const auto status = static_cast<TierStatus>(entry.function(&frame));
  if (status == TIER_EXCEPTION) {
    std::exception_ptr thrown = exception;
    exception = nullptr;
    std::rethrow_exception(thrown);
  }
  return status;
}

} // namespace korvane2
