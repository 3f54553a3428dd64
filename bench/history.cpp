// The interactive debugger's engine on a benchmark program, without a terminal: how fast it
// runs with its history recorded and with none, how long a step back takes at the end of the
// run, and how much history it keeps.
//
//   history PROGRAM.krv
//
// Prints one line: steps, the instructions a second recorded and not, the history's size and
// keyframes, and the time of a step back, 1000 steps back, and a jump to the middle.
#include <chrono>
#include <cstdio>

#include "debug/debugger.h"
#include "debug/programconsole.h"
#include "loader/loader.h"
#include "machine/machine.h"
#include "machine/stepper.h"
#include "program/fatal.h"
#include "support/programfile.h"
#include "support/random.h"

using namespace korvane2;
using namespace korvane2::debug;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

bool load(const char* name, ProgramImage& image) {
  ProgramFile file;
  if (!file.openForInput(name)) {
    std::fprintf(stderr, "history: cannot open %s\n", name);
    return false;
  }
  try {
    loadLines(image, file);
    resolveBranches(image);
  } catch (const FatalStop& stop) {
    std::fprintf(stderr, "history: %s\n", stop.message.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: history PROGRAM.krv\n");
    return 2;
  }
  ProgramImage image;
  if (!load(argv[1], image)) return 1;

  // No history: the stepper alone, as the debugger runs when recording is off.
  double plain = 0;
  uint64_t steps = 0;
  {
    ProgramConsole console;
    RandomGenerator random;
    Machine machine(image, console, random);
    Stepper stepper(machine);
    const auto start = Clock::now();
    stepper.run();
    plain = seconds(start);
    steps = stepper.steps();
  }

  ProgramConsole console;
  RandomGenerator random;
  Debugger debugger(image, console, random);
  const auto start = Clock::now();
  debugger.run();
  const double recorded = seconds(start);
  if (debugger.step() != steps) {
    std::fprintf(stderr, "history: %llu steps recorded, %llu without\n",
                 static_cast<unsigned long long>(debugger.step()),
                 static_cast<unsigned long long>(steps));
    return 1;
  }
  auto timed = [&](auto&& move) {
    const auto from = Clock::now();
    move();
    return seconds(from) * 1000;
  };
  const double back1 = timed([&] { debugger.back(1); });
  const double back1000 = timed([&] { debugger.back(1000); });
  const double middle = timed([&] { debugger.goTo(steps / 2); });
  const History& history = debugger.history();
  std::printf("%llu steps  recorded %.0f M/s  not recorded %.0f M/s  history %.1f MiB in %zu "
              "keyframes every %llu steps  back 1: %.2f ms  back 1000: %.2f ms  to the middle: "
              "%.2f ms\n",
              static_cast<unsigned long long>(steps), steps / recorded / 1e6, steps / plain / 1e6,
              history.bytes() / 1048576.0, history.keyframes().size(),
              static_cast<unsigned long long>(history.interval()), back1, back1000, middle);
  return 0;
}
