// Hot loops compiled to machine code: they must run exactly as the interpreter runs them, and no
// memory is ever writable and executable at once.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "differential.h"
#include "machine/decode.h"
#include "machine/region.h"

namespace korvane2 {
namespace {

using test::DifferentialCase;
using test::DifferentialOutcome;

#define SKIP_WITHOUT_COMPILER()                                                                    \
  if (!Machine::canCompileLoops()) GTEST_SKIP() << "this build does not compile loops"

// Runs a case by the interpreter and with loops compiled after `rounds` rounds; they must agree.
// Returns the compiled run's outcome.
DifferentialOutcome expectSameRun(const DifferentialCase& c, uint32_t rounds) {
  const std::unique_ptr<ProgramImage> image = test::loadDifferentialCase(c);
  if (image == nullptr) {
    ADD_FAILURE() << "does not load:\n" << c.source;
    return {};
  }
  const DifferentialOutcome interpreted = test::runDifferentialCase(*image, c, false, 0);
  const DifferentialOutcome compiled = test::runDifferentialCase(*image, c, true, rounds);
  EXPECT_EQ(interpreted.compiledLoops, 0u);
  const std::string difference = test::firstDifference(interpreted, compiled);
  EXPECT_EQ(difference, "") << "rounds before compiling: " << rounds << "\n" << c.source;
  return compiled;
}

TEST(CompiledLoops, RandomProgramsRunAsInterpreted) {
  SKIP_WITHOUT_COMPILER();
  std::mt19937 generator(2027);
  const test::Chooser choose = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(generator);
  };
  size_t compiledRuns = 0;
  const int programs = 4000;
  for (int k = 0; k < programs; ++k) {
    const DifferentialCase c = test::makeDifferentialCase(choose);
    // At once, and in the middle of a run.
    if (expectSameRun(c, 0).compiledLoops > 0) ++compiledRuns;
    expectSameRun(c, 1 + choose(6));
    if (::testing::Test::HasFailure()) return; // one failing program is enough
  }
  // Most programs have a loop that got compiled, or the test would prove little.
  EXPECT_GT(compiledRuns, static_cast<size_t>(programs / 2));
}

// Programs that show one rule each, compiled at once and after a few rounds.
TEST(CompiledLoops, EachRuleHoldsInCompiledCode) {
  SKIP_WITHOUT_COMPILER();
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::pair<int32_t, int32_t>> cells;
    uint32_t idleInterval = 1000;
  };
  const std::vector<Case> cases = {
      {"a division by 0 in the fifth round stops with the cells as they were",
       "LABEL 1\nDEC 2\nDIV 1 2 3\nADD 3 4 4\nINC 5\nLBR 5 6 1",
       {{1, 100}, {2, 5}, {6, 9}}},
      {"a STORE through a pointer reaches cells kept in registers",
       "LABEL 1\nSTORE 5 0\nINC 0\nADD 1 2 1\nLBR 0 3 1\nDUMP",
       {{0, 1}, {3, 4}, {5, 77}, {2, 3}}},
      {"a LOAD through a pointer reads cells kept in registers",
       "LABEL 1\nLOAD 4 0\nADD 4 1 1\nINC 0\nLBR 0 3 1\nWRITE 1",
       {{0, 0}, {1, 5}, {2, 6}, {3, 4}}},
      {"a pointer of -1 stops the loop", "LABEL 1\nDEC 0\nLOAD 4 0\nLBR 2 3 1", {{0, 3}, {3, 1}}},
      {"a pointer of 63999 is the last cell",
       "LABEL 1\nSTORE 1 0\nINC 1\nLBR 1 2 1\nWRITE 1",
       {{0, 63999}, {2, 10}}},
      {"BRR to a label that does not exist stops after the rounds before",
       "LABEL 1\nINC 0\nLBR 0 2 3\nSET 1 9\nLABEL 3\nBRR 1\nLABEL 4\nBRA 1",
       {{1, 4}, {2, 6}}},
      {"BRR between the states of a loop",
       "LABEL 1\nINC 0\nMOD 0 3 1\nADD 1 4 1\nBRR 1\nLABEL 10\nINC 5\nBRA 2\nLABEL 11\nDEC 5\n"
       "BRA 2\nLABEL 12\nADD 5 5 5\nLABEL 2\nLBR 0 2 1\nDUMP",
       {{2, 50}, {3, 3}, {4, 10}}},
      {"the idle chance comes after the same taken branches",
       "LABEL 1\nINC 0\nBRZ 2\nLABEL 2\nWRITE 0\nLBR 0 1 1",
       {{1, 20}},
       3},
      {"Z is kept for a branch after the loop and for DUMP",
       "LABEL 1\nINC 0\nCMP 0 1\nBRN 1\nBRZ 2\nDUMP\nLABEL 2\nDUMP",
       {{1, 7}}},
      {"more cells than registers",
       "LABEL 1\nADD 1 2 3\nADD 3 4 5\nADD 5 6 7\nADD 7 8 9\nADD 9 10 11\nADD 11 12 13\n"
       "INC 0\nSTORE 13 14\nINC 14\nLBR 0 15 1\nDUMP",
       {{1, 1}, {2, 2}, {4, 3}, {6, 4}, {8, 5}, {10, 6}, {12, 7}, {14, 3}, {15, 30}}},
      {"divisors that are powers of two, -1 and -2147483648",
       "LABEL 1\nDIV 1 2 3\nMOD 1 2 4\nDIV 1 5 6\nMOD 1 5 7\nDIV 1 8 9\nMOD 1 8 10\nWRITE 3\n"
       "WRITE 4\nWRITE 6\nWRITE 7\nWRITE 9\nWRITE 10\nADD 1 11 1\nINC 0\nLBR 0 12 1",
       {{1, -2147483647 - 1}, {2, 8}, {5, -1}, {8, -2147483647 - 1}, {11, 123456789}, {12, 40}}},
      {"a walk whose pointer steps past the last cell stops there, its cells listed before",
       "SET 0 63990\nLABEL 1\nSTORE 2 0\nINC 0\nLBR 0 3 1\nSET 0 63990\nLABEL 4\nINC 0\n"
       "STORE 2 0\nLBR 0 3 4",
       {{2, 7}, {3, 64000}}},
      {"a walk whose step carries its pointer past 2147483647 to a negative address stops there",
       "LABEL 2\nSET 5 1000\nLABEL 1\nSTORE 3 5\nADD 5 4 5\nLBR 5 1 1\nADD 4 6 4\nINC 7\n"
       "LBR 7 8 2\nWRITE 5",
       {{4, 1}, {6, 715827800}, {8, 10}}},
      {"a walk through cells the loop names, all listed, changes its own step and bound",
       "SET 9 1\nLABEL 1\nSTORE 7 9\nADD 9 8 9\nLBR 9 6 1\nDUMP\nHALT\nMOVE 1 2\nMOVE 3 4\n"
       "MOVE 5 5",
       {{6, 9}, {7, 3}, {8, 1}}},
      {"a walk that sums cells, a branch inside it, again and again",
       "LABEL 5\nSET 0 1000\nLABEL 1\nLOAD 1 0\nLBR 1 2 2\nADD 3 1 3\nLABEL 2\nSTORE 0 0\n"
       "ADD 0 4 0\nLBR 0 5 1\nINC 6\nLBR 6 7 5\nWRITE 3",
       {{2, 1500}, {4, 3}, {5, 1300}, {7, 4}}},
      {"the console instructions in a loop",
       "LABEL 1\nRAND 1 100\nWRITE 1\nWRITEASC 2\nIKEY 3 4 5\nCLRM 6\nINC 6\nLBR 6 7 1\nLOC 6 6",
       {{2, 65}, {7, 16}}},
  };
  for (const Case& rule : cases) {
    SCOPED_TRACE(rule.what);
    DifferentialCase c;
    c.source = rule.source + "\n";
    c.cells = rule.cells;
    c.idleInterval = rule.idleInterval;
    c.idleStops = 1000;
    c.keysTyped = {65, 18687};
    for (uint32_t rounds : {0u, 2u}) {
      const DifferentialOutcome compiled = expectSameRun(c, rounds);
      EXPECT_GT(compiled.compiledLoops, 0u) << "rounds " << rounds;
    }
  }
}

// Reads the memory map while compiled code runs (from a call out of the loop): no mapping may be
// writable and executable at once.
class MapReadingConsole : public test::FakeConsole {
public:
  const Machine* machine = nullptr;
  std::vector<std::string> writableAndExecutable;
  int readsInCompiledCode = 0;

  void writeText(std::string_view bytes) override {
    FakeConsole::writeText(bytes);
    if (machine == nullptr || machine->compiledLoops() == 0) return;
    ++readsInCompiledCode;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string range, permissions;
      fields >> range >> permissions;
      if (permissions.find('w') != std::string::npos &&
          permissions.find('x') != std::string::npos) {
        writableAndExecutable.push_back(line);
      }
    }
  }
};

TEST(CompiledLoops, NoMemoryIsWritableAndExecutableAtOnce) {
  SKIP_WITHOUT_COMPILER();
  std::ifstream probe("/proc/self/maps");
  if (!probe) GTEST_SKIP() << "no /proc/self/maps here";
  ProgramFile file;
  file.openBytes("LABEL 1\nINC 0\nWRITE 0\nLBR 0 1 1\n");
  ProgramImage image;
  loadLines(image, file);
  resolveBranches(image);
  MapReadingConsole console;
  RandomGenerator random;
  Machine machine(image, console, random);
  console.machine = &machine;
  machine.setCell(1, 5);
  machine.setLoopCompiling(true, 0);
  machine.runMachine();
  EXPECT_EQ(console.output(), " 1 2 3 4 5");
  EXPECT_EQ(machine.compiledLoops(), 1u);
  EXPECT_EQ(console.readsInCompiledCode, 5);
  EXPECT_EQ(console.writableAndExecutable, std::vector<std::string>{});
}

// ---- what a loop holds ----

std::vector<uint32_t> loopIndices(const std::string& source, int headLabelIndex) {
  ProgramFile file;
  file.openBytes(source);
  ProgramImage image;
  loadLines(image, file);
  resolveBranches(image);
  const DecodedProgram decoded(image, nullptr, nullptr, true);
  // The head record of the LABEL at that program index.
  for (size_t position = 0; position < decoded.size(); ++position) {
    const Op& op = decoded.at(position);
    if (op.opcode == OP_HEAD && op.index == headLabelIndex + 1) {
      std::vector<uint32_t> indices;
      for (uint32_t record : ProgramLoops(decoded).loopAt(static_cast<uint32_t>(position))) {
        indices.push_back(static_cast<uint32_t>(decoded.at(record).index));
      }
      return indices;
    }
  }
  ADD_FAILURE() << "no head for the LABEL at " << headLabelIndex;
  return {};
}

TEST(CompiledLoops, ALoopHoldsWhatLeadsBackToItsHead) {
  // Records are named by the program index of their instruction; a head by that of the
  // instruction after its LABEL.
  struct Case {
    std::string source;
    int head;
    std::vector<uint32_t> loop;
  };
  const std::vector<Case> cases = {
      // The loop and nothing after it.
      {"SET 1 3\nLABEL 1\nINC 0\nLBR 0 1 1\nWRITE 0\nHALT", 2, {3, 3, 4}},
      // The inner loop of two nested ones holds the outer one too: it leads back.
      {"LABEL 1\nSET 2 0\nLABEL 2\nINC 2\nLBR 2 3 2\nINC 0\nLBR 0 1 1\nHALT",
       3,
       {2, 2, 4, 4, 5, 6, 7}},
      // A branch out of the loop to code that never comes back.
      {"LABEL 1\nINC 0\nBRZ 2\nBRA 1\nLABEL 2\nWRITE 0\nHALT", 1, {2, 2, 3, 4}},
      // BRR reaches every LABEL; those that lead back are in the loop.
      {"LABEL 1\nBRR 0\nLABEL 2\nINC 1\nBRA 1\nLABEL 3\nHALT", 1, {2, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(loopIndices(c.source, c.head), c.loop);
  }
}

} // namespace
} // namespace korvane2
