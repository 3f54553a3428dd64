// The part of a program that is compiled when a loop gets hot: the loop, found on the records.
//
// A loop is what a head record begins: the records that can be reached from the head and that
// lead back to it (every path of the loop, the loops inside it and the loops around it that come
// back to the head). Everything else is outside: compiled code that gets there returns to the
// interpreter. A loop is cut to a bounded number of records, so that a huge program costs a
// bounded time per loop to compile; a cut leaves records outside that could have been inside,
// never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/decode.h"

namespace korvane2 {

// Records of one compiled loop, at most.
inline constexpr size_t LOOP_SEARCH_LIMIT = 4096;
// A BRR leads to every LABEL of the program when the program has at most this many; beyond it,
// BRR leads outside (the compiled code leaves through it).
inline constexpr size_t BRR_LABEL_LIMIT = 512;

// The successors of the record at `position`: where it can go on.
template <typename Visit>
void forEachSuccessor(const DecodedProgram& program, size_t position, Visit visit) {
  const Op& op = program.at(position);
  switch (op.opcode) {
  case OP_END:
  case OP_HALT: return;
  case OP_BRA: visit(program.position(op.target)); return;
  case OP_BRN:
  case OP_BRZ:
  case OP_LBR:
    visit(position + 1);
    visit(program.position(op.target));
    return;
  case OP_BRR:
    if (program.labels().size() <= BRR_LABEL_LIMIT) {
      for (const LabelPosition& label : program.labels())
        visit(size_t{label.position});
    }
    return;
  default: visit(position + 1);
  }
}

// The loops of a program, found once on all its records: the sets of records that all reach
// each other (strongly connected components), in time linear in the program.
class ProgramLoops {
public:
  explicit ProgramLoops(const DecodedProgram& program);
  // The record positions of the loop that the record `head` is in, ascending; at most `limit`,
  // those nearest the head along the ways through the loop. Empty when the head leads back to
  // nothing.
  std::vector<uint32_t> loopAt(uint32_t head, size_t limit = LOOP_SEARCH_LIMIT) const;

private:
  const DecodedProgram& program_;
  std::vector<uint32_t> first_; // where each record's successors begin in successors_
  std::vector<uint32_t> successors_;
  std::vector<uint32_t> component_; // each record's loop
};

} // namespace korvane2
