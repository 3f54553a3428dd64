#include "machine/region.h"

#include <algorithm>
#include <unordered_set>

namespace korvane2 {

ProgramLoops::ProgramLoops(const DecodedProgram& program) : program_(program) {
  // The successors of every record, one array (the records' lists one after the other).
  const size_t count = program.size();
  first_.assign(count + 1, 0);
  for (size_t position = 0; position < count; ++position) {
    forEachSuccessor(program, position, [&](size_t next) {
      if (next < count) successors_.push_back(static_cast<uint32_t>(next));
    });
    first_[position + 1] = static_cast<uint32_t>(successors_.size());
  }

  // Tarjan's strongly connected components, without recursion: a component is a set of records
  // that all reach each other.
  constexpr uint32_t UNSEEN = UINT32_MAX;
  component_.assign(count, UNSEEN);
  std::vector<uint32_t> order(count, UNSEEN); // when a record was first seen
  std::vector<uint32_t> low(count, 0);        // the earliest record it reaches on the stack
  std::vector<uint32_t> stack;                // records seen, not yet in a component
  std::vector<bool> onStack(count, false);
  struct Frame {
    uint32_t record;
    uint32_t next; // the next successor to look at
  };
  std::vector<Frame> path;
  uint32_t seen = 0;
  uint32_t components = 0;
  for (uint32_t root = 0; root < count; ++root) {
    if (order[root] != UNSEEN) continue;
    path.push_back({root, first_[root]});
    order[root] = low[root] = seen++;
    stack.push_back(root);
    onStack[root] = true;
    while (!path.empty()) {
      Frame& frame = path.back();
      const uint32_t record = frame.record;
      if (frame.next < first_[record + 1]) {
        const uint32_t next = successors_[frame.next++];
        if (order[next] == UNSEEN) {
          order[next] = low[next] = seen++;
          stack.push_back(next);
          onStack[next] = true;
          path.push_back({next, first_[next]});
        } else if (onStack[next]) {
          low[record] = std::min(low[record], order[next]);
        }
        continue;
      }
      if (low[record] == order[record]) {
        uint32_t member;
        do {
          member = stack.back();
          stack.pop_back();
          onStack[member] = false;
          component_[member] = components;
        } while (member != record);
        ++components;
      }
      path.pop_back();
      if (!path.empty()) {
        const uint32_t parent = path.back().record;
        low[parent] = std::min(low[parent], low[record]);
      }
    }
  }
}

std::vector<uint32_t> ProgramLoops::loopAt(uint32_t head, size_t limit) const {
  // The records of the head's component, nearest first along the ways from the head.
  const uint32_t component = component_[head];
  std::vector<uint32_t> loop = {head};
  std::unordered_set<uint32_t> found = {head};
  for (size_t k = 0; k < loop.size() && loop.size() < limit; ++k) {
    const uint32_t record = loop[k];
    for (uint32_t s = first_[record]; s < first_[record + 1] && loop.size() < limit; ++s) {
      const uint32_t next = successors_[s];
      if (component_[next] == component && found.insert(next).second) loop.push_back(next);
    }
  }
  if (loop.size() == 1) {
    // A record alone is a loop only when it leads back to itself.
    bool self = false;
    for (uint32_t s = first_[head]; s < first_[head + 1]; ++s)
      self = self || successors_[s] == head;
    if (!self) loop.clear();
  }
  std::sort(loop.begin(), loop.end());
  return loop;
}

} // namespace korvane2
