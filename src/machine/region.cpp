#include "machine/region.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_set>

namespace korvane2 {

// The arrays are zeros that cost nothing until they are written: the system hands out zeroed
// pages as they are touched, so a search through a small part of a huge program stays small.
ProgramLoops::ProgramLoops(const DecodedProgram& program)
    : program_(program),
      seen_(static_cast<uint32_t*>(std::calloc(program.size(), sizeof(uint32_t)))),
      low_(static_cast<uint32_t*>(std::calloc(program.size(), sizeof(uint32_t)))),
      component_(static_cast<uint32_t*>(std::calloc(program.size(), sizeof(uint32_t)))),
      onStack_(static_cast<uint8_t*>(std::calloc(program.size(), sizeof(uint8_t)))) {
  if (seen_ == nullptr || low_ == nullptr || component_ == nullptr || onStack_ == nullptr) {
    std::free(seen_);
    std::free(low_);
    std::free(component_);
    std::free(onStack_);
    throw std::bad_alloc();
  }
}

ProgramLoops::~ProgramLoops() {
  std::free(seen_);
  std::free(low_);
  std::free(component_);
  std::free(onStack_);
}

uint32_t ProgramLoops::successorCount(uint32_t record) const {
  switch (program_.at(record).opcode) {
  case OP_END:
  case OP_HALT: return 0;
  case OP_BRN:
  case OP_BRZ:
  case OP_LBR: return 2;
  case OP_BRR:
    return program_.labels().size() <= BRR_LABEL_LIMIT
               ? static_cast<uint32_t>(program_.labels().size())
               : 0;
  default: return 1;
  }
}

uint32_t ProgramLoops::successor(uint32_t record, uint32_t k) const {
  const Op& op = program_.at(record);
  switch (op.opcode) {
  case OP_BRA: return static_cast<uint32_t>(program_.position(op.target));
  case OP_BRN:
  case OP_BRZ:
  case OP_LBR: return k == 0 ? record + 1 : static_cast<uint32_t>(program_.position(op.target));
  case OP_BRR: return program_.labels()[k].position;
  default: return record + 1;
  }
}

// Tarjan's search for strongly connected components, without recursion, from one record through
// the records not searched before (a record searched before is in a loop that is complete: had
// it reached back to an unsearched record, that record would have been searched with it).
void ProgramLoops::search(uint32_t root) {
  struct Frame {
    uint32_t record;
    uint32_t next; // the next successor to look at
  };
  std::vector<Frame> path;
  std::vector<uint32_t> stack;
  auto see = [&](uint32_t record) {
    seen_[record] = low_[record] = ++seenCount_;
    stack.push_back(record);
    onStack_[record] = 1;
    path.push_back({record, 0});
  };
  see(root);
  while (!path.empty()) {
    Frame& frame = path.back();
    const uint32_t record = frame.record;
    if (frame.next < successorCount(record)) {
      const uint32_t next = successor(record, frame.next++);
      if (seen_[next] == 0) {
        see(next);
      } else if (onStack_[next] != 0) {
        low_[record] = std::min(low_[record], seen_[next]);
      }
      continue;
    }
    if (low_[record] == seen_[record]) {
      ++components_;
      uint32_t member;
      do {
        member = stack.back();
        stack.pop_back();
        onStack_[member] = 0;
        component_[member] = components_;
      } while (member != record);
    }
    path.pop_back();
    if (!path.empty()) {
      const uint32_t parent = path.back().record;
      low_[parent] = std::min(low_[parent], low_[record]);
    }
  }
}

std::vector<uint32_t> ProgramLoops::loopAt(uint32_t head, size_t limit) {
  if (seen_[head] == 0) search(head);
  // The records of the head's loop, nearest first along the ways from the head.
  const uint32_t component = component_[head];
  std::vector<uint32_t> loop = {head};
  std::unordered_set<uint32_t> found = {head};
  for (size_t k = 0; k < loop.size() && loop.size() < limit; ++k) {
    const uint32_t record = loop[k];
    for (uint32_t s = 0; s < successorCount(record) && loop.size() < limit; ++s) {
      const uint32_t next = successor(record, s);
      if (component_[next] == component && found.insert(next).second) loop.push_back(next);
    }
  }
  if (loop.size() == 1) {
    // A record alone is a loop only when it leads to itself.
    bool toItself = false;
    for (uint32_t s = 0; s < successorCount(head); ++s)
      toItself = toItself || successor(head, s) == head;
    if (!toItself) loop.clear();
  }
  std::sort(loop.begin(), loop.end());
  return loop;
}

} // namespace korvane2
