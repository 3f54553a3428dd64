// The queue of key codes shared by every keyboard reader, with its key-hit flag.
#pragma once

#include <array>
#include <cstdint>

namespace korvane2 {

class KeyQueue {
public:
  static constexpr int32_t CAPACITY = 511; // keys waiting at most; the oldest is dropped beyond

  // A key enters the queue and sets the flag; the oldest waiting key is dropped when it is full.
  void push(int32_t code) {
    if (count_ == CAPACITY) {
      head_ = (head_ + 1) % SLOTS;
      --count_;
    }
    slots_[(head_ + count_) % SLOTS] = code;
    ++count_;
    keyHitFlag_ = true;
  }
  bool empty() const { return count_ == 0; }
  int32_t size() const { return count_; }
  // Takes the oldest key out (callers check empty() first); clears the flag.
  int32_t pop() {
    int32_t code = slots_[head_];
    head_ = (head_ + 1) % SLOTS;
    --count_;
    keyHitFlag_ = false;
    return code;
  }
  // Puts a key that was just taken out back in front of the others; the flag is unchanged.
  void pushFront(int32_t code) {
    if (count_ == CAPACITY) return;
    head_ = (head_ + SLOTS - 1) % SLOTS;
    slots_[head_] = code;
    ++count_;
  }
  // Reads the flag and clears it.
  bool takeKeyHit() {
    bool hit = keyHitFlag_;
    keyHitFlag_ = false;
    return hit;
  }

  // The same keys waiting in the same order, and the same flag.
  bool operator==(const KeyQueue& other) const {
    if (count_ != other.count_ || keyHitFlag_ != other.keyHitFlag_) return false;
    for (int32_t i = 0; i < count_; ++i) {
      if (slots_[(head_ + i) % SLOTS] != other.slots_[(other.head_ + i) % SLOTS]) return false;
    }
    return true;
  }

private:
  static constexpr int32_t SLOTS = CAPACITY + 1;
  std::array<int32_t, SLOTS> slots_{};
  int32_t head_ = 0;
  int32_t count_ = 0;
  bool keyHitFlag_ = false;
};

} // namespace korvane2
