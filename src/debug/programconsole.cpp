#include "debug/programconsole.h"

#include <algorithm>

#include "console/lineinput.h"
#include "machine/stepper.h"

namespace korvane2::debug {

namespace {

std::string keyText(int32_t code) {
  if (code < 256) return std::string(1, static_cast<char>(code));
  return std::string{static_cast<char>(255), static_cast<char>(code >> 8)};
}

// The first key of the record at or after the moment (step, call).
size_t firstKeyFrom(const std::vector<KeyArrival>& keys, uint64_t step, uint32_t call) {
  return static_cast<size_t>(
      std::lower_bound(keys.begin(), keys.end(), std::pair{step, call},
                       [](const KeyArrival& key, const std::pair<uint64_t, uint32_t>& at) {
                         return key.step < at.first ||
                                (key.step == at.first && key.call < at.second);
                       }) -
      keys.begin());
}

size_t firstFieldFrom(const std::vector<FieldTaken>& fields, uint64_t step) {
  return static_cast<size_t>(
      std::lower_bound(fields.begin(), fields.end(), step,
                       [](const FieldTaken& field, uint64_t at) { return field.step < at; }) -
      fields.begin());
}

} // namespace

ProgramConsole::ProgramConsole() : model_(START_COLUMNS, START_ROWS) { model_.setListener(this); }

void ProgramConsole::setRecord(InputRecord record) {
  record_ = std::move(record);
  seek(0);
}

void ProgramConsole::seek(uint64_t steps) {
  nextKey_ = firstKeyFrom(record_.keys, steps + 1, 0);
  nextField_ = firstFieldFrom(record_.fields, steps + 1);
  lookStep_ = 0;
  looks_ = 0;
}

void ProgramConsole::cutRecord(uint64_t steps) {
  nextKey_ = firstKeyFrom(record_.keys, steps + 1, 0);
  nextField_ = firstFieldFrom(record_.fields, steps + 1);
  cutAtNext();
}

void ProgramConsole::cutAtNext() {
  record_.keys.resize(nextKey_);
  record_.fields.resize(nextField_);
  nextField_ = record_.fields.size();
  // The script and the input file go on from what the record kept of them.
  nextScriptKey_ =
      static_cast<size_t>(std::count_if(record_.keys.begin(), record_.keys.end(),
                                        [](const KeyArrival& key) { return key.scripted; }));
  nextInputField_ = record_.fields.size();
}

void ProgramConsole::setScreen(const ScreenModel& model) {
  model_ = model;
  model_.setListener(this);
  changed();
}

uint64_t ProgramConsole::step() const { return stepper_ ? stepper_->steps() + 1 : 0; }

// ---- output ----

void ProgramConsole::writeText(std::string_view bytes) {
  changed();
  model_.writeText(bytes);
}

void ProgramConsole::clearScreen() {
  changed();
  model_.clearScreen();
}

void ProgramConsole::setColor(int32_t foreground, int32_t background) {
  changed();
  model_.setColor(foreground, background);
}

void ProgramConsole::setColor(int32_t foreground) {
  changed();
  model_.setColor(foreground);
}

void ProgramConsole::moveCursor(int32_t row, int32_t column) {
  changed();
  model_.moveCursor(row, column);
}

void ProgramConsole::setConsoleSize(int32_t columns, int32_t rows) {
  changed();
  model_.setConsoleSize(columns, rows);
}

void ProgramConsole::completePendingAdvance() {
  changed();
  model_.completePendingAdvance();
}

bool ProgramConsole::setCursorVisible(bool visible) {
  changed();
  return model_.setCursorVisible(visible);
}

void ProgramConsole::beep() { bell(); }

void ProgramConsole::bell() {
  if (!silent_ && host_ != nullptr) host_->bell();
}

void ProgramConsole::idle() {
  if (!silent_ && host_ != nullptr) host_->idle();
}

// ---- keys ----

void ProgramConsole::push(int32_t code, bool scripted) {
  // Only keys that come now are recorded; keys from the record were recorded before.
  const uint64_t s = step();
  record_.keys.push_back({s, looks_ - 1, code, scripted});
  nextKey_ = record_.keys.size();
  if (scripted) ++nextScriptKey_;
  queue_.push(code);
  if (!scripted && typedListener_) typedListener_(s == 0 ? 0 : s - 1);
}

void ProgramConsole::arrive(bool waiting) {
  const uint64_t s = step();
  const uint32_t call = looks_ - 1;
  // Keys of the record that had come by now.
  const auto& keys = record_.keys;
  while (nextKey_ < keys.size() &&
         (keys[nextKey_].step < s || (keys[nextKey_].step == s && keys[nextKey_].call <= call))) {
    queue_.push(keys[nextKey_++].code);
  }
  const bool live = !silent_ && host_ != nullptr;
  if (live) host_->takeKeys(typed_);
  if (nextKey_ < keys.size()) {
    if (typed_.empty()) return;
    // A key typed for the program while it replays: a new future from this moment.
    cutAtNext();
  }
  for (const int32_t code : typed_)
    push(code, false);
  typed_.clear();
  // A key of the script is typed ahead when the program looks and none is queued, once its
  // step has come (at once when the program waits).
  if (queue_.empty() && nextScriptKey_ < script_.size() &&
      (waiting || script_[nextScriptKey_].step <= s)) {
    push(script_[nextScriptKey_].code, true);
  }
}

template <class Done> void ProgramConsole::waitUntil(Done done) {
  arrive(true);
  while (!done()) {
    if (nextKey_ >= record_.keys.size() && nextScriptKey_ < script_.size()) {
      push(script_[nextScriptKey_].code, true);
      continue;
    }
    if (silent_ || host_ == nullptr) throw ProgramPaused{};
    // The run the record was made from was left while it waited here: the rest is a new
    // future.
    if (nextKey_ < record_.keys.size()) cutAtNext();
    if (!host_->waitForKeys()) throw ProgramPaused{};
    arrive(true);
  }
}

// Every look at the keyboard is counted within its step, so that a key comes again at the same
// look when the run is made again.
#define KORVANE2_LOOK()                                                                            \
  do {                                                                                             \
    if (probe_) throw ProgramPaused{};                                                             \
    const uint64_t s = step();                                                                     \
    if (s != lookStep_) {                                                                          \
      lookStep_ = s;                                                                               \
      looks_ = 0;                                                                                  \
    }                                                                                              \
    ++looks_;                                                                                      \
  } while (0)

bool ProgramConsole::keyAvailable() {
  KORVANE2_LOOK();
  arrive(false);
  return !queue_.empty();
}

std::string ProgramConsole::pollKey() {
  KORVANE2_LOOK();
  arrive(false);
  if (queue_.empty()) return {};
  return keyText(queue_.pop());
}

int32_t ProgramConsole::waitKey() {
  KORVANE2_LOOK();
  waitUntil([this] { return !queue_.empty(); });
  return queue_.pop();
}

void ProgramConsole::waitForKeyPress() {
  KORVANE2_LOOK();
  waitUntil([this] { return queue_.takeKeyHit(); });
}

bool ProgramConsole::awaitKey() {
  KORVANE2_LOOK();
  waitUntil([this] { return !queue_.empty(); });
  return true;
}

#undef KORVANE2_LOOK

std::string ProgramConsole::readField(std::string_view prompt) {
  if (probe_) throw ProgramPaused{};
  const uint64_t s = step();
  if (nextField_ < record_.fields.size() && record_.fields[nextField_].step == s) {
    return record_.fields[nextField_++].text;
  }
  if (nextField_ >= record_.fields.size() && nextInputField_ < inputFields_.size()) {
    std::string field = inputFields_[nextInputField_++];
    record_.fields.push_back({s, field});
    nextField_ = record_.fields.size();
    return field;
  }
  return readFieldByEditor(*this, prompt);
}

} // namespace korvane2::debug
