// The stepping form against the machine's own dispatch loop, and its stops.
#include "load_program.h"
#include "machine/stepper.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fake_console.h"
#include "program/fatal.h"
#include "support/random.h"

namespace korvane2 {
namespace {

using test::loadImage;

// A fake console that ends the run the first time it is given a chance between jumps.
class StopAtIdle : public test::FakeConsole {
public:
  // Ending the run here means the dispatch loop and the stepper must reach idle() after the same
  // number of taken branches, or their outcomes differ.
  void idle() override { throw QuietEnd{}; }
};

// One way of running a program: its machine, console and generator, and how the run ended.
struct Outcome {
  // The FatalStop message, left empty when the run did not end in a fatal stop.
  std::string error;
  bool quietEnd = false;
};

// Runs one way of running a program and turns its ending into an Outcome: a FatalStop leaves its
// message in error, and a QuietEnd sets quietEnd. Any other exception passes through to the test.
// A run that returns normally leaves both fields at their defaults.
template <class Run> Outcome runCatching(Run&& run) {
  Outcome outcome;
  try {
    run();
  } catch (const FatalStop& stop) {
    outcome.error = stop.message;
  } catch (const QuietEnd&) {
    outcome.quietEnd = true;
  }
  return outcome;
}

// Random programs over a few cells, with every instruction the machine has: branches forward,
// backward and onto themselves, BRR to labels that exist and that do not, pointers that are not
// addresses, divisors of 0, -1 and powers of two, and the console's instructions with keys and
// fields from a script. Each runs in the machine's dispatch loop and in the stepper, each on a
// machine of its own, and everything must agree: output, the console's calls, every cell, Z,
// the instruction pointer, the dump list, the message, and the idle() that ends a run after a
// given number of taken branches.
TEST(Stepper, RandomProgramsAgreeWithTheMachine) {
  // A fixed seed makes the 4000 programs the same on every run, so a reported program can be run
  // again.
  std::mt19937 random(19);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  // INC, CMP and LBR are listed twice, so they are picked more often than the other kinds.
  const std::vector<std::string> kinds = {
      "SET",   "SETC",  "MOVE", "ADD",  "SUB",   "MUL",   "DIV",     "MOD",      "INC",  "DEC",
      "CMP",   "STORE", "LOAD", "BRA",  "BRN",   "BRZ",   "LBR",     "BRR",      "RAND", "MMAX",
      "INC",   "CMP",   "LBR",  "READ", "READC", "WRITE", "WRITELN", "WRITEASC", "IKEY", "GKEY",
      "PAUSE", "LOC",   "CLRM", "CLR",  "SCR",   "CLS",   "DUMP",    "HALT"};
  // Appends operands to a line: " 1", " 2", ...
  auto add = [](std::string& line, int32_t operand) {
    line.push_back(' ');
    line.append(std::to_string(operand));
  };
  // Each operand is 0 to 5, so every cell operand names one of the six cells that prepare()
  // presets.
  auto cells = [&](std::string& line, int count) {
    for (int k = 0; k < count; ++k)
      add(line, pick(0, 5));
  };
  for (int program = 0; program < 4000; ++program) {
    std::string source;
    const int32_t length = pick(3, 14);
    for (int32_t k = 0; k < length; ++k) {
      const std::string& kind =
          kinds[static_cast<size_t>(pick(0, static_cast<int32_t>(kinds.size()) - 1))];
      std::string line = kind;
      if (kind == "SET") {
        // The values include the lowest int32 and 64000. The lowest int32 is written as
        // -2147483647 - 1 so the expression stays an int.
        const int32_t values[] = {-2, -1, 0, 1, 2, 3, 4, 7, 64000, -2147483647 - 1};
        cells(line, 1);
        add(line, values[pick(0, 9)]);
      } else if (kind == "SETC") {
        cells(line, 1);
        line.append(" A");
      } else if (kind == "BRA" || kind == "BRN" || kind == "BRZ") {
        // Labels 1 to 3 always exist, because they are appended below.
        add(line, pick(1, 3));
      } else if (kind == "LBR") {
        cells(line, 2);
        add(line, pick(1, 3));
      } else if (kind == "RAND") {
        cells(line, 1);
        // The bound runs from -3 to 9, so RAND also gets zero and negative bounds.
        add(line, pick(-3, 9));
      } else if (kind == "SCR") {
        add(line, pick(0, 4));
        add(line, pick(0, 4));
      } else if (kind == "CLR") {
        add(line, pick(0, 15));
        if (pick(0, 1)) add(line, pick(0, 15));
      } else if (kind == "CLRM") {
        cells(line, pick(1, 2));
      } else if (kind == "ADD" || kind == "SUB" || kind == "MUL" || kind == "DIV" ||
                 kind == "MOD" || kind == "IKEY" || kind == "GKEY") {
        cells(line, 3);
      } else if (kind == "MOVE" || kind == "CMP" || kind == "STORE" || kind == "LOAD" ||
                 kind == "LOC") {
        cells(line, 2);
      } else if (kind != "WRITELN" && kind != "PAUSE" && kind != "CLS" && kind != "DUMP" &&
                 kind != "HALT") {
        cells(line, 1);
      }
      source += line + "\n";
    }
    // The three LABEL lines go at the end first, and the loop below scatters them.
    for (int32_t label = 1; label <= 3; ++label) {
      std::string line = "LABEL";
      add(line, label);
      source += line + "\n";
    }
    // Labels anywhere: move each LABEL line to a random place.
    std::vector<std::string> lines;
    // The source always ends in '\n', so the last find stops at the final byte and no empty line
    // is split off.
    for (size_t at = 0, next; at < source.size(); at = next + 1) {
      next = source.find('\n', at);
      lines.push_back(source.substr(at, next - at));
    }
    // The labels are the last three lines. Moving line i to an index at most i leaves every line
    // after i where it was, so each later index still holds a label.
    for (size_t i = lines.size() - 3; i < lines.size(); ++i) {
      const auto to = static_cast<size_t>(pick(0, static_cast<int32_t>(i)));
      std::string label = lines[i];
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), label);
    }
    source.clear();
    for (const std::string& line : lines)
      source += line + "\n";
    // The six cells start between -2 and 7, so pointers and BRR label values can be negative,
    // zero, small, or not a label.
    std::vector<int32_t> cells(6);
    for (int32_t& value : cells)
      value = pick(-2, 7);
    std::vector<int32_t> keys;
    // Up to four keys are scripted. Half are plain bytes; the other half have a low byte of 255
    // and a high byte of 1 to 255, for example 255 + 256 * 1 = 511.
    for (int32_t k = pick(0, 4); k > 0; --k)
      keys.push_back(pick(0, 1) ? pick(0, 255) : 255 + 256 * pick(1, 255));
    // The fields READ gets, in order: a number, a quote form, an empty field, a negative number
    // and a non-number.
    std::vector<std::string> fields = {"12", "'A", "", "-7", "x"};
    const auto jumps = static_cast<uint32_t>(pick(1, 30));

    SCOPED_TRACE(source + "jumps: " + std::to_string(jumps));
    const std::unique_ptr<ProgramImage> image = loadImage(source);
    // Both machines are given the same cells, keys, fields and idle interval, so the way of
    // running is the only difference between them.
    auto prepare = [&](StopAtIdle& console, Machine& machine) {
      for (int32_t address = 0; address < 6; ++address)
        machine.setCell(address, cells[static_cast<size_t>(address)]);
      for (size_t k = 0; k < keys.size(); ++k)
        k % 2 ? console.typeKey(keys[k]) : console.pressKeyLater(keys[k]);
      for (const std::string& field : fields)
        console.typeField(field);
      machine.setIdleInterval(jumps);
    };

    StopAtIdle expectedConsole;
    RandomGenerator expectedRandom;
    // Both generators use seed 7, so RAND gives the same values in both runs.
    expectedRandom.seedRandom(7);
    Machine expected(*image, expectedConsole, expectedRandom);
    prepare(expectedConsole, expected);
    const Outcome expectedOutcome = runCatching([&] { expected.runMachine(); });

    StopAtIdle console;
    RandomGenerator generator;
    generator.seedRandom(7);
    Machine machine(*image, console, generator);
    prepare(console, machine);
    Stepper stepper(machine);
    const Outcome outcome = runCatching([&] { EXPECT_EQ(stepper.run(), StopReason::Ended); });

    // This is an ASSERT because comparing the state of runs that ended in different ways would
    // only add noise.
    ASSERT_EQ(outcome.quietEnd, expectedOutcome.quietEnd);
    EXPECT_EQ(outcome.error, expectedOutcome.error);
    EXPECT_EQ(console.output(), expectedConsole.output());
    EXPECT_EQ(console.calls(), expectedConsole.calls());
    // All MEMORY_SIZE cells are compared, but only the first difference is reported.
    for (int32_t address = 0; address < MEMORY_SIZE; ++address) {
      if (machine.cell(address) != expected.cell(address)) {
        ADD_FAILURE() << "cell " << address << ": " << machine.cell(address) << ", expected "
                      << expected.cell(address);
        break;
      }
    }
    EXPECT_EQ(machine.dumpList().entries(), expected.dumpList().entries());
    EXPECT_EQ(machine.screenRows(), expected.screenRows());
    EXPECT_EQ(machine.screenColumns(), expected.screenColumns());
    if (!outcome.quietEnd) {
      EXPECT_EQ(machine.zRegister(), expected.zRegister());
      EXPECT_EQ(machine.instructionPointer(), expected.instructionPointer());
    }
    // HasFailure also counts failures from earlier programs, so the loop stops at the first
    // program that fails.
    if (::testing::Test::HasFailure()) return; // one failing program is enough
  }
}

// A machine and its stepper on a fake console, for the tests of the stops.
struct StepRun {
  // The members are initialized in declaration order: image, console and random exist before
  // machine uses them, and machine exists before stepper takes it. Reordering the fields would
  // hand the constructors members that are not yet built.
  explicit StepRun(const std::string& source)
      : image(loadImage(source)), machine(*image, console, random), stepper(machine) {}
  std::unique_ptr<ProgramImage> image;
  test::FakeConsole console;
  RandomGenerator random;
  Machine machine;
  Stepper stepper;
};

// Cell 1 counts up to the 5 held in cell 2. LBR jumps back to LABEL 7 while the count stays below
// that. The trailing numbers are the positions the stepper reports.
const std::string COUNTING = "SET 1 0\n"   // 1
                             "SET 2 5\n"   // 2
                             "LABEL 7\n"   // 3
                             "INC 1\n"     // 4
                             "LBR 1 2 7\n" // 5
                             "WRITE 1\n";  // 6

// Labels count as steps: 2 SETs, then 5 rounds of LABEL, INC and LBR, then WRITE, giving 2 + 15 +
// 1 = 18. Position 7 is one past the last of the six lines.
TEST(Stepper, CountsEveryInstructionLabelsIncludedAndEndsWhereTheMachineDoes) {
  StepRun run(COUNTING);
  EXPECT_EQ(run.stepper.run(), StopReason::Ended);
  // SET, SET, then five rounds of LABEL, INC, LBR, then WRITE.
  EXPECT_EQ(run.stepper.steps(), 2u + 5u * 3u + 1u);
  EXPECT_EQ(run.stepper.position(), 7);
  EXPECT_TRUE(run.stepper.ended());
  EXPECT_EQ(run.console.output(), " 5");
  EXPECT_EQ(run.stepper.run(), StopReason::Ended) << "an ended program stays ended";
  EXPECT_EQ(run.stepper.steps(), 18u);

  StepRun halted("SET 1 1\nHALT\nSET 1 2\n");
  EXPECT_EQ(halted.stepper.run(), StopReason::Ended);
  EXPECT_EQ(halted.stepper.steps(), 2u);
  EXPECT_EQ(halted.stepper.position(), 2) << "the pointer stays on HALT";
  EXPECT_EQ(halted.machine.cell(1), 1);
}

TEST(Stepper, StopsAtTheStepLimitAndGoesOnFromThere) {
  // Limits 0 to 18 are tried. Limit 0 stops before any instruction, and limit 18 still reports
  // StepLimit even though 18 is the whole run.
  for (uint64_t limit = 0; limit <= 18; ++limit) {
    StepRun run(COUNTING);
    run.stepper.setStepLimit(limit);
    EXPECT_EQ(run.stepper.run(), StopReason::StepLimit);
    EXPECT_EQ(run.stepper.steps(), limit);
    // Step by step from there, to the end.
    run.stepper.setStepLimit(UINT64_MAX);
    uint64_t steps = limit;
    while (run.stepper.step() != StopReason::Ended) {
      ++steps;
      ASSERT_EQ(run.stepper.steps(), steps);
      // Guards against a stepper that never ends.
      ASSERT_LT(steps, 100u);
    }
    EXPECT_EQ(run.stepper.steps(), 18u);
    EXPECT_EQ(run.console.output(), " 5");
  }
}

// The breakpoint on INC stops once per round, before the increment, so cell 1 reads 0 to 4. Each
// following run starts on that breakpoint without stopping there again.
TEST(Stepper, BreakpointsStopBeforeTheirInstructionButNotAtTheStartOfARun) {
  StepRun run(COUNTING);
  run.stepper.setBreakpoint(4, true); // INC 1
  EXPECT_TRUE(run.stepper.hasBreakpoint(4));
  std::vector<int32_t> counters;
  while (run.stepper.run() == StopReason::Breakpoint) {
    EXPECT_EQ(run.stepper.position(), 4);
    counters.push_back(run.machine.cell(1));
  }
  EXPECT_EQ(counters, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(run.stepper.steps(), 18u);

  StepRun cleared(COUNTING);
  cleared.stepper.setBreakpoint(4, true);
  cleared.stepper.setBreakpoint(4, false);
  EXPECT_EQ(cleared.stepper.run(), StopReason::Ended);
}

TEST(Stepper, WatchedCellsStopAfterTheInstructionThatReadOrWroteThem) {
  StepRun writes(COUNTING);
  // Cell 1 is written six times. SET 1 0 writes 0 over 0, giving the pair {0,0}, which shows that
  // a write stops the run even when the value does not change. The five INCs follow.
  writes.stepper.setWatch(1, WATCH_WRITE);
  std::vector<std::pair<int32_t, int32_t>> changes;
  while (writes.stepper.run() == StopReason::Watch) {
    const WatchHit& hit = writes.stepper.lastWatch();
    EXPECT_EQ(hit.cell, 1);
    EXPECT_TRUE(hit.written);
    changes.push_back({hit.before, hit.after});
  }
  EXPECT_EQ(changes, (std::vector<std::pair<int32_t, int32_t>>{
                         {0, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));

  StepRun reads(COUNTING);
  // Only LBR reads cell 2; SET 2 5 writes it. So there are five stops, each just after an LBR: on
  // the LABEL at position 3 when the branch is taken, and at position 6 after the last round.
  reads.stepper.setWatch(2, WATCH_READ);
  int stops = 0;
  while (reads.stepper.run() == StopReason::Watch) {
    EXPECT_FALSE(reads.stepper.lastWatch().written);
    EXPECT_EQ(reads.stepper.lastWatch().after, 5);
    // It stopped after the LBR, the only reader of cell 2.
    const int32_t position = reads.stepper.position();
    EXPECT_TRUE(position == 3 || position == 6) << position;
    ++stops;
  }
  EXPECT_EQ(stops, 5);

  // Written through a pointer.
  StepRun pointer("SET 1 300\nSET 2 9\nSTORE 2 1\nHALT\n");
  // Cell 300 is reached only through the pointer in cell 1, by STORE, the third instruction. A
  // mask of 0 removes the watch.
  pointer.stepper.setWatch(300, WATCH_READ | WATCH_WRITE);
  EXPECT_EQ(pointer.stepper.run(), StopReason::Watch);
  EXPECT_EQ(pointer.stepper.steps(), 3u);
  EXPECT_EQ(pointer.stepper.lastWatch().after, 9);
  pointer.stepper.setWatch(300, 0);
  EXPECT_EQ(pointer.stepper.run(), StopReason::Ended);
}

TEST(Stepper, MarksThePagesItWrites) {
  // The cases show 256 cells to a page. Cells 0, 255, 2 and 3 are on page 0, 256 is on page 1, and
  // 1000 / 256 gives page 3. STORE writes 5 to cell 63999, and 63999 / 256 gives page 249.
  StepRun run("SET 0 1\nSET 255 1\nSET 256 1\nSET 1000 7\nSET 2 63999\nSET 3 5\nSTORE 3 2\n");
  run.stepper.setTrackDirtyPages(true);
  EXPECT_EQ(run.stepper.run(), StopReason::Ended);
  std::vector<int32_t> dirty;
  for (int32_t page = 0; page < PAGE_COUNT; ++page) {
    if (isPageDirty(run.stepper.dirtyPages(), page)) dirty.push_back(page);
  }
  EXPECT_EQ(dirty, (std::vector<int32_t>{0, 1, 3, 249}));
  run.stepper.clearDirtyPages();
  EXPECT_FALSE(isPageDirty(run.stepper.dirtyPages(), 0));
}

// A console whose idle() asks the stepper to stop.
class InterruptingConsole : public test::FakeConsole {
public:
  // Set after construction, because the stepper can only be built once the machine exists.
  Stepper* stepper = nullptr;
  int idles = 0;
  void idle() override {
    ++idles;
    stepper->requestStop();
  }
};

// With the interval at 2, COUNTING takes LBR four times (counts 1 to 4) and falls through at 5.
// The first idle() stops the run with cell 1 at 2 and the second with cell 1 at 4. The third run
// ends without another idle().
TEST(Stepper, IdleComesAfterTheMachinesNumberOfTakenBranchesAndCanStopTheRun) {
  auto image = loadImage(COUNTING);
  InterruptingConsole console;
  RandomGenerator random;
  Machine machine(*image, console, random);
  machine.setIdleInterval(2);
  Stepper stepper(machine);
  console.stepper = &stepper;
  // Four taken branches in all: idle() after the second and the fourth.
  EXPECT_EQ(stepper.run(), StopReason::Interrupted);
  EXPECT_EQ(console.idles, 1);
  EXPECT_EQ(stepper.position(), 3) << "on the LABEL the branch went to";
  EXPECT_EQ(machine.cell(1), 2);
  EXPECT_EQ(stepper.run(), StopReason::Interrupted);
  EXPECT_EQ(machine.cell(1), 4);
  EXPECT_EQ(stepper.run(), StopReason::Ended);
  EXPECT_EQ(console.idles, 2);
}

TEST(Stepper, ARunTimeErrorLeavesThePointerOnTheFailingInstructionUncounted) {
  StepRun run("SET 1 7\nCMP 1 2\nDIV 1 2 3\nHALT\n");
  try {
    run.stepper.run();
    FAIL() << "no error";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message, "Divide by 0 in line 3: DIV 1 2 3.");
    EXPECT_EQ(stop.lineNumber, 3);
  }
  EXPECT_EQ(run.stepper.steps(), 2u);
  EXPECT_EQ(run.stepper.position(), 3);
  EXPECT_EQ(run.machine.zRegister(), 1);
  EXPECT_EQ(run.machine.cell(3), 0);
}

// Text of numbers and strings one after the other.
std::string part(std::string_view text) { return std::string(text); }
std::string part(int64_t number) { return std::to_string(number); }
// Joins the parts in order with a fold over the comma operator; part() turns each part into text.
template <class... Parts> std::string cat(const Parts&... parts) {
  std::string text;
  ((text += part(parts)), ...);
  return text;
}

// An observer that writes down what it is told.
struct Recorder : StepObserver {
  // Each event is coded as text: "#step@position", "rcell=value", "wcell:before>after", "z=" for a
  // Z read, "z:before>after" for a Z write, "->" or "-/" plus the destination for a taken or
  // untaken branch, and "." for the end of an instruction.
  std::vector<std::string> events;
  void begin(uint64_t step, int32_t index) {
    events.push_back(cat("#", static_cast<int64_t>(step), "@", index));
  }
  void read(int32_t cell, int32_t value) { events.push_back(cat("r", cell, "=", value)); }
  void wrote(int32_t cell, int32_t before, int32_t after) {
    events.push_back(cat("w", cell, ":", before, ">", after));
  }
  void zRead(int32_t z) { events.push_back(cat("z=", z)); }
  void zWritten(int32_t before, int32_t after) { events.push_back(cat("z:", before, ">", after)); }
  void branched(bool taken, int32_t destination) {
    events.push_back(cat(taken ? "->" : "-/", destination));
  }
  void end() { events.push_back("."); }
};

// BRZ is taken to LABEL 5 at position 8, so BRN never runs and has no events. IKEY writes its cell
// three times, and each write shows the value the one before it left.
TEST(Stepper, TellsItsObserverEachEffectInOrder) {
  StepRun run("SET 1 300\nSET 2 9\nSTORE 2 1\nLOAD 3 1\nCMP 3 2\nBRZ 5\nBRN 5\nLABEL 5\n"
              "IKEY 4 4 4\n");
  run.console.typeKey('a');
  Recorder recorder;
  EXPECT_EQ(run.stepper.run(recorder), StopReason::Ended);
  const std::vector<std::string> expected = {
      "#1@1", "w1:0>300", ".",                        // SET
      "#2@2", "w2:0>9",   ".",                        // SET
      "#3@3", "r1=300",   "r2=9",    "w300:0>9", ".", // STORE
      "#4@4", "r1=300",   "r300=9",  "w3:0>9",   ".", // LOAD
      "#5@5", "r3=9",     "r2=9",    "z:0>0",    ".", // CMP
      "#6@6", "z=0",      "->8",     ".",             // BRZ
      "#7@8", ".",                                    // LABEL
      "#8@9", "w4:0>1",   "w4:1>97", "w4:97>0",  ".", // IKEY, in the order A, B, C
  };
  EXPECT_EQ(recorder.events, expected);
}

} // namespace
} // namespace korvane2
