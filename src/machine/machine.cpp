#include "machine/machine.h"

#include <cstring>
#include <optional>

#include "console/console.h"
#include "machine/decode.h"
#include "machine/semantics.h"
#include "machine/talk.h"
#include "machine/tier.h"
#include "program/instructions.h"
#include "support/random.h"
#include "support/text.h"

// Threaded dispatch where the compiler has computed goto; a switch elsewhere.
#if defined(__GNUC__) && !defined(KORVANE2_SWITCH_DISPATCH)
#define KORVANE2_THREADED 1
#else
#define KORVANE2_THREADED 0
#endif

// A condition that is almost never true: its code goes out of the straight line.
#if defined(__GNUC__)
#define KORVANE2_RARE(condition) __builtin_expect(!!(condition), 0)
#else
#define KORVANE2_RARE(condition) (condition)
#endif

namespace korvane2 {

namespace {

// Taken branches between two chances for the console to flush output that is waiting (unless
// setIdleInterval chose another number).
constexpr uint32_t IDLE_INTERVAL = 1u << 16;

// Lists a cell that STORE or LOAD reached for the first time: rare, so kept out of the loop.
[[gnu::noinline]] void listCell(DumpList& list, int32_t address) { list.addToDumpList(address); }

} // namespace

Machine::Machine(const ProgramImage& image, Console& console, RandomGenerator& random)
    : image_(image), console_(console), random_(random),
      memory_(new int32_t[MEMORY_SIZE + LISTED_CACHE_CELLS]()), dumpList_(image.dumpList),
      screenRows_(START_ROWS), screenColumns_(START_COLUMNS), idleInterval_(IDLE_INTERVAL),
      hotRounds_(HOT_ROUNDS) {}

Machine::~Machine() = default;

void Machine::TierRelease::operator()([[maybe_unused]] CompilerTier* tier) const {
#if KORVANE2_JIT
  delete tier;
#endif
}

void Machine::setLoopCompiling(bool on, uint32_t rounds) {
  compiling_ = on;
  hotRounds_ = rounds;
}

bool Machine::canCompileLoops() {
#if KORVANE2_JIT
  return tierAvailable();
#else
  return false;
#endif
}

size_t Machine::compiledLoops() const {
#if KORVANE2_JIT
  return (tier_ ? tier_->compiledLoops() : 0) + (countedTier_ ? countedTier_->compiledLoops() : 0);
#else
  return 0;
#endif
}

void Machine::runtimeError(const char* message, int32_t index) {
  instructionPointer_ = index;
  const Instruction& instruction = image_.program[static_cast<size_t>(index)];
  reportLineError(message, instruction.lineNumber, instruction.text);
}

void Machine::runMachine() {
  uint32_t budget = idleInterval_;
  execute<false>(budget);
}

bool Machine::runCounted(uint32_t& budget) { return execute<true>(budget); }

template <bool COUNTED> bool Machine::execute(uint32_t& budgetLeft) {
#if KORVANE2_THREADED
  static const void* const HANDLERS[RECORD_KINDS] = {nullptr,
#define KORVANE2_X(name, ...) &&do_##name,
                                                     KORVANE2_INSTRUCTION_SET(KORVANE2_X)
#undef KORVANE2_X
                                                         && do_END,
                                                     &&do_HEAD};
#define VM_CASE(name) do_##name:
#define VM_DISPATCH() goto * pc->handler
#else
  static const void* const* const HANDLERS = nullptr;
#define VM_CASE(name) case OP_##name:
#define VM_DISPATCH() goto dispatch
#endif
  // The counted form counts every instruction once it is done.
#define VM_COUNT()                                                                                 \
  do {                                                                                             \
    if constexpr (COUNTED) ++steps;                                                                \
  } while (0)
#define VM_NEXT()                                                                                  \
  do {                                                                                             \
    ++pc;                                                                                          \
    VM_COUNT();                                                                                    \
    VM_DISPATCH();                                                                                 \
  } while (0)
  // Every taken branch counts down to the next chance for the console to flush waiting output.
  // That chance is rare: told so, the compilers keep the common way a straight line.
#define VM_JUMP(destination)                                                                       \
  do {                                                                                             \
    pc = (destination);                                                                            \
    VM_COUNT();                                                                                    \
    if (KORVANE2_RARE(--budget == 0)) goto idle;                                                   \
    VM_DISPATCH();                                                                                 \
  } while (0)
  // The registers that live in locals during the run, written back where the run may end or the
  // state is shown: whoever looks at the machine afterwards sees where and how it stopped.
#define VM_SYNC()                                                                                  \
  do {                                                                                             \
    z_ = z;                                                                                        \
    instructionPointer_ = pc->index;                                                               \
    if constexpr (COUNTED) countedSteps_ = steps;                                                  \
  } while (0)
  // A run-time error on the instruction of record `at`: reported in one place.
#define VM_STOP(message, at)                                                                       \
  do {                                                                                             \
    errorMessage = (message);                                                                      \
    errorAt = (at);                                                                                \
    goto runtime_error;                                                                            \
  } while (0)

  const bool compiling = compiling_ && canCompileLoops();
  // The execution form: made for each run, or kept for the counted form's next run.
  std::optional<DecodedProgram> made;
  if constexpr (COUNTED) {
    if (countedProgram_ == nullptr || countedCompiling_ != compiling) {
      countedTier_.reset();
      countedProgram_ =
          std::make_unique<DecodedProgram>(image_, HANDLERS, memory_.get(), compiling, true);
      countedCompiling_ = compiling;
    }
  } else {
    made.emplace(image_, HANDLERS, memory_.get(), compiling);
  }
  const DecodedProgram& decoded = COUNTED ? *countedProgram_ : *made;
#if KORVANE2_JIT
  CompilerTier* tier = nullptr;
  if constexpr (COUNTED) {
    // Compiled code remembers cells found listed: once the list has been cut back, it starts
    // again from nothing.
    if (dumpList_.truncations() != countedTruncations_) {
      countedTier_.reset();
      std::memset(reinterpret_cast<uint8_t*>(memory_.get()) + LISTED_CACHE, 0, MEMORY_SIZE);
      countedTruncations_ = dumpList_.truncations();
    }
    if (compiling && countedTier_ == nullptr) {
      countedTier_.reset(new CompilerTier(*this, decoded, hotRounds_, true));
    }
    tier = countedTier_.get();
  } else {
    tier_.reset();
    if (compiling) tier_.reset(new CompilerTier(*this, decoded, hotRounds_, false));
    tier = tier_.get();
  }
  TierFrame frame;
#endif
  const uint64_t* const listed = dumpList_.listedBits();
  const Op* pc = decoded.start();
  if constexpr (COUNTED) pc += instructionPointer_ - 1;
  uint32_t budget = budgetLeft;
  int32_t z = z_;
  [[maybe_unused]] uint64_t steps = countedSteps_;
  const char* errorMessage = nullptr;
  const Op* errorAt = nullptr;

#if KORVANE2_THREADED
  VM_DISPATCH();
#else
dispatch:
  switch (pc->opcode) {
#endif
  // --- data and arithmetic ---
  VM_CASE(SET) VM_CASE(SETC)* pc->a = pc->value;
  VM_NEXT();
  VM_CASE(MOVE)* pc->b = *pc->a;
  VM_NEXT();
  VM_CASE(ADD)* pc->c = add(*pc->a, *pc->b);
  VM_NEXT();
  VM_CASE(SUB)* pc->c = subtract(*pc->a, *pc->b);
  VM_NEXT();
  VM_CASE(MUL)* pc->c = multiply(*pc->a, *pc->b);
  VM_NEXT();
  VM_CASE(DIV) {
    const int32_t divisor = *pc->b;
    if (divisor == 0) VM_STOP(DIVIDE_BY_ZERO, pc);
    *pc->c = divide(*pc->a, divisor);
  }
  VM_NEXT();
  VM_CASE(MOD) {
    const int32_t divisor = *pc->b;
    if (divisor == 0) VM_STOP(DIVIDE_BY_ZERO, pc);
    *pc->c = remainder(*pc->a, divisor);
  }
  VM_NEXT();
  VM_CASE(INC)* pc->a = add(*pc->a, 1);
  VM_NEXT();
  VM_CASE(DEC)* pc->a = subtract(*pc->a, 1);
  VM_NEXT();
  VM_CASE(MMAX)* pc->a = MEMORY_SIZE - 1;
  VM_NEXT();
  VM_CASE(STORE) {
    const int32_t pointer = *pc->b;
    if (!isValidAddress(pointer)) VM_STOP(INVALID_ADDRESS, pc);
    pc->c[pointer] = *pc->a;
    if (!DumpList::isListed(listed, pointer)) listCell(dumpList_, pointer);
  }
  VM_NEXT();
  VM_CASE(LOAD) {
    const int32_t pointer = *pc->b;
    if (!isValidAddress(pointer)) VM_STOP(INVALID_ADDRESS, pc);
    *pc->a = pc->c[pointer];
    if (!DumpList::isListed(listed, pointer)) listCell(dumpList_, pointer);
  }
  VM_NEXT();

  // --- comparison and branching ---
  VM_CASE(LABEL) VM_NEXT();
  VM_CASE(CMP) z = compare(*pc->a, *pc->b);
  VM_NEXT();
  VM_CASE(BRA) VM_JUMP(pc->target);
  VM_CASE(BRN) if (z < 0) VM_JUMP(pc->target);
  VM_NEXT();
  VM_CASE(BRZ) if (z == 0) VM_JUMP(pc->target);
  VM_NEXT();
  VM_CASE(LBR) if (*pc->a < *pc->b) VM_JUMP(pc->target);
  VM_NEXT();
  VM_CASE(BRR) {
    const Op* destination = decoded.labelDestination(*pc->a);
    if (destination == nullptr) VM_STOP(INVALID_LABEL, pc);
    VM_JUMP(destination);
  }

  // --- console and keyboard, DUMP, RAND: by a call ---
  VM_CASE(READ)
  VM_CASE(READC)
  VM_CASE(WRITE)
  VM_CASE(WRITELN)
  VM_CASE(WRITEASC)
  VM_CASE(PAUSE)
  VM_CASE(SCR)
  VM_CASE(LOC) VM_CASE(CLS) VM_CASE(CLR) VM_CASE(CLRM) VM_CASE(IKEY) VM_CASE(GKEY) VM_CASE(DUMP)
      VM_CASE(RAND) VM_SYNC();
  talk(*this, *pc);
  VM_NEXT();

  // --- a loop's head: counts its rounds; once the loop is compiled, runs its code ---
  VM_CASE(HEAD)
#if KORVANE2_JIT
  if (const TierEntry* entry = tier->atHead(*pc)) {
    frame.z = z;
    frame.budget = budget;
    if constexpr (COUNTED) frame.steps = steps;
    const TierStatus status = tier->run(*entry, frame);
    z = frame.z;
    budget = frame.budget;
    if constexpr (COUNTED) steps = frame.steps;
    if (status == TIER_ERROR) VM_STOP(frame.errorMessage, frame.errorAt);
    pc = frame.next;
    if constexpr (COUNTED) {
      // The budget ran out in compiled code: the caller's turn.
      if (status == TIER_PAUSE) {
        VM_SYNC();
        budgetLeft = 0;
        return false;
      }
    }
    VM_DISPATCH();
  }
#endif
  VM_NEXT();

  // --- the end ---
  VM_CASE(HALT) VM_COUNT();
  VM_SYNC();
  budgetLeft = budget;
  return true;
  VM_CASE(END) VM_SYNC();
  budgetLeft = budget;
  return true;

#if !KORVANE2_THREADED
}
return true;
#endif

// The rare chance for the console to flush waiting output, taken after a jump (pc is where
// the run goes on); in the counted form, the caller's.
idle : VM_SYNC();
if constexpr (COUNTED) {
  budgetLeft = 0;
  return false;
}
budget = idleInterval_;
console_.idle();
VM_DISPATCH();

runtime_error : z_ = z;
if constexpr (COUNTED) countedSteps_ = steps;
runtimeError(errorMessage, errorAt->index);
#undef VM_STOP
#undef VM_SYNC
#undef VM_CASE
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_JUMP
#undef VM_COUNT
}

void Machine::read(int32_t& cell) {
  std::string text = console_.readField("# ");
  console_.printNewline();
  cell = !text.empty() && text[0] == '\'' ? charCode(text, 2) : parseInteger(text);
}

void Machine::readCharacter(int32_t& cell) {
  std::string text = console_.readField("$ ");
  console_.printNewline();
  cell = charCode(text, 1);
}

void Machine::writeCharacter(int32_t value) {
  const char byte = static_cast<char>(static_cast<unsigned char>(bits(value) & 255u));
  console_.writeText(std::string_view(&byte, 1));
}

void Machine::setScreenSize(int32_t columns, int32_t rows) {
  screenColumns_ = columns;
  screenRows_ = rows;
  console_.setConsoleSize(screenColumns_, screenRows_);
}

void Machine::locate(int32_t row, int32_t column, int32_t index) {
  if (row < 1 || row > screenRows_) runtimeError(INVALID_ROW, index);
  if (column < 1 || column > screenColumns_) runtimeError(INVALID_COLUMN, index);
  console_.moveCursor(row, column);
}

void Machine::setColours(int32_t foreground, int32_t background) {
  if (background == -1) {
    console_.setColor(foreground);
  } else {
    console_.setColor(foreground, background);
  }
}

void Machine::setColoursFromMemory(int32_t foreground, const int32_t* background, int32_t index) {
  if (background == nullptr) {
    if (!isColour(foreground)) runtimeError(INVALID_COLOUR, index);
    console_.setColor(foreground);
    return;
  }
  if (!isColour(foreground) || !isColour(*background)) runtimeError(INVALID_COLOUR, index);
  console_.setColor(foreground, *background);
}

void Machine::pollKey(int32_t& kind, int32_t& first, int32_t& second) {
  const KeyCells cells = polledKeyCells(console_.pollKey());
  kind = cells.kind;
  first = cells.first;
  second = cells.second;
}

void Machine::waitKey(int32_t& kind, int32_t& first, int32_t& second) {
  const KeyCells cells = keyCells(console_.waitKey());
  kind = cells.kind;
  first = cells.first;
  second = cells.second;
}

void Machine::dump(int32_t index) {
  console_.printNewline();
  console_.printText("Z Register: " + formatDecimal(z_), true);
  console_.printText("Instruction Pointer: " + formatDecimal(index), true);
  console_.printNewline();
  console_.printText("Memory", true);
  console_.printText("------", true);
  console_.printNewline();
  const size_t entries = dumpList_.size();
  std::string line;
  for (size_t i = 0; i < entries; ++i) {
    const int32_t address = dumpList_.entries()[i];
    line.assign(formatDecimal(address));
    line.append(": ");
    line.append(formatDecimal(memory_[static_cast<uint32_t>(address)]));
    console_.printText(line, true);
  }
}

} // namespace korvane2
