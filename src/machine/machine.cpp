#include "machine/machine.h"

#include <algorithm>
#include <bit>
#include <iterator>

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

// Which of the handlers that take a value from the register it was computed in (see READ_A) the
// dispatch loop has: all of them; with clang, whose time to compile the dispatch function grows
// much faster than the number of its handlers, only those of an LBR after an instruction and of
// the loops that carry a cell (with all of them a clang build of this file took 12 minutes).
#if defined(__clang__)
#define KORVANE2_ALL_READING_FORMS 0
#else
#define KORVANE2_ALL_READING_FORMS 1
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

// An empty assembler statement that takes a value in a register and gives it back, so that the
// compiler can neither fold the value into a memory operand nor see through it. Not for clang
// before 16: clang 14 loses track of the register of such a statement (one operand both read
// and written) in the dispatch loop: its early tail duplication dropped the tie, and a DIV by a
// power of two stored its dividend instead of the quotient. There the code below is merely
// slower.
#if defined(__GNUC__) && (!defined(__clang__) || __clang_major__ >= 16)
#define KORVANE2_IN_REGISTER(value) __asm__("" : "+r"(value))
#else
#define KORVANE2_IN_REGISTER(value) static_cast<void>(value)
#endif

// Writes a value computed in a register to a cell with a plain store. The store is kept apart
// from the load and the arithmetic before it (never one read-modify-write instruction such as
// `add $1, (mem)`): current processors hand a plain store's register straight to the next load
// of the same cell, but make a load that follows a read-modify-write wait for the store.
inline void put(int32_t& cell, int32_t value) {
  KORVANE2_IN_REGISTER(value);
  cell = value;
}

// The cell that a STORE or LOAD reaches through its pointer (a valid address), as a pointer in a
// register: the access then goes through it alone, not through base and index, like every other
// access to a cell (see Op).
inline int32_t* cellAt(int32_t* memory, int32_t address) {
  int32_t* cell = memory + address;
  KORVANE2_IN_REGISTER(cell);
  return cell;
}

// Lists a cell that STORE or LOAD reached for the first time: rare, so kept out of the loop.
[[gnu::noinline]] void listCell(DumpList& list, int32_t address) { list.addToDumpList(address); }

} // namespace

Machine::Machine(const ProgramImage& image, Console& console, RandomGenerator& random)
    : image_(image), console_(console), random_(random),
      memory_(new int32_t[MEMORY_SIZE + LISTED_CACHE_CELLS]()), dumpList_(image.dumpList),
      idleInterval_(IDLE_INTERVAL), hotRounds_(HOT_ROUNDS) {}

Machine::~Machine() = default;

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
  return tier_ ? tier_->compiledLoops() : 0;
#else
  return 0;
#endif
}

void Machine::runtimeError(const char* message, int32_t index) {
  instructionPointer_ = index;
  const Instruction& instruction = image_.program[static_cast<size_t>(index)];
  reportLineError(message, instruction.lineNumber, instruction.text);
}

// The body of each instruction that can be fused with the branch after it, on record p; R(p, x)
// reads its memory operand x (READ_CELL, READ_A or READ_B below). A body that writes a cell named
// by its record also leaves the value in `written`, for a part after it in the same record that
// reads that cell.
#define VM_WRITE(cell, value)                                                                      \
  {                                                                                                \
    written = (value);                                                                             \
    put(*(cell), written);                                                                         \
  }
#define BODY_SET(p, R) VM_WRITE((p)->a, (p)->value)
#define BODY_SETC(p, R) VM_WRITE((p)->a, (p)->value)
#define BODY_MOVE(p, R) VM_WRITE((p)->b, R(p, a))
#define BODY_ADD(p, R) VM_WRITE((p)->c, add(R(p, a), R(p, b)))
#define BODY_SUB(p, R) VM_WRITE((p)->c, subtract(R(p, a), R(p, b)))
#define BODY_MUL(p, R) VM_WRITE((p)->c, multiply(R(p, a), R(p, b)))
#define BODY_INC(p, R) VM_WRITE((p)->a, add(R(p, a), 1))
#define BODY_DEC(p, R) VM_WRITE((p)->a, subtract(R(p, a), 1))
#define BODY_CMP(p, R)                                                                             \
  {                                                                                                \
    const int32_t left = R(p, a);                                                                  \
    const int32_t right = R(p, b);                                                                 \
    z = (left > right) - (left < right);                                                           \
  }
#define BODY_DIV(p, R)                                                                             \
  {                                                                                                \
    const int32_t divisor = R(p, b);                                                               \
    if (divisor == 0) stop(DIVIDE_BY_ZERO, (p));                                                   \
    VM_WRITE((p)->c, divide(R(p, a), divisor))                                                     \
  }
#define BODY_MOD(p, R)                                                                             \
  {                                                                                                \
    const int32_t divisor = R(p, b);                                                               \
    if (divisor == 0) stop(DIVIDE_BY_ZERO, (p));                                                   \
    VM_WRITE((p)->c, remainder(R(p, a), divisor))                                                  \
  }
#define BODY_STORE(p, R)                                                                           \
  {                                                                                                \
    const int32_t pointer = R(p, b);                                                               \
    if (!isValidAddress(pointer)) stop(INVALID_ADDRESS, (p));                                      \
    int32_t* const cell = cellAt((p)->c, pointer);                                                 \
    const int32_t value = R(p, a);                                                                 \
    put(*cell, value);                                                                             \
    R##_STORED(cell, value) if (!DumpList::isListed(listed, pointer))                              \
        listCell(dumpList_, pointer);                                                              \
  }
#define BODY_LOAD(p, R)                                                                            \
  {                                                                                                \
    const int32_t pointer = R(p, b);                                                               \
    if (!isValidAddress(pointer)) stop(INVALID_ADDRESS, (p));                                      \
    VM_WRITE((p)->a, *cellAt((p)->c, pointer))                                                     \
    if (!DumpList::isListed(listed, pointer)) listCell(dumpList_, pointer);                        \
  }
// The operand each fusible instruction writes (0 for a, 1 for b, 2 for c), where it names the
// cell; STORE's cell is computed and CMP writes none.
#define WRITES_SET 0
#define WRITES_SETC 0
#define WRITES_MOVE 1
#define WRITES_ADD 2
#define WRITES_SUB 2
#define WRITES_MUL 2
#define WRITES_INC 0
#define WRITES_DEC 0
#define WRITES_CMP -1
#define WRITES_DIV 2
#define WRITES_MOD 2
#define WRITES_STORE -1
#define WRITES_LOAD 0
// How a part of a record reads operand x of record p: from its cell; or, where the decoder found
// that operand a (READ_A) or b (READ_B) names the cell that the part before it in the record has
// just written, that operand from the register that holds the value, not from the cell, which
// would wait for the store.
#define READ_CELL(p, x) (*(p)->x)
#define READ_A(p, x) READ_A_##x(p)
#define READ_A_a(p) written
#define READ_A_b(p) (*(p)->b)
#define READ_B(p, x) READ_B_##x(p)
#define READ_B_a(p) (*(p)->a)
#define READ_B_b(p) written
// What STORE does besides writing its cell, by how it reads: nothing, or in a carried loop (see
// VM_CARRIED) keep the carried value when the cell it reached is the carried one.
#define READ_CELL_STORED(cell, value)
#define READ_A_STORED(cell, value)
#define READ_B_STORED(cell, value)
#define VM_CARRY_STORED(cell, value) carried = (cell) == carriedCell ? (value) : carried;
// How the first instruction of a carried loop reads after the first round: the carried cell is
// none of its operands, or is operand A, or operand B.
#define READ_CARRY_NONE(p, x) (*(p)->x)
#define READ_CARRY_NONE_STORED VM_CARRY_STORED
#define READ_CARRY_A(p, x) READ_CARRY_A_##x(p)
#define READ_CARRY_A_a(p) carried
#define READ_CARRY_A_b(p) (*(p)->b)
#define READ_CARRY_A_STORED VM_CARRY_STORED
#define READ_CARRY_B(p, x) READ_CARRY_B_##x(p)
#define READ_CARRY_B_a(p) (*(p)->a)
#define READ_CARRY_B_b(p) carried
#define READ_CARRY_B_STORED VM_CARRY_STORED
#define KORVANE2_FUSIBLE(X)                                                                        \
  X(SET) X(SETC) X(MOVE) X(ADD) X(SUB) X(MUL) X(INC) X(DEC) X(CMP) X(DIV) X(MOD) X(STORE) X(LOAD)
// Every fusible instruction after a given first one, for two instructions in a row.
#define KORVANE2_FUSIBLE_AFTER(X, first)                                                           \
  X(first, SET)                                                                                    \
  X(first, SETC)                                                                                   \
  X(first, MOVE)                                                                                   \
  X(first, ADD)                                                                                    \
  X(first, SUB)                                                                                    \
  X(first, MUL)                                                                                    \
  X(first, INC)                                                                                    \
  X(first, DEC) X(first, CMP) X(first, DIV) X(first, MOD) X(first, STORE) X(first, LOAD)
// Triples: any fusible instruction, then one of these, then a branch (the tails of most loops:
// "STORE ..., ADD i step i, LBR ...", "MOD ..., CMP ..., BRZ ...").
#define KORVANE2_FUSIBLE_SECOND(X, first)                                                          \
  X(first, ADD) X(first, SUB) X(first, INC) X(first, DEC) X(first, CMP)
#define KORVANE2_BRANCH_TAILS(X, first, second)                                                    \
  X(first, second, BRA, KIND_BRA)                                                                  \
  X(first, second, BRN, KIND_BRN) X(first, second, BRZ, KIND_BRZ) X(first, second, LBR, KIND_LBR)
// The chains of two branches on one Z register, after the same instructions.
#define KORVANE2_CHAIN_TAILS(X, first, second)                                                     \
  X(first, second, BRZ_BRN, KIND_BRZ_BRN) X(first, second, BRN_BRZ, KIND_BRN_BRZ)
// The fusible instructions that write a cell their record names, and the two operands through
// which a part after them can read it.
#define KORVANE2_WRITERS(X)                                                                        \
  X(SET) X(SETC) X(MOVE) X(ADD) X(SUB) X(MUL) X(INC) X(DEC) X(DIV) X(MOD) X(LOAD)
#define KORVANE2_READERS(X, first) X(first, A, 0) X(first, B, 1)
// The second instructions of the loops that carry a cell: they read and write it as operand A
// (INC i, ADD i step i).
#define KORVANE2_COUNTERS(X, first) X(first, ADD) X(first, SUB) X(first, INC) X(first, DEC)
// The fusible instructions that read operand A, and those that read operand B, from its cell,
// each after a given writer.
#define KORVANE2_READING_A(X, first)                                                               \
  X(first, MOVE, A, 0)                                                                             \
  X(first, ADD, A, 0)                                                                              \
  X(first, SUB, A, 0)                                                                              \
  X(first, MUL, A, 0)                                                                              \
  X(first, INC, A, 0)                                                                              \
  X(first, DEC, A, 0)                                                                              \
  X(first, CMP, A, 0) X(first, DIV, A, 0) X(first, MOD, A, 0) X(first, STORE, A, 0)
#define KORVANE2_READING_B(X, first)                                                               \
  X(first, ADD, B, 1)                                                                              \
  X(first, SUB, B, 1)                                                                              \
  X(first, MUL, B, 1)                                                                              \
  X(first, CMP, B, 1)                                                                              \
  X(first, DIV, B, 1) X(first, MOD, B, 1) X(first, STORE, B, 1) X(first, LOAD, B, 1)

void Machine::runMachine() {
#if KORVANE2_THREADED
  static const void* const HANDLERS[RECORD_KINDS] = {nullptr,
#define KORVANE2_X(name, ...) &&do_##name,
                                                     KORVANE2_INSTRUCTION_SET(KORVANE2_X)
#undef KORVANE2_X
                                                         && do_END,
                                                     &&do_HEAD};
  // An instruction followed by a branch runs as one record, and so do two instructions followed
  // by a branch: one dispatch instead of two or three. Each such handler comes in the forms of
  // BranchForm; a branch over one record is fused with one instruction only.
  // Two instructions in a row that are no branches run as one record too.
  static const void* pair[OP_END + 1][BRANCH_KINDS][BRANCH_FORMS] = {};
  static const void* triple[OP_END + 1][OP_END + 1][BRANCH_KINDS][BRANCH_FORMS] = {};
  static const void* straight[OP_END + 1][OP_END + 1] = {};
  if (pair[OP_SET][0][FORM_JUMP] == nullptr) {
#define KORVANE2_TAIL(name, none, branch, kind)                                                    \
  pair[OP_##name][kind][FORM_JUMP] = &&do_##name##_##branch;                                       \
  pair[OP_##name][kind][FORM_LOOP] = &&do_##name##_##branch##_LOOP;                                \
  pair[OP_##name][kind][FORM_SKIP] = &&do_##name##_##branch##_SKIP;
#define KORVANE2_X(name) KORVANE2_BRANCH_TAILS(KORVANE2_TAIL, name, )
    KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_TAIL
#define KORVANE2_TAIL(name, none, branch, kind)                                                    \
  pair[OP_##name][kind][FORM_JUMP] = &&do_##name##_##branch;
#define KORVANE2_X(name) KORVANE2_CHAIN_TAILS(KORVANE2_TAIL, name, )
    KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_TAIL
#define KORVANE2_TAIL(first, second, branch, kind)                                                 \
  triple[OP_##first][OP_##second][kind][FORM_JUMP] = &&do_##first##_##second##_##branch;           \
  triple[OP_##first][OP_##second][kind][FORM_LOOP] = &&do_##first##_##second##_##branch##_LOOP;
#define KORVANE2_SECOND(first, second) KORVANE2_BRANCH_TAILS(KORVANE2_TAIL, first, second)
#define KORVANE2_FIRST(first) KORVANE2_FUSIBLE_SECOND(KORVANE2_SECOND, first)
    KORVANE2_FUSIBLE(KORVANE2_FIRST)
#undef KORVANE2_TAIL
#define KORVANE2_TAIL(first, second, branch, kind)                                                 \
  triple[OP_##first][OP_##second][kind][FORM_JUMP] = &&do_##first##_##second##_##branch;
#define KORVANE2_CHAIN_SECOND(first, second) KORVANE2_CHAIN_TAILS(KORVANE2_TAIL, first, second)
#define KORVANE2_CHAIN_FIRST(first) KORVANE2_FUSIBLE_SECOND(KORVANE2_CHAIN_SECOND, first)
    KORVANE2_FUSIBLE(KORVANE2_CHAIN_FIRST)
#undef KORVANE2_TAIL
#define KORVANE2_PAIR(first, second) straight[OP_##first][OP_##second] = &&do_##first##_##second;
#define KORVANE2_STRAIGHT_FIRST(first) KORVANE2_FUSIBLE_AFTER(KORVANE2_PAIR, first)
    KORVANE2_FUSIBLE(KORVANE2_STRAIGHT_FIRST)
#undef KORVANE2_PAIR
  }
  // An instruction, then an LBR that compares the cell it wrote; an instruction, then a CMP that
  // compares the cell it wrote, then BRN, BRZ or a chain of both.
  static const void* pairReading[OP_END + 1][2][BRANCH_FORMS] = {};
  static const void* tripleReading[OP_END + 1][BRANCH_KINDS][2][BRANCH_FORMS] = {};
  // Two instructions in a row, the second reading the cell the first wrote.
  static const void* straightReading[OP_END + 1][OP_END + 1][2] = {};
  // Loops of one record that carry a cell in a register (see VM_CARRIED): an instruction and an
  // LBR, [x][r]; two instructions and an LBR, [x][y][r]; r = 0 when the first instruction does
  // not read the carried cell, 1 when it reads it as operand A, 2 as B.
  static const void* pairCarried[OP_END + 1][3] = {};
  static const void* tripleCarried[OP_END + 1][OP_END + 1][3] = {};
  static int8_t writes[OP_END + 1] = {};
  if (pairReading[OP_SET][0][FORM_JUMP] == nullptr) {
#define KORVANE2_READER(name, reader, r)                                                           \
  pairReading[OP_##name][r][FORM_JUMP] = &&do_##name##_LBR_##reader;                               \
  pairReading[OP_##name][r][FORM_LOOP] = &&do_##name##_LBR_##reader##_LOOP;                        \
  pairReading[OP_##name][r][FORM_SKIP] = &&do_##name##_LBR_##reader##_SKIP;
#define KORVANE2_X(name) KORVANE2_READERS(KORVANE2_READER, name)
    KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_READER
#if KORVANE2_ALL_READING_FORMS
#define KORVANE2_READER(name, reader, r)                                                           \
  tripleReading[OP_##name][KIND_BRZ][r][FORM_JUMP] = &&do_##name##_CMP_BRZ_##reader;               \
  tripleReading[OP_##name][KIND_BRZ][r][FORM_LOOP] = &&do_##name##_CMP_BRZ_##reader##_LOOP;        \
  tripleReading[OP_##name][KIND_BRN][r][FORM_JUMP] = &&do_##name##_CMP_BRN_##reader;               \
  tripleReading[OP_##name][KIND_BRN][r][FORM_LOOP] = &&do_##name##_CMP_BRN_##reader##_LOOP;        \
  tripleReading[OP_##name][KIND_BRZ_BRN][r][FORM_JUMP] = &&do_##name##_CMP_BRZ_BRN_##reader;       \
  tripleReading[OP_##name][KIND_BRN_BRZ][r][FORM_JUMP] = &&do_##name##_CMP_BRN_BRZ_##reader;
#define KORVANE2_X(name) KORVANE2_READERS(KORVANE2_READER, name)
    KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_READER
#define KORVANE2_READER(first, second, reader, r)                                                  \
  straightReading[OP_##first][OP_##second][r] = &&do_##first##_##second##_##reader;
#define KORVANE2_X(name)                                                                           \
  KORVANE2_READING_A(KORVANE2_READER, name) KORVANE2_READING_B(KORVANE2_READER, name)
    KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_READER
#endif
#define KORVANE2_X(name)                                                                           \
  pairCarried[OP_##name][1] = &&do_##name##_LBR_CARRY_A;                                           \
  pairCarried[OP_##name][2] = &&do_##name##_LBR_CARRY_B;
    KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#define KORVANE2_CARRY_SECOND(first, second)                                                       \
  tripleCarried[OP_##first][OP_##second][0] = &&do_##first##_##second##_LBR_CARRY_NONE;            \
  tripleCarried[OP_##first][OP_##second][1] = &&do_##first##_##second##_LBR_CARRY_A;               \
  tripleCarried[OP_##first][OP_##second][2] = &&do_##first##_##second##_LBR_CARRY_B;
#define KORVANE2_X(first) KORVANE2_COUNTERS(KORVANE2_CARRY_SECOND, first)
    KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_CARRY_SECOND
    std::fill(std::begin(writes), std::end(writes), int8_t{-1});
#define KORVANE2_X(name) writes[OP_##name] = WRITES_##name;
    KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
  }
  const FusedHandlers fusedHandlers{pair,        triple,        straight,
                                    pairReading, tripleReading, straightReading,
                                    pairCarried, tripleCarried, writes};
#define VM_CASE(name) do_##name:
#define VM_DISPATCH() goto * pc->handler
#else
  static const void* const* const HANDLERS = nullptr;
  const FusedHandlers fusedHandlers{};
#define VM_CASE(name) case OP_##name:
#define VM_DISPATCH() goto dispatch
#endif
#define VM_NEXT()                                                                                  \
  do {                                                                                             \
    ++pc;                                                                                          \
    VM_DISPATCH();                                                                                 \
  } while (0)
  // Every taken branch counts down to the next chance for the console to flush waiting output.
  // That chance is rare: told so, the compilers keep the common way a straight line.
#define VM_COUNT_JUMP()                                                                            \
  if (KORVANE2_RARE(--budget == 0)) goto idle;
#define VM_JUMP(destination)                                                                       \
  do {                                                                                             \
    pc = (destination);                                                                            \
    VM_COUNT_JUMP()                                                                                \
    VM_DISPATCH();                                                                                 \
  } while (0)
  // The branch of a fused record back to that record: pc stays, the handler is known.
#define VM_REPEAT(handler)                                                                         \
  do {                                                                                             \
    VM_COUNT_JUMP()                                                                                \
    goto handler;                                                                                  \
  } while (0)
  // The branch on record p over the one record after it.
#define VM_SKIP(p)                                                                                 \
  do {                                                                                             \
    pc = (p) + 2;                                                                                  \
    VM_COUNT_JUMP()                                                                                \
    VM_DISPATCH();                                                                                 \
  } while (0)
  // The branches, on record p; `jump` is how a taken branch continues.
#define TAIL_BRA(p, R, jump) jump
#define TAIL_BRN(p, R, jump)                                                                       \
  if (z < 0) jump;                                                                                 \
  pc = (p) + 1;                                                                                    \
  VM_DISPATCH()
#define TAIL_BRZ(p, R, jump)                                                                       \
  if (z == 0) jump;                                                                                \
  pc = (p) + 1;                                                                                    \
  VM_DISPATCH()
#define TAIL_BRZ_BRN(p)                                                                            \
  if (z == 0) VM_JUMP((p)->target);                                                                \
  if (z < 0) VM_JUMP(((p) + 1)->target);                                                           \
  pc = (p) + 2;                                                                                    \
  VM_DISPATCH()
#define TAIL_BRN_BRZ(p)                                                                            \
  if (z < 0) VM_JUMP((p)->target);                                                                 \
  if (z == 0) VM_JUMP(((p) + 1)->target);                                                          \
  pc = (p) + 2;                                                                                    \
  VM_DISPATCH()
#define TAIL_LBR(p, R, jump)                                                                       \
  if (R(p, a) < R(p, b)) jump;                                                                     \
  pc = (p) + 1;                                                                                    \
  VM_DISPATCH()
  // A fused handler: the work, then the branch on record p, which reads its cells by R (an LBR),
  // in the forms JUMP and LOOP, or in all three.
#define VM_FUSED(label, work, branch, p, R)                                                        \
  label:                                                                                           \
  work TAIL_##branch(p, R, VM_JUMP((p)->target));                                                  \
  label##_LOOP : work TAIL_##branch(p, R, VM_REPEAT(label##_LOOP));
#define VM_FUSED_SKIP(label, work, branch, p, R)                                                   \
  VM_FUSED(label, work, branch, p, R)                                                              \
  label##_SKIP : work TAIL_##branch(p, R, VM_SKIP(p));

  const bool compiling = compiling_ && canCompileLoops();
  const DecodedProgram decoded(image_, HANDLERS, fusedHandlers, memory_.get(), compiling);
#if KORVANE2_JIT
  tier_.reset();
  if (compiling) tier_ = std::make_unique<CompilerTier>(*this, decoded, hotRounds_);
  TierFrame frame;
#endif
  const uint64_t* const listed = dumpList_.listedBits();
  const Op* pc = decoded.start();
  uint32_t budget = idleInterval_;
  int32_t z = z_;
  int32_t written = 0; // see VM_WRITE
  // See VM_CARRIED; the switch on opcodes has no fused handlers.
  [[maybe_unused]] int32_t carried = 0;
  [[maybe_unused]] const int32_t* carriedCell = nullptr;
  // The registers that live in locals during the run, written back where the run may end or the
// state is shown: whoever looks at the machine afterwards sees where and how it stopped.
#define VM_SYNC()                                                                                  \
  do {                                                                                             \
    z_ = z;                                                                                        \
    instructionPointer_ = pc->index;                                                               \
  } while (0)
  // A run-time error: reported with the line of the instruction on record `at`. Every handler
  // that can fail goes to one place that reports it, so the error paths add no calls to the
  // handlers (a thousand call sites cost the compiler minutes and the handlers their registers).
  const char* errorMessage = nullptr;
  const Op* errorAt = nullptr;
#define stop(message, at)                                                                          \
  do {                                                                                             \
    errorMessage = (message);                                                                      \
    errorAt = (at);                                                                                \
    goto runtime_error;                                                                            \
  } while (0)

#if KORVANE2_THREADED
  VM_DISPATCH();
#else
dispatch:
  switch (pc->opcode) {
#endif

  // --- data and arithmetic ---
#define KORVANE2_X(name) VM_CASE(name) BODY_##name(pc, READ_CELL) VM_NEXT();
  KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
  VM_CASE(MMAX)* pc->a = MEMORY_SIZE - 1;
  VM_NEXT();

  // --- branching ---
  VM_CASE(LABEL) VM_NEXT();
  VM_CASE(BRA) TAIL_BRA(pc, READ_CELL, VM_JUMP(pc->target));
  VM_CASE(BRN) TAIL_BRN(pc, READ_CELL, VM_JUMP(pc->target));
  VM_CASE(BRZ) TAIL_BRZ(pc, READ_CELL, VM_JUMP(pc->target));
  VM_CASE(LBR) TAIL_LBR(pc, READ_CELL, VM_JUMP(pc->target));
  VM_CASE(BRR) {
    const Op* destination = decoded.labelDestination(*pc->a);
    if (destination == nullptr) stop(INVALID_LABEL, pc);
    VM_JUMP(destination);
  }

  // --- console and keyboard, DUMP, RAND: by a call ---
  VM_CASE(READ)
  VM_CASE(READC)
  VM_CASE(WRITE)
  VM_CASE(WRITELN) VM_CASE(WRITEASC) VM_CASE(PAUSE) VM_CASE(SCR) VM_CASE(LOC) VM_CASE(CLS)
      VM_CASE(CLR) VM_CASE(CLRM) VM_CASE(IKEY) VM_CASE(GKEY) VM_CASE(DUMP) VM_CASE(RAND) VM_SYNC();
  talk(*this, *pc);
  VM_NEXT();

  // --- a loop's head: counts its rounds; once the loop is compiled, runs its code ---
  VM_CASE(HEAD)
#if KORVANE2_JIT
  if (const TierEntry* entry = tier_->atHead(*pc)) {
    frame.z = z;
    frame.budget = budget;
    const TierStatus status = tier_->run(*entry, frame);
    z = frame.z;
    budget = frame.budget;
    if (status == TIER_ERROR) stop(frame.errorMessage, frame.errorAt);
    pc = frame.next;
    VM_DISPATCH();
  }
#endif
  VM_NEXT();

  // --- the end ---
  VM_CASE(HALT) VM_CASE(END) VM_SYNC();
  return;

#if KORVANE2_THREADED
  // --- an instruction and the branch after it ---
#define KORVANE2_TAIL(name, none, branch, kind)                                                    \
  VM_FUSED_SKIP(do_##name##_##branch, BODY_##name(pc, READ_CELL), branch, pc + 1, READ_CELL)
#define KORVANE2_X(name) KORVANE2_BRANCH_TAILS(KORVANE2_TAIL, name, )
  KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_TAIL
  // --- an instruction, another one and the branch after them ---
#define KORVANE2_TAIL(first, second, branch, kind)                                                 \
  VM_FUSED(do_##first##_##second##_##branch,                                                       \
           BODY_##first(pc, READ_CELL) BODY_##second(pc + 1, READ_CELL), branch, pc + 2,           \
           READ_CELL)
  KORVANE2_FUSIBLE(KORVANE2_FIRST)
#undef KORVANE2_TAIL
  // --- one or two instructions and a chain of two branches after them ---
#define KORVANE2_TAIL(name, none, branch, kind)                                                    \
  do_##name##_##branch : BODY_##name(pc, READ_CELL) TAIL_##branch(pc + 1);
#define KORVANE2_X(name) KORVANE2_CHAIN_TAILS(KORVANE2_TAIL, name, )
  KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_TAIL
#define KORVANE2_TAIL(first, second, branch, kind)                                                 \
  do_##first##_##second##_##branch : BODY_##first(pc, READ_CELL) BODY_##second(pc + 1, READ_CELL)  \
                                         TAIL_##branch(pc + 2);
  KORVANE2_FUSIBLE(KORVANE2_CHAIN_FIRST)
#undef KORVANE2_TAIL
  // --- two instructions in a row ---
#define KORVANE2_PAIR(first, second)                                                               \
  do_##first##_##second : BODY_##first(pc, READ_CELL) BODY_##second(pc + 1, READ_CELL) pc += 2;    \
  VM_DISPATCH();
  KORVANE2_FUSIBLE(KORVANE2_STRAIGHT_FIRST)
#undef KORVANE2_PAIR
  // --- loops of one record that carry a cell in a register ---
  // A loop of one record whose last instruction writes a cell that its LBR compares (operand A),
  // and that nothing before writes by name, such as "STORE v i, INC i, LBR i n", runs its first
  // round from the cells and the following ones with that cell's value in `carried`: the
  // instructions that read it take it from there, a STORE that reaches it sets it, and the
  // cell is written every round as always. A jump into the loop, or the console's chance
  // between jumps, starts with a first round again.
#define VM_CARRIED(label, first, rest, again, restAgain, p)                                        \
  label:                                                                                           \
  carriedCell = (p)->a;                                                                            \
  first rest carried = written;                                                                    \
  TAIL_LBR(p, READ_A, VM_REPEAT(label##_AGAIN));                                                   \
  label##_AGAIN : again restAgain carried = written;                                               \
  TAIL_LBR(p, READ_A, VM_REPEAT(label##_AGAIN));
#define KORVANE2_X(name)                                                                           \
  VM_CARRIED(do_##name##_LBR_CARRY_A, BODY_##name(pc, READ_CELL), , BODY_##name(pc, READ_CARRY_A), \
             , pc + 1)                                                                             \
  VM_CARRIED(do_##name##_LBR_CARRY_B, BODY_##name(pc, READ_CELL), , BODY_##name(pc, READ_CARRY_B), \
             , pc + 1)
  KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#define KORVANE2_CARRIED(first, second, reader)                                                    \
  VM_CARRIED(do_##first##_##second##_LBR_CARRY_##reader, BODY_##first(pc, READ_CELL),              \
             BODY_##second(pc + 1, READ_CELL), BODY_##first(pc, READ_CARRY_##reader),              \
             BODY_##second(pc + 1, READ_CARRY_A), pc + 2)
#define KORVANE2_CARRY_SECOND(first, second)                                                       \
  KORVANE2_CARRIED(first, second, NONE)                                                            \
  KORVANE2_CARRIED(first, second, A) KORVANE2_CARRIED(first, second, B)
#define KORVANE2_X(first) KORVANE2_COUNTERS(KORVANE2_CARRY_SECOND, first)
  KORVANE2_FUSIBLE(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_CARRY_SECOND
#undef KORVANE2_CARRIED
  // --- an instruction and a comparison of the cell it wrote ---
#define KORVANE2_READER(name, reader, r)                                                           \
  VM_FUSED_SKIP(do_##name##_LBR_##reader, BODY_##name(pc, READ_CELL), LBR, pc + 1, READ_##reader)
#define KORVANE2_X(name) KORVANE2_READERS(KORVANE2_READER, name)
  KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_READER
#if KORVANE2_ALL_READING_FORMS
#define KORVANE2_READER(name, reader, r)                                                           \
  VM_FUSED(do_##name##_CMP_BRZ_##reader,                                                           \
           BODY_##name(pc, READ_CELL) BODY_CMP(pc + 1, READ_##reader), BRZ, pc + 2, READ_CELL)     \
  VM_FUSED(do_##name##_CMP_BRN_##reader,                                                           \
           BODY_##name(pc, READ_CELL) BODY_CMP(pc + 1, READ_##reader), BRN, pc + 2, READ_CELL)     \
  do_##name##_CMP_BRZ_BRN_##reader : BODY_##name(pc, READ_CELL) BODY_CMP(pc + 1, READ_##reader)    \
                                         TAIL_BRZ_BRN(pc + 2);                                     \
  do_##name##_CMP_BRN_BRZ_##reader : BODY_##name(pc, READ_CELL) BODY_CMP(pc + 1, READ_##reader)    \
                                         TAIL_BRN_BRZ(pc + 2);
#define KORVANE2_X(name) KORVANE2_READERS(KORVANE2_READER, name)
  KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_READER
  // --- two instructions in a row, the second reading the cell the first wrote ---
#define KORVANE2_READER(first, second, reader, r)                                                  \
  do_##first##_##second##_##reader : BODY_##first(pc, READ_CELL)                                   \
                                         BODY_##second(pc + 1, READ_##reader) pc += 2;             \
  VM_DISPATCH();
#define KORVANE2_X(name)                                                                           \
  KORVANE2_READING_A(KORVANE2_READER, name) KORVANE2_READING_B(KORVANE2_READER, name)
  KORVANE2_WRITERS(KORVANE2_X)
#undef KORVANE2_X
#undef KORVANE2_READER
#endif
#undef KORVANE2_SECOND
#undef KORVANE2_FIRST
#undef KORVANE2_CHAIN_SECOND
#undef KORVANE2_CHAIN_FIRST
#undef KORVANE2_STRAIGHT_FIRST
#else
  }
  return;
#endif

  // The rare chance for the console to flush waiting output, taken after a jump (pc is where
  // the run goes on), shared by every branch.
idle:
  budget = idleInterval_;
  VM_SYNC();
  console_.idle();
  VM_DISPATCH();

runtime_error:
  z_ = z;
  runtimeError(errorMessage, errorAt->index);
#undef stop
#undef VM_SYNC
#undef VM_CASE
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_COUNT_JUMP
#undef VM_JUMP
#undef VM_REPEAT
#undef VM_SKIP
#undef VM_FUSED
#undef VM_FUSED_SKIP
#undef VM_WRITE
#undef READ_CELL
#undef READ_A
#undef READ_A_a
#undef READ_A_b
#undef READ_B
#undef READ_B_a
#undef READ_B_b
#undef TAIL_BRA
#undef TAIL_BRN
#undef TAIL_BRZ
#undef TAIL_LBR
#undef TAIL_BRZ_BRN
#undef TAIL_BRN_BRZ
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
