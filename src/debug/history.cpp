/*
 * Keeps the run's history as keyframes, each tagged with an increasing id. Memory is stored per
 * page as versions tagged with the id of the keyframe that took them, and restore picks, for each
 * page, the newest version at or before a keyframe's id. The screen, random generator and key
 * queue are held by shared pointers, so a keyframe can reuse its predecessor's copy when nothing
 * changed. Dump entries live in one growing vector, and each keyframe records only its length.
 * bytes_ estimates the memory held; take, drop and dropAfter keep it in step, and keepWithinBudget
 * thins keyframes to respect the budget.
 */
#include "debug/history.h"

#include <algorithm>
#include <cstring>

#include "debug/programconsole.h"
#include "machine/machine.h"

namespace korvane2::debug {

namespace {

// These are estimates for bytes_, not measured sizes: a page's cells plus a little bookkeeping per
// version and per keyframe.
constexpr size_t PAGE_BYTES = PAGE_CELLS * sizeof(int32_t);
constexpr size_t VERSION_BYTES = PAGE_BYTES + sizeof(void*) * 4;
constexpr size_t KEYFRAME_BYTES = sizeof(History::Keyframe) + 64;

size_t screenBytes(const ScreenModel& screen) {
  return sizeof(ScreenModel) + static_cast<size_t>(screen.columns()) *
                                   static_cast<size_t>(screen.rows()) *
                                   (sizeof(uint8_t) + sizeof(Attribute));
}

// The last page may be short. If MEMORY_SIZE were 1000 and PAGE_CELLS 256, page 3 would hold 232
// cells.
int32_t pageCells(int32_t page) { return std::min(PAGE_CELLS, MEMORY_SIZE - page * PAGE_CELLS); }

} // namespace

// Compares with keyframes_[size-2] because the new keyframe is already at the back. An equal copy
// is shared and adds no bytes; otherwise a fresh copy is counted.
template <class T> void History::share(std::shared_ptr<const T>& mine, const T& now, size_t size) {
  if (keyframes_.size() > 1) {
    const auto& before = keyframes_[keyframes_.size() - 2];
    const std::shared_ptr<const T>* theirs = nullptr;
    if constexpr (std::is_same_v<T, RandomGenerator>) theirs = &before.random;
    if constexpr (std::is_same_v<T, KeyQueue>) theirs = &before.queue;
    if (theirs != nullptr && *theirs && **theirs == now) {
      mine = *theirs;
      return;
    }
  }
  mine = std::make_shared<const T>(now);
  bytes_ += size;
}

void History::start(const RunParts& run) {
  keyframes_.clear();
  pages_.clear();
  dumpEntries_.clear();
  pages_.resize(PAGE_COUNT);
  bytes_ = 0;
  // A history started after step 0 cannot reach back to step 0.
  truncated_ = run.stepper.steps() > 0;
  interval_ = firstInterval_;
  run.stepper.setTrackDirtyPages(recording_);
  run.stepper.clearDirtyPages();
  // The pages that are not all zero go into the first keyframe.
  const int32_t* memory = run.machine.memory();
  // All-zero pages get no version, and restore zeroes any page that has no version at or before a
  // keyframe.
  for (int32_t page = 0; page < PAGE_COUNT; ++page) {
    const int32_t* cells = memory + page * PAGE_CELLS;
    if (std::any_of(cells, cells + pageCells(page), [](int32_t cell) { return cell != 0; })) {
      written_[static_cast<size_t>(page) >> 6] |= uint64_t{1} << (page & 63);
    }
  }
  take(run);
}

void History::take(const RunParts& run, size_t extraBytes, int32_t writtenCell) {
  // Z (cell -1) is not in memory, so it marks no page. As an example, page 70 sets bit 6 of word
  // 1.
  if (writtenCell >= 0) {
    const auto page = static_cast<uint32_t>(writtenCell / PAGE_CELLS);
    written_[page >> 6] |= uint64_t{1} << (page & 63);
  }
  Keyframe keyframe;
  keyframe.id = nextId_++;
  keyframe.step = run.stepper.steps();
  keyframe.position = run.stepper.position();
  keyframe.ended = run.stepper.ended();
  keyframe.z = run.machine.zRegister();
  keyframe.screenColumns = run.machine.screenColumns();
  keyframe.screenRows = run.machine.screenRows();
  const std::vector<int32_t>& entries = run.machine.dumpList().entries();
  keyframe.dumpLength = entries.size();
  // Only entries beyond those already stored are appended; this relies on the dump list only
  // growing along a future and on dropAfter cutting it back.
  if (entries.size() > dumpEntries_.size()) {
    bytes_ += (entries.size() - dumpEntries_.size()) * sizeof(int32_t);
    dumpEntries_.insert(dumpEntries_.end(),
                        entries.begin() + static_cast<std::ptrdiff_t>(dumpEntries_.size()),
                        entries.end());
  }
  keyframe.changed = run.stepper.dirtyPages();
  for (size_t word = 0; word < written_.size(); ++word)
    keyframe.changed[word] |= written_[word];
  if (!recording_ && !keyframes_.empty()) {
    // Nothing was marked since the keyframe before: every page is kept.
    for (int32_t page = 0; page < PAGE_COUNT; ++page)
      keyframe.changed[static_cast<size_t>(page) >> 6] |= uint64_t{1} << (page & 63);
  }
  written_ = {};
  run.stepper.clearDirtyPages();

  const int32_t* memory = run.machine.memory();
  // Every page marked changed gets a full-size version, of which only pageCells are copied.
  for (int32_t page = 0; page < PAGE_COUNT; ++page) {
    if (!isPageDirty(keyframe.changed, page)) continue;
    PageVersion version{keyframe.id, std::make_unique<int32_t[]>(PAGE_CELLS)};
    std::memcpy(version.cells.get(), memory + page * PAGE_CELLS,
                static_cast<size_t>(pageCells(page)) * sizeof(int32_t));
    pages_[static_cast<size_t>(page)].push_back(std::move(version));
    bytes_ += VERSION_BYTES;
  }

  // The screen: shared with the keyframe before while it did not change.
  const uint64_t generation = run.console.screenGeneration();
  if (!keyframes_.empty() && keyframes_.back().screenGeneration == generation &&
      keyframes_.back().screen) {
    keyframe.screen = keyframes_.back().screen;
  } else {
    keyframe.screen = std::make_shared<const ScreenModel>(run.console.screen());
    bytes_ += screenBytes(run.console.screen());
  }
  keyframe.screenGeneration = generation;
  keyframes_.push_back(std::move(keyframe));
  bytes_ += KEYFRAME_BYTES;
  // The shared parts are set after push_back, since share looks at the keyframe before the back.
  Keyframe& added = keyframes_.back();
  share(added.random, run.random, sizeof(RandomGenerator));
  share(added.queue, run.console.queue(), sizeof(KeyQueue));
  // Without recording, at most PLACES + 1 keyframes remain; index 1 goes first so the start
  // keyframe stays.
  while (!recording_ && keyframes_.size() > PLACES + 1)
    drop(1);
  keepWithinBudget(extraBytes);
}

// Versions are pushed in id order, so upper_bound finds the first version newer than the keyframe
// and the one before it is the page's state.
void History::restore(const Keyframe& keyframe, const RunParts& run) const {
  int32_t* memory = run.machine.memory();
  for (int32_t page = 0; page < PAGE_COUNT; ++page) {
    const auto& versions = pages_[static_cast<size_t>(page)];
    const auto after =
        std::upper_bound(versions.begin(), versions.end(), keyframe.id,
                         [](uint64_t id, const PageVersion& version) { return id < version.id; });
    const size_t bytes = static_cast<size_t>(pageCells(page)) * sizeof(int32_t);
    if (after == versions.begin()) {
      std::memset(memory + page * PAGE_CELLS, 0, bytes);
    } else {
      std::memcpy(memory + page * PAGE_CELLS, std::prev(after)->cells.get(), bytes);
    }
  }
  run.machine.setZRegister(keyframe.z);
  run.machine.setScreenBounds(keyframe.screenColumns, keyframe.screenRows);
  // The dump list only grows along a future: it is cut back, or made longer from the
  // entries known.
  DumpList& dumpList = run.machine.dumpList();
  if (dumpList.size() >= keyframe.dumpLength) {
    dumpList.truncate(keyframe.dumpLength);
  } else {
    for (size_t entry = dumpList.size(); entry < keyframe.dumpLength; ++entry) {
      dumpList.addToDumpList(dumpEntries_[entry]);
    }
  }
  run.stepper.restore(keyframe.position, keyframe.step, keyframe.ended);
  // Restored pages must not count as changed, or the next keyframe would store them again.
  run.stepper.clearDirtyPages();
  run.random = *keyframe.random;
  run.console.setScreen(*keyframe.screen);
  run.console.queue() = *keyframe.queue;
  // Puts the recorded input at the keyframe's step, so a replay reads the same keys.
  run.console.seek(keyframe.step);
}

const History::Keyframe& History::nearest(uint64_t step) const {
  const auto after =
      std::upper_bound(keyframes_.begin(), keyframes_.end(), step,
                       [](uint64_t at, const Keyframe& keyframe) { return at < keyframe.step; });
  // A step before every keyframe gets the first one.
  return after == keyframes_.begin() ? keyframes_.front() : *std::prev(after);
}

void History::release(Keyframe& keyframe) {
  // A part shared between keyframes was counted once, by its first holder. Only the last holder to
  // release it subtracts its bytes.
  if (keyframe.screen.use_count() == 1) bytes_ -= screenBytes(*keyframe.screen);
  if (keyframe.random.use_count() == 1) bytes_ -= sizeof(RandomGenerator);
  if (keyframe.queue.use_count() == 1) bytes_ -= sizeof(KeyQueue);
  keyframe.screen.reset();
  keyframe.random.reset();
  keyframe.queue.reset();
  bytes_ -= KEYFRAME_BYTES;
}

// At least one keyframe is always kept. Ids only grow, so only the back version of a page can
// belong to the last keyframe.
void History::dropAfter(uint64_t step) {
  while (keyframes_.size() > 1 && keyframes_.back().step > step) {
    Keyframe& last = keyframes_.back();
    for (int32_t page = 0; page < PAGE_COUNT; ++page) {
      auto& versions = pages_[static_cast<size_t>(page)];
      if (!versions.empty() && versions.back().id == last.id) {
        versions.pop_back();
        bytes_ -= VERSION_BYTES;
      }
    }
    release(last);
    keyframes_.pop_back();
  }
  const size_t kept = keyframes_.back().dumpLength;
  if (dumpEntries_.size() > kept) {
    bytes_ -= (dumpEntries_.size() - kept) * sizeof(int32_t);
    dumpEntries_.resize(kept);
  }
}

void History::keepPlace(const RunParts& run) {
  if (recording_) return;
  const uint64_t now = run.stepper.steps();
  // A new place is taken only after more than placeDistance_ steps past the nearest keyframe.
  // Keyframes beyond now belong to an old future and go first.
  if (now - nearest(now).step <= placeDistance_) return;
  dropAfter(now);
  take(run);
}

// Merges keyframe at into the one after it, which must exist. If versions [5, 6] belong to gone
// (5) and next (6), 5 is erased. If only 5 exists, it is relabelled 6 so restoring next still
// finds that page.
void History::drop(size_t at) {
  Keyframe& gone = keyframes_[at];
  Keyframe& next = keyframes_[at + 1];
  for (int32_t page = 0; page < PAGE_COUNT; ++page) {
    if (!isPageDirty(gone.changed, page)) continue;
    auto& versions = pages_[static_cast<size_t>(page)];
    const auto mine =
        std::lower_bound(versions.begin(), versions.end(), gone.id,
                         [](const PageVersion& version, uint64_t id) { return version.id < id; });
    if (mine == versions.end() || mine->id != gone.id) continue;
    const auto following = std::next(mine);
    if (following != versions.end() && following->id == next.id) {
      versions.erase(mine);
      bytes_ -= VERSION_BYTES;
    } else {
      mine->id = next.id; // the page as it was at the dropped keyframe holds until the next
    }
  }
  // next inherits gone's changed pages, so a later drop of next carries those versions on too.
  for (size_t word = 0; word < next.changed.size(); ++word)
    next.changed[word] |= gone.changed[word];
  release(gone);
  keyframes_.erase(keyframes_.begin() + static_cast<std::ptrdiff_t>(at));
}

void History::keepWithinBudget(size_t extraBytes) {
  // Stops at two keyframes, so the first and the newest survive.
  while (bytes_ + extraBytes > budget_ && keyframes_.size() > 2) {
    if (!recording_) {
      // The oldest place (or an edit's keyframe: the edits are kept apart) goes; never the start.
      drop(1);
    } else if (interval_ < maxInterval_) {
      // Every second keyframe goes (never the first nor the newest); the interval doubles.
      for (size_t at = keyframes_.size() - 2; at >= 1; --at) {
        if (at % 2 == 1) drop(at);
      }
      interval_ *= 2;
    } else {
      // The oldest keyframe goes: the one after it holds every page it held.
      drop(0);
      // The history no longer reaches back to where it started.
      truncated_ = true;
    }
  }
}

} // namespace korvane2::debug
