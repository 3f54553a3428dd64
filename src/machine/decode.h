// The execution form of a program: built once from the program image before the run.
//
// One compact record per instruction, operands ready to use and branch targets resolved to
// records. LABEL instructions do nothing when executed, so they get no record: a branch to a
// LABEL goes straight to the record of the next instruction that does something, and a LABEL at
// the end leads to the end record. Each record keeps its program index for DUMP and messages.
//
// Where loops are compiled, a LABEL that begins a loop (one that a branch after it names, or any
// LABEL before a BRR) gets a head record instead: the interpreter counts the rounds of the loop
// there and enters its compiled code once it is hot.
//
// For a run that counts every instruction (a debugger's, where a LABEL is a step like any other),
// every instruction gets a record, LABEL included, at position index - 1; a LABEL that begins a
// loop is a head record, with its own index.
#pragma once

#include <cstdint>
#include <vector>

#include "program/instructions.h"
#include "program/program.h"

namespace korvane2 {

// Memory operands are pointers to their cells rather than addresses: the machine reads and
// writes a cell through a pointer held in a register, which lets the processor pass a value
// stored to a cell straight on to the next load of that cell.
struct Op {
  const void* handler = nullptr; // where the dispatch loop continues for this record
  int32_t* a = nullptr;          // the cells of the memory operands; null where there is none
  int32_t* b = nullptr;
  union {
    int32_t* c = nullptr; // the third cell (no branch has one); STORE, LOAD: cell 0
    const Op* target;     // BRA, BRN, BRZ, LBR: the resolved destination
  };
  int32_t value = 0;  // SET, SETC: the value; RAND: the maximum; a head: its number
  int32_t index = 0;  // program index of the instruction (a head: that of the record after it)
  uint8_t opcode = 0; // OP_END for the end record, OP_HEAD for a loop head
};

// The record of a loop head, and the number of record kinds (opcodes 1..36, the end, the head).
inline constexpr uint8_t OP_HEAD = OP_END + 1;
inline constexpr int RECORD_KINDS = OP_HEAD + 1;

// A LABEL's id and the position of the record where a jump to it continues.
struct LabelPosition {
  int32_t id = 0;
  uint32_t position = 0;
};

class DecodedProgram {
public:
  // handlers[kind] for the record kinds (RECORD_KINDS of them); may be null where the dispatch
  // loop switches on the opcode instead. The records point into memory, the machine's cells
  // (without it, they hold no cell pointers). With loopHeads, the LABELs that begin loops get
  // head records. With everyInstruction, every instruction has a record (see above).
  DecodedProgram(const ProgramImage& image, const void* const* handlers, int32_t* memory = nullptr,
                 bool loopHeads = false, bool everyInstruction = false);
  // Records point at each other: a decoded program stays where it was built.
  DecodedProgram(const DecodedProgram&) = delete;
  DecodedProgram& operator=(const DecodedProgram&) = delete;

  const Op* start() const { return ops_.data(); }
  // The records in order, the end record last.
  size_t size() const { return ops_.size(); }
  const Op& at(size_t position) const { return ops_[position]; }
  size_t position(const Op* record) const { return static_cast<size_t>(record - ops_.data()); }
  // Head records (numbered 0 to heads() - 1 in their value); every LABEL with the record where a
  // jump to it continues, in program order (both only with loopHeads).
  uint32_t heads() const { return heads_; }
  const std::vector<LabelPosition>& labels() const { return labels_; }
  // The record where execution continues after a jump to the LABEL with this id; null if none.
  const Op* labelDestination(int32_t id) const {
    if (!dense_.empty()) {
      const uint64_t slot = static_cast<uint64_t>(int64_t{id} - denseBase_);
      return slot < dense_.size() ? dense_[slot] : nullptr;
    }
    return sparseDestination(id);
  }

private:
  const Op* sparseDestination(int32_t id) const;

  std::vector<Op> ops_;
  // Label ids in a narrow range are looked up in a table, others through a hash map of record
  // positions + 1.
  int64_t denseBase_ = 0;
  std::vector<const Op*> dense_;
  LabelIndex sparse_;
  uint32_t heads_ = 0;
  std::vector<LabelPosition> labels_;
};

} // namespace korvane2
