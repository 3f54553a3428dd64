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

// The branches that can be fused onto the instruction before them, in this order: BRA, BRN,
// BRZ, LBR, and the two chains that one CMP often serves, BRZ followed by BRN and BRN followed
// by BRZ (a three-way branch).
inline constexpr int BRANCH_KINDS = 6;
inline constexpr int KIND_BRA = 0;
inline constexpr int KIND_BRN = 1;
inline constexpr int KIND_BRZ = 2;
inline constexpr int KIND_LBR = 3;
inline constexpr int KIND_BRZ_BRN = 4;
inline constexpr int KIND_BRN_BRZ = 5;
int branchKind(int32_t opcode); // 0..3 for BRA, BRN, BRZ, LBR; -1 otherwise

// How a fused record's branch continues when it is taken: to its destination record, fetched
// from the branch record (JUMP); back to the fused record itself, a loop of one record (LOOP);
// or over the one record after the branch (SKIP), as in a branch over a BRA. LOOP and SKIP know
// their destination without fetching it. The chains come in the form JUMP only.
enum BranchForm { FORM_JUMP, FORM_LOOP, FORM_SKIP, BRANCH_FORMS };

// Handlers that run several records at once, where the dispatch loop has them (null elsewhere):
// pair[x][k][form] runs instruction x and then the branch of kind k that follows it;
// triple[x][y][k][form] runs x, then y, then the branch of kind k; straight[x][y] runs x and
// then y, which is no branch, and goes on after y. A record for which the table has no handler
// of the branch's form keeps the handler it has.
//
// Where a part of a fused record reads the cell that the part just before it wrote, a handler
// that takes the value from the register it was computed in serves instead, where there is one:
// pairReading[x][r][form] runs x and then an LBR whose operand r (0 for A, 1 for B) is the cell x
// wrote; tripleReading[x][k][r][form] runs x, then a CMP whose operand r is that cell, then the
// branch of kind k. writes[x] is the operand (0 to 2 for A to C) whose cell instruction x writes,
// or -1. straightReading[x][y][r] runs x and then y, whose operand r is the cell x wrote.
//
// A loop of one record whose last instruction writes a cell that its LBR compares as operand A
// can carry that cell in a register from one round to the next: pairCarried[x][r] for x and the
// LBR, where x reads the cell as operand A (r = 1) or B (r = 2); tripleCarried[x][y][r] for x, y
// and the LBR, where y reads the cell as operand A and x does not write it by name, and reads it
// as A (r = 1), as B (r = 2) or not at all (r = 0).
struct FusedHandlers {
  const void* const (*pair)[BRANCH_KINDS][BRANCH_FORMS] = nullptr;
  const void* const (*triple)[OP_END + 1][BRANCH_KINDS][BRANCH_FORMS] = nullptr;
  const void* const (*straight)[OP_END + 1] = nullptr;
  const void* const (*pairReading)[2][BRANCH_FORMS] = nullptr;
  const void* const (*tripleReading)[BRANCH_KINDS][2][BRANCH_FORMS] = nullptr;
  const void* const (*straightReading)[OP_END + 1][2] = nullptr;
  const void* const (*pairCarried)[3] = nullptr;
  const void* const (*tripleCarried)[OP_END + 1][3] = nullptr;
  const int8_t* writes = nullptr;
};

// A LABEL's id and the position of the record where a jump to it continues.
struct LabelPosition {
  int32_t id = 0;
  uint32_t position = 0;
};

class DecodedProgram {
public:
  // handlers[kind] for the record kinds (RECORD_KINDS of them); may be null where the dispatch
  // loop switches on the opcode instead. fused, where given, has the handlers that run a record
  // together with the records after it; those keep their own records as they were, for jumps to
  // them. The records point into memory, the machine's cells (without it, they hold no cell
  // pointers). With loopHeads, the LABELs that begin loops get head records.
  DecodedProgram(const ProgramImage& image, const void* const* handlers,
                 const FusedHandlers& fused = {}, int32_t* memory = nullptr,
                 bool loopHeads = false);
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
