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

// The loops of a program: the sets of records that all reach each other (strongly connected
// components). They are found as loops get hot, each search going only through records that no
// search has been through before, so that all the searches of a run together take time linear in
// the program, and a small loop in a huge program is found without looking at the rest.
class ProgramLoops {
public:
  explicit ProgramLoops(const DecodedProgram& program);
  ~ProgramLoops();
  ProgramLoops(const ProgramLoops&) = delete;
  ProgramLoops& operator=(const ProgramLoops&) = delete;

  // The record positions of the loop that the record `head` is in, ascending; at most `limit`,
  // those nearest the head along the ways through the loop. Empty when the head leads back to
  // nothing.
  std::vector<uint32_t> loopAt(uint32_t head, size_t limit = LOOP_SEARCH_LIMIT);

  // Where a record can go on: its successors, by number.
  uint32_t successorCount(uint32_t record) const;
  uint32_t successor(uint32_t record, uint32_t k) const;

private:
  void search(uint32_t root);

  const DecodedProgram& program_;
  // Per record, 0 until the record is seen: when it was seen + 1, the earliest record on the
  // search's stack that it reaches + 1, its loop + 1; whether it is on that stack.
  uint32_t* seen_ = nullptr;
  uint32_t* low_ = nullptr;
  uint32_t* component_ = nullptr;
  uint8_t* onStack_ = nullptr;
  uint32_t seenCount_ = 0;
  uint32_t components_ = 0;
};

} // namespace korvane2
