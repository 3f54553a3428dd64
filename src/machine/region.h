// The part of a program that is compiled when a loop gets hot: the loop, found on the records.
//
// A loop is what a head record begins: the records that can be reached from the head and that
// lead back to it (every path of the loop, the loops inside it and the loops around it that come
// back to the head). Everything else is outside: compiled code that gets there returns to the
// interpreter. The search is bounded, so a huge program costs a bounded time per loop; a bound
// met leaves records outside that could have been inside, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/decode.h"

namespace korvane2 {

// Records looked at from one head, at most.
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

// The record positions of the loop that begins at the head record `head`, in ascending order;
// the head is the first of the loop's heads to be listed, but not necessarily the first record.
std::vector<uint32_t> findLoop(const DecodedProgram& program, uint32_t head,
                               size_t limit = LOOP_SEARCH_LIMIT);

} // namespace korvane2
