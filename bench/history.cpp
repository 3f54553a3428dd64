// The interactive debugger's engine on a benchmark program, without a terminal: how fast it
// runs with its history recorded and with none (against korvane2's own machine), how long a step
// back takes at the end of the run, and how much history it keeps.
//
//   history PROGRAM.krv
//
// Prints one line: steps, korvane2's time, the instructions a second recorded, the history's size
// and keyframes, the time of a step back, 1000 steps back and a jump to the middle, then the
// instructions a second without history (and that speed against korvane2's) and the time of a
// step back there.
#include <chrono>
#include <cstdio>

#include "debug/debugger.h"
#include "debug/programconsole.h"
#include "loader/loader.h"
#include "machine/machine.h"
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
  auto timed = [&](auto&& move) {
    const auto from = Clock::now();
    move();
    return seconds(from);
  };

  // korvane2's own run: the machine's dispatch loop and compiled loops, as korvane2 runs them.
  double machineTime = 0;
  {
    ProgramConsole console;
    RandomGenerator random;
    Machine machine(image, console, random);
    machineTime = timed([&] { machine.runMachine(); });
  }

  // No history: the debugger's engine as `korvane2-debug --no-history` runs, and a step back
  // at the end, after a look at the last steps as the view takes one.
  double plain = 0;
  double plainBack = 0;
  uint64_t steps = 0;
  {
    ProgramConsole console;
    RandomGenerator random;
    Debugger debugger(image, console, random, HistoryOptions::withoutRecording());
    plain = timed([&] { debugger.run(); });
    steps = debugger.step();
    // What the view looks at where a run stops (the last steps) leaves a place there to go
    // back from.
    plainBack = timed([&] {
      debugger.recentSteps(12);
      debugger.back(1);
    });
  }

  ProgramConsole console;
  RandomGenerator random;
  Debugger debugger(image, console, random);
  const double recorded = timed([&] { debugger.run(); });
  if (debugger.step() != steps) {
    std::fprintf(stderr, "history: %llu steps recorded, %llu without\n",
                 static_cast<unsigned long long>(debugger.step()),
                 static_cast<unsigned long long>(steps));
    return 1;
  }
  const double back1 = timed([&] { debugger.back(1); }) * 1000;
  const double back1000 = timed([&] { debugger.back(1000); }) * 1000;
  const double middle = timed([&] { debugger.goTo(steps / 2); }) * 1000;
  const History& history = debugger.history();
  std::printf(
      "%llu steps  korvane2 %.2f s  recorded %.0f M/s (%.2f s)  history %.1f MiB in %zu "
      "keyframes every %llu steps  back 1: %.2f ms  back 1000: %.2f ms  to the middle: "
      "%.2f ms  no history %.0f M/s (%.2f s, %.2f of korvane2's speed)  look and back 1: %.2f ms\n",
      static_cast<unsigned long long>(steps), machineTime, steps / recorded / 1e6, recorded,
      history.bytes() / 1048576.0, history.keyframes().size(),
      static_cast<unsigned long long>(history.interval()), back1, back1000, middle,
      steps / plain / 1e6, plain, machineTime / plain, plainBack * 1000);
  return 0;
}
