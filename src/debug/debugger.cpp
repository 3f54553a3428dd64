#include "debug/debugger.h"

#include <algorithm>

#include "program/fatal.h"
#include "program/instructions.h"

namespace korvane2::debug {

namespace {

bool talksToUser(int32_t opcode) {
  switch (opcode) {
  case OP_READ:
  case OP_READC:
  case OP_WRITE:
  case OP_WRITELN:
  case OP_WRITEASC:
  case OP_PAUSE:
  case OP_SCR:
  case OP_LOC:
  case OP_CLS:
  case OP_CLR:
  case OP_CLRM:
  case OP_IKEY:
  case OP_GKEY:
  case OP_DUMP: return true;
  default: return false;
  }
}

} // namespace

// Gathers each step's effects.
struct Debugger::EffectsObserver : StepObserver {
  std::vector<StepEffects>& steps;
  explicit EffectsObserver(std::vector<StepEffects>& into) : steps(into) {}
  void begin(uint64_t step, int32_t index) { steps.push_back({step, index, {}}); }
  void read(int32_t cell, int32_t value) {
    steps.back().effects.push_back({Effect::Kind::Read, cell, value, value, false, 0});
  }
  void wrote(int32_t cell, int32_t before, int32_t after) {
    steps.back().effects.push_back({Effect::Kind::Write, cell, before, after, false, 0});
  }
  void zRead(int32_t z) {
    steps.back().effects.push_back({Effect::Kind::ZRead, 0, z, z, false, 0});
  }
  void zWritten(int32_t before, int32_t after) {
    steps.back().effects.push_back({Effect::Kind::ZWrite, 0, before, after, false, 0});
  }
  void branched(bool taken, int32_t destination) {
    steps.back().effects.push_back({Effect::Kind::Branch, 0, 0, 0, taken, destination});
  }
};

Debugger::Debugger(const ProgramImage& image, ProgramConsole& console, RandomGenerator& random,
                   HistoryOptions history)
    : image_(image), console_(console), random_(random), machine_(image, console, random),
      stepper_(machine_),
      history_(history.budget, history.firstInterval, history.maxInterval, history.recording) {
  console_.setStepper(&stepper_);
  // A key typed where the run had been before makes another future.
  console_.setTypedListener([this](uint64_t steps) {
    if (steps < frontier_) forgetAfter(steps);
  });
  history_.start(parts());
}

int32_t Debugger::line() const {
  const int32_t index = position();
  if (index < 1 || index > image_.instructionCount()) return 0;
  return image_.program[static_cast<size_t>(index)].lineNumber;
}

const std::string& Debugger::error() const {
  static const std::string none;
  return step() == errorStep_ ? error_ : none;
}

StopInfo Debugger::errorStop() {
  StopInfo stop;
  stop.kind = StopKind::Error;
  return stop;
}

Expression::State Debugger::expressionState() const {
  return {[this](int32_t cell) { return machine_.cell(cell); },
          [this] { return machine_.zRegister(); }};
}

// ---- stops ----

int32_t Debugger::indexOfLine(int32_t line) const {
  for (int32_t index = 1; index <= image_.instructionCount(); ++index) {
    if (image_.program[static_cast<size_t>(index)].lineNumber >= line) return index;
  }
  return 0;
}

bool Debugger::setBreakpoint(int32_t line, Expression condition, uint64_t hits) {
  const int32_t index = indexOfLine(line);
  if (index == 0) return false;
  removeBreakpoint(line);
  Breakpoint breakpoint;
  breakpoint.line = line;
  breakpoint.index = index;
  breakpoint.condition = std::move(condition);
  breakpoint.hits = hits;
  breakpoint.scanned = history_.firstStep();
  breakpoints_.push_back(std::move(breakpoint));
  return true;
}

bool Debugger::removeBreakpoint(int32_t line) {
  const int32_t index = indexOfLine(line);
  const auto gone =
      std::remove_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& breakpoint) {
        return breakpoint.line == line || breakpoint.index == index;
      });
  const bool removed = gone != breakpoints_.end();
  breakpoints_.erase(gone, breakpoints_.end());
  return removed;
}

void Debugger::clearBreakpoints() { breakpoints_.clear(); }

const Breakpoint* Debugger::breakpointAt(int32_t index) const {
  for (const Breakpoint& breakpoint : breakpoints_) {
    if (breakpoint.index == index) return &breakpoint;
  }
  return nullptr;
}

void Debugger::setWatch(int32_t cell, uint8_t flags, Expression condition) {
  removeWatch(cell);
  watches_.push_back({cell, flags, std::move(condition)});
}

bool Debugger::removeWatch(int32_t cell) {
  const auto gone = std::remove_if(watches_.begin(), watches_.end(),
                                   [&](const Watchpoint& watch) { return watch.cell == cell; });
  const bool removed = gone != watches_.end();
  watches_.erase(gone, watches_.end());
  return removed;
}

void Debugger::clearWatches() { watches_.clear(); }

void Debugger::installStops(bool on) {
  if (on == stopsInstalled_) return;
  stopsInstalled_ = on;
  if (temporary_.empty()) {
    for (const Breakpoint& breakpoint : breakpoints_)
      stepper_.setBreakpoint(breakpoint.index, on);
    for (const Watchpoint& watch : watches_)
      stepper_.setWatch(watch.cell, on ? watch.flags : 0);
  } else {
    // Until and its kin pass other stops by.
    for (const int32_t index : temporary_)
      stepper_.setBreakpoint(index, on);
  }
}

bool Debugger::breakpointCounts(Breakpoint& breakpoint, uint64_t at, bool record) {
  if (!breakpoint.condition.empty()) {
    const Expression::Value holds = breakpoint.condition.evaluate(expressionState());
    // A condition that cannot be worked out (a cell that is not one) stops, so it is seen.
    if (holds.ok && holds.value == 0) return false;
  }
  if (breakpoint.hits == 0) return true;
  auto& hits = breakpoint.hitSteps;
  auto place = std::lower_bound(hits.begin(), hits.end(), at);
  if (record && at >= breakpoint.scanned && (place == hits.end() || *place != at)) {
    place = hits.insert(place, at);
  }
  const auto count = static_cast<uint64_t>(place - hits.begin()) + 1;
  return count >= breakpoint.hits;
}

bool Debugger::watchCounts(const WatchHit& hit) {
  for (const Watchpoint& watch : watches_) {
    if (watch.cell != hit.cell) continue;
    if (watch.condition.empty()) return true;
    const Expression::Value holds = watch.condition.evaluate(expressionState());
    return !holds.ok || holds.value != 0;
  }
  return false;
}

// ---- the core ----

void Debugger::applyEdits(uint64_t at) {
  const auto first =
      std::lower_bound(edits_.begin(), edits_.end(), at,
                       [](const Edit& edit, uint64_t step) { return edit.step < step; });
  for (auto edit = first; edit != edits_.end() && edit->step == at; ++edit) {
    if (edit->cell < 0) {
      machine_.setZRegister(edit->value);
    } else {
      machine_.setCell(edit->cell, edit->value);
    }
  }
}

StopInfo Debugger::runForward(uint64_t limit, Mode mode, std::vector<Collected>* collected) {
  StepObserver nothing;
  return runForward(limit, mode, nothing, collected);
}

template <class Observer>
StopInfo Debugger::runForward(uint64_t limit, Mode mode, Observer& observer,
                              std::vector<Collected>* collected) {
  const uint64_t start = step();
  const bool stops = mode == Mode::Stops || mode == Mode::Collect;
  console_.setSilent(mode == Mode::Silent || mode == Mode::Collect);
  installStops(stops);
  struct Undo {
    Debugger& debugger;
    ~Undo() {
      debugger.console_.setSilent(false);
      debugger.installStops(false);
      debugger.stepper_.setStepLimit(UINT64_MAX);
    }
  } undo{*this};

  // A breakpoint with hits reached where the run starts is counted, though not stopped at.
  if (stops && temporary_.empty()) {
    for (Breakpoint& breakpoint : breakpoints_) {
      if (breakpoint.hits != 0 && breakpoint.index == position()) {
        breakpointCounts(breakpoint, start, true);
      }
    }
  }
  StopInfo result;
  bool pausedInWait = false;
  // A stop the stepper reported, or met between two pieces of the run: reported, collected, or
  // passed by.
  auto stopHere = [&](const StopInfo& stop) {
    if (mode != Mode::Collect) {
      result = stop;
      return true;
    }
    collected->push_back({step(), stop});
    return false;
  };
  auto breakpointHere = [&](bool& stop) {
    const int32_t index = position();
    if (!temporary_.empty()) {
      stop = std::find(temporary_.begin(), temporary_.end(), index) != temporary_.end();
    } else {
      for (Breakpoint& breakpoint : breakpoints_) {
        if (breakpoint.index == index && breakpointCounts(breakpoint, step(), true)) stop = true;
      }
    }
    if (!stop) return false;
    StopInfo info;
    info.kind = StopKind::Breakpoint;
    info.line = line();
    return stopHere(info);
  };

  while (true) {
    if (!error_.empty() && step() == errorStep_) {
      result = errorStop();
      break;
    }
    if (stepper_.ended()) {
      result.kind = StopKind::Ended;
      break;
    }
    if (step() >= limit) break;
    // The run goes in pieces: to the newest keyframe (the pages it writes are marked from
    // there), to the next keyframe to take, to the next edit. A run can stand past the next
    // keyframe to take: a key typed while the run was made again drops the keyframes after it,
    // while the piece goes on to where the newest of those was; the keyframe is taken here.
    if (step() > history_.newest().step && step() - history_.newest().step >= history_.interval()) {
      history_.take(parts(), console_.record().keys.size() * sizeof(KeyArrival));
    }
    uint64_t piece = limit;
    const uint64_t newest = history_.newest().step;
    piece = std::min(piece, step() < newest ? newest : newest + history_.interval());
    const auto edit = std::upper_bound(edits_.begin(), edits_.end(), step(),
                                       [](uint64_t at, const Edit& e) { return at < e.step; });
    if (edit != edits_.end()) piece = std::min(piece, edit->step);
    stepper_.setStepLimit(piece);
    StopReason reason;
    try {
      reason = stepper_.run(observer);
    } catch (const FatalStop& stop) {
      error_ = stop.message;
      errorStep_ = step();
      frontier_ = std::max(frontier_, step());
      result = errorStop();
      break;
    } catch (const ProgramPaused&) {
      pausedInWait = true;
      break;
    }
    frontier_ = std::max(frontier_, step());
    if (step() > start) applyEdits(step());
    if (step() == history_.newest().step) {
      stepper_.clearDirtyPages();
    } else if (step() == history_.newest().step + history_.interval()) {
      history_.take(parts(), console_.record().keys.size() * sizeof(KeyArrival));
    }
    bool stop = false;
    switch (reason) {
    case StopReason::StepLimit:
      // Between two pieces: a breakpoint here would be passed by the next piece.
      if (stops && step() > start && step() < limit && stepper_.hasBreakpoint(position())) {
        if (breakpointHere(stop)) goto done;
      }
      continue;
    case StopReason::Breakpoint:
      if (breakpointHere(stop)) goto done;
      continue;
    case StopReason::Watch: {
      if (!temporary_.empty() || !watchCounts(stepper_.lastWatch())) continue;
      StopInfo info;
      info.kind = StopKind::Watch;
      info.watch = stepper_.lastWatch();
      if (stopHere(info)) goto done;
      continue;
    }
    case StopReason::Interrupted: result.kind = StopKind::Paused; goto done;
    case StopReason::Ended: result.kind = StopKind::Ended; goto done;
    }
  }
done:
  if (stops && temporary_.empty()) {
    // Every hit from the start to here was seen.
    for (Breakpoint& breakpoint : breakpoints_) {
      if (breakpoint.scanned >= start) breakpoint.scanned = std::max(breakpoint.scanned, step());
    }
  }
  if (pausedInWait) {
    // The step that waited is not done: the state before it comes back.
    console_.setProbe(false);
    const uint64_t at = step();
    restoreNearest(at);
    runForward(at, Mode::Silent);
    result = {};
    result.kind = StopKind::Paused;
  }
  return result;
}

void Debugger::restoreNearest(uint64_t target) {
  history_.restore(history_.nearest(target), parts());
}

StopInfo Debugger::goTo(uint64_t target) {
  target = std::max(target, history_.firstStep());
  if (target < step() || history_.nearest(target).step > step()) restoreNearest(target);
  if (target <= frontier_) return runForward(target, Mode::Silent);
  // Beyond what is known: the run goes on live (its input may be waited for).
  return runForward(target, Mode::Live);
}

StopInfo Debugger::forward(uint64_t count, bool stops) {
  scanHits(step());
  const uint64_t limit = count > UINT64_MAX - step() ? UINT64_MAX : step() + count;
  return runForward(limit, stops ? Mode::Stops : Mode::Live);
}

StopInfo Debugger::back(uint64_t count) {
  const uint64_t now = step();
  const uint64_t target = count >= now ? 0 : now - count;
  StopInfo stop = goTo(target);
  if (target < history_.firstStep()) stop.kind = StopKind::HistoryStart;
  return stop;
}

StopInfo Debugger::reverseTo(const std::vector<int32_t>& temporary, bool) {
  temporary_ = temporary;
  const uint64_t now = step();
  scanHits(now);
  std::vector<Collected> collected;
  uint64_t end = now;
  StopInfo result;
  result.kind = StopKind::HistoryStart;
  uint64_t found = history_.firstStep();
  while (end > history_.firstStep()) {
    const History::Keyframe& keyframe = history_.nearest(end - 1);
    const uint64_t from = keyframe.step;
    history_.restore(keyframe, parts());
    collected.clear();
    // A stop at the piece's first step: the run from there would pass it by.
    installStops(true);
    bool atStart = false;
    if (stepper_.hasBreakpoint(position())) {
      if (!temporary_.empty()) {
        atStart = std::find(temporary_.begin(), temporary_.end(), position()) != temporary_.end();
      } else {
        for (Breakpoint& breakpoint : breakpoints_) {
          if (breakpoint.index == position() && breakpointCounts(breakpoint, from, false)) {
            atStart = true;
          }
        }
      }
    }
    installStops(false);
    if (atStart) {
      StopInfo info;
      info.kind = StopKind::Breakpoint;
      info.line = line();
      collected.push_back({from, info});
    }
    runForward(end, Mode::Collect, &collected);
    // Stops where the run backward started do not count (a watched access by the piece's last
    // instruction does, before that); the last one before wins.
    while (!collected.empty() && collected.back().step >= now)
      collected.pop_back();
    if (!collected.empty()) {
      found = collected.back().step;
      result = collected.back().stop;
      break;
    }
    end = from;
  }
  temporary_.clear();
  restoreNearest(found);
  runForward(found, Mode::Silent);
  return result;
}

StopInfo Debugger::reverse() { return reverseTo({}, true); }

StopInfo Debugger::until(int32_t line) {
  const int32_t index = indexOfLine(line);
  if (index == 0) return {};
  temporary_ = {index};
  StopInfo stop = runForward(UINT64_MAX, Mode::Stops);
  temporary_.clear();
  return stop;
}

StopInfo Debugger::backTo(int32_t line) {
  const int32_t index = indexOfLine(line);
  if (index == 0) return {};
  return reverseTo({index}, false);
}

StopInfo Debugger::toInputOutput() {
  for (int32_t index = 1; index <= image_.instructionCount(); ++index) {
    if (talksToUser(image_.program[static_cast<size_t>(index)].opcode)) {
      temporary_.push_back(index);
    }
  }
  if (temporary_.empty()) temporary_.push_back(image_.instructionCount() + 1);
  StopInfo stop = runForward(UINT64_MAX, Mode::Stops);
  temporary_.clear();
  return stop;
}

void Debugger::scanHits(uint64_t until) {
  uint64_t from = until;
  for (const Breakpoint& breakpoint : breakpoints_) {
    if (breakpoint.hits != 0) from = std::min(from, breakpoint.scanned);
  }
  if (from >= until) return;
  from = std::max(from, history_.firstStep());
  // Only the breakpoints with hits are looked at on the way.
  std::vector<Breakpoint> others;
  std::vector<Watchpoint> watches;
  watches.swap(watches_);
  for (auto it = breakpoints_.begin(); it != breakpoints_.end();) {
    if (it->hits == 0) {
      others.push_back(std::move(*it));
      it = breakpoints_.erase(it);
    } else {
      ++it;
    }
  }
  restoreNearest(from);
  std::vector<Collected> ignored;
  runForward(until, Mode::Collect, &ignored);
  for (Breakpoint& breakpoint : breakpoints_)
    breakpoint.scanned = std::max(breakpoint.scanned, until);
  for (Breakpoint& breakpoint : others)
    breakpoints_.push_back(std::move(breakpoint));
  watches_.swap(watches);
}

std::optional<uint64_t> Debugger::lastWrite(int32_t cell, uint64_t within) {
  if (!isValidAddress(cell)) return std::nullopt;
  history_.keepPlace(parts());
  const uint64_t now = step();
  const uint64_t earliest = now > within ? now - within : 0;
  const int32_t page = cell / PAGE_CELLS;
  struct Writes : StepObserver {
    int32_t cell;
    uint64_t current = 0;
    std::optional<uint64_t> last;
    void begin(uint64_t step, int32_t) { current = step; }
    void wrote(int32_t at, int32_t, int32_t) {
      if (at == cell) last = current;
    }
  } writes;
  writes.cell = cell;
  std::optional<uint64_t> found;
  uint64_t end = now;
  const auto& keyframes = history_.keyframes();
  while (end > std::max(history_.firstStep(), earliest) && !found) {
    const History::Keyframe& keyframe = history_.nearest(end - 1);
    // Without recording, a look within a bound goes through no piece that begins before it.
    if (!history_.recording() && within != UINT64_MAX && keyframe.step < earliest) break;
    // Pieces in which the page was not written are passed over.
    const auto next =
        std::upper_bound(keyframes.begin(), keyframes.end(), keyframe.step,
                         [](uint64_t at, const History::Keyframe& k) { return at < k.step; });
    const bool written =
        next == keyframes.end() || next->step > end || isPageDirty(next->changed, page);
    if (written) {
      history_.restore(keyframe, parts());
      writes.last.reset();
      runForward(end, Mode::Silent, writes);
      found = writes.last;
    }
    end = keyframe.step;
  }
  goTo(now);
  return found;
}

std::vector<StepEffects> Debugger::recentSteps(size_t count) {
  history_.keepPlace(parts());
  const uint64_t now = step();
  uint64_t from = std::max(history_.firstStep(), now > count ? now - count : 0);
  // Without recording, only the steps since the nearest place (the run is not made again from
  // the start to show them).
  if (!history_.recording()) from = std::max(from, history_.nearest(now).step);
  std::vector<StepEffects> steps;
  if (from == now) return steps;
  goTo(from);
  EffectsObserver observer(steps);
  runForward(now, Mode::Silent, observer);
  return steps;
}

std::optional<StepEffects> Debugger::peek() {
  if (ended() || !error().empty()) return std::nullopt;
  history_.keepPlace(parts());
  const uint64_t now = step();
  std::vector<StepEffects> steps;
  EffectsObserver observer(steps);
  // A look ahead reaches no further than the run has been.
  const uint64_t frontier = frontier_;
  console_.setProbe(true);
  try {
    runForward(now + 1, Mode::Silent, observer);
  } catch (...) {
    console_.setProbe(false);
    frontier_ = frontier;
    throw;
  }
  console_.setProbe(false);
  frontier_ = frontier;
  std::optional<StepEffects> next;
  if (step() == now + 1 && !steps.empty()) next = std::move(steps.back());
  if (step() != now) goTo(now);
  return next;
}

// ---- changes ----

void Debugger::forgetAfter(uint64_t steps) {
  // The keyframes, edits, error and hits of the old future after it go; the pages the stepper
  // marked since a keyframe at or before it still cover the ones written since the newest.
  history_.dropAfter(steps);
  edits_.erase(std::upper_bound(edits_.begin(), edits_.end(), steps,
                                [](uint64_t at, const Edit& edit) { return at < edit.step; }),
               edits_.end());
  frontier_ = std::min(frontier_, steps);
  if (errorStep_ > steps) {
    error_.clear();
    errorStep_ = 0;
  }
  for (Breakpoint& breakpoint : breakpoints_) {
    breakpoint.scanned = std::min(breakpoint.scanned, steps + 1);
    breakpoint.hitSteps.erase(
        std::upper_bound(breakpoint.hitSteps.begin(), breakpoint.hitSteps.end(), steps),
        breakpoint.hitSteps.end());
  }
}

void Debugger::newFuture() {
  const uint64_t now = step();
  console_.cutRecord(now);
  forgetAfter(now);
  frontier_ = now;
  for (Breakpoint& breakpoint : breakpoints_) {
    // A hit at this very step belongs to the future that changes.
    breakpoint.scanned = std::min(breakpoint.scanned, now);
    breakpoint.hitSteps.erase(
        std::lower_bound(breakpoint.hitSteps.begin(), breakpoint.hitSteps.end(), now),
        breakpoint.hitSteps.end());
  }
}

void Debugger::setCell(int32_t cell, int32_t value) {
  if (!isValidAddress(cell)) return;
  const uint64_t now = step();
  newFuture();
  if (now == history_.firstStep()) {
    // The first keyframe is taken again, with the cell.
    edits_.push_back({now, cell, value});
    machine_.setCell(cell, value);
    history_.start(parts());
  } else {
    // The keyframe of this step (if any) goes; the run is made again from the one before, so
    // that the marks of the written pages are right, and a keyframe holds the edit.
    history_.dropAfter(now - 1);
    restoreNearest(now);
    runForward(now, Mode::Silent);
    edits_.push_back({now, cell, value});
    machine_.setCell(cell, value);
    history_.take(parts(), 0, cell);
  }
  error_.clear();
  errorStep_ = 0;
}

void Debugger::setZ(int32_t value) {
  const uint64_t now = step();
  newFuture();
  if (now == history_.firstStep()) {
    edits_.push_back({now, -1, value});
    machine_.setZRegister(value);
    history_.start(parts());
  } else {
    history_.dropAfter(now - 1);
    restoreNearest(now);
    runForward(now, Mode::Silent);
    edits_.push_back({now, -1, value});
    machine_.setZRegister(value);
    history_.take(parts());
  }
  error_.clear();
  errorStep_ = 0;
}

void Debugger::loadRecord(InputRecord record, std::vector<Edit> edits) {
  console_.setRecord(std::move(record));
  edits_ = std::move(edits);
  std::sort(edits_.begin(), edits_.end(),
            [](const Edit& a, const Edit& b) { return a.step < b.step; });
  applyEdits(0);
  history_.start(parts());
  frontier_ = 0;
}

} // namespace korvane2::debug
