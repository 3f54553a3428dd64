#include "machine/region.h"

#include <algorithm>
#include <unordered_map>

namespace korvane2 {

std::vector<uint32_t> findLoop(const DecodedProgram& program, uint32_t head, size_t limit) {
  // Forward from the head: the records it reaches, numbered in the order found.
  std::unordered_map<uint32_t, uint32_t> number;
  std::vector<uint32_t> found;
  auto reach = [&](size_t position) {
    if (found.size() >= limit || position >= program.size()) return;
    const auto record = static_cast<uint32_t>(position);
    if (number.emplace(record, static_cast<uint32_t>(found.size())).second) found.push_back(record);
  };
  reach(head);
  for (size_t k = 0; k < found.size(); ++k)
    forEachSuccessor(program, found[k], reach);

  // Backward from the head over the edges between the records found: those that lead back.
  std::vector<std::vector<uint32_t>> predecessors(found.size());
  for (size_t k = 0; k < found.size(); ++k) {
    forEachSuccessor(program, found[k], [&](size_t position) {
      auto successor = number.find(static_cast<uint32_t>(position));
      if (successor != number.end()) {
        predecessors[successor->second].push_back(static_cast<uint32_t>(k));
      }
    });
  }
  std::vector<bool> inLoop(found.size(), false);
  std::vector<uint32_t> work = {0};
  inLoop[0] = true;
  while (!work.empty()) {
    const uint32_t k = work.back();
    work.pop_back();
    for (uint32_t before : predecessors[k]) {
      if (!inLoop[before]) {
        inLoop[before] = true;
        work.push_back(before);
      }
    }
  }
  std::vector<uint32_t> loop;
  for (size_t k = 0; k < found.size(); ++k) {
    if (inLoop[k]) loop.push_back(found[k]);
  }
  std::sort(loop.begin(), loop.end());
  return loop;
}

} // namespace korvane2
