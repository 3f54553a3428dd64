// The history of a run: keyframes, from which any earlier step is made again by running the
// program from the nearest keyframe before it with the recorded input.
//
// A keyframe holds what a run's future depends on: the memory pages written since the keyframe
// before it, Z, the position, the step, whether the program has ended, the dump list's length, the
// screen bounds, the program's screen (its cells, cursor and colours), the random generator and
// the key queue. The screen, the generator and the queue are shared with the keyframe before
// when they did not change. Each page keeps its versions in keyframe order, so putting a
// keyframe back copies, for every page, the last version at or before it.
//
// The history stays within a budget of bytes. Keyframes are taken every interval() steps; when
// they outgrow the budget, every second one is dropped and the interval doubles (a step back
// then makes up to twice as many steps again), up to MAX_INTERVAL; beyond that the oldest
// keyframes are dropped, and the history starts later (firstStep()).
//
// Without recording, no page is marked while the program runs, so that it runs at the machine's
// own speed: the history keeps the first keyframe and at most PLACES others, each holding every
// page: one every maxInterval steps (far apart: a copy of all memory costs what some million
// steps cost), one for each edit, and one where the user looks at the run (keepPlace) when none
// lies within firstInterval steps before. The oldest of them go first; a step back before the
// oldest makes the run again from the start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "console/keyqueue.h"
#include "console/screen.h"
#include "machine/stepper.h"
#include "support/random.h"

namespace korvane2 {
class Machine;
}

namespace korvane2::debug {

class ProgramConsole;

// What a run is made of: the machine with its stepper, console and generator.
struct RunParts {
  Machine& machine;
  Stepper& stepper;
  ProgramConsole& console;
  RandomGenerator& random;
};

class History {
public:
  static constexpr size_t DEFAULT_BUDGET = size_t{256} << 20;
  static constexpr uint64_t FIRST_INTERVAL = uint64_t{1} << 16;
  static constexpr uint64_t MAX_INTERVAL = uint64_t{1} << 20;

  struct Keyframe {
    uint64_t id = 0; // keyframes are numbered in the order they are taken
    uint64_t step = 0;
    int32_t position = 1;
    bool ended = false;
    int32_t z = 0;
    int32_t screenColumns = 0; // the bounds that LOC checks
    int32_t screenRows = 0;
    size_t dumpLength = 0;
    std::shared_ptr<const ScreenModel> screen;
    uint64_t screenGeneration = 0;
    std::shared_ptr<const RandomGenerator> random;
    std::shared_ptr<const KeyQueue> queue;
    DirtyPages changed{}; // pages written since the keyframe before
  };

  // Without recording: keyframes every this many steps (a copy of all memory then costs about
  // a hundredth of the run), and at most PLACES of them besides the first.
  static constexpr uint64_t UNRECORDED_INTERVAL = uint64_t{1} << 25;
  static constexpr size_t PLACES = 16;

  // The budget in bytes; keyframes every firstInterval steps at first, every maxInterval steps
  // at most. Without recording, every maxInterval steps (and places firstInterval apart).
  explicit History(size_t budget = DEFAULT_BUDGET, uint64_t firstInterval = FIRST_INTERVAL,
                   uint64_t maxInterval = MAX_INTERVAL, bool recording = true)
      : firstInterval_(recording ? firstInterval : std::max(firstInterval, maxInterval)),
        maxInterval_(std::max(firstInterval, maxInterval)), interval_(firstInterval_),
        budget_(budget), recording_(recording), placeDistance_(firstInterval) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Forgets everything and takes the first keyframe, of the run as it stands now; the stepper
  // marks the pages it writes from now on.
  void start(const RunParts& run);
  // Takes a keyframe of the run as it stands now, from the pages the stepper marked since the
  // newest keyframe (the run must have come from there) and the page of writtenCell (a cell the
  // user set; -1 for none); extraBytes more count against the budget (the input record).
  void take(const RunParts& run, size_t extraBytes = 0, int32_t writtenCell = -1);
  // Puts a keyframe back; the stepper's marks start again from it.
  void restore(const Keyframe& keyframe, const RunParts& run) const;
  // Forgets the keyframes after step (a new future).
  void dropAfter(uint64_t step);
  // Without recording: takes a keyframe of the run as it stands now (the keyframes after it go)
  // unless one lies at most firstInterval steps before.
  void keepPlace(const RunParts& run);

  // The keyframe with the largest step at or before step (there is always one at or before the
  // first step).
  const Keyframe& nearest(uint64_t step) const;
  const std::deque<Keyframe>& keyframes() const { return keyframes_; }
  const Keyframe& newest() const { return keyframes_.back(); }
  uint64_t firstStep() const { return keyframes_.front().step; }
  // Old keyframes were dropped: the history starts after the run's start.
  bool truncated() const { return truncated_; }
  uint64_t interval() const { return interval_; }
  bool recording() const { return recording_; }
  size_t bytes() const { return bytes_; }
  size_t budget() const { return budget_; }

private:
  struct PageVersion {
    uint64_t id;
    std::unique_ptr<int32_t[]> cells;
  };

  // Drops keyframe at (not the newest); its pages go to the one after it where that one has
  // none of its own.
  void drop(size_t at);
  void keepWithinBudget(size_t extraBytes);
  template <class T> void share(std::shared_ptr<const T>& mine, const T& now, size_t size);
  void release(Keyframe& keyframe);

  std::deque<Keyframe> keyframes_;
  std::vector<std::vector<PageVersion>> pages_;
  uint64_t nextId_ = 0;
  uint64_t firstInterval_;
  uint64_t maxInterval_;
  uint64_t interval_;
  size_t budget_;
  bool recording_;
  uint64_t placeDistance_;
  size_t bytes_ = 0;
  bool truncated_ = false;
  DirtyPages written_{}; // pages written by the user (or before the start), for the next take
  // The dump list of this future as far as it is known: a keyframe keeps only its length.
  std::vector<int32_t> dumpEntries_;
};

} // namespace korvane2::debug
