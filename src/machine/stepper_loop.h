// The stepper's run loop, a template over the observer; included by stepper.h.
#pragma once

#include <type_traits>

#include "console/console.h"
#include "machine/semantics.h"
#include "machine/stepper.h"
#include "program/instructions.h"
#include "support/random.h"

// Threaded dispatch where the compiler has computed goto (each handler then ends in a jump of
// its own, which the processor predicts per handler); a switch elsewhere.
#if defined(__GNUC__) && !defined(KORVANE2_SWITCH_DISPATCH)
#define KORVANE2_STEPPER_THREADED 1
#else
#define KORVANE2_STEPPER_THREADED 0
#endif

// GCC merges the identical ends of the handlers (count, look at the stops, jump to the next
// handler) into a few shared ones, so that most instructions would leave through one indirect
// jump that the processor cannot predict; without cross-jumping each keeps its own.
#if defined(__GNUC__) && !defined(__clang__)
#define KORVANE2_STEPPER_OWN_JUMPS __attribute__((optimize("no-crossjumping")))
#else
#define KORVANE2_STEPPER_OWN_JUMPS
#endif

#if defined(__GNUC__)
#define KORVANE2_STEPPER_RARE(condition) __builtin_expect(!!(condition), 0)
#define KORVANE2_STEPPER_INLINE __attribute__((always_inline))
#else
#define KORVANE2_STEPPER_RARE(condition) (condition)
#define KORVANE2_STEPPER_INLINE
#endif

namespace korvane2 {

template <class Observer> StopReason Stepper::run(Observer& observer) {
  if constexpr (std::is_same_v<Observer, StepObserver>) {
    if (fastRuns_ && watchCount_ == 0 && breakpointCount_ == 0 && !trackDirty_) return runFast();
  }
  // Four forms of the loop: with or without watched cells, with or without dirty pages, so that
  // a run pays only for what it uses.
  const bool watching = watchCount_ != 0;
  if (watching) {
    return trackDirty_ ? loop<Observer, true, true>(observer)
                       : loop<Observer, true, false>(observer);
  }
  return trackDirty_ ? loop<Observer, false, true>(observer)
                     : loop<Observer, false, false>(observer);
}

template <class Observer> StopReason Stepper::step(Observer& observer) {
  const uint64_t limit = limit_;
  if (steps_ < limit) limit_ = steps_ + 1;
  StopReason reason;
  try {
    reason = run(observer);
  } catch (...) {
    limit_ = limit;
    throw;
  }
  limit_ = limit;
  return reason;
}

template <class Observer, bool WATCH, bool DIRTY> StopReason Stepper::loop(Observer& observer) {
  if (ended_) return StopReason::Ended;
  if (steps_ >= limit_) return StopReason::StepLimit;

  int32_t* const m = machine_.memory();
  const Op* const ops = ops_.data();
  DumpList& dumpList = machine_.dumpList();
  const uint64_t* const listed = dumpList.listedBits();
  const LabelIndex& labels = machine_.image().labelIndex;
  Console& console = machine_.console();
  [[maybe_unused]] const uint8_t* const watches = watches_.data();
  [[maybe_unused]] uint64_t* const dirty = dirty_.data();
  const uint32_t interval = machine_.idleInterval();
  const uint64_t start = steps_;
  const uint64_t total = limit_ - steps_;
  uint64_t remaining = total; // steps until the limit
  uint32_t budget = budget_;
  const Op* pc = ops + machine_.instructionPointer();
  int32_t z = machine_.zRegister();
  StopReason reason = StopReason::Ended;
  watchHit_ = false;

  // The cells are read and written through these, which tell the observer, watch and mark
  // pages. (Nothing here captures the loop's changing locals, so that they stay in registers.)
  auto get = [&](int32_t cell) KORVANE2_STEPPER_INLINE {
    const int32_t value = m[cell];
    if constexpr (WATCH) {
      if (KORVANE2_STEPPER_RARE(watches[cell] & WATCH_READ)) watched(cell, false, value, value);
    }
    observer.read(cell, value);
    return value;
  };
  auto put = [&](int32_t cell, int32_t value) KORVANE2_STEPPER_INLINE {
    const int32_t before = m[cell];
    m[cell] = value;
    if constexpr (DIRTY) {
      const auto page = static_cast<uint32_t>(cell) >> 8;
      dirty[page >> 6] |= uint64_t{1} << (page & 63);
    }
    if constexpr (WATCH) {
      if (KORVANE2_STEPPER_RARE(watches[cell] & WATCH_WRITE)) watched(cell, true, before, value);
    }
    observer.wrote(cell, before, value);
  };
  // A cell reached through a pointer (STORE, LOAD), listed for DUMP the first time.
  auto list = [&](int32_t address) KORVANE2_STEPPER_INLINE {
    if (KORVANE2_STEPPER_RARE(!DumpList::isListed(listed, address)))
      dumpList.addToDumpList(address);
  };

  // The state the locals hold, written back wherever the run may stop or something outside the
  // loop looks at it.
#define STEP_SYNC()                                                                                \
  writeBack(z, static_cast<int32_t>(pc - ops), start + (total - remaining), budget)
#define STEP_FAIL(message)                                                                         \
  do {                                                                                             \
    STEP_SYNC();                                                                                   \
    machine_.runtimeError((message), static_cast<int32_t>(pc - ops));                              \
  } while (0)

  // Each instruction's handler is a label do_NAME; the dispatch goes to the label of an opcode
  // through a table of label addresses, or through a switch that only jumps. Codes from DUE on
  // stand for "a stop may be due" (the step limit, a watched cell): the check that ends every
  // instruction picks the entry without a branch, so each handler ends in one indirect jump of
  // its own rather than a conditional jump to a shared one.
  constexpr unsigned DUE = 64;
  static_assert(BREAK < DUE);
#if KORVANE2_STEPPER_THREADED
  // A constant table of the label addresses: a function whose label addresses are kept in a
  // static is never inlined nor cloned, so every run goes through this one copy of the loop (a
  // table filled in at run time by whichever copy ran first sent the others into its code).
#define STEP_END4 &&do_END, &&do_END, &&do_END, &&do_END
#define STEP_DUE16                                                                                 \
  &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE,        \
      &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE, &&do_DUE
#define KORVANE2_X(name, ...) &&do_##name,
  static const void* const HANDLERS[2 * DUE] = {
      &&do_END, KORVANE2_INSTRUCTION_SET(KORVANE2_X) && do_END, &&do_BREAK,
      // up to DUE: nothing
      STEP_END4, STEP_END4, STEP_END4, STEP_END4, STEP_END4, STEP_END4, &&do_END,
      // from DUE: a stop may be due
      STEP_DUE16, STEP_DUE16, STEP_DUE16, STEP_DUE16};
#undef KORVANE2_X
#undef STEP_END4
#undef STEP_DUE16
  static_assert(BREAK + 1 + 6 * 4 + 1 == DUE, "the table's rows follow the opcodes");
#define STEP_DISPATCH(next) goto* HANDLERS[next]
#else
  unsigned code = 0;
#define STEP_DISPATCH(next)                                                                        \
  do {                                                                                             \
    code = (next);                                                                                 \
    goto dispatch;                                                                                 \
  } while (0)
#endif
#define STEP_CASE(name) do_##name:
  // Every instruction begins by telling the observer; it ends by being counted, then the stops
  // are looked at and the next instruction follows.
#define STEP_BEGIN() observer.begin(start + (total - remaining) + 1, static_cast<int32_t>(pc - ops))
#define STEP_CHECKS()                                                                              \
  do {                                                                                             \
    bool due = remaining == 0;                                                                     \
    if constexpr (WATCH) due |= watchHit_;                                                         \
    STEP_DISPATCH(pc->dispatch | (unsigned{due} * DUE));                                           \
  } while (0)
#define STEP_COUNT()                                                                               \
  observer.end();                                                                                  \
  --remaining
#define STEP_NEXT()                                                                                \
  do {                                                                                             \
    ++pc;                                                                                          \
    STEP_COUNT();                                                                                  \
    STEP_CHECKS();                                                                                 \
  } while (0)
  // A taken branch: every one counts down to the console's next idle(), as in the machine.
#define STEP_GO(destination)                                                                       \
  do {                                                                                             \
    observer.branched(true, (destination));                                                        \
    pc = ops + (destination);                                                                      \
    STEP_COUNT();                                                                                  \
    if (KORVANE2_STEPPER_RARE(--budget == 0)) goto idle;                                           \
    STEP_CHECKS();                                                                                 \
  } while (0)
#define STEP_STAY()                                                                                \
  do {                                                                                             \
    observer.branched(false, static_cast<int32_t>(pc - ops) + 1);                                  \
    STEP_NEXT();                                                                                   \
  } while (0)
  // An instruction that calls out (the console, the generator, DUMP) sees the state written back.
#define STEP_CALL_OUT() STEP_SYNC()

  // The first instruction of a run is not stopped by its breakpoint.
  STEP_DISPATCH(pc->opcode);

  // --- data and arithmetic ---
  STEP_CASE(SET) STEP_BEGIN();
  put((*pc).a, (*pc).b);
  STEP_NEXT();
  STEP_CASE(SETC) STEP_BEGIN();
  put((*pc).a, (*pc).b);
  STEP_NEXT();
  STEP_CASE(MOVE) STEP_BEGIN();
  put((*pc).b, get((*pc).a));
  STEP_NEXT();
  STEP_CASE(STORE) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t pointer = get(op.b);
    if (!isValidAddress(pointer)) STEP_FAIL(INVALID_ADDRESS);
    put(pointer, get(op.a));
    list(pointer);
  }
  STEP_NEXT();
  STEP_CASE(LOAD) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t pointer = get(op.b);
    if (!isValidAddress(pointer)) STEP_FAIL(INVALID_ADDRESS);
    put(op.a, get(pointer));
    list(pointer);
  }
  STEP_NEXT();
  STEP_CASE(ADD) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t left = get(op.a);
    put(op.c, add(left, get(op.b)));
  }
  STEP_NEXT();
  STEP_CASE(SUB) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t left = get(op.a);
    put(op.c, subtract(left, get(op.b)));
  }
  STEP_NEXT();
  STEP_CASE(MUL) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t left = get(op.a);
    put(op.c, multiply(left, get(op.b)));
  }
  STEP_NEXT();
  STEP_CASE(DIV) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t dividend = get(op.a);
    const int32_t divisor = get(op.b);
    if (divisor == 0) STEP_FAIL(DIVIDE_BY_ZERO);
    put(op.c, divide(dividend, divisor));
  }
  STEP_NEXT();
  STEP_CASE(MOD) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t dividend = get(op.a);
    const int32_t divisor = get(op.b);
    if (divisor == 0) STEP_FAIL(DIVIDE_BY_ZERO);
    put(op.c, remainder(dividend, divisor));
  }
  STEP_NEXT();
  STEP_CASE(INC) STEP_BEGIN();
  put((*pc).a, add(get((*pc).a), 1));
  STEP_NEXT();
  STEP_CASE(DEC) STEP_BEGIN();
  put((*pc).a, subtract(get((*pc).a), 1));
  STEP_NEXT();
  STEP_CASE(MMAX) STEP_BEGIN();
  put((*pc).a, MEMORY_SIZE - 1);
  STEP_NEXT();
  STEP_CASE(RAND) STEP_BEGIN();
  put((*pc).a, machine_.random().randomInRange(0, (*pc).b));
  STEP_NEXT();

  // --- comparison and branching ---
  STEP_CASE(LABEL) STEP_BEGIN();
  STEP_NEXT();
  STEP_CASE(CMP) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t left = get(op.a);
    const int32_t before = z;
    z = compare(left, get(op.b));
    observer.zWritten(before, z);
  }
  STEP_NEXT();
  STEP_CASE(BRA) STEP_BEGIN();
  STEP_GO((*pc).target);
  STEP_CASE(BRN) STEP_BEGIN();
  observer.zRead(z);
  if (z < 0) STEP_GO((*pc).target);
  STEP_STAY();
  STEP_CASE(BRZ) STEP_BEGIN();
  observer.zRead(z);
  if (z == 0) STEP_GO((*pc).target);
  STEP_STAY();
  STEP_CASE(LBR) {
    STEP_BEGIN();
    const Op& op = (*pc);
    const int32_t left = get(op.a);
    if (left < get(op.b)) STEP_GO(op.target);
  }
  STEP_STAY();
  STEP_CASE(BRR) {
    STEP_BEGIN();
    const int32_t destination = labels.find(get((*pc).a));
    if (destination == 0) STEP_FAIL(INVALID_LABEL);
    STEP_GO(destination);
  }

  // --- console and keyboard ---
  STEP_CASE(READ) {
    STEP_BEGIN();
    STEP_CALL_OUT();
    int32_t value = m[(*pc).a];
    machine_.read(value);
    put((*pc).a, value);
  }
  STEP_NEXT();
  STEP_CASE(READC) {
    STEP_BEGIN();
    STEP_CALL_OUT();
    int32_t value = m[(*pc).a];
    machine_.readCharacter(value);
    put((*pc).a, value);
  }
  STEP_NEXT();
  STEP_CASE(WRITE) STEP_BEGIN();
  STEP_CALL_OUT();
  console.printNumber(get((*pc).a));
  STEP_NEXT();
  STEP_CASE(WRITELN) STEP_BEGIN();
  STEP_CALL_OUT();
  console.printNewline();
  STEP_NEXT();
  STEP_CASE(WRITEASC) STEP_BEGIN();
  STEP_CALL_OUT();
  machine_.writeCharacter(get((*pc).a));
  STEP_NEXT();
  STEP_CASE(PAUSE) STEP_BEGIN();
  STEP_CALL_OUT();
  console.waitForKeyPress();
  STEP_NEXT();
  STEP_CASE(SCR) STEP_BEGIN();
  STEP_CALL_OUT();
  machine_.setScreenSize((*pc).a, (*pc).b);
  STEP_NEXT();
  STEP_CASE(LOC) {
    STEP_BEGIN();
    STEP_CALL_OUT();
    const Op& op = (*pc);
    const int32_t row = get(op.a);
    machine_.locate(row, get(op.b), static_cast<int32_t>(pc - ops));
  }
  STEP_NEXT();
  STEP_CASE(CLS) STEP_BEGIN();
  STEP_CALL_OUT();
  console.clearScreen();
  STEP_NEXT();
  STEP_CASE(CLR) STEP_BEGIN();
  STEP_CALL_OUT();
  machine_.setColours((*pc).a, (*pc).b);
  STEP_NEXT();
  STEP_CASE(CLRM) {
    STEP_BEGIN();
    STEP_CALL_OUT();
    const Op& op = (*pc);
    const int32_t foreground = get(op.a);
    if (op.b == -1) {
      machine_.setColoursFromMemory(foreground, nullptr, static_cast<int32_t>(pc - ops));
    } else {
      get(op.b);
      machine_.setColoursFromMemory(foreground, &m[op.b], static_cast<int32_t>(pc - ops));
    }
  }
  STEP_NEXT();
  STEP_CASE(IKEY) {
    STEP_BEGIN();
    STEP_CALL_OUT();
    const Op& op = (*pc);
    int32_t kind = 0, first = 0, second = 0;
    machine_.pollKey(kind, first, second);
    put(op.a, kind);
    put(op.b, first);
    put(op.c, second);
  }
  STEP_NEXT();
  STEP_CASE(GKEY) {
    STEP_BEGIN();
    STEP_CALL_OUT();
    const Op& op = (*pc);
    int32_t kind = 0, first = 0, second = 0;
    machine_.waitKey(kind, first, second);
    put(op.a, kind);
    put(op.b, first);
    put(op.c, second);
  }
  STEP_NEXT();
  STEP_CASE(DUMP) STEP_BEGIN();
  STEP_CALL_OUT();
  machine_.dump(static_cast<int32_t>(pc - ops));
  STEP_NEXT();

  // --- the end ---
  STEP_CASE(HALT) STEP_BEGIN();
  STEP_COUNT();
  ended_ = true;
  reason = StopReason::Ended;
  goto stop;
  STEP_CASE(END) ended_ = true;
  reason = StopReason::Ended;
  goto stop;
  STEP_CASE(BREAK) reason = StopReason::Breakpoint;
  goto stop;
  STEP_CASE(DUE) reason = watchHit_ ? StopReason::Watch : StopReason::StepLimit;
  goto stop;

#if !KORVANE2_STEPPER_THREADED
dispatch:
  if (code >= DUE) goto do_DUE;
  switch (code) {
#define KORVANE2_X(name, ...)                                                                      \
  case OP_##name: goto do_##name;
    KORVANE2_INSTRUCTION_SET(KORVANE2_X)
#undef KORVANE2_X
  case BREAK: goto do_BREAK;
  default: goto do_END;
  }
#endif

  // The rare chance for the console to flush waiting output, after a taken branch.
idle:
  budget = interval;
  STEP_SYNC();
  console.idle();
  if (KORVANE2_STEPPER_RARE(stopRequested_)) {
    stopRequested_ = false;
    reason = StopReason::Interrupted;
    goto stop;
  }
  STEP_CHECKS();

stop:
  STEP_SYNC();
  return reason;

#undef STEP_CASE
#undef STEP_DISPATCH
#undef STEP_BEGIN
#undef STEP_CHECKS
#undef STEP_COUNT
#undef STEP_NEXT
#undef STEP_GO
#undef STEP_STAY
#undef STEP_CALL_OUT
#undef STEP_SYNC
#undef STEP_FAIL
}

} // namespace korvane2
