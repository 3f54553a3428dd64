#include "machine/tier.h"

#include <algorithm>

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
    machine.setCountedSteps(frame->steps);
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

// Code that counts: the budget has run out, the caller takes its turn before the run goes on at
// the record.
uint32_t callPause(TierFrame* frame, const Op* destination) noexcept {
  frame->next = destination;
  return TIER_PAUSE;
}

const Op* callLabel(TierFrame* frame, int32_t id) noexcept {
  return frame->tier->program().labelDestination(id);
}

uint32_t callListed(TierFrame* frame, int64_t low, int64_t high, int64_t step,
                    WalkRange* verified) noexcept {
  const uint64_t* bits = frame->tier->machine().dumpList().listedBits();
  auto listed = [bits](int64_t cell) { return (bits[cell >> 6] >> (cell & 63)) & 1u; };
  // The whole range, a word of 64 cells at a time where it can.
  bool all = true;
  for (int64_t cell = low; cell <= high && all;) {
    if ((cell & 63) == 0 && cell + 63 <= high) {
      all = bits[cell >> 6] == ~uint64_t{0};
      cell += 64;
    } else {
      all = listed(cell) != 0;
      ++cell;
    }
  }
  if (all) {
    // Joined to the range found before where they meet.
    if (low <= verified->high + 1 && high + 1 >= verified->low) {
      verified->low = std::min(verified->low, low);
      verified->high = std::max(verified->high, high);
    } else {
      verified->low = low;
      verified->high = high;
    }
    return 1;
  }
  // Only the cells the walk reaches.
  for (int64_t cell = low; cell <= high; cell += step) {
    if (listed(cell) == 0) return 0;
  }
  return 1;
}

} // namespace

CompilerTier::CompilerTier(Machine& machine, const DecodedProgram& program, uint32_t rounds,
                           bool counting)
    : machine_(machine), program_(program), counting_(counting), heads_(program.heads()) {
  for (Head& head : heads_)
    head.countdown = rounds;
}

CompilerTier::~CompilerTier() = default;

const TierEntry* CompilerTier::compile(const Op& head) {
  // Whatever happens, this head is not counted again: it gets code or stays interpreted.
  Head& state = heads_[static_cast<size_t>(head.value)];
  state.countdown = UINT32_MAX;
  if (programLoops_ == nullptr) programLoops_ = std::make_unique<ProgramLoops>(program_);
  const std::vector<uint32_t> loop =
      programLoops_->loopAt(static_cast<uint32_t>(program_.position(&head)));
  if (loop.empty()) return nullptr; // nothing leads back to the head
  if (memory_ == nullptr) memory_ = makeCodeMemory();
  if (memory_ == nullptr) return nullptr;
  CompiledLoop compiled;
  const TierCalls calls{callInstruction, counting_ ? callPause : callIdle, callList, callLabel,
                        callListed};
  if (!compileLoop(*memory_, program_, loop, machine_.memory(), calls, counting_, compiled)) {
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
