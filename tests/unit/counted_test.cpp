// A stepper's runs with nothing to observe go on the machine's own loop and compiled loops, in
// their counted form: they must be the one-by-one run in every respect, the step count included,
// at every stop and at every moment the console is called.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "differential.h"
#include "machine/stepper.h"

namespace korvane2 {
namespace {

using test::DifferentialCase;
using test::DifferentialOutcome;

// The differential cases' console, writing down the step count whenever it is called.
class StepNotingConsole : public test::IdleStopConsole {
public:
  using IdleStopConsole::IdleStopConsole;
  const Stepper* stepper = nullptr;
  std::vector<uint64_t> seen;

  void writeText(std::string_view bytes) override {
    note();
    IdleStopConsole::writeText(bytes);
  }
  std::string pollKey() override {
    note();
    return IdleStopConsole::pollKey();
  }
  int32_t waitKey() override {
    note();
    return IdleStopConsole::waitKey();
  }
  std::string readField(std::string_view prompt) override {
    note();
    return IdleStopConsole::readField(prompt);
  }
  void idle() override {
    note();
    IdleStopConsole::idle();
  }

private:
  void note() { seen.push_back(stepper->steps()); }
};

struct SteppedOutcome {
  DifferentialOutcome machine;
  std::vector<uint64_t> seen;     // the steps at every console call
  std::vector<std::string> stops; // each run's reason, steps and position
  uint64_t steps = 0;
};

// How a case is run: one by one, or on the machine's loop (the interpreter alone, or with loops
// compiled after `rounds` rounds).
struct Way {
  bool fast = false;
  bool compile = false;
  uint32_t rounds = 0;
};

// Runs the case by runs of the given numbers of steps, then to its end.
SteppedOutcome runStepped(const ProgramImage& image, const DifferentialCase& c, Way way,
                          const std::vector<uint64_t>& pieces) {
  StepNotingConsole console(c.idleStops);
  for (int32_t key : c.keysTyped)
    console.typeKey(key);
  for (int32_t key : c.keysLater)
    console.pressKeyLater(key);
  for (const std::string& field : c.fields)
    console.typeField(field);
  RandomGenerator random;
  random.seedRandom(7);
  Machine machine(image, console, random);
  for (auto [address, value] : c.cells)
    machine.setCell(address, value);
  machine.setIdleInterval(c.idleInterval);
  machine.setLoopCompiling(way.compile, way.rounds);
  Stepper stepper(machine);
  stepper.setFastRuns(way.fast);
  console.stepper = &stepper;

  SteppedOutcome outcome;
  auto note = [&](StopReason reason) {
    outcome.stops.push_back(std::to_string(static_cast<int>(reason)) + " after " +
                            std::to_string(stepper.steps()) + " at " +
                            std::to_string(stepper.position()));
  };
  try {
    for (uint64_t piece : pieces) {
      stepper.setStepLimit(stepper.steps() + piece);
      const StopReason reason = stepper.run();
      note(reason);
      if (reason == StopReason::Ended) break;
    }
    stepper.setStepLimit(UINT64_MAX);
    note(stepper.run());
  } catch (const FatalStop& stop) {
    outcome.machine.message = stop.message;
  } catch (const QuietEnd&) {
    outcome.machine.quiet = true;
  }
  outcome.steps = stepper.steps();
  outcome.seen = console.seen;
  outcome.machine.output = console.output();
  outcome.machine.calls = console.calls();
  outcome.machine.memory.assign(machine.memory(), machine.memory() + MEMORY_SIZE);
  outcome.machine.z = machine.zRegister();
  outcome.machine.pointer = machine.instructionPointer();
  outcome.machine.dumpList = machine.dumpList().entries();
  outcome.machine.idles = console.idles();
  outcome.machine.compiledLoops = machine.compiledLoops();
  return outcome;
}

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
    const SteppedOutcome expected = runStepped(*image, c, {}, pieces);
    for (const Way& way : ways) {
      const SteppedOutcome outcome = runStepped(*image, c, way, pieces);
      if (outcome.machine.compiledLoops > 0) ++compiledRuns;
      SCOPED_TRACE(c.source + "compiled: " + std::to_string(way.compile) +
                   " after rounds: " + std::to_string(way.rounds));
      EXPECT_EQ(test::firstDifference(expected.machine, outcome.machine), "");
      EXPECT_EQ(outcome.steps, expected.steps);
      EXPECT_EQ(outcome.stops, expected.stops);
      EXPECT_EQ(outcome.seen, expected.seen);
    }
    if (::testing::Test::HasFailure()) return; // one failing program is enough
  }
  if (Machine::canCompileLoops()) {
    EXPECT_GT(compiledRuns, static_cast<size_t>(programs / 2)) << "too few loops were compiled";
  }
}

} // namespace
} // namespace korvane2
