// The compiler tier: hot loops run as machine code.
//
// The interpreter counts the rounds of every loop at its head record. When a loop has run
// HOT_ROUNDS rounds, the tier compiles it (region.h says what a loop holds) and from then on the
// interpreter enters the compiled code at the loop's heads; the code returns to the interpreter
// wherever the program leaves the loop. Compiled code keeps the cells that the loop names most in
// processor registers and Z in a register, and writes them all back to the machine before
// anything can look at them: before every call out (the console, DUMP, RAND, the idle chance,
// listing a cell), before every run-time error and at every exit. It counts taken branches as
// the interpreter does, so the idle chance comes at the same moments, and stops on the same
// errors with the same state.
//
// Compiled code never lets a C++ exception pass through it: the functions it calls catch
// everything and return a status, and the tier rethrows once the code has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "machine/decode.h"

namespace korvane2 {

class Machine;
class ProgramLoops;

// After the machine's cells, compiled code keeps a byte per cell that is set once the cell is in
// the dump list: a cache of the list's own bits, at this distance in bytes from the first cell, so
// that the code reaches it from the cells' base register. The machine allocates the room.
inline constexpr int32_t LISTED_CACHE = MEMORY_SIZE * static_cast<int32_t>(sizeof(int32_t));
inline constexpr int32_t LISTED_CACHE_CELLS = MEMORY_SIZE / static_cast<int32_t>(sizeof(int32_t));

// Rounds at a loop's head before the loop is compiled (Machine::setLoopCompiling can set
// another number; tests use 0, compile at once, and small numbers, compile in mid-run).
inline constexpr uint32_t HOT_ROUNDS = 1000;

// What the interpreter and compiled code hand each other. The code reads and writes it at fixed
// offsets.
struct TierFrame {
  int32_t* memory = nullptr;   // the machine's cells
  const void* entry = nullptr; // where the code starts (a head's code)
  const Op* next = nullptr;    // where the interpreter goes on after an exit
  const Op* errorAt = nullptr; // the record that stopped with a run-time error
  const char* errorMessage = nullptr;
  class CompilerTier* tier = nullptr;
  int32_t z = 0;       // the Z register
  uint32_t budget = 0; // taken branches until the next idle chance
  uint64_t steps = 0;  // code that counts: the instructions run (current at every call out)
};

// How compiled code ended: it left the loop (go on at `next`), a run-time error
// (`errorMessage` at `errorAt`), a call out ended with an exception (rethrow it), or, in code
// that counts, the branch budget ran out (go on at `next` once the caller has had its turn).
enum TierStatus : uint32_t { TIER_EXIT = 0, TIER_ERROR = 1, TIER_EXCEPTION = 2, TIER_PAUSE = 3 };

// A range of cells found all listed, for one walk over cells (see tier_x86_64.cpp): empty until
// then.
struct WalkRange {
  int64_t low = INT64_MAX;
  int64_t high = INT64_MIN;
};

// The functions that compiled code calls; each returns a TierStatus (0 when all went well).
struct TierCalls {
  uint32_t (*instruction)(TierFrame*,
                          const Op*);      // an instruction that talks to the user, DUMP, RAND
  uint32_t (*idle)(TierFrame*, const Op*); // the idle chance, the run going on at the record
  uint32_t (*list)(TierFrame*, int32_t);   // adds a cell to the dump list
  const Op* (*label)(TierFrame*, int32_t); // BRR's destination for an id; null: none
  // 1 when the cells low, low + step, ... up to high are all listed (a range found listed as a
  // whole is kept in the WalkRange); else 0.
  uint32_t (*listed)(TierFrame*, int64_t low, int64_t high, int64_t step, WalkRange*);
};

// One compiled loop: machine code with an entry for each of its heads.
struct CompiledLoop {
  uint32_t (*function)(TierFrame*) = nullptr;
  std::vector<std::pair<uint32_t, const void*>> entries; // head record position, its code
  std::deque<WalkRange> ranges;                          // the code's, at fixed places
};

class CodeMemory; // the executable memory of the tier (the backend's)
struct CodeMemoryRelease {
  void operator()(CodeMemory* memory) const;
};
using CodeMemoryPointer = std::unique_ptr<CodeMemory, CodeMemoryRelease>;

// Where the interpreter enters compiled code at a head: the loop's function and the head's code.
struct TierEntry {
  uint32_t (*function)(TierFrame*) = nullptr;
  const void* code = nullptr;
};

// True when this build compiles loops on this processor.
bool tierAvailable();

class CompilerTier {
public:
  // The machine's decoded program (with heads) and cells; `rounds` as HOT_ROUNDS. With
  // counting, the code counts every instruction it runs in the frame's steps (the program is
  // then decoded with a record for every instruction) and leaves with TIER_PAUSE where the
  // branch budget runs out, instead of calling the console's idle().
  CompilerTier(Machine& machine, const DecodedProgram& program, uint32_t rounds, bool counting);
  ~CompilerTier();
  CompilerTier(const CompilerTier&) = delete;
  CompilerTier& operator=(const CompilerTier&) = delete;

  // At a head record: where to enter compiled code there, or null to interpret on. Counts the
  // round and compiles the loop when it has become hot.
  const TierEntry* atHead(const Op& head) {
    Head& state = heads_[static_cast<size_t>(head.value)];
    if (state.entry.code != nullptr) return &state.entry;
    if (state.countdown == 0) return compile(head);
    --state.countdown;
    return nullptr;
  }
  // Runs compiled code from the entry until it leaves the loop or stops. An exception from a
  // call out is rethrown here.
  TierStatus run(const TierEntry& entry, TierFrame& frame);

  Machine& machine() const { return machine_; }
  const DecodedProgram& program() const { return program_; }
  size_t compiledLoops() const { return loops_.size(); }
  // The exception that a call out caught, for run() to rethrow.
  std::exception_ptr exception;

private:
  struct Head {
    uint32_t countdown = 0;
    TierEntry entry;
  };
  const TierEntry* compile(const Op& head);

  Machine& machine_;
  const DecodedProgram& program_;
  bool counting_;
  std::vector<Head> heads_;
  std::vector<CompiledLoop> loops_;
  std::unique_ptr<ProgramLoops> programLoops_; // found at the first compile
  CodeMemoryPointer memory_;                   // made at the first compile
};

// The backend: compiles a loop (the records at `loop`, ascending) to code in `memory`, code that
// counts its instructions with `counting`; false when it cannot (the loop then stays
// interpreted).
CodeMemoryPointer makeCodeMemory();
bool compileLoop(CodeMemory& memory, const DecodedProgram& program,
                 const std::vector<uint32_t>& loop, int32_t* cells, const TierCalls& calls,
                 bool counting, CompiledLoop& compiled);

} // namespace korvane2
