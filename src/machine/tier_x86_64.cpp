// The compiler tier's backend for x86-64 (System V calls), on asmjit's assembler.
//
// A compiled loop is one function, `uint32_t loop(TierFrame*)`, laid out as:
//
//   prologue     saves the registers it uses, loads the cached cells, Z and the branch budget,
//                jumps to frame->entry (the code of a head)
//   blocks       one per record of the loop, in program order
//   stubs        out of the way: exits, idle chances, run-time errors, the slow ways of STORE,
//                LOAD and BRR
//   routines     writing the cached cells back and loading them again; the common exits
//   tables       BRR's jump tables
//
// Registers: rbx holds the cells' base, r12d the taken branches left before the idle chance,
// r13 the Z register as the 64-bit difference of the two cells CMP compared (its sign is Z's; it
// becomes -1, 0 or 1 when it is written back); up to nine cells live in ebp, r14d, r15d, esi,
// edi, r8d to r11d; eax, ecx and edx are scratch. Code that counts its instructions (for a
// debugger) keeps the count in rbp instead of a cell. The stack holds the frame pointer at [rsp]
// and two slots. After the cells, at a fixed distance, a byte per cell tells that the cell is in
// the dump list already (LISTED_CACHE).
#include <asmjit/x86.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "machine/semantics.h"
#include "machine/tier.h"

namespace korvane2 {

namespace x86 = asmjit::x86;
using asmjit::Imm;
using asmjit::Label;
using x86::CondCode;

class CodeMemory {
public:
  CodeMemory() : runtime_(parameters()) {}
  asmjit::JitRuntime& runtime() { return runtime_; }

private:
  // One memory object mapped twice, for writing and for running, never writable and
  // executable at once.
  static const asmjit::JitAllocator::CreateParams* parameters() {
    static asmjit::JitAllocator::CreateParams params = [] {
      asmjit::JitAllocator::CreateParams p{};
      p.options = asmjit::JitAllocatorOptions::kUseDualMapping;
      return p;
    }();
    return &params;
  }
  asmjit::JitRuntime runtime_;
};

bool tierAvailable() { return asmjit::CpuInfo::host().arch() == asmjit::Arch::kX64; }

CodeMemoryPointer makeCodeMemory() {
  if (!tierAvailable()) return nullptr;
  return CodeMemoryPointer(new CodeMemory());
}

void CodeMemoryRelease::operator()(CodeMemory* memory) const { delete memory; }

namespace {

const x86::Gp MEMORY = x86::rbx;
const x86::Gp BUDGET = x86::r12d;
const x86::Gp Z = x86::r13;
const x86::Gp CELL_REGISTERS[] = {x86::ebp, x86::r14d, x86::r15d, x86::esi, x86::edi,
                                  x86::r8d, x86::r9d,  x86::r10d, x86::r11d};
constexpr size_t CACHED_CELLS = std::size(CELL_REGISTERS);
// Code that counts: the instructions run, in place of the first cell register.
const x86::Gp STEPS = x86::rbp;
// In a cell's byte after the cells: 1 listed, 2 kept in a register by the running code.
constexpr int32_t CACHED_MARK = 2;

// The stack: the frame pointer, a continuation after the idle chance, a record.
const x86::Mem FRAME_SLOT = x86::qword_ptr(x86::rsp, 0);
const x86::Mem CONTINUATION_SLOT = x86::qword_ptr(x86::rsp, 8);
const x86::Mem RECORD_SLOT = x86::qword_ptr(x86::rsp, 16);
constexpr int32_t STACK_SPACE = 24; // with the six saved registers, rsp stays 16-byte aligned

x86::Mem frameField(const x86::Gp& frame, size_t offset, uint32_t size) {
  return x86::ptr(frame, static_cast<int32_t>(offset), size);
}

// Records the first error of the assembler.
class ErrorKeeper : public asmjit::ErrorHandler {
public:
  void handleError(asmjit::Error error, const char*, asmjit::BaseEmitter*) override {
    if (first == asmjit::kErrorOk) first = error;
  }
  asmjit::Error first = asmjit::kErrorOk;
};

// A memory operand of a record: in its register, or in its cell.
struct Cell {
  bool cached = false;
  x86::Gp reg;
  x86::Mem mem;
  int32_t address = 0;
  asmjit::Operand operand() const { return cached ? asmjit::Operand(reg) : asmjit::Operand(mem); }
  bool sameAs(const Cell& other) const { return address == other.address; }
};

// A loop of straight code (forward branches inside it allowed) whose LBR back to its head
// compares a counter that one instruction of every round steps up, with STOREs that go only
// through the counter: a walk over cells, like "STORE v p, ADD p step p, LBR p end h". Before a
// walk begins, a guard works out the cells its pointer will reach; when they are valid, listed,
// and none of them is a cell the code names or keeps in a register, the walk runs a copy of its
// code without the checks of its pointer; otherwise the code with them.
struct Walk {
  uint32_t head = 0; // the head record and the LBR back to it
  uint32_t end = 0;
  const int32_t* counter = nullptr;
  const int32_t* bound = nullptr;
  const int32_t* step = nullptr; // null: INC, a step of 1
  bool before = false;           // pointer uses before the step, after it
  bool after = false;
  int32_t lowestNamed = INT32_MAX; // the cells the code names or keeps in registers
  int32_t highestNamed = INT32_MIN;
  WalkRange* verified = nullptr;
  Label checked, fast;
  std::unordered_map<uint32_t, Label> fastBlocks;
};

class LoopCompiler {
public:
  LoopCompiler(x86::Assembler& a, const DecodedProgram& program, const std::vector<uint32_t>& loop,
               int32_t* cells, const TierCalls& calls, bool counting, std::deque<WalkRange>& ranges)
      : a_(a), program_(program), loop_(loop), cells_(cells), calls_(calls), counting_(counting),
        ranges_(ranges) {}

  // Emits the function; the entries (label per head) are left in `heads`.
  void emit(std::vector<std::pair<uint32_t, Label>>& heads);

private:
  // --- the cells ---
  void chooseCachedCells();
  // The registers for cells: all, or all but the count's.
  size_t cellRegisterCount() const { return CACHED_CELLS - (counting_ ? 1 : 0); }
  const x86::Gp& cellRegister(size_t k) const { return CELL_REGISTERS[k + (counting_ ? 1 : 0)]; }
  Cell cell(const int32_t* pointer) const;
  int32_t addressOf(const int32_t* pointer) const { return static_cast<int32_t>(pointer - cells_); }

  // --- where code goes ---
  bool inLoop(size_t position) const {
    return std::binary_search(loop_.begin(), loop_.end(), static_cast<uint32_t>(position));
  }
  Label codeFor(size_t position);
  Label targetFor(size_t position);
  Label idleFor(size_t position, const Label& continuation, bool pastHead = false);
  void bindAligned(const Label& label);
  void findWalks();
  void emitWalkGuard(const Walk& walk);
  Label errorFor(const Op& op, const char* message);
  const Op* record(size_t position) const { return &program_.at(position); }

  // --- counting ---
  // The instructions counted on the way here and not yet added to the count: added before
  // anything leaves the straight line or joins it (lea: the flags stay as they are).
  void addPending();

  // --- pieces of code ---
  void emitRecord(size_t position);
  void emitTaken(size_t destination);
  void emitBranchIf(CondCode condition, size_t destination);
  void emitCompare(const Op& op);
  void emitArithmetic(const Op& op, asmjit::InstId instruction, bool commutative);
  void emitDivision(const Op& op, bool remainder);
  void emitStoreOrLoad(const Op& op, bool store);
  void emitBrr(const Op& op);
  template <typename Function> void emitCall(Function* function);
  void emitCallOut(const Op& op);
  void emitStubs();
  void emitRoutines();

  x86::Assembler& a_;
  const DecodedProgram& program_;
  const std::vector<uint32_t>& loop_;
  int32_t* cells_;
  TierCalls calls_;
  bool counting_;
  int32_t pending_ = 0; // instructions counted since the count was last brought up to date
  std::deque<WalkRange>& ranges_;
  std::vector<Walk> walks_;
  std::unordered_map<uint32_t, size_t> walkAt_; // head position -> walk
  Walk* walk_ = nullptr;                        // the walk being emitted
  bool fast_ = false;                           // its copy without pointer checks

  std::vector<int32_t> cached_;          // the addresses of CELL_REGISTERS[0..]
  std::unordered_set<uint32_t> entered_; // records that code jumps to: branch targets, heads
  bool zInFlags_ = false;
  std::unordered_map<uint32_t, Label> blocks_;
  std::unordered_map<uint32_t, Label> exits_;
  std::unordered_map<uint32_t, Label> idles_;
  std::unordered_map<uint32_t, Label> landings_; // BRR: count the branch, then go to the record
  struct ErrorStub {
    Label label;
    const Op* op;
    const char* message;
    int32_t pending; // instructions to count before the error (not the failing one)
  };
  std::vector<ErrorStub> errors_;
  std::vector<std::function<void()>> stubs_; // code emitted after the blocks
  struct JumpTable {
    Label label;
    std::vector<Label> entries;
  };
  std::vector<JumpTable> tables_;
  Label writeBack_, reload_, exit_, statusExit_, error_, idle_, epilogue_;
};

void LoopCompiler::chooseCachedCells() {
  // How deep each record lies in the loops inside the loop: the branches back (to a record at or
  // before their own) that span it.
  std::vector<int32_t> depth(loop_.size() + 1, 0);
  auto indexOf = [this](size_t position) {
    return static_cast<size_t>(std::lower_bound(loop_.begin(), loop_.end(), position) -
                               loop_.begin());
  };
  for (size_t k = 0; k < loop_.size(); ++k) {
    const Op& op = program_.at(loop_[k]);
    if (op.opcode != OP_BRA && op.opcode != OP_BRN && op.opcode != OP_BRZ && op.opcode != OP_LBR)
      continue;
    const size_t target = program_.position(op.target);
    if (target <= loop_[k] && inLoop(target)) {
      ++depth[indexOf(target)];
      --depth[k + 1];
    }
  }
  for (size_t k = 1; k < depth.size(); ++k)
    depth[k] += depth[k - 1];
  // The cells that the loop names most, in the instructions that run in compiled code, each use
  // counting eight times more one loop deeper.
  std::unordered_map<int32_t, uint64_t> uses;
  uint64_t weight = 1;
  auto use = [&](const int32_t* pointer) {
    if (pointer != nullptr) uses[addressOf(pointer)] += weight;
  };
  for (size_t k = 0; k < loop_.size(); ++k) {
    const Op& op = program_.at(loop_[k]);
    weight = uint64_t{1} << (3 * std::min(depth[k], 12));
    switch (op.opcode) {
    case OP_SET:
    case OP_SETC:
    case OP_MMAX:
    case OP_INC:
    case OP_DEC:
    case OP_BRR: use(op.a); break;
    case OP_MOVE:
    case OP_CMP:
    case OP_LBR:
    case OP_STORE:
    case OP_LOAD:
      use(op.a);
      use(op.b);
      break;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
      use(op.a);
      use(op.b);
      use(op.c);
      break;
    default: break;
    }
  }
  std::vector<std::pair<int32_t, uint64_t>> ranked(uses.begin(), uses.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  for (size_t k = 0; k < ranked.size() && k < cellRegisterCount(); ++k) {
    cached_.push_back(ranked[k].first);
  }
}

Cell LoopCompiler::cell(const int32_t* pointer) const {
  Cell result;
  result.address = addressOf(pointer);
  for (size_t k = 0; k < cached_.size(); ++k) {
    if (cached_[k] == result.address) {
      result.cached = true;
      result.reg = cellRegister(k);
      return result;
    }
  }
  result.mem = x86::dword_ptr(MEMORY, result.address * 4);
  return result;
}

Label LoopCompiler::codeFor(size_t position) {
  auto block = blocks_.find(static_cast<uint32_t>(position));
  if (block != blocks_.end()) return block->second;
  auto [exit, added] = exits_.try_emplace(static_cast<uint32_t>(position));
  if (added) {
    exit->second = a_.newLabel();
    const Label label = exit->second;
    const Op* destination = record(position);
    stubs_.push_back([this, label, destination] {
      a_.bind(label);
      a_.mov(x86::rax, Imm(reinterpret_cast<uint64_t>(destination)));
      a_.jmp(exit_);
    });
  }
  return exit->second;
}

// The idle chance on the way to a record, going on at `continuation` (the record's code, or its
// copy in a walk). Code that counts leaves there instead, and the interpreter goes on at the
// record: a walk's head, counted on the way past it (pastHead), is then counted when it runs.
Label LoopCompiler::idleFor(size_t position, const Label& continuation, bool pastHead) {
  auto [idle, added] = idles_.try_emplace(continuation.id());
  if (added) {
    idle->second = a_.newLabel();
    const Label label = idle->second;
    const Label destination = continuation;
    const Op* op = record(position);
    stubs_.push_back([this, label, destination, op, pastHead] {
      a_.bind(label);
      if (counting_ && pastHead) a_.lea(STEPS, x86::ptr(STEPS, -1));
      a_.mov(x86::rax, Imm(reinterpret_cast<uint64_t>(op)));
      a_.lea(x86::rdx, x86::ptr(destination));
      a_.jmp(idle_);
    });
  }
  return idle->second;
}

Label LoopCompiler::errorFor(const Op& op, const char* message) {
  const int32_t pending = counting_ ? pending_ : 0;
  for (const ErrorStub& stub : errors_) {
    if (stub.op == &op && stub.message == message && stub.pending == pending) return stub.label;
  }
  errors_.push_back({a_.newLabel(), &op, message, pending});
  return errors_.back().label;
}

void LoopCompiler::addPending() {
  if (counting_ && pending_ != 0) a_.lea(STEPS, x86::ptr(STEPS, pending_));
  pending_ = 0;
}

// Where a branch to a record goes: in a walk, to the walk's own code (back to its head without
// the guard); elsewhere to the record's code, or out.
Label LoopCompiler::targetFor(size_t position) {
  if (walk_ != nullptr && position >= walk_->head && position <= walk_->end) {
    if (fast_) return position == walk_->head ? walk_->fast : walk_->fastBlocks.at(position);
    if (position == walk_->head) return walk_->checked;
  }
  return codeFor(position);
}

// A taken branch: counts down to the idle chance, then goes on at the destination. (The branch
// is counted already; a branch back to a walk's head goes past the head's own code, so the head
// is counted here.)
void LoopCompiler::emitTaken(size_t destination) {
  const Label target = targetFor(destination);
  const bool pastHead = walk_ != nullptr && destination == walk_->head;
  if (counting_ && pastHead) a_.lea(STEPS, x86::ptr(STEPS, 1));
  a_.dec(BUDGET);
  a_.jnz(target);
  a_.jmp(idleFor(destination, target, pastHead));
}

void LoopCompiler::emitBranchIf(CondCode condition, size_t destination) {
  const Label notTaken = a_.newLabel();
  a_.j(x86::negateCond(condition), notTaken);
  emitTaken(destination);
  a_.bind(notTaken);
}

// The flags of m[A] compared with m[B].
void LoopCompiler::emitCompare(const Op& op) {
  const Cell left = cell(op.a);
  const Cell right = cell(op.b);
  if (left.cached) {
    a_.emit(x86::Inst::kIdCmp, left.reg, right.operand());
  } else if (right.cached) {
    a_.cmp(left.mem, right.reg);
  } else {
    a_.mov(x86::edx, left.mem);
    a_.cmp(x86::edx, right.mem);
  }
}

// m[C] := m[A] op m[B], for ADD, SUB and MUL.
void LoopCompiler::emitArithmetic(const Op& op, asmjit::InstId instruction, bool commutative) {
  const Cell left = cell(op.a);
  const Cell right = cell(op.b);
  const Cell result = cell(op.c);
  if (result.cached && !result.sameAs(right)) {
    if (!result.sameAs(left)) a_.emit(x86::Inst::kIdMov, result.reg, left.operand());
    a_.emit(instruction, result.reg, right.operand());
    return;
  }
  if (result.cached && commutative) { // C is B: C := C op A
    a_.emit(instruction, result.reg, left.operand());
    return;
  }
  a_.emit(x86::Inst::kIdMov, x86::eax, left.operand());
  a_.emit(instruction, x86::eax, right.operand());
  a_.emit(x86::Inst::kIdMov, result.operand(), x86::eax);
}

// DIV and MOD by the rules of semantics.h: a divisor of 0 stops the run, a positive power of two
// divides by shifts, -1 negates (the quotient of -2147483648 wraps), others by idiv.
void LoopCompiler::emitDivision(const Op& op, bool remainder) {
  const Label general = a_.newLabel();
  const Label minusOne = a_.newLabel();
  const Label done = a_.newLabel();
  const Label unknown = a_.newLabel();
  // The divisor the cell holds now, when the loop is compiled, is likely the one it holds when
  // the loop runs: a power of two there gets its own code, by constants, behind a comparison.
  const int32_t seen = *op.b;
  if (seen >= 2 && (seen & (seen - 1)) == 0) {
    a_.emit(x86::Inst::kIdCmp, cell(op.b).operand(), Imm(seen));
    a_.jne(unknown);
    a_.emit(x86::Inst::kIdMov, x86::eax, cell(op.a).operand());
    a_.cdq();
    a_.and_(x86::edx, seen - 1);
    a_.add(x86::eax, x86::edx);
    if (remainder) {
      a_.and_(x86::eax, seen - 1);
      a_.sub(x86::eax, x86::edx);
    } else {
      a_.sar(x86::eax, std::countr_zero(static_cast<uint32_t>(seen)));
    }
    a_.jmp(done);
  }
  a_.bind(unknown);
  a_.emit(x86::Inst::kIdMov, x86::ecx, cell(op.b).operand());
  a_.test(x86::ecx, x86::ecx);
  a_.jz(errorFor(op, DIVIDE_BY_ZERO));
  a_.emit(x86::Inst::kIdMov, x86::eax, cell(op.a).operand());
  a_.lea(x86::edx, x86::ptr(x86::rcx, -1));
  a_.test(x86::edx, x86::ecx);
  a_.jnz(general);
  a_.test(x86::ecx, x86::ecx);
  a_.jle(general);
  // A power of two: the dividend, when negative, raised by divisor - 1 (the bias).
  a_.cdq();
  a_.dec(x86::ecx);
  a_.and_(x86::edx, x86::ecx);
  a_.add(x86::eax, x86::edx);
  if (remainder) {
    a_.and_(x86::eax, x86::ecx);
    a_.sub(x86::eax, x86::edx);
  } else {
    a_.inc(x86::ecx);
    a_.bsf(x86::ecx, x86::ecx);
    a_.sar(x86::eax, x86::cl);
  }
  a_.jmp(done);
  a_.bind(general);
  a_.cmp(x86::ecx, -1);
  a_.je(minusOne);
  a_.cdq();
  a_.idiv(x86::ecx);
  if (remainder) a_.mov(x86::eax, x86::edx);
  a_.jmp(done);
  a_.bind(minusOne);
  if (remainder) {
    a_.xor_(x86::eax, x86::eax);
  } else {
    a_.neg(x86::eax);
  }
  a_.bind(done);
  a_.emit(x86::Inst::kIdMov, cell(op.c).operand(), x86::eax);
}

// STORE (m[m[B]] := m[A]) and LOAD (m[A] := m[m[B]]). The pointer goes the fast way when it is a
// valid address whose byte after the cells is 1: listed already, and not a cell that this code
// keeps in a register (the prologue marks those with 2 for as long as the code runs). Otherwise
// it is checked, compared with each cached cell's address (a hit uses the register) and listed.
void LoopCompiler::emitStoreOrLoad(const Op& op, bool store) {
  const Cell value = cell(op.a);
  const Cell pointerCell = cell(op.b);
  // The pointer as an index: its register (32-bit writes leave the upper half zero), or rax.
  x86::Gp pointer = x86::rax;
  if (pointerCell.cached) {
    pointer = pointerCell.reg.r64();
  } else {
    a_.mov(x86::eax, pointerCell.mem);
  }
  // The value moved between its cell (or register) and the cell the pointer names.
  const x86::Mem target = x86::dword_ptr(MEMORY, pointer, 2);
  auto transfer = [&] {
    if (store && value.cached) {
      a_.mov(target, value.reg);
    } else if (store) {
      a_.mov(x86::ecx, value.mem);
      a_.mov(target, x86::ecx);
    } else if (value.cached) {
      a_.mov(value.reg, target);
    } else {
      a_.mov(x86::ecx, target);
      a_.mov(value.mem, x86::ecx);
    }
  };
  if (fast_ && op.b == walk_->counter) {
    // The walk's guard has checked every cell this pointer reaches.
    transfer();
    return;
  }
  const Label slow = a_.newLabel();
  const Label done = a_.newLabel();
  a_.cmp(pointer.r32(), MEMORY_SIZE);
  a_.jae(slow);
  a_.cmp(x86::byte_ptr(MEMORY, pointer, 0, LISTED_CACHE), 1);
  a_.jne(slow);
  transfer();
  a_.bind(done);

  const Label invalid = errorFor(op, INVALID_ADDRESS);
  stubs_.push_back([this, slow, done, invalid, value, pointer, store] {
    const Label list = a_.newLabel();
    a_.bind(slow);
    if (pointer != x86::rax) a_.mov(x86::eax, pointer.r32());
    a_.cmp(x86::eax, MEMORY_SIZE);
    a_.jae(invalid);
    std::vector<std::pair<Label, size_t>> hits;
    for (size_t k = 0; k < cached_.size(); ++k) {
      hits.emplace_back(a_.newLabel(), k);
      a_.cmp(x86::eax, cached_[k]);
      a_.je(hits.back().first);
    }
    // A cell in memory that is not listed yet.
    const x86::Mem target = x86::dword_ptr(MEMORY, x86::rax, 2);
    if (store) {
      a_.emit(x86::Inst::kIdMov, x86::ecx, value.operand());
      a_.mov(target, x86::ecx);
    } else {
      a_.mov(x86::ecx, target);
      a_.emit(x86::Inst::kIdMov, value.operand(), x86::ecx);
    }
    a_.jmp(list);
    for (auto [label, k] : hits) {
      a_.bind(label);
      if (store) {
        a_.emit(x86::Inst::kIdMov, cellRegister(k), value.operand());
      } else {
        a_.emit(x86::Inst::kIdMov, value.operand(), cellRegister(k));
      }
      a_.test(x86::byte_ptr(MEMORY, x86::rax, 0, LISTED_CACHE), 1);
      a_.jnz(done);
      a_.jmp(list);
    }
    // Lists the cell (its address in eax).
    a_.bind(list);
    a_.call(writeBack_);
    a_.mov(x86::esi, x86::eax);
    a_.mov(x86::rdi, FRAME_SLOT);
    emitCall(calls_.list);
    a_.test(x86::eax, x86::eax);
    a_.jnz(statusExit_);
    a_.call(reload_);
    a_.jmp(done);
  });
}

// BRR: the id in m[A] looked up in a jump table over the LABELs whose records are in the loop
// (where their ids are close enough together), otherwise by a call.
void LoopCompiler::emitBrr(const Op& op) {
  const Label invalid = errorFor(op, INVALID_LABEL);
  const Label slow = a_.newLabel();
  a_.emit(x86::Inst::kIdMov, x86::eax, cell(op.a).operand());

  int64_t low = INT64_MAX;
  int64_t high = INT64_MIN;
  size_t count = 0;
  std::unordered_map<int32_t, uint32_t> destinations; // every label's id and record
  for (const LabelPosition& label : program_.labels()) {
    destinations.emplace(label.id, label.position);
    if (inLoop(label.position)) {
      low = std::min<int64_t>(low, label.id);
      high = std::max<int64_t>(high, label.id);
      ++count;
    }
  }
  const int64_t span = high - low + 1;
  if (count > 0 && span <= 4 * static_cast<int64_t>(count) + 64) {
    JumpTable table{a_.newLabel(), {}};
    for (int64_t id = low; id <= high; ++id) {
      auto found = destinations.find(static_cast<int32_t>(id));
      if (found == destinations.end()) {
        table.entries.push_back(invalid);
        continue;
      }
      const uint32_t position = found->second;
      auto [landing, added] = landings_.try_emplace(position);
      if (added) {
        landing->second = a_.newLabel();
        const Label label = landing->second;
        stubs_.push_back([this, label, position] {
          a_.bind(label);
          if (counting_) a_.lea(STEPS, x86::ptr(STEPS, 1)); // the BRR
          a_.dec(BUDGET);
          a_.jnz(codeFor(position));
          a_.jmp(idleFor(position, codeFor(position)));
        });
      }
      table.entries.push_back(landing->second);
    }
    a_.mov(x86::ecx, x86::eax);
    a_.sub(x86::ecx, static_cast<int32_t>(low));
    a_.cmp(x86::ecx, static_cast<uint32_t>(span));
    a_.jae(slow);
    a_.lea(x86::rdx, x86::ptr(table.label));
    a_.jmp(x86::qword_ptr(x86::rdx, x86::rcx, 3));
    tables_.push_back(std::move(table));
  } else {
    a_.jmp(slow);
  }
  // Any other id: its destination (if any) is outside the loop.
  stubs_.push_back([this, slow, invalid] {
    const Label goOn = a_.newLabel();
    const Label idleThenGoOn = a_.newLabel();
    a_.bind(slow);
    a_.call(writeBack_);
    a_.mov(x86::esi, x86::eax);
    a_.mov(x86::rdi, FRAME_SLOT);
    emitCall(calls_.label);
    a_.call(reload_);
    a_.test(x86::rax, x86::rax);
    a_.jz(invalid);
    a_.mov(RECORD_SLOT, x86::rax);
    if (counting_) a_.lea(STEPS, x86::ptr(STEPS, 1)); // the BRR
    a_.dec(BUDGET);
    a_.jz(idleThenGoOn);
    a_.bind(goOn);
    a_.mov(x86::rax, RECORD_SLOT);
    a_.jmp(exit_);
    a_.bind(idleThenGoOn);
    a_.lea(x86::rdx, x86::ptr(goOn));
    a_.jmp(idle_);
  });
}

// Calls a C++ function (arguments in place), at a point where rsp is 16-byte aligned.
template <typename Function> void LoopCompiler::emitCall(Function* function) {
  a_.mov(x86::rax, Imm(reinterpret_cast<uint64_t>(function)));
  a_.call(x86::rax);
}

// An instruction run by the machine's own code: the cells written back before, loaded after.
void LoopCompiler::emitCallOut(const Op& op) {
  a_.call(writeBack_);
  a_.mov(x86::rdi, FRAME_SLOT);
  a_.mov(x86::rsi, Imm(reinterpret_cast<uint64_t>(&op)));
  emitCall(calls_.instruction);
  a_.test(x86::eax, x86::eax);
  a_.jnz(statusExit_);
  a_.call(reload_);
}

void LoopCompiler::emitRecord(size_t position) {
  const Op& op = program_.at(position);
  bool goesOn = true; // whether the record can continue with the next one
  // Whether the flags hold Z's sign after this record (CMP, and the branches on Z after it).
  if (entered_.count(static_cast<uint32_t>(position)) != 0) zInFlags_ = false;
  bool zInFlags = false;
  // Counting: a record is counted once done; a branch before it goes (it counts whichever way it
  // goes); an instruction that calls out sees the count of the instructions before it.
  int32_t counted = 1;
  switch (op.opcode) {
  case OP_BRA:
  case OP_BRN:
  case OP_BRZ:
  case OP_LBR:
    ++pending_;
    addPending();
    counted = 0;
    break;
  case OP_BRR: // counted on its way to where it goes (not when it fails)
  case OP_HALT:
  case OP_END: // counted by the interpreter
    addPending();
    counted = 0;
    break;
  default: break;
  }
  switch (op.opcode) {
  case OP_HEAD:
  case OP_LABEL: break;
  case OP_SET:
  case OP_SETC: a_.emit(x86::Inst::kIdMov, cell(op.a).operand(), Imm(op.value)); break;
  case OP_MMAX: a_.emit(x86::Inst::kIdMov, cell(op.a).operand(), Imm(MEMORY_SIZE - 1)); break;
  case OP_MOVE: {
    const Cell source = cell(op.a);
    const Cell destination = cell(op.b);
    if (source.sameAs(destination)) break;
    if (destination.cached || source.cached) {
      a_.emit(x86::Inst::kIdMov, destination.operand(), source.operand());
    } else {
      a_.mov(x86::eax, source.mem);
      a_.mov(destination.mem, x86::eax);
    }
    break;
  }
  case OP_ADD: emitArithmetic(op, x86::Inst::kIdAdd, true); break;
  case OP_SUB: emitArithmetic(op, x86::Inst::kIdSub, false); break;
  case OP_MUL: emitArithmetic(op, x86::Inst::kIdImul, true); break;
  case OP_INC: a_.emit(x86::Inst::kIdAdd, cell(op.a).operand(), Imm(1)); break;
  case OP_DEC: a_.emit(x86::Inst::kIdSub, cell(op.a).operand(), Imm(1)); break;
  case OP_DIV: emitDivision(op, false); break;
  case OP_MOD: emitDivision(op, true); break;
  case OP_STORE: emitStoreOrLoad(op, true); break;
  case OP_LOAD: emitStoreOrLoad(op, false); break;
  case OP_CMP: {
    const Cell left = cell(op.a);
    const Cell right = cell(op.b);
    a_.emit(x86::Inst::kIdMovsxd, Z, left.operand());
    a_.emit(x86::Inst::kIdMovsxd, x86::rcx, right.operand());
    a_.sub(Z, x86::rcx);
    zInFlags = true;
    break;
  }
  case OP_BRA:
    emitTaken(program_.position(op.target));
    goesOn = false;
    break;
  case OP_BRN:
  case OP_BRZ:
    if (!zInFlags_) a_.test(Z, Z);
    emitBranchIf(op.opcode == OP_BRN ? CondCode::kS : CondCode::kZ, program_.position(op.target));
    zInFlags = true; // the way on is the branch not taken: the flags are as they were
    break;
  case OP_LBR:
    emitCompare(op);
    emitBranchIf(CondCode::kL, program_.position(op.target));
    break;
  case OP_BRR:
    emitBrr(op);
    goesOn = false;
    break;
  case OP_HALT:
  case OP_END: // nothing after them leads back to a head: never in a loop, but if so, leave
    a_.mov(x86::rax, Imm(reinterpret_cast<uint64_t>(&op)));
    a_.jmp(exit_);
    goesOn = false;
    break;
  default:
    addPending();
    emitCallOut(op);
    break;
  }
  pending_ += counted;
  zInFlags_ = zInFlags;
  if (!goesOn) return;
  // Fall through to the next record, or jump to where it is (after a walk's end, its other copy
  // or the code after it come next).
  auto next = std::upper_bound(loop_.begin(), loop_.end(), static_cast<uint32_t>(position));
  if (next == loop_.end() || *next != position + 1 ||
      (walk_ != nullptr && position == walk_->end)) {
    addPending();
    a_.jmp(codeFor(position + 1));
  }
}

void LoopCompiler::findWalks() {
  // The cell a record writes by name, if any.
  auto written = [](const Op& op) -> const int32_t* {
    switch (op.opcode) {
    case OP_SET:
    case OP_SETC:
    case OP_MMAX:
    case OP_INC:
    case OP_DEC:
    case OP_LOAD: return op.a;
    case OP_MOVE: return op.b;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD: return op.c;
    default: return nullptr;
    }
  };
  auto isBranch = [](const Op& op) {
    return op.opcode == OP_BRA || op.opcode == OP_BRN || op.opcode == OP_BRZ || op.opcode == OP_LBR;
  };
  bool hasBrr = false;
  for (uint32_t position : loop_)
    hasBrr = hasBrr || program_.at(position).opcode == OP_BRR;

  for (size_t k = 0; k < loop_.size(); ++k) {
    const uint32_t head = loop_[k];
    if (program_.at(head).opcode != OP_HEAD) continue;
    // The first LBR back to the head, the records up to it all in the loop.
    Walk walk;
    walk.head = head;
    bool shaped = true;
    for (size_t j = k + 1;; ++j) {
      if (j >= loop_.size() || loop_[j] != head + (j - k)) {
        shaped = false;
        break;
      }
      const Op& op = program_.at(loop_[j]);
      if (op.opcode == OP_LBR && op.target == &program_.at(head)) {
        walk.end = loop_[j];
        break;
      }
      switch (op.opcode) {
      case OP_SET:
      case OP_SETC:
      case OP_MMAX:
      case OP_MOVE:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_INC:
      case OP_DEC:
      case OP_DIV:
      case OP_MOD:
      case OP_CMP:
      case OP_STORE:
      case OP_LOAD:
      case OP_LABEL: break;
      case OP_BRA:
      case OP_BRN:
      case OP_BRZ:
      case OP_LBR: {
        // Forward, and not past the LBR at the end (checked once the end is known).
        const size_t target = program_.position(op.target);
        if (target <= loop_[j]) shaped = false;
        break;
      }
      default: shaped = false;
      }
      if (!shaped) break;
    }
    if (!shaped) continue;
    const Op& last = program_.at(walk.end);
    walk.counter = last.a;
    walk.bound = last.b;
    if (walk.counter == walk.bound) continue;
    // Nothing else jumps into the walk past its head, and nothing inside jumps out of it.
    for (uint32_t position : loop_) {
      const Op& op = program_.at(position);
      if (!isBranch(op)) continue;
      const size_t target = program_.position(op.target);
      const bool inside = position > head && position < walk.end;
      if (inside && target > walk.end) shaped = false;
      if (!inside && position != walk.end && target > head && target <= walk.end) shaped = false;
    }
    if (hasBrr) {
      for (const LabelPosition& label : program_.labels()) {
        if (label.position > head && label.position <= walk.end) shaped = false;
      }
    }
    if (!shaped) continue;
    // The step: the one record that writes the counter, run in every round (no branch inside the
    // walk jumps over it), adding a step that nothing in the walk writes, or INC. The bound is
    // not written either; every STORE goes through the counter.
    size_t steps = 0;
    uint32_t stepAt = 0;
    for (uint32_t position = head + 1; position <= walk.end; ++position) {
      const Op& op = program_.at(position);
      if (written(op) == walk.counter) {
        ++steps;
        stepAt = position;
        if (op.opcode == OP_INC) {
          walk.step = nullptr;
        } else if (op.opcode == OP_ADD && op.a == walk.counter && op.b != walk.counter) {
          walk.step = op.b;
        } else if (op.opcode == OP_ADD && op.b == walk.counter && op.a != walk.counter) {
          walk.step = op.a;
        } else {
          shaped = false;
        }
      }
      if (op.opcode == OP_STORE && op.b != walk.counter) shaped = false;
    }
    if (!shaped || steps != 1) continue;
    for (uint32_t position = head + 1; position < walk.end; ++position) {
      const Op& op = program_.at(position);
      if (isBranch(op) && position < stepAt && program_.position(op.target) > stepAt)
        shaped = false;
      if (written(op) != nullptr && (written(op) == walk.bound || written(op) == walk.step)) {
        shaped = false;
      }
    }
    if (!shaped) continue;
    // Where the pointer is used, and the cells the walk names.
    auto name = [&](const int32_t* cell) {
      if (cell == nullptr) return;
      walk.lowestNamed = std::min(walk.lowestNamed, addressOf(cell));
      walk.highestNamed = std::max(walk.highestNamed, addressOf(cell));
    };
    for (int32_t address : cached_)
      name(cells_ + address);
    for (uint32_t position = head + 1; position <= walk.end; ++position) {
      const Op& op = program_.at(position);
      name(op.a);
      name(op.b);
      if (op.opcode == OP_ADD || op.opcode == OP_SUB || op.opcode == OP_MUL ||
          op.opcode == OP_DIV || op.opcode == OP_MOD) {
        name(op.c);
      }
      if ((op.opcode == OP_STORE || op.opcode == OP_LOAD) && op.b == walk.counter) {
        (position < stepAt ? walk.before : walk.after) = true;
      }
    }
    if (!walk.before && !walk.after) continue; // nothing to spare
    walk.verified = &ranges_.emplace_back();
    walk.checked = a_.newLabel();
    walk.fast = a_.newLabel();
    for (uint32_t position = head + 1; position <= walk.end; ++position)
      walk.fastBlocks.emplace(position, a_.newLabel());
    walkAt_.emplace(head, walks_.size());
    walks_.push_back(std::move(walk));
  }
}

// The guard before a walk: goes to its fast copy when every cell its pointer can reach is a
// valid address, listed, and no cell the code names or keeps in a register; else falls through
// to the checked copy. With x0 the counter's value, s the step and y the bound, the counter takes
// the values x0, x0 + s, ... while they are below y, so the uses before the step see cells from
// x0 to max(x0, y - 1), those after it from x0 + s to max(x0, y - 1) + s. That holds only while
// the counter does not wrap: a step so large that the last one could carry the counter past
// 2147483647 (to a negative value, below the bound) takes the checked copy.
void LoopCompiler::emitWalkGuard(const Walk& walk) {
  const Label disjoint = a_.newLabel();
  a_.emit(x86::Inst::kIdMovsxd, x86::rax, cell(walk.counter).operand());
  a_.emit(x86::Inst::kIdMovsxd, x86::rcx, cell(walk.bound).operand());
  a_.sub(x86::rcx, 1);
  a_.cmp(x86::rcx, x86::rax);
  a_.cmovl(x86::rcx, x86::rax);
  if (walk.step != nullptr) {
    a_.emit(x86::Inst::kIdMovsxd, x86::rdx, cell(walk.step).operand());
    a_.cmp(x86::rdx, 1);
    a_.jl(walk.checked);
    // The counter's last step, from a cell at most 63999, must not wrap past 2147483647 to an
    // address below the bound (the cells it reaches are found by counting in 64 bits).
    a_.cmp(x86::rdx, INT32_MAX - (MEMORY_SIZE - 1));
    a_.jg(walk.checked);
  } else {
    a_.mov(x86::edx, 1);
  }
  if (!walk.before) a_.add(x86::rax, x86::rdx);
  if (walk.after) a_.add(x86::rcx, x86::rdx);
  a_.test(x86::rax, x86::rax);
  a_.js(walk.checked);
  a_.cmp(x86::rcx, MEMORY_SIZE - 1);
  a_.jg(walk.checked);
  a_.cmp(x86::rax, walk.highestNamed);
  a_.jg(disjoint);
  a_.cmp(x86::rcx, walk.lowestNamed);
  a_.jge(walk.checked);
  a_.bind(disjoint);
  // Listed: cells once listed stay listed, so a range found listed before needs no new look.
  const Label look = a_.newLabel();
  a_.mov(x86::rdx, Imm(reinterpret_cast<uint64_t>(walk.verified)));
  a_.cmp(x86::rax, x86::qword_ptr(x86::rdx, offsetof(WalkRange, low)));
  a_.jl(look);
  a_.cmp(x86::rcx, x86::qword_ptr(x86::rdx, offsetof(WalkRange, high)));
  a_.jle(walk.fast);
  a_.bind(look);
  // A look at the dump list's bits, by a call (the cells' registers written back and loaded again
  // around it).
  a_.mov(RECORD_SLOT, x86::rcx);
  a_.mov(CONTINUATION_SLOT, x86::rax);
  a_.call(writeBack_);
  if (walk.step != nullptr) {
    a_.movsxd(x86::rcx, x86::dword_ptr(MEMORY, addressOf(walk.step) * 4));
  } else {
    a_.mov(x86::ecx, 1);
  }
  a_.mov(x86::rdi, FRAME_SLOT);
  a_.mov(x86::rsi, CONTINUATION_SLOT);
  a_.mov(x86::rdx, RECORD_SLOT);
  a_.mov(x86::r8, Imm(reinterpret_cast<uint64_t>(walk.verified)));
  emitCall(calls_.listed);
  a_.call(reload_);
  a_.test(x86::eax, x86::eax);
  a_.jnz(walk.fast);
}

// Binds a label at the start of a 64-byte block, so that a small loop lies in one (its speed
// then does not depend on where the code before it ended); a long padding is jumped over.
void LoopCompiler::bindAligned(const Label& label) {
  if (a_.offset() % 64 != 0 && a_.offset() % 64 <= 48) a_.jmp(label);
  a_.align(asmjit::AlignMode::kCode, 64);
  a_.bind(label);
}

void LoopCompiler::emitStubs() {
  // Stubs may add stubs (an idle chance for an exit): run until none is left.
  for (size_t k = 0; k < stubs_.size(); ++k) {
    auto stub = std::move(stubs_[k]);
    stub();
  }
  for (const ErrorStub& stub : errors_) {
    a_.bind(stub.label);
    if (counting_ && stub.pending != 0) a_.lea(STEPS, x86::ptr(STEPS, stub.pending));
    a_.mov(x86::rax, Imm(reinterpret_cast<uint64_t>(stub.op)));
    a_.mov(x86::rcx, Imm(reinterpret_cast<uint64_t>(stub.message)));
    a_.jmp(error_);
  }
}

void LoopCompiler::emitRoutines() {
  // Subroutines (called, so rsp is off by 8 in them: they call nothing). Writing back changes
  // rcx, rdx and the flags; loading changes only the cells' registers.
  a_.bind(writeBack_);
  for (size_t k = 0; k < cached_.size(); ++k)
    a_.mov(x86::dword_ptr(MEMORY, cached_[k] * 4), cellRegister(k));
  // Z: 1 when positive, -1 when negative, else 0.
  a_.xor_(x86::ecx, x86::ecx);
  a_.test(Z, Z);
  a_.setg(x86::cl);
  a_.mov(x86::rdx, Z);
  a_.sar(x86::rdx, 63);
  a_.or_(x86::ecx, x86::edx);
  a_.mov(x86::rdx, x86::qword_ptr(x86::rsp, 8));
  a_.mov(frameField(x86::rdx, offsetof(TierFrame, z), 4), x86::ecx);
  if (counting_) a_.mov(frameField(x86::rdx, offsetof(TierFrame, steps), 8), STEPS);
  a_.ret();
  a_.bind(reload_);
  for (size_t k = 0; k < cached_.size(); ++k)
    a_.mov(cellRegister(k), x86::dword_ptr(MEMORY, cached_[k] * 4));
  a_.ret();

  // Leaving the loop: rax holds the record where the interpreter goes on.
  a_.bind(exit_);
  a_.call(writeBack_);
  a_.mov(x86::rdx, FRAME_SLOT);
  a_.mov(frameField(x86::rdx, offsetof(TierFrame, next), 8), x86::rax);
  a_.xor_(x86::eax, x86::eax); // TIER_EXIT
  a_.jmp(epilogue_);

  // A run-time error: rax holds the record, rcx the message.
  a_.bind(error_);
  a_.mov(x86::rdx, FRAME_SLOT);
  a_.mov(frameField(x86::rdx, offsetof(TierFrame, errorAt), 8), x86::rax);
  a_.mov(frameField(x86::rdx, offsetof(TierFrame, errorMessage), 8), x86::rcx);
  a_.call(writeBack_);
  a_.mov(x86::eax, TIER_ERROR);
  a_.jmp(epilogue_);

  // A call out failed (eax holds its status); the cells are written back already.
  a_.bind(statusExit_);
  a_.jmp(epilogue_);

  // The idle chance: rax holds the record where the run goes on, rdx the code there.
  a_.bind(idle_);
  a_.mov(CONTINUATION_SLOT, x86::rdx);
  a_.call(writeBack_);
  a_.mov(x86::rdi, FRAME_SLOT);
  a_.mov(x86::rsi, x86::rax);
  emitCall(calls_.idle);
  a_.test(x86::eax, x86::eax);
  a_.jnz(statusExit_);
  a_.mov(x86::rdx, FRAME_SLOT);
  a_.mov(BUDGET, frameField(x86::rdx, offsetof(TierFrame, budget), 4));
  a_.call(reload_);
  a_.jmp(CONTINUATION_SLOT);

  // The budget goes back to the frame on every way out (Z went back with the cells); the cached
  // cells lose their mark.
  a_.bind(epilogue_);
  for (int32_t address : cached_)
    a_.and_(x86::byte_ptr(MEMORY, address + LISTED_CACHE), ~CACHED_MARK);
  a_.mov(x86::rdx, FRAME_SLOT);
  a_.mov(frameField(x86::rdx, offsetof(TierFrame, budget), 4), BUDGET);
  if (counting_) a_.mov(frameField(x86::rdx, offsetof(TierFrame, steps), 8), STEPS);
  a_.add(x86::rsp, STACK_SPACE);
  a_.pop(x86::r15);
  a_.pop(x86::r14);
  a_.pop(x86::r13);
  a_.pop(x86::r12);
  a_.pop(x86::rbp);
  a_.pop(x86::rbx);
  a_.ret();
}

void LoopCompiler::emit(std::vector<std::pair<uint32_t, Label>>& heads) {
  chooseCachedCells();
  writeBack_ = a_.newLabel();
  reload_ = a_.newLabel();
  exit_ = a_.newLabel();
  statusExit_ = a_.newLabel();
  error_ = a_.newLabel();
  idle_ = a_.newLabel();
  epilogue_ = a_.newLabel();
  for (uint32_t position : loop_) {
    blocks_.emplace(position, a_.newLabel());
    const Op& op = program_.at(position);
    if (op.opcode == OP_HEAD) entered_.insert(position);
    if (op.opcode == OP_BRA || op.opcode == OP_BRN || op.opcode == OP_BRZ || op.opcode == OP_LBR) {
      entered_.insert(static_cast<uint32_t>(program_.position(op.target)));
    }
    if (op.opcode == OP_BRR) {
      for (const LabelPosition& label : program_.labels())
        entered_.insert(label.position);
    }
  }

  // The prologue.
  a_.push(x86::rbx);
  a_.push(x86::rbp);
  a_.push(x86::r12);
  a_.push(x86::r13);
  a_.push(x86::r14);
  a_.push(x86::r15);
  a_.sub(x86::rsp, STACK_SPACE);
  a_.mov(FRAME_SLOT, x86::rdi);
  a_.mov(MEMORY, frameField(x86::rdi, offsetof(TierFrame, memory), 8));
  a_.mov(BUDGET, frameField(x86::rdi, offsetof(TierFrame, budget), 4));
  a_.movsxd(Z, frameField(x86::rdi, offsetof(TierFrame, z), 4));
  if (counting_) a_.mov(STEPS, frameField(x86::rdi, offsetof(TierFrame, steps), 8));
  a_.mov(x86::rax, frameField(x86::rdi, offsetof(TierFrame, entry), 8));
  a_.call(reload_);
  for (int32_t address : cached_)
    a_.or_(x86::byte_ptr(MEMORY, address + LISTED_CACHE), CACHED_MARK);
  a_.jmp(x86::rax);

  findWalks();
  for (uint32_t position : loop_) {
    const bool head = program_.at(position).opcode == OP_HEAD;
    if (entered_.count(position) != 0) addPending();
    if (head) {
      heads.emplace_back(position, blocks_.at(position));
      bindAligned(blocks_.at(position));
    } else {
      a_.bind(blocks_.at(position));
    }
    auto walk = walkAt_.find(position);
    if (walk != walkAt_.end()) {
      // A walk: its guard, then its code with the checks (the records as they come).
      walk_ = &walks_[walk->second];
      ++pending_; // the head (a branch back to it goes past this)
      addPending();
      emitWalkGuard(*walk_);
      bindAligned(walk_->checked);
      zInFlags_ = false;
      continue;
    }
    emitRecord(position);
    if (walk_ != nullptr && position == walk_->end) {
      // Then its copy without the pointer checks.
      fast_ = true;
      bindAligned(walk_->fast);
      zInFlags_ = false;
      for (uint32_t inside = walk_->head + 1; inside <= walk_->end; ++inside) {
        if (entered_.count(inside) != 0) addPending();
        a_.bind(walk_->fastBlocks.at(inside));
        emitRecord(inside);
      }
      fast_ = false;
      walk_ = nullptr;
    }
  }
  emitStubs();
  emitRoutines();
  for (const JumpTable& table : tables_) {
    a_.align(asmjit::AlignMode::kData, 8);
    a_.bind(table.label);
    for (const Label& entry : table.entries)
      a_.embedLabel(entry, 8);
  }
}

} // namespace

bool compileLoop(CodeMemory& memory, const DecodedProgram& program,
                 const std::vector<uint32_t>& loop, int32_t* cells, const TierCalls& calls,
                 bool counting, CompiledLoop& compiled) {
  asmjit::CodeHolder code;
  ErrorKeeper errors;
  if (code.init(memory.runtime().environment()) != asmjit::kErrorOk) return false;
  code.setErrorHandler(&errors);
  x86::Assembler assembler(&code);
  std::vector<std::pair<uint32_t, Label>> heads;
  LoopCompiler(assembler, program, loop, cells, calls, counting, compiled.ranges).emit(heads);
  if (errors.first != asmjit::kErrorOk || heads.empty()) return false;
  void* function = nullptr;
  if (memory.runtime().add(&function, &code) != asmjit::kErrorOk) return false;
  compiled.function = reinterpret_cast<uint32_t (*)(TierFrame*)>(function);
  for (auto [position, label] : heads) {
    compiled.entries.emplace_back(position, static_cast<const uint8_t*>(function) +
                                                code.labelOffsetFromBase(label));
  }
  return true;
}

} // namespace korvane2
