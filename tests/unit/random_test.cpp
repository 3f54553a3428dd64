#include "support/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

using korvane2::clockSeconds;
using korvane2::RandomGenerator;

namespace {

std::vector<uint32_t> firstWords(double seed, int count) {
  RandomGenerator generator;
  generator.seedRandom(seed);
  std::vector<uint32_t> words;
  for (int i = 0; i < count; ++i)
    words.push_back(generator.nextWord());
  return words;
}

// The reference floor(y * n / 2^32) with a wide integer, independent of the generator's own way.
int64_t referenceOffset(uint32_t y, int64_t n) {
  __int128 product = static_cast<__int128>(y) * n;
  __int128 quotient = product / (static_cast<__int128>(1) << 32);
  if (product % (static_cast<__int128>(1) << 32) != 0 && product < 0) --quotient;
  return static_cast<int64_t>(quotient);
}

} // namespace

TEST(RandomGenerator, KnownSequencesAfterSeeding) {
  EXPECT_EQ(firstWords(0, 3), (std::vector<uint32_t>{1417766733U, 1413209507U, 2286996103U}));
  EXPECT_EQ(firstWords(1, 3), (std::vector<uint32_t>{2036278952U, 2285994594U, 2752314166U}));

  RandomGenerator generator;
  generator.seedRandom(0);
  EXPECT_EQ(generator.randomInRange(0, 99), 33);
  EXPECT_EQ(generator.randomInRange(0, 99), 32);
  EXPECT_EQ(generator.randomInRange(0, 99), 53);
}

TEST(RandomGenerator, UnseededGeneratorBehavesAsSeededWithZero) {
  RandomGenerator generator;
  EXPECT_EQ(generator.nextWord(), 1417766733U);
}

TEST(RandomGenerator, ReseedingRestartsTheSequence) {
  RandomGenerator generator;
  generator.seedRandom(77);
  for (int i = 0; i < 1000; ++i)
    generator.nextWord();
  generator.seedRandom(0);
  EXPECT_EQ(generator.nextWord(), 1417766733U);
}

// Seeds that must give the same sequence: only the low 32 bits of the truncated seed count.
TEST(RandomGenerator, SeedIsTruncatedTowardZeroToItsLow32Bits) {
  const double TWO_POW_32 = 4294967296.0;
  struct Case {
    double seed;
    double equivalent;
  };
  const Case cases[] = {
      {12345.9, 12345},
      {0.999, 0},
      {-0.999, 0},
      {-1.5, -1},
      {-1, 4294967295.0},
      {-2147483648.0, 2147483648.0},
      {TWO_POW_32 + 7, 7},
      {-TWO_POW_32 - 7.5, 4294967289.0},
      {std::ldexp(1.0, 62) + 4096, 4096},
      {-std::ldexp(1.0, 63), 0},
      // Beyond the 64-bit range: the value's own low bits.
      {std::ldexp(1.0, 63), 0},
      {std::ldexp(1.0, 70) + std::ldexp(1.0, 20), std::ldexp(1.0, 20)},
      {-std::ldexp(1.0, 70) - std::ldexp(1.0, 20), -std::ldexp(1.0, 20)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstWords(c.seed, 5), firstWords(c.equivalent, 5)) << "seed " << c.seed;
  }
}

TEST(RandomGenerator, SeedWithoutIntegerPartCountsAsZero) {
  const double seeds[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double seed : seeds)
    EXPECT_EQ(firstWords(seed, 3), firstWords(0, 3)) << seed;
  // A huge finite seed is accepted without trouble.
  EXPECT_EQ(firstWords(std::numeric_limits<double>::max(), 3).size(), 3U);
}

// The seeding fills the state with an LCG and leaves every word used, so the state that a standard
// engine reads from a stream (the words, then the position 624) must give the same words,
// across several regenerations.
TEST(RandomGenerator, MatchesTheStandardEngineOverSeveralRegenerations) {
  for (double seed : {0.0, 1.0, 4000000000.0}) {
    uint32_t word = static_cast<uint32_t>(seed);
    std::ostringstream state;
    for (int i = 0; i < 624; ++i) {
      state << word << ' ';
      word = word * 1664525U + 1013904223U;
    }
    state << 624;
    std::mt19937 reference;
    std::istringstream input(state.str());
    input >> reference;
    ASSERT_FALSE(input.fail());

    RandomGenerator generator;
    generator.seedRandom(seed);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(generator.nextWord(), reference()) << "seed " << seed << ", draw " << i;
    }
  }
}

TEST(RandomGenerator, UnitIsTheWordOver2Pow32) {
  RandomGenerator words;
  RandomGenerator units;
  words.seedRandom(99);
  units.seedRandom(99);
  for (int i = 0; i < 1000; ++i) {
    double unit = units.randomUnit();
    EXPECT_EQ(unit, words.nextWord() / 4294967296.0);
    EXPECT_GE(unit, 0.0);
    EXPECT_LT(unit, 1.0);
  }
}

// Each range is drawn many times beside a twin generator that supplies the raw word, and checked
// against the exact floor and against the documented bounds.
TEST(RandomGenerator, RangeIsLowPlusFloorOfWordTimesCount) {
  const int32_t MIN = std::numeric_limits<int32_t>::min();
  const int32_t MAX = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t low;
    int32_t high;
    int32_t least; // the smallest value that may occur
    int32_t most;  // the largest value that may occur
  };
  const Case cases[] = {
      {5, 5, 5, 5},             // one value
      {0, 0, 0, 0},             // one value
      {MAX, MAX, MAX, MAX},     // one value
      {MIN, MIN, MIN, MIN},     // one value
      {0, 99, 0, 99},           // the usual RAND range
      {-10, 10, -10, 10},       // across zero
      {MIN, -1, MIN, -1},       // half the range
      {0, MAX, 0, MAX},         // RAND with the largest bound
      {MIN, MAX, MIN, MAX},     // the full range: low + word
      {0, -1, 0, 0},            // empty range: always low
      {0, -2, -1, 0},           // reversed: high + 1 .. low
      {-3, -10, -9, -3},        // reversed
      {0, MIN, MIN + 1, 0},     // RAND with the smallest bound
      {-1, MIN, MIN + 1, -1},   // reversed
      {MAX, MIN, MIN + 1, MAX}, // the most negative count
  };
  for (const Case& c : cases) {
    RandomGenerator draws;
    RandomGenerator twin;
    draws.seedRandom(2024);
    twin.seedRandom(2024);
    int64_t n = static_cast<int64_t>(c.high) - c.low + 1;
    for (int i = 0; i < 1500; ++i) {
      uint32_t y = twin.nextWord();
      int32_t value = draws.randomInRange(c.low, c.high);
      ASSERT_EQ(value, c.low + referenceOffset(y, n)) << c.low << ".." << c.high << " word " << y;
      ASSERT_GE(value, c.least) << c.low << ".." << c.high;
      ASSERT_LE(value, c.most) << c.low << ".." << c.high;
    }
  }
}

TEST(RandomGenerator, FullRangeGivesTheWordShiftedByLow) {
  RandomGenerator draws;
  RandomGenerator twin;
  for (int i = 0; i < 100; ++i) {
    uint32_t y = twin.nextWord();
    int32_t value = draws.randomInRange(std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max());
    EXPECT_EQ(static_cast<uint32_t>(value) ^ 0x80000000U, y);
  }
}

TEST(RandomGenerator, SmallRangeCoversEveryValue) {
  RandomGenerator generator;
  generator.seedRandom(5);
  bool seen[7] = {};
  for (int i = 0; i < 700; ++i)
    seen[generator.randomInRange(-3, 3) + 3] = true;
  for (bool s : seen)
    EXPECT_TRUE(s);
}

TEST(ClockSeconds, IsAMonotonicCountOfSeconds) {
  double first = clockSeconds();
  double second = clockSeconds();
  EXPECT_TRUE(std::isfinite(first));
  EXPECT_GE(first, 0.0);
  EXPECT_GE(second, first);
}
