// A stepper's runs with nothing to observe go on the machine's own loop and compiled loops, in
// their counted form: they must be the one-by-one run in every respect, the step count included,
// at every stop and at every moment the console is called.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "differential.h"

namespace korvane2 {
namespace {

using test::DifferentialCase;
using test::SteppedOutcome;
using test::Way;

TEST(CountedRuns, AgreeWithStepsOneByOneAtEveryStopAndCall) {
  std::mt19937 generator(4242);
  const test::Chooser choose = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(generator);
  };
  std::vector<Way> ways = {{true, false, 0}};
  if (Machine::canCompileLoops()) {
    ways.push_back({true, true, 0});
    ways.push_back({true, true, 3});
  }
  size_t compiledRuns = 0;
  const int programs = 2500;
  for (int k = 0; k < programs; ++k) {
    const DifferentialCase c = test::makeDifferentialCase(choose);
    const std::unique_ptr<ProgramImage> image = test::loadDifferentialCase(c);
    ASSERT_NE(image, nullptr) << c.source;
    // Runs of a few steps (shorter than the program: one by one) and of many.
    std::vector<uint64_t> pieces;
    for (uint32_t n = choose(6); n > 0; --n)
      pieces.push_back(choose(2) ? 1 + choose(20) : 50 + choose(3000));
    const SteppedOutcome expected = test::runStepped(*image, c, {}, pieces);
    for (const Way& way : ways) {
      const SteppedOutcome outcome = test::runStepped(*image, c, way, pieces);
      if (outcome.machine.compiledLoops > 0) ++compiledRuns;
      SCOPED_TRACE(c.source + "compiled: " + std::to_string(way.compile) +
                   " after rounds: " + std::to_string(way.rounds));
      EXPECT_EQ(test::steppedDifference(expected, outcome), "");
      EXPECT_EQ(outcome.stops, expected.stops);
    }
    if (::testing::Test::HasFailure()) return; // one failing program is enough
  }
  if (Machine::canCompileLoops()) {
    EXPECT_GT(compiledRuns, static_cast<size_t>(programs / 2)) << "too few loops were compiled";
  }
}

} // namespace
} // namespace korvane2
