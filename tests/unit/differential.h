// Random programs run twice, by the interpreter alone and with hot loops compiled, and
// everything either run shows compared (and, for a stepper, one instruction at a time against
// its runs on the machine's counted form, the step count too): the output bytes and console calls,
// all 64000 cells, Z, where the run stopped, the dump list in its order, the message and how the
// run ended.
//
// The programs are small and work on few cells, so that pointers reach the cells that compiled
// code keeps in registers; pointers hold -1, 0, 63999 and 64000, divisors 0, -1, -2147483648 and
// powers of two, BRR cells the ids of labels that exist and of labels that do not. The console
// ends a run at its n-th idle chance, so that endless loops end; the machine offers that chance
// every 1 to 7 taken branches. Used by the unit tests (with a seeded generator) and by a fuzz
// target (with the fuzzer's bytes as the choices).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_console.h"
#include "loader/loader.h"
#include "machine/machine.h"
#include "machine/stepper.h"
#include "program/fatal.h"
#include "program/program.h"
#include "support/programfile.h"
#include "support/random.h"

namespace korvane2::test {

// Where the choices come from: choose(n) is a number from 0 to n - 1.
using Chooser = std::function<uint32_t(uint32_t)>;

// A program and what it runs with.
struct DifferentialCase {
  std::string source;
  std::vector<std::pair<int32_t, int32_t>> cells; // set before the run
  uint32_t idleInterval = 1;
  uint32_t idleStops = 1; // the idle chance that ends the run
  std::vector<int32_t> keysTyped;
  std::vector<int32_t> keysLater;
  std::vector<std::string> fields;
};

inline DifferentialCase makeDifferentialCase(const Chooser& choose) {
  auto pickFrom = [&](const std::vector<int32_t>& values) {
    return values[choose(static_cast<uint32_t>(values.size()))];
  };
  // Mostly the eight low cells; a few others, so that some loops name more cells than there are
  // registers for them.
  auto address = [&]() -> int32_t {
    if (choose(8) != 0) return static_cast<int32_t>(choose(8));
    return pickFrom({8, 9, 10, 11, 12, 13, 40, 63999});
  };
  const std::vector<int32_t> values = {0,  1,     2,     3,       4,       5, 7, 8,       -1, -2,
                                       16, 63999, 64000, INT_MIN, INT_MAX, 9, 6, 1 << 20, -7};
  const std::vector<std::string> kinds = {
      "SET",  "SET", "MOVE", "ADD",  "SUB",   "MUL",   "INC",     "INC",      "DEC",
      "CMP",  "CMP", "DIV",  "MOD",  "STORE", "LOAD",  "BRA",     "BRN",      "BRZ",
      "LBR",  "LBR", "BRR",  "MMAX", "SETC",  "WRITE", "WRITELN", "WRITEASC", "DUMP",
      "RAND", "LOC", "CLRM", "IKEY", "READ",  "GKEY",  "HALT"};
  auto label = [&]() { return static_cast<int32_t>(1 + choose(4)); };

  DifferentialCase c;
  std::vector<std::string> lines;
  auto line = [](std::string text, std::initializer_list<int32_t> operands) {
    for (int32_t operand : operands) {
      text.push_back(' ');
      text.append(std::to_string(operand));
    }
    return text;
  };
  const uint32_t length = 3 + choose(14);
  for (uint32_t k = 0; k < length; ++k) {
    const std::string& kind = kinds[choose(static_cast<uint32_t>(kinds.size()))];
    if (kind == "SET") {
      lines.push_back(line(kind, {address(), pickFrom(values)}));
    } else if (kind == "SETC") {
      lines.push_back(line(kind, {address()}).append(" z"));
    } else if (kind == "INC" || kind == "DEC" || kind == "BRR" || kind == "MMAX" ||
               kind == "WRITE" || kind == "WRITEASC" || kind == "READ") {
      lines.push_back(line(kind, {address()}));
    } else if (kind == "MOVE" || kind == "CMP" || kind == "STORE" || kind == "LOAD" ||
               kind == "LOC") {
      lines.push_back(line(kind, {address(), address()}));
    } else if (kind == "CLRM") {
      lines.push_back(choose(2) ? line(kind, {address()}) : line(kind, {address(), address()}));
    } else if (kind == "RAND") {
      lines.push_back(line(kind, {address(), pickFrom({0, 1, 9, -3, INT_MAX})}));
    } else if (kind == "BRA" || kind == "BRN" || kind == "BRZ") {
      lines.push_back(line(kind, {label()}));
    } else if (kind == "LBR") {
      lines.push_back(line(kind, {address(), address(), label()}));
    } else if (kind == "WRITELN" || kind == "DUMP" || kind == "HALT") {
      lines.push_back(kind);
    } else { // three cells
      lines.push_back(line(kind, {address(), address(), address()}));
    }
  }
  // Often a counting loop, which gets hot in a few rounds and leaves by falling through; or a
  // walk: a pointer stepped through cells by INC or ADD and compared by the LBR back, with STOREs
  // and LOADs through it, which compiled code may run without checking the pointer each round.
  std::vector<int32_t> placed; // the label ids in the loop
  auto freeLabel = [&]() {
    std::vector<int32_t> free;
    for (int32_t id = 1; id <= 4; ++id) {
      if (std::find(placed.begin(), placed.end(), id) == placed.end()) free.push_back(id);
    }
    return free[choose(static_cast<uint32_t>(free.size()))];
  };
  const uint32_t shape = choose(3);
  if (shape == 0) {
    const int32_t counter = address();
    const int32_t id = label();
    placed.push_back(id);
    std::vector<std::string> loop = {line("LABEL", {id})};
    const uint32_t body = choose(3);
    for (uint32_t k = 0; k < body; ++k)
      loop.push_back(lines[choose(static_cast<uint32_t>(lines.size()))]);
    loop.push_back(line(choose(2) ? "INC" : "DEC", {counter}));
    loop.push_back(line("LBR", {counter, address(), id}));
    const auto at = static_cast<std::ptrdiff_t>(choose(static_cast<uint32_t>(lines.size()) + 1));
    lines.insert(lines.begin() + at, loop.begin(), loop.end());
  } else if (shape == 1) {
    const int32_t pointer = address();
    const int32_t id = label();
    placed.push_back(id);
    std::vector<std::string> loop;
    loop.push_back(line("SET", {pointer, pickFrom({-2, -1, 0, 3, 13, 14, 20, 39, 40, 41, 1000, 1000,
                                                   1005, 63990, 63998, 63999, 64000})}));
    loop.push_back(line("LABEL", {id}));
    auto bodyLine = [&]() {
      switch (choose(5)) {
      case 0:
      case 1: return line("STORE", {address(), pointer});
      case 2: return line("LOAD", {address(), pointer});
      case 3: return line("CMP", {address(), address()});
      default: return lines[choose(static_cast<uint32_t>(lines.size()))];
      }
    };
    for (uint32_t k = 1 + choose(3); k > 0; --k)
      loop.push_back(bodyLine());
    switch (choose(4)) {
    case 0: loop.push_back(line("INC", {pointer})); break;
    case 1: loop.push_back(line("ADD", {address(), pointer, pointer})); break;
    default: loop.push_back(line("ADD", {pointer, address(), pointer})); break;
    }
    for (uint32_t k = choose(3); k > 0; --k)
      loop.push_back(bodyLine());
    // Sometimes a branch forward inside the walk, over some of it.
    if (choose(3) == 0) {
      const int32_t inner = freeLabel();
      placed.push_back(inner);
      const auto from = 2 + choose(static_cast<uint32_t>(loop.size()) - 2);
      const auto to = from + 1 + choose(static_cast<uint32_t>(loop.size()) - from);
      loop.insert(loop.begin() + to, line("LABEL", {inner}));
      loop.insert(loop.begin() + from, line("LBR", {address(), address(), inner}));
    }
    loop.push_back(line("LBR", {pointer, address(), id}));
    // Often the walk again and again, in a loop around it: its cells are listed from its second
    // time on.
    if (choose(2) == 0) {
      const int32_t outer = freeLabel();
      placed.push_back(outer);
      loop.insert(loop.begin(), line("LABEL", {outer}));
      const int32_t rounds = address();
      loop.push_back(line("INC", {rounds}));
      loop.push_back(line("LBR", {rounds, address(), outer}));
    }
    const auto at = static_cast<std::ptrdiff_t>(choose(static_cast<uint32_t>(lines.size()) + 1));
    lines.insert(lines.begin() + at, loop.begin(), loop.end());
  }
  // The other labels anywhere.
  for (int32_t id = 1; id <= 4; ++id) {
    if (std::find(placed.begin(), placed.end(), id) != placed.end()) continue;
    const auto place = static_cast<std::ptrdiff_t>(choose(static_cast<uint32_t>(lines.size()) + 1));
    lines.insert(lines.begin() + place, line("LABEL", {id}));
  }
  for (const std::string& text : lines)
    c.source += text + "\n";

  for (int32_t cell = 0; cell < 8; ++cell) {
    if (choose(4) != 0) c.cells.emplace_back(cell, pickFrom(values));
  }
  for (int32_t cell : {8, 9, 10, 11, 12, 13, 40, 63999}) {
    if (choose(4) == 0) c.cells.emplace_back(cell, pickFrom(values));
  }
  c.idleInterval = 1 + choose(7);
  c.idleStops = 1 + choose(40);
  for (uint32_t k = choose(3); k > 0; --k)
    c.keysTyped.push_back(pickFrom({65, 13, 18687, 255 + 256 * 59}));
  for (uint32_t k = choose(3); k > 0; --k)
    c.keysLater.push_back(pickFrom({97, 27, 20735}));
  for (uint32_t k = choose(3); k > 0; --k)
    c.fields.push_back(choose(2) ? "12" : "'x");
  return c;
}

// A fake console that ends the run at its n-th idle chance.
class IdleStopConsole : public FakeConsole {
public:
  explicit IdleStopConsole(uint32_t stops) : stops_(stops) {}
  void idle() override {
    if (++idles_ >= stops_) throw QuietEnd{};
  }
  uint32_t idles() const { return idles_; }

private:
  uint32_t stops_;
  uint32_t idles_ = 0;
};

// Everything a run shows.
struct DifferentialOutcome {
  std::string output;
  std::vector<std::string> calls;
  std::vector<int32_t> memory;
  int32_t z = 0;
  int32_t pointer = 0;
  std::vector<int32_t> dumpList;
  std::string message;
  bool quiet = false;
  uint32_t idles = 0;
  size_t compiledLoops = 0;
};

// The case's script for the console, and its cells and idle interval for the machine.
inline void prepareCase(const DifferentialCase& c, IdleStopConsole& console, Machine& machine) {
  for (int32_t key : c.keysTyped)
    console.typeKey(key);
  for (int32_t key : c.keysLater)
    console.pressKeyLater(key);
  for (const std::string& field : c.fields)
    console.typeField(field);
  for (auto [address, value] : c.cells)
    machine.setCell(address, value);
  machine.setIdleInterval(c.idleInterval);
}

// What the console and the machine show after a run (the message and the quiet end are the
// run's own).
inline void noteOutcome(const IdleStopConsole& console, const Machine& machine,
                        DifferentialOutcome& outcome) {
  outcome.output = console.output();
  outcome.calls = console.calls();
  outcome.memory.assign(machine.memory(), machine.memory() + MEMORY_SIZE);
  outcome.z = machine.zRegister();
  outcome.pointer = machine.instructionPointer();
  outcome.dumpList = machine.dumpList().entries();
  outcome.idles = console.idles();
  outcome.compiledLoops = machine.compiledLoops();
}

// Runs the case: the interpreter alone (compile false), or with loops compiled after `rounds`.
inline DifferentialOutcome runDifferentialCase(const ProgramImage& image, const DifferentialCase& c,
                                               bool compile, uint32_t rounds) {
  IdleStopConsole console(c.idleStops);
  RandomGenerator random;
  random.seedRandom(7);
  Machine machine(image, console, random);
  prepareCase(c, console, machine);
  machine.setLoopCompiling(compile, rounds);
  DifferentialOutcome outcome;
  try {
    machine.runMachine();
  } catch (const FatalStop& stop) {
    outcome.message = stop.message;
  } catch (const QuietEnd&) {
    outcome.quiet = true;
  }
  noteOutcome(console, machine, outcome);
  return outcome;
}

// The first difference between two outcomes, in words; empty when they agree.
inline std::string firstDifference(const DifferentialOutcome& x, const DifferentialOutcome& y) {
  if (x.message != y.message) return "message: '" + x.message + "' against '" + y.message + "'";
  if (x.quiet != y.quiet) return "one run ended quietly, the other did not";
  if (x.idles != y.idles) {
    return "idle chances: " + std::to_string(x.idles) + " against " + std::to_string(y.idles);
  }
  if (x.output != y.output) return "output: '" + x.output + "' against '" + y.output + "'";
  if (x.calls != y.calls) return "console calls differ";
  if (x.z != y.z) return "Z: " + std::to_string(x.z) + " against " + std::to_string(y.z);
  if (x.pointer != y.pointer) {
    return "stopped at " + std::to_string(x.pointer) + " against " + std::to_string(y.pointer);
  }
  if (x.dumpList != y.dumpList) return "dump lists differ";
  if (x.memory == y.memory) return {};
  for (size_t k = 0; k < x.memory.size(); ++k) {
    if (x.memory[k] != y.memory[k]) {
      return "cell " + std::to_string(k) + ": " + std::to_string(x.memory[k]) + " against " +
             std::to_string(y.memory[k]);
    }
  }
  return {};
}

// The differential cases' console, writing down the step count whenever it is called.
class StepNotingConsole : public IdleStopConsole {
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
inline SteppedOutcome runStepped(const ProgramImage& image, const DifferentialCase& c, Way way,
                                 const std::vector<uint64_t>& pieces) {
  StepNotingConsole console(c.idleStops);
  RandomGenerator random;
  random.seedRandom(7);
  Machine machine(image, console, random);
  prepareCase(c, console, machine);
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
  noteOutcome(console, machine, outcome.machine);
  return outcome;
}

// The first difference between two stepped runs, in words; empty when they agree.
inline std::string steppedDifference(const SteppedOutcome& x, const SteppedOutcome& y) {
  const std::string machine = firstDifference(x.machine, y.machine);
  if (!machine.empty()) return machine;
  if (x.steps != y.steps) {
    return "steps: " + std::to_string(x.steps) + " against " + std::to_string(y.steps);
  }
  if (x.stops != y.stops) return "the runs stopped at different steps or places";
  if (x.seen != y.seen) return "the console saw different step counts";
  return {};
}

// Loads the case's program; null when it does not load (the generator writes only valid lines,
// so that would be a fault of its own).
inline std::unique_ptr<ProgramImage> loadDifferentialCase(const DifferentialCase& c) {
  auto image = std::make_unique<ProgramImage>();
  ProgramFile file;
  file.openBytes(c.source);
  try {
    loadLines(*image, file);
    resolveBranches(*image);
  } catch (const FatalStop&) {
    return nullptr;
  }
  return image;
}

} // namespace korvane2::test
