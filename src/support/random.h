// The random generator: MT19937 with its own seeding, one per run.
#pragma once

#include <array>
#include <cstdint>

namespace korvane2 {

class RandomGenerator {
public:
  RandomGenerator() { seedRandom(0); }
  // Resets the state from the whole seconds of seed (truncated toward zero, low 32 bits).
  void seedRandom(double seed);
  // A double u with 0 <= u < 1, a multiple of 2^-32.
  double randomUnit();
  // low + floor(word * (high - low + 1) / 2^32), with the range counted in 64 bits.
  int32_t randomInRange(int32_t low, int32_t high);
  // The next tempered 32-bit word.
  uint32_t nextWord();

  // Two generators are equal when they give the same numbers from now on.
  bool operator==(const RandomGenerator&) const = default;

private:
  void regenerate();
  std::array<uint32_t, 624> words_{};
  uint32_t next_ = 624;
};

// The clock value used as the seed: seconds, with a fraction, of a monotonic clock.
double clockSeconds();

} // namespace korvane2
