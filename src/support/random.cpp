// The random generator: the Mersenne Twister's regeneration and tempering with a seeding of its
// own, the unit interval and the mapping onto an integer range.
#include "support/random.h"

#include <chrono>
#include <cmath>
#include <time.h>

namespace korvane2 {

namespace {

constexpr int STATE_SIZE = 624;
constexpr int SHIFT_SIZE = 397;
constexpr uint32_t MATRIX_A = 0x9908b0dfU;
constexpr uint32_t UPPER_MASK = 0x80000000U;
constexpr uint32_t LOWER_MASK = 0x7fffffffU;
constexpr uint32_t SEED_MULTIPLIER = 1664525U;
constexpr uint32_t SEED_INCREMENT = 1013904223U;
constexpr double TWO_POW_32 = 4294967296.0;

// The low 32 bits of the seed truncated toward zero, read as a 64-bit two's-complement integer.
// For every finite seed this is the truncated value modulo 2^32 (exact in double arithmetic, also
// beyond the 64-bit range, where it equals the low bits of the value reduced modulo 2^64).
// A seed that is not a number or infinite has no integer part and counts as 0.
uint32_t seedWord(double seed) {
  if (!std::isfinite(seed)) return 0;
  double low = std::fmod(std::trunc(seed), TWO_POW_32);
  if (low < 0) low += TWO_POW_32;
  return static_cast<uint32_t>(low);
}

} // namespace

void RandomGenerator::seedRandom(double seed) {
  words_[0] = seedWord(seed);
  for (int i = 1; i < STATE_SIZE; ++i) {
    words_[i] = words_[i - 1] * SEED_MULTIPLIER + SEED_INCREMENT;
  }
  next_ = STATE_SIZE;
}

void RandomGenerator::regenerate() {
  for (int i = 0; i < STATE_SIZE; ++i) {
    uint32_t y = (words_[i] & UPPER_MASK) | (words_[(i + 1) % STATE_SIZE] & LOWER_MASK);
    uint32_t mixed = words_[(i + SHIFT_SIZE) % STATE_SIZE] ^ (y >> 1);
    words_[i] = (y & 1U) != 0 ? mixed ^ MATRIX_A : mixed;
  }
  next_ = 0;
}

uint32_t RandomGenerator::nextWord() {
  if (next_ >= STATE_SIZE) regenerate();
  uint32_t y = words_[next_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

double RandomGenerator::randomUnit() { return nextWord() / TWO_POW_32; }

int32_t RandomGenerator::randomInRange(int32_t low, int32_t high) {
  // n lies in -4294967294 .. 4294967296, so |n| * y stays below 2^64.
  int64_t n = static_cast<int64_t>(high) - low + 1;
  uint64_t y = nextWord();
  int64_t offset;
  if (n >= 0) {
    // floor(y * n / 2^32), at most n - 1.
    offset = static_cast<int64_t>((y * static_cast<uint64_t>(n)) >> 32);
  } else {
    // floor of a negative quotient: minus the ceiling of y * |n| / 2^32.
    uint64_t product = y * static_cast<uint64_t>(-n);
    offset = -static_cast<int64_t>((product + 0xffffffffULL) >> 32);
  }
  // low + offset lies between low and high for n > 0, and between high + 1 and low for n < 0.
  return static_cast<int32_t>(low + offset);
}

double clockSeconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceStart).count();
}

} // namespace korvane2
