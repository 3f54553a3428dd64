/* libFuzzer target for the compiler tier: the input bytes are the choices of the random-program
   generator that the unit tests use (tests/unit/differential.h). Each program runs by the
   interpreter alone, with its loops compiled at once, and compiled after a number of rounds that
   the input chooses; the three runs must agree on the output, the console calls, every cell, Z,
   where the run stopped, the dump list, the message and how the run ended. Then a stepper runs
   it in pieces of lengths the input chooses, one instruction at a time and on the machine's
   counted form (interpreted, compiled at once, compiled after those rounds), and the runs must
   also agree on the step count at every stop and every call of the console. Built by
   -DKORVANE2_FUZZ=ON (fuzz/README.md). */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (!korvane2::Machine::canCompileLoops()) return 0;
  size_t next = 0;
  // Each choice takes one byte (two for a wide range); past the end every choice is 0.
  const korvane2::test::Chooser choose = [&](uint32_t n) -> uint32_t {
    uint32_t value = 0;
    for (uint32_t range = 1; range < n && range < 65536; range <<= 8)
      value = (value << 8) | (next < size ? data[next++] : 0u);
    return value % n;
  };
  const korvane2::test::DifferentialCase c = korvane2::test::makeDifferentialCase(choose);
  const uint32_t rounds = 1 + choose(8);
  const auto image = korvane2::test::loadDifferentialCase(c);
  if (image == nullptr) {
    std::fprintf(stderr, "tier_fuzz: the generated program does not load:\n%s", c.source.c_str());
    std::abort();
  }
  const auto interpreted = korvane2::test::runDifferentialCase(*image, c, false, 0);
  for (uint32_t hot : {0u, rounds}) {
    const auto compiled = korvane2::test::runDifferentialCase(*image, c, true, hot);
    const std::string difference = korvane2::test::firstDifference(interpreted, compiled);
    if (!difference.empty()) {
      std::fprintf(stderr, "tier_fuzz: compiled after %u rounds: %s\n%s", hot, difference.c_str(),
                   c.source.c_str());
      std::abort();
    }
  }
  std::vector<uint64_t> pieces;
  for (uint32_t n = choose(5); n > 0; --n)
    pieces.push_back(choose(2) ? 1 + choose(20) : 50 + choose(3000));
  const auto stepped = korvane2::test::runStepped(*image, c, {}, pieces);
  for (const korvane2::test::Way way :
       {korvane2::test::Way{true, false, 0}, korvane2::test::Way{true, true, 0},
        korvane2::test::Way{true, true, rounds}}) {
    const auto counted = korvane2::test::runStepped(*image, c, way, pieces);
    const std::string difference = korvane2::test::steppedDifference(stepped, counted);
    if (!difference.empty()) {
      std::fprintf(stderr, "tier_fuzz: counted (compiled %d after %u rounds): %s\n%s",
                   static_cast<int>(way.compile), way.rounds, difference.c_str(), c.source.c_str());
      std::abort();
    }
  }
  return 0;
}
