// The machine in process: small programs run on a fake console; memory, the Z register, the
// instruction pointer, the dumpList and everything the console saw are checked afterwards.
#include "load_program.h"
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fake_console.h"
#include "program/fatal.h"
#include "program/instructions.h"
#include "support/random.h"

namespace korvane2 {
namespace {

using namespace std::string_literals;
using Cells = std::vector<std::pair<int32_t, int32_t>>;

using test::loadImage;

// A loaded program and a machine on a fake console with a generator seeded with 0.
class MachineRun {
public:
  explicit MachineRun(const std::string& source, const Cells& before = {})
      : image_(loadImage(source)), machine_(*image_, console, random) {
    for (auto [address, value] : before)
      machine_.setCell(address, value);
  }
  // Runs until the machine stops; the message of a fatal stop lands in `error`.
  MachineRun& run() {
    try {
      machine_.runMachine();
    } catch (const FatalStop& stop) {
      error = stop.message;
    }
    return *this;
  }
  const Machine& machine() const { return machine_; }
  const ProgramImage& image() const { return *image_; }
  std::vector<int32_t> dumpList() const { return machine_.dumpList().entries(); }

  test::FakeConsole console;
  RandomGenerator random;
  std::string error;

private:
  std::unique_ptr<ProgramImage> image_;
  Machine machine_;
};

// The cells below end (all 64000 unless told): the value given in expected, 0 for the others.
void expectMemory(const Machine& machine, const std::map<int32_t, int32_t>& expected,
                  int32_t end = MEMORY_SIZE) {
  int mismatches = 0;
  for (int32_t address = 0; address < end; ++address) {
    auto found = expected.find(address);
    const int32_t want = found == expected.end() ? 0 : found->second;
    if (machine.cell(address) != want && ++mismatches <= 5) {
      ADD_FAILURE() << "cell " << address << " holds " << machine.cell(address) << ", expected "
                    << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::map<int32_t, int32_t> overlay(const Cells& before, const Cells& after) {
  std::map<int32_t, int32_t> cells(before.begin(), before.end());
  for (auto [address, value] : after)
    cells[address] = value;
  return cells;
}

// ---- data and arithmetic ----

struct StateCase {
  std::string source;
  Cells before;
  Cells after; // the cells that change
  int32_t z = 0;
  std::string error = {};
  int32_t pointer = 0; // where the run stopped; 0: just past the last instruction
};

void checkState(const StateCase& c) {
  SCOPED_TRACE(c.source);
  MachineRun run(c.source, c.before);
  run.run();
  EXPECT_EQ(run.error, c.error);
  expectMemory(run.machine(), overlay(c.before, c.after));
  EXPECT_EQ(run.machine().zRegister(), c.z);
  EXPECT_EQ(run.machine().instructionPointer(),
            c.pointer != 0 ? c.pointer : run.image().instructionCount() + 1);
  EXPECT_EQ(run.console.output(), "");
}

TEST(MachineData, SetMoveAndArithmetic) {
  const std::vector<StateCase> cases = {
      {"SET 1 -12", {}, {{1, -12}}},
      {"SETC 1 A\nSET 2 65", {}, {{1, 65}, {2, 65}}},
      {"MMAX 4", {}, {{4, 63999}}},
      {"MOVE 1 2", {{1, -3}, {2, 9}}, {{2, -3}}},
      {"MOVE 7 7", {{7, 4}}, {}},
      {"ADD 1 2 3", {{1, 2}, {2, 3}}, {{3, 5}}},
      {"ADD 5 5 5", {{5, 21}}, {{5, 42}}},
      {"ADD 1 2 3", {{1, INT_MAX}, {2, 1}}, {{3, INT_MIN}}},
      {"ADD 1 2 3", {{1, INT_MIN}, {2, INT_MIN}}, {{3, 0}}},
      {"SUB 1 2 3", {{1, INT_MIN}, {2, 1}}, {{3, INT_MAX}}},
      {"SUB 1 2 1", {{1, 2}, {2, 5}}, {{1, -3}}},
      {"SUB 1 2 3", {{1, 0}, {2, INT_MIN}}, {{3, INT_MIN}}},
      {"MUL 1 2 3", {{1, 65536}, {2, 65536}}, {{3, 0}}},
      {"MUL 1 2 3", {{1, INT_MAX}, {2, 2}}, {{3, -2}}},
      {"MUL 1 2 3", {{1, -46341}, {2, 46341}}, {{3, 2147479015}}},
      {"MUL 1 2 3", {{1, INT_MIN}, {2, -1}}, {{3, INT_MIN}}},
      {"INC 1", {{1, INT_MAX}}, {{1, INT_MIN}}},
      {"INC 1", {{1, -1}}, {{1, 0}}},
      {"DEC 1", {{1, INT_MIN}}, {{1, INT_MAX}}},
      {"DEC 1\nDEC 1", {}, {{1, -2}}},
      // The Z register belongs to CMP alone.
      {"CMP 1 2\nADD 1 2 3\nSUB 1 2 3\nMUL 1 2 3\nINC 3\nDEC 3\nSET 4 0\nMOVE 4 5",
       {{1, -1}, {2, 4}},
       {{3, -4}, {4, 0}, {5, 0}},
       -1},
  };
  for (const StateCase& c : cases)
    checkState(c);
}

TEST(MachineData, DivAndModTruncateTowardZero) {
  struct Case {
    int32_t dividend, divisor, quotient, remainder;
  };
  const std::vector<Case> cases = {
      {7, 2, 3, 1},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {5, 7, 0, 5},
      {0, -5, 0, 0},
      {INT_MIN, -1, INT_MIN, 0},
      {INT_MIN, 1, INT_MIN, 0},
      {INT_MAX, -1, -INT_MAX, 0},
      {INT_MIN, 2, -1073741824, 0},
      {INT_MIN, INT_MAX, -1, -1},
      {5, -1, -5, 0},
  };
  for (const Case& c : cases) {
    const Cells before = {{1, c.dividend}, {2, c.divisor}};
    checkState({"DIV 1 2 3\nMOD 1 2 4", before, {{3, c.quotient}, {4, c.remainder}}});
  }
  checkState({"DIV 1 1 1", {{1, -9}}, {{1, 1}}});
  checkState({"MOD 1 1 1", {{1, -9}}, {{1, 0}}});
}

TEST(MachineData, DivisionByZeroStopsWithoutWriting) {
  const std::vector<StateCase> cases = {
      {"\n' x\nDIV 1 2 3", {{1, 7}, {3, 99}}, {}, 0, "Divide by 0 in line 3: DIV 1 2 3.", 1},
      {"SET 4 1\nMOD 1 2 3 ' r",
       {{3, 99}},
       {{4, 1}},
       0,
       "Divide by 0 in line 2: MOD 1 2 3 ' r.",
       2},
      {"CMP 5 6\nMOD 1 2 3\nSET 4 1", {{5, 1}}, {}, 1, "Divide by 0 in line 2: MOD 1 2 3.", 2},
  };
  for (const StateCase& c : cases)
    checkState(c);
}

// ---- STORE and LOAD ----

TEST(MachineData, StoreAndLoadCheckThePointerAndListTheCellTheyReach) {
  struct Case {
    std::string source;
    Cells before, after;
    std::vector<int32_t> dumpList;
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {"STORE 1 2", {{1, 5}, {2, 63999}}, {{63999, 5}}, {1, 2, 63999}},
      {"STORE 1 2", {{1, 5}, {2, 0}}, {{0, 5}}, {1, 2, 0}},
      {"STORE 2 2", {{2, 7}}, {{7, 7}}, {2, 7}},
      {"STORE 1 2", {{1, 5}, {2, 1}}, {}, {1, 2}},
      {"LOAD 1 2", {{2, 63999}, {63999, 77}}, {{1, 77}}, {1, 2, 63999}},
      {"LOAD 2 2", {{2, 2}}, {}, {2}},
      {"LOAD 1 2", {{2, 9}, {9, -4}}, {{1, -4}}, {1, 2, 9}},
      {"STORE 1 2",
       {{1, 5}, {2, 64000}},
       {},
       {1, 2},
       "Invalid memory address in line 1: STORE 1 2."},
      {"STORE 1 2", {{1, 5}, {2, -1}}, {}, {1, 2}, "Invalid memory address in line 1: STORE 1 2."},
      {"STORE 1 2", {{2, INT_MIN}}, {}, {1, 2}, "Invalid memory address in line 1: STORE 1 2."},
      {"LOAD 1 2", {{1, 3}, {2, 64000}}, {}, {1, 2}, "Invalid memory address in line 1: LOAD 1 2."},
      {"LOAD 1 2",
       {{1, 3}, {2, INT_MAX}},
       {},
       {1, 2},
       "Invalid memory address in line 1: LOAD 1 2."},
      {"SET 3 8\nLOAD 1 3\nLOAD 1 2",
       {{2, -1}},
       {{3, 8}},
       {3, 1, 2, 8},
       "Invalid memory address in line 3: LOAD 1 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    MachineRun run(c.source, c.before);
    run.run();
    EXPECT_EQ(run.error, c.error);
    expectMemory(run.machine(), overlay(c.before, c.after));
    EXPECT_EQ(run.dumpList(), c.dumpList);
  }
}

TEST(MachineData, StoreAndLoadListEachCellOnceAfterTheLoadTimeAddresses) {
  MachineRun run(
      "SET 2 500\nSET 5 600\nSTORE 1 2\nLOAD 3 5\nSTORE 1 2\nSET 5 1\nLOAD 3 5\n"
      "SET 5 400\nSTORE 1 5\nSET 6 700\nSET 7 1000\nLABEL 1\nSTORE 7 6\nINC 8\nLBR 8 7 1",
      {{1, 11}});
  run.run();
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.dumpList(), (std::vector<int32_t>{2, 5, 1, 3, 6, 7, 8, 500, 600, 400, 700}));
  EXPECT_EQ(run.machine().cell(500), 11);
  EXPECT_EQ(run.machine().cell(400), 11);
  EXPECT_EQ(run.machine().cell(700), 1000);
  EXPECT_EQ(run.machine().cell(3), 11);
  // The image keeps the load-time list; only the machine's list grows.
  EXPECT_EQ(run.image().dumpList.entries(), (std::vector<int32_t>{2, 5, 1, 3, 6, 7, 8}));
}

// ---- RAND ----

TEST(MachineData, RandDrawsFromTheGeneratorInOrder) {
  MachineRun run("RAND 1 99\nRAND 2 99\nRAND 3 99\nRAND 4 0");
  run.random.seedRandom(0);
  run.run();
  EXPECT_EQ(run.machine().cell(1), 33);
  EXPECT_EQ(run.machine().cell(2), 32);
  EXPECT_EQ(run.machine().cell(3), 53);
  EXPECT_EQ(run.machine().cell(4), 0);
  EXPECT_EQ(run.dumpList(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(MachineData, RandCoversZeroToTheBoundForEveryBound) {
  struct Case {
    int32_t bound, low, high;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},
      {-1, 0, 0},
      {-2, -1, 0},
      {1, 0, 1},
      {INT_MAX, 0, INT_MAX},
      {INT_MIN, INT_MIN + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    // 300 draws into cells 100 to 399.
    MachineRun run("SET 10 100\nSET 11 400\nLABEL 1\nRAND 5 " + std::to_string(c.bound) +
                   "\nSTORE 5 10\nINC 10\nLBR 10 11 1");
    run.random.seedRandom(12345.9);
    run.run();
    ASSERT_EQ(run.error, "");
    RandomGenerator model;
    model.seedRandom(12345);
    std::map<int32_t, int> seen;
    for (int32_t address = 100; address < 400; ++address) {
      const int32_t value = run.machine().cell(address);
      EXPECT_EQ(value, model.randomInRange(0, c.bound)) << "draw " << address - 100;
      EXPECT_GE(value, c.low);
      EXPECT_LE(value, c.high);
      ++seen[value];
    }
    // For a bound of -2 or less the value 0 needs the word 0: not within 300 draws.
    if (c.bound == 1) {
      EXPECT_EQ(seen.size(), 2u) << "both values occur";
    }
  }
}

// ---- branching ----

TEST(MachineBranch, TakesTheRightWay) {
  const std::vector<StateCase> cases = {
      // Z starts at 0: BRZ jumps, BRN does not.
      {"BRZ 1\nSET 1 1\nLABEL 1\nSET 2 1", {}, {{2, 1}}},
      {"BRN 1\nSET 1 1\nLABEL 1\nSET 2 1", {}, {{1, 1}, {2, 1}}},
      // LBR compares signed, not on equal cells, and leaves Z alone.
      {"CMP 5 6\nLBR 7 8 1\nSET 1 1\nLABEL 1", {{5, -1}, {7, 3}, {8, 3}}, {{1, 1}}, -1},
      {"LBR 7 8 1\nSET 1 1\nLABEL 1", {{7, -1}, {8, 0}}, {}},
      {"LBR 7 8 1\nSET 1 1\nLABEL 1", {{7, 0}, {8, INT_MIN}}, {{1, 1}}},
      // One CMP serves several branches.
      {"CMP 5 6\nBRZ 1\nBRN 2\nSET 1 1\nLABEL 1\nSET 2 1\nLABEL 2\nBRN 3\nSET 3 1\nLABEL 3",
       {{5, -7}},
       {},
       -1},
      // A jump to a LABEL that is the last instruction ends the run after it.
      {"BRA 1\nSET 1 1\nLABEL 1", {}, {}},
      {"BRA 2\nLABEL 1\nSET 1 1\nLABEL 2\nLABEL 3", {}, {}},
      // HALT stops where it stands.
      {"SET 1 1\nHALT\nSET 2 2", {}, {{1, 1}}, 0, "", 2},
      // A counting loop falls through at its bound, also past the console's idle interval.
      {"SET 2 5\nLABEL 1\nINC 1\nCMP 1 2\nBRN 1\nSET 3 1", {}, {{1, 5}, {2, 5}, {3, 1}}},
      {"SET 2 100000\nLABEL 1\nINC 1\nLBR 1 2 1", {}, {{1, 100000}, {2, 100000}}},
  };
  for (const StateCase& c : cases)
    checkState(c);
}

TEST(MachineBranch, BrrLooksTheLabelUpWhenItRuns) {
  const std::vector<StateCase> cases = {
      {"SET 9 -4\nBRR 9\nSET 1 1\nLABEL -4\nSET 2 1", {}, {{9, -4}, {2, 1}}},
      {"SET 9 7\nBRR 9\nSET 1 1\nLABEL 7", {}, {{9, 7}}},
      {"BRR 9\nLABEL 0\nSET 1 1", {}, {{1, 1}}},
      {"BRR 9\nLABEL 1", {}, {}, 0, "Invalid label id in line 1: BRR 9.", 1},
      {"SET 9 5\n\nBRR 9 ' go\nLABEL 4",
       {},
       {{9, 5}},
       0,
       "Invalid label id in line 3: BRR 9 ' go.",
       2},
      // The same BRR, first to a label, then with a changed cell to none.
      {"SET 9 2\nLABEL 1\nBRR 9\nLABEL 2\nINC 8\nSET 9 3\nBRA 1",
       {},
       {{9, 3}, {8, 1}},
       0,
       "Invalid label id in line 3: BRR 9.",
       3},
      // Ids in a narrow range and ids far apart.
      {"SET 9 11\nBRR 9\nLABEL 10\nLABEL 12",
       {},
       {{9, 11}},
       0,
       "Invalid label id in line 2: BRR 9.",
       2},
      {"SET 9 9\nBRR 9\nLABEL 10\nLABEL 12",
       {},
       {{9, 9}},
       0,
       "Invalid label id in line 2: BRR 9.",
       2},
      {"SET 9 13\nBRR 9\nLABEL 10\nLABEL 12",
       {},
       {{9, 13}},
       0,
       "Invalid label id in line 2: BRR 9.",
       2},
      {"SET 9 12\nBRR 9\nLABEL 10\nSET 1 1\nLABEL 12\nSET 2 1", {}, {{9, 12}, {2, 1}}},
      {"SET 9 -2147483648\nBRR 9\nLABEL 2147483647\nSET 1 1\nHALT\nLABEL -2147483648\nSET 2 1",
       {},
       {{9, INT_MIN}, {2, 1}}},
      {"SET 9 2147483647\nBRR 9\nHALT\nLABEL 2147483647\nSET 1 1\nLABEL -2147483648\nSET 2 1",
       {},
       {{9, INT_MAX}, {1, 1}, {2, 1}}},
      {"SET 9 0\nBRR 9\nLABEL 2147483647\nLABEL -2147483648",
       {},
       {},
       0,
       "Invalid label id in line 2: BRR 9.",
       2},
  };
  for (const StateCase& c : cases)
    checkState(c);
}

// ---- instructions run together with the branch after them ----

// One simple instruction, with what it does to the cells and the Z register. Each reads and
// writes cell 40 where it can, so that the order of two of them and the LBR after them matter.
struct Step {
  const char* name;
  const char* line;
  std::function<void(std::map<int32_t, int32_t>& m, int32_t& z)> apply;
  int32_t reached = -1; // the cell that STORE or LOAD reaches
};

// The cells every fusion program starts with; cell 41 is added per case for LBR.
const Cells FUSION_CELLS = {{30, -1}, {40, 4},  {50, 10}, {51, -2}, {52, 0},
                            {53, 3},  {54, 43}, {55, 57}, {56, 4},  {57, -8}};

const std::vector<Step>& steps() {
  auto sign = [](int32_t x) { return (x > 0) - (x < 0); };
  static const std::vector<Step> rows = {
      {"SET", "SET 40 -5", [](auto& m, auto&) { m[40] = -5; }},
      {"SETC", "SETC 40 A", [](auto& m, auto&) { m[40] = 65; }},
      {"MOVE", "MOVE 51 40", [](auto& m, auto&) { m[40] = m[51]; }},
      {"ADD", "ADD 40 50 40", [](auto& m, auto&) { m[40] += m[50]; }},
      {"SUB", "SUB 40 50 40", [](auto& m, auto&) { m[40] -= m[50]; }},
      {"MUL", "MUL 40 51 40", [](auto& m, auto&) { m[40] *= m[51]; }},
      {"INC", "INC 40", [](auto& m, auto&) { ++m[40]; }},
      {"DEC", "DEC 40", [](auto& m, auto&) { --m[40]; }},
      {"CMP", "CMP 40 52", [sign](auto& m, auto& z) { z = sign(m[40] - m[52]); }},
      {"CMP", "CMP 40 56", [sign](auto& m, auto& z) { z = sign(m[40] - m[56]); }},
      {"CMP", "CMP 52 40", [sign](auto& m, auto& z) { z = sign(m[52] - m[40]); }},
      {"DIV", "DIV 40 51 40", [](auto& m, auto&) { m[40] /= m[51]; }},
      {"MOD", "MOD 40 53 40", [](auto& m, auto&) { m[40] %= m[53]; }},
      {"STORE", "STORE 40 54", [](auto& m, auto&) { m[m[54]] = m[40]; }, 43},
      {"LOAD", "LOAD 40 55", [](auto& m, auto&) { m[40] = m[m[55]]; }, 57},
  };
  return rows;
}

const std::vector<std::string> BRANCHES = {"BRA 7", "BRN 7", "BRZ 7", "LBR 40 41 7"};

// Runs the steps followed by the branch of the given kind, arranged so that the branch is taken
// or not as wanted (where the steps leave that open), with LABELs between them or with a jump
// that skips the steps before startAt. Checks the outcome against the steps' own effects and
// returns whether the branch was taken.
bool checkFusion(const std::vector<const Step*>& sequence, size_t kind, bool wantTaken,
                 size_t startAt, bool labelsBetween) {
  // Z before the steps: -1 from CMP 30 31, or 0 without it.
  const bool negativeZ = (kind == 1 && wantTaken) || (kind == 2 && !wantTaken);
  std::vector<std::string> body;
  for (const Step* step : sequence)
    body.push_back(step->line);
  body.push_back(BRANCHES[kind]);
  std::vector<std::string> lines;
  if (negativeZ) lines.push_back("CMP 30 31");
  if (startAt > 0) lines.push_back("BRA 9");
  for (size_t k = 0; k < body.size(); ++k) {
    if (startAt > 0 && k == startAt) {
      lines.push_back("LABEL 9");
    } else if (k > 0 && labelsBetween) {
      lines.push_back("LABEL " + std::to_string(80 + k));
    }
    lines.push_back(body[k]);
  }
  lines.push_back("SET 20 1"); // fell through
  const int32_t fallHalt = static_cast<int32_t>(lines.size()) + 1;
  lines.push_back("HALT");
  lines.push_back("LABEL 7");
  lines.push_back("SET 21 1"); // jumped
  lines.push_back("HALT");
  const int32_t takenHalt = static_cast<int32_t>(lines.size());
  std::string source;
  for (const std::string& line : lines)
    source += line + "\n";

  std::map<int32_t, int32_t> cells(FUSION_CELLS.begin(), FUSION_CELLS.end());
  int32_t z = negativeZ ? -1 : 0;
  std::vector<int32_t> reached;
  for (size_t k = startAt; k < sequence.size(); ++k) {
    sequence[k]->apply(cells, z);
    if (sequence[k]->reached >= 0) reached.push_back(sequence[k]->reached);
  }
  cells[41] = cells[40] + (wantTaken ? 1 : 0); // LBR compares cell 40 as the steps left it
  const bool taken = kind == 0 || (kind == 1 && z < 0) || (kind == 2 && z == 0) ||
                     (kind == 3 && cells[40] < cells[41]);
  cells[taken ? 21 : 20] = 1;

  SCOPED_TRACE(source);
  Cells before = FUSION_CELLS;
  before.push_back({41, cells[41]});
  MachineRun run(source, before);
  run.run();
  EXPECT_EQ(run.error, "");
  expectMemory(run.machine(), cells, 64); // every cell the programs name is below 64
  EXPECT_EQ(run.machine().zRegister(), z);
  EXPECT_EQ(run.machine().instructionPointer(), taken ? takenHalt : fallHalt);
  std::vector<int32_t> dumpList = run.image().dumpList.entries();
  for (int32_t address : reached) {
    if (std::find(dumpList.begin(), dumpList.end(), address) == dumpList.end()) {
      dumpList.push_back(address);
    }
  }
  EXPECT_EQ(run.dumpList(), dumpList);
  return taken;
}

// Each pair must have gone both ways (BRA: taken only).
void expectBothWays(const std::map<std::string, std::set<bool>>& outcomes, size_t pairs) {
  EXPECT_EQ(outcomes.size(), pairs);
  for (const auto& [pair, taken] : outcomes) {
    const bool always = pair.find("BRA") != std::string::npos;
    EXPECT_EQ(taken, always ? std::set<bool>{true} : (std::set<bool>{false, true})) << pair;
  }
}

TEST(MachineFused, EveryInstructionWithEveryBranch) {
  std::map<std::string, std::set<bool>> outcomes; // "X BR" -> taken or not
  for (const Step& x : steps()) {
    for (size_t kind = 0; kind < BRANCHES.size(); ++kind) {
      for (bool wantTaken : {true, false}) {
        if (kind == 0 && !wantTaken) continue;
        const std::string pair = std::string(x.name) + " " + BRANCHES[kind];
        outcomes[pair].insert(checkFusion({&x}, kind, wantTaken, 0, false));
        checkFusion({&x}, kind, wantTaken, 0, true);
        checkFusion({&x}, kind, wantTaken, 1, false); // a jump to the branch itself
      }
    }
  }
  expectBothWays(outcomes, 13 * 4);
}

TEST(MachineFused, EveryTwoInstructionsWithEveryBranch) {
  std::map<std::string, std::set<bool>> outcomes; // "Y BR" -> taken or not
  for (const Step& x : steps()) {
    for (const Step& y : steps()) {
      for (size_t kind = 0; kind < BRANCHES.size(); ++kind) {
        for (bool wantTaken : {true, false}) {
          if (kind == 0 && !wantTaken) continue;
          const std::string pair = std::string(y.name) + " " + BRANCHES[kind];
          outcomes[pair].insert(checkFusion({&x, &y}, kind, wantTaken, 0, false));
          checkFusion({&x, &y}, kind, wantTaken, 0, true);
          checkFusion({&x, &y}, kind, wantTaken, 1, false); // a jump to the second one
          if (::testing::Test::HasFailure()) return;        // one failing program is enough
        }
      }
    }
  }
  expectBothWays(outcomes, 13 * 4);
}

// Runs the steps and then the lines after them (branches, or none), started with the Z register
// at z, with LABELs between all of them or with a jump that skips the steps before startAt.
// `outcome` gives, from the Z register and the cells that the steps leave, the cell that the
// way taken sets: 20 after the lines, 21 at LABEL 7, 22 at LABEL 8. Checks the cells, the
// Z register, where the run stopped and the dumpList against the steps' own effects.
void checkSequence(const std::vector<const Step*>& sequence, const std::vector<std::string>& after,
                   int32_t z, size_t startAt, bool labelsBetween,
                   const std::function<int32_t(int32_t z, std::map<int32_t, int32_t>&)>& outcome) {
  std::vector<std::string> body;
  for (const Step* step : sequence)
    body.push_back(step->line);
  body.insert(body.end(), after.begin(), after.end());
  std::vector<std::string> lines;
  if (z < 0) lines.push_back("CMP 30 31");
  if (z > 0) lines.push_back("CMP 31 30");
  if (startAt > 0) lines.push_back("BRA 9");
  for (size_t k = 0; k < body.size(); ++k) {
    if (startAt > 0 && k == startAt) {
      lines.push_back("LABEL 9");
    } else if (k > 0 && labelsBetween) {
      lines.push_back("LABEL " + std::to_string(80 + k));
    }
    lines.push_back(body[k]);
  }
  std::map<int32_t, int32_t> halts;
  for (int32_t cell : {20, 21, 22}) {
    if (cell != 20) lines.push_back("LABEL " + std::to_string(cell - 14));
    lines.push_back("SET " + std::to_string(cell) + " 1");
    lines.push_back("HALT");
    halts[cell] = static_cast<int32_t>(lines.size());
  }
  std::string source;
  for (const std::string& line : lines)
    source += line + "\n";

  std::map<int32_t, int32_t> cells(FUSION_CELLS.begin(), FUSION_CELLS.end());
  std::vector<int32_t> reached;
  for (size_t k = startAt; k < sequence.size(); ++k) {
    sequence[k]->apply(cells, z);
    if (sequence[k]->reached >= 0) reached.push_back(sequence[k]->reached);
  }
  Cells before = FUSION_CELLS;
  before.push_back({41, cells[41]});
  const int32_t way = outcome(z, cells);
  cells[way] = 1;

  SCOPED_TRACE(source);
  MachineRun run(source, before);
  run.run();
  EXPECT_EQ(run.error, "");
  expectMemory(run.machine(), cells, 64);
  EXPECT_EQ(run.machine().zRegister(), z);
  EXPECT_EQ(run.machine().instructionPointer(), halts[way]);
  std::vector<int32_t> dumpList = run.image().dumpList.entries();
  for (int32_t address : reached) {
    if (std::find(dumpList.begin(), dumpList.end(), address) == dumpList.end()) {
      dumpList.push_back(address);
    }
  }
  EXPECT_EQ(run.dumpList(), dumpList);
}

// Two instructions in a row, neither a branch, run as one record; a jump to the second one
// runs it alone.
TEST(MachineFused, EveryTwoInstructionsInARow) {
  auto fellThrough = [](int32_t, std::map<int32_t, int32_t>&) { return 20; };
  for (const Step& x : steps()) {
    for (const Step& y : steps()) {
      for (size_t startAt : {0, 1}) {
        checkSequence({&x, &y}, {"INC 41"}, 0, startAt, false, [](int32_t, auto& cells) {
          ++cells[41];
          return 20;
        });
        checkSequence({&x, &y}, {}, -1, startAt, startAt == 0, fellThrough);
        if (::testing::Test::HasFailure()) return; // one failing program is enough
      }
    }
  }
}

// One CMP, several branches: BRZ then BRN, or BRN then BRZ, after one or two instructions or
// none, for each value of the Z register, with a jump to each record of the sequence.
TEST(MachineFused, ChainsOfTwoBranchesOnOneComparison) {
  const std::vector<std::vector<std::string>> chains = {{"BRZ 7", "BRN 8"}, {"BRN 7", "BRZ 8"}};
  std::vector<std::vector<const Step*>> sequences = {{}};
  for (const Step& x : steps()) {
    sequences.push_back({&x});
    for (const Step& y : steps()) {
      if (std::string(y.name) == "CMP" || std::string(x.name) == "STORE")
        sequences.push_back({&x, &y});
    }
  }
  std::set<std::pair<size_t, int32_t>> seen; // chain and way taken
  for (size_t chain = 0; chain < chains.size(); ++chain) {
    for (const std::vector<const Step*>& sequence : sequences) {
      for (int32_t z : {-1, 0, 1}) {
        for (size_t startAt = 0; startAt <= sequence.size() + 1; ++startAt) {
          // A jump to the second branch runs that one alone.
          const bool secondOnly = startAt == sequence.size() + 1;
          auto way = [&](int32_t zAfter, std::map<int32_t, int32_t>&) {
            const bool zeroFirst = chain == 0;
            const bool first = !secondOnly && (zeroFirst ? zAfter == 0 : zAfter < 0);
            const bool second = zeroFirst ? zAfter < 0 : zAfter == 0;
            const int32_t taken = first ? 21 : (second ? 22 : 20);
            if (!secondOnly) seen.insert({chain, taken});
            return taken;
          };
          checkSequence(sequence, chains[chain], z, startAt, false, way);
          if (startAt == 0) checkSequence(sequence, chains[chain], z, 0, true, way);
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_EQ(seen.size(), 6u) << "every chain went each of its three ways";
}

TEST(MachineFused, ARuntimeErrorNamesTheInstructionNotTheBranch) {
  const std::vector<StateCase> cases = {
      {"' divide\nDIV 1 2 3\nLBR 4 5 1\nLABEL 1",
       {{1, 7}, {3, 99}, {5, 1}},
       {},
       0,
       "Divide by 0 in line 2: DIV 1 2 3.",
       1},
      {"MOD 1 2 3\n\nBRA 1\nLABEL 1", {}, {}, 0, "Divide by 0 in line 1: MOD 1 2 3.", 1},
      {"SET 2 -1\nSTORE 1 2  ' bad\nBRZ 1\nLABEL 1",
       {{1, 4}},
       {{2, -1}},
       0,
       "Invalid memory address in line 2: STORE 1 2  ' bad.",
       2},
      {"SET 2 64000\nLOAD 1 2\nLABEL 3\nBRN 3",
       {},
       {{2, 64000}},
       0,
       "Invalid memory address in line 2: LOAD 1 2.",
       2},
      // The third time round the loop the divisor is 0.
      {"SET 2 3\nLABEL 1\nDEC 2\nDIV 1 2 3\nBRA 1",
       {{1, 6}},
       {{2, 0}, {3, 6}},
       0,
       "Divide by 0 in line 4: DIV 1 2 3.",
       4},
      {"CMP 4 5\nDIV 1 2 3\nBRN 1\nLABEL 1",
       {{4, 1}},
       {},
       1,
       "Divide by 0 in line 2: DIV 1 2 3.",
       2},
      // Two instructions and a branch: what ran before the failing one stays done, nothing after.
      {"DIV 1 2 3\nINC 4\nLBR 4 5 1\nLABEL 1",
       {{5, 9}},
       {},
       0,
       "Divide by 0 in line 1: DIV 1 2 3.",
       1},
      {"INC 4\nMOD 1 2 3\nBRA 1\nLABEL 1", {}, {{4, 1}}, 0, "Divide by 0 in line 2: MOD 1 2 3.", 2},
      {"SET 2 64000\nSTORE 1 2\nADD 1 1 4\nBRZ 1\nLABEL 1",
       {{1, 3}},
       {{2, 64000}},
       0,
       "Invalid memory address in line 2: STORE 1 2.",
       2},
      {"SET 2 -1\nINC 4\nLABEL 2\nLOAD 3 2\nBRN 1\nLABEL 1",
       {},
       {{2, -1}, {4, 1}},
       0,
       "Invalid memory address in line 4: LOAD 3 2.",
       4},
      // Two instructions in a row, and a chain of two branches.
      {"INC 4\nDIV 1 2 3\nINC 5", {}, {{4, 1}}, 0, "Divide by 0 in line 2: DIV 1 2 3.", 2},
      {"SET 2 64000\n' x\nLOAD 1 2\nINC 5\nSET 6 1",
       {},
       {{2, 64000}},
       0,
       "Invalid memory address in line 3: LOAD 1 2.",
       2},
      {"CMP 4 5\nMOD 1 2 3\nBRZ 1\nBRN 1\nLABEL 1",
       {{4, 1}},
       {},
       1,
       "Divide by 0 in line 2: MOD 1 2 3.",
       2},
      {"SET 2 -5\nINC 4\nSTORE 4 2\nBRN 1\nBRZ 1\nLABEL 1",
       {},
       {{2, -5}, {4, 1}},
       0,
       "Invalid memory address in line 3: STORE 4 2.",
       3},
      {"CMP 5 6\nSUB 4 5 4\nDIV 1 2 3\nLBR 4 5 1\nLABEL 1",
       {{5, 1}},
       {{4, -1}},
       1,
       "Divide by 0 in line 3: DIV 1 2 3.",
       3},
  };
  for (const StateCase& c : cases)
    checkState(c);
}

// ---- random programs against a plain reading of the rules ----

// Runs a loaded program one instruction at a time by the rules of the instruction set, for the
// instructions that the machine runs together (data, arithmetic, comparisons, branches), and
// stops after `jumps` taken branches, at HALT, past the end or at the first run-time error.
struct ReferenceRun {
  std::map<int32_t, int32_t> memory; // the cells written or given, the others hold 0
  std::vector<int32_t> dumpList;
  int32_t z = 0;
  int32_t pointer = 0;
  std::string error;
  bool stoppedByJumps = false;

  void run(const ProgramImage& image, uint32_t jumps) {
    dumpList = image.dumpList.entries();
    auto list = [&](int32_t address) {
      if (std::find(dumpList.begin(), dumpList.end(), address) == dumpList.end())
        dumpList.push_back(address);
    };
    auto wrap = [](int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); };
    auto m = [&](int32_t address) -> int32_t& { return memory[address]; };
    const int32_t count = image.instructionCount();
    int32_t i = 1;
    while (i <= count) {
      const Instruction& in = image.program[static_cast<size_t>(i)];
      auto fail = [&](const char* message) {
        error = message + std::to_string(in.lineNumber) + ": " + in.text + ".";
        pointer = i;
      };
      const int32_t a = in.operandA;
      const int32_t b = in.operandB;
      const int32_t c = in.operandC;
      bool jump = false;
      switch (in.opcode) {
      case OP_SET:
      case OP_SETC: m(a) = b; break;
      case OP_MOVE: m(b) = m(a); break;
      case OP_ADD: m(c) = wrap(int64_t{m(a)} + m(b)); break;
      case OP_SUB: m(c) = wrap(int64_t{m(a)} - m(b)); break;
      case OP_MUL: m(c) = wrap(int64_t{m(a)} * m(b)); break;
      case OP_INC: m(a) = wrap(int64_t{m(a)} + 1); break;
      case OP_DEC: m(a) = wrap(int64_t{m(a)} - 1); break;
      case OP_DIV:
      case OP_MOD:
        if (m(b) == 0) return fail("Divide by 0 in line ");
        if (m(b) == -1) {
          m(c) = in.opcode == OP_DIV ? wrap(-int64_t{m(a)}) : 0;
        } else {
          m(c) = in.opcode == OP_DIV ? m(a) / m(b) : m(a) % m(b);
        }
        break;
      case OP_CMP: z = (m(a) > m(b)) - (m(a) < m(b)); break;
      case OP_STORE:
      case OP_LOAD: {
        const int32_t address = m(b);
        if (!isValidAddress(address)) return fail("Invalid memory address in line ");
        if (in.opcode == OP_STORE) {
          m(address) = m(a);
        } else {
          m(a) = m(address);
        }
        list(address);
        break;
      }
      case OP_LABEL: break;
      case OP_BRA: jump = true; break;
      case OP_BRN: jump = z < 0; break;
      case OP_BRZ: jump = z == 0; break;
      case OP_LBR: jump = m(a) < m(b); break;
      case OP_HALT: pointer = i; return;
      default: ADD_FAILURE() << "no rule for " << in.text; return;
      }
      if (!jump) {
        ++i;
        continue;
      }
      i = in.target;
      if (--jumps == 0) {
        stoppedByJumps = true;
        return;
      }
    }
    pointer = count + 1;
  }
};

// A fake console that ends the run the first time the machine gives it a chance between jumps.
class StopAtIdle : public test::FakeConsole {
public:
  void idle() override { throw QuietEnd{}; }
};

// Random short programs over six cells, so that the operands of neighbouring instructions often
// name the same cells, with branches forward, backward and onto themselves, counting loops, and
// pointers that are sometimes not addresses: each runs in the machine, which runs neighbouring
// records together in every form it has, and by the reference above, and the two must agree on
// the cells, the dumpList, the Z register, where the run stopped and the error.
TEST(MachineFused, RandomProgramsAgreeWithOneInstructionAtATime) {
  std::mt19937 random(20261213);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  const std::vector<std::string> kinds = {"SET", "MOVE", "ADD", "SUB",   "MUL",  "INC", "DEC",
                                          "CMP", "DIV",  "MOD", "STORE", "LOAD", "BRA", "BRN",
                                          "BRZ", "LBR",  "INC", "CMP",   "LBR",  "ADD", "SETC"};
  for (int program = 0; program < 6000; ++program) {
    const int32_t length = pick(3, 12);
    std::vector<std::string> lines;
    auto add = [](std::string& line, int32_t operand) {
      line.push_back(' ');
      line.append(std::to_string(operand));
    };
    for (int32_t k = 0; k < length; ++k) {
      const std::string& kind =
          kinds[static_cast<size_t>(pick(0, static_cast<int32_t>(kinds.size()) - 1))];
      std::string line = kind;
      if (kind == "SET") {
        add(line, pick(0, 5));
        add(line, pick(-2, 7));
      } else if (kind == "SETC") {
        add(line, pick(0, 5));
        line.append(" A");
      } else if (kind == "INC" || kind == "DEC") {
        add(line, pick(0, 5));
      } else if (kind == "MOVE" || kind == "CMP" || kind == "STORE" || kind == "LOAD") {
        add(line, pick(0, 5));
        add(line, pick(0, 5));
      } else if (kind == "BRA" || kind == "BRN" || kind == "BRZ") {
        add(line, pick(1, 3));
      } else if (kind == "LBR") {
        add(line, pick(0, 5));
        add(line, pick(0, 5));
        add(line, pick(1, 3));
      } else {
        add(line, pick(0, 5));
        add(line, pick(0, 5));
        add(line, pick(0, 5));
      }
      lines.push_back(line);
    }
    // Often a loop of one record whose counter the LBR compares (the counter as the last
    // instruction, after another one or alone), which the machine may run with the counter in a
    // register.
    if (pick(0, 2) == 0) {
      const int32_t counter = pick(0, 5);
      std::vector<std::string> loop = {"LABEL 4"};
      if (pick(0, 3) != 0) loop.push_back(lines[static_cast<size_t>(pick(0, length - 1))]);
      const int32_t kind = pick(0, 3);
      std::string step = kind == 0 ? "INC" : kind == 1 ? "DEC" : kind == 2 ? "ADD" : "SUB";
      add(step, counter);
      if (kind >= 2) {
        add(step, pick(0, 5));
        add(step, counter);
      }
      loop.push_back(step);
      std::string branch = "LBR";
      add(branch, counter);
      add(branch, pick(0, 5));
      add(branch, 4);
      loop.push_back(branch);
      const auto at = static_cast<size_t>(pick(0, static_cast<int32_t>(lines.size())));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), loop.begin(), loop.end());
    }
    // Each of the three labels once, anywhere, the end included.
    for (int32_t label = 1; label <= 3; ++label) {
      const auto at = static_cast<size_t>(pick(0, static_cast<int32_t>(lines.size())));
      std::string line = "LABEL";
      add(line, label);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    }
    std::string source;
    for (const std::string& line : lines)
      source += line + "\n";
    Cells before;
    for (int32_t address = 0; address <= 5; ++address)
      before.push_back({address, pick(-2, 7)});
    const auto jumps = static_cast<uint32_t>(pick(1, 40));

    SCOPED_TRACE(source + "jumps: " + std::to_string(jumps));
    const std::unique_ptr<ProgramImage> image = loadImage(source);
    ReferenceRun expected;
    for (auto [address, value] : before)
      expected.memory[address] = value;
    expected.run(*image, jumps);

    // By the interpreter alone, and with every loop compiled at its first round.
    for (bool compile : {false, true}) {
      SCOPED_TRACE(compile ? "loops compiled" : "interpreted");
      StopAtIdle console;
      RandomGenerator generator;
      Machine machine(*image, console, generator);
      for (auto [address, value] : before)
        machine.setCell(address, value);
      machine.setIdleInterval(jumps);
      machine.setLoopCompiling(compile, 0);
      std::string error;
      bool stoppedByJumps = false;
      try {
        machine.runMachine();
      } catch (const FatalStop& stop) {
        error = stop.message;
      } catch (const QuietEnd&) {
        stoppedByJumps = true;
      }
      ASSERT_EQ(stoppedByJumps, expected.stoppedByJumps);
      EXPECT_EQ(error, expected.error);
      expectMemory(machine, expected.memory);
      EXPECT_EQ(machine.dumpList().entries(), expected.dumpList);
      if (!stoppedByJumps) {
        EXPECT_EQ(machine.zRegister(), expected.z);
        EXPECT_EQ(machine.instructionPointer(), expected.pointer);
      }
      if (::testing::Test::HasFailure()) return; // one failing program is enough
    }
  }
}

// ---- keys ----

struct KeyCase {
  std::vector<int32_t> keys;
  Cells after;
};

TEST(MachineKeys, IkeyStoresKindAndCodesWithoutWaiting) {
  const std::vector<KeyCase> cases = {
      {{}, {{1, 0}, {2, 0}, {3, 0}}},          {{'a'}, {{1, 1}, {2, 97}, {3, 0}}},
      {{0}, {{1, 1}, {2, 0}, {3, 0}}},         {{255}, {{1, 1}, {2, 255}, {3, 0}}},
      {{18687}, {{1, 2}, {2, 255}, {3, 72}}},  {{27647}, {{1, 2}, {2, 255}, {3, 107}}},
      {{65535}, {{1, 2}, {2, 255}, {3, 255}}}, {{'a', 'b'}, {{1, 1}, {2, 97}, {3, 0}}},
  };
  for (const KeyCase& c : cases) {
    const Cells before = {{1, 9}, {2, 9}, {3, 9}};
    MachineRun run("IKEY 1 2 3", before);
    for (int32_t key : c.keys)
      run.console.typeKey(key);
    run.run();
    EXPECT_EQ(run.error, "");
    expectMemory(run.machine(), overlay(before, c.after));
    EXPECT_EQ(run.console.keysQueued(), c.keys.empty() ? 0u : c.keys.size() - 1);
    EXPECT_TRUE(run.console.calls().empty()) << "IKEY does not wait";
  }
}

TEST(MachineKeys, GkeyWaitsAndStoresKindAndCodes) {
  const std::vector<KeyCase> cases = {
      {{'A'}, {{1, 1}, {2, 65}, {3, 0}}},     {{0}, {{1, 1}, {2, 0}, {3, 0}}},
      {{255}, {{1, 1}, {2, 255}, {3, 0}}},    {{511}, {{1, 2}, {2, 255}, {3, 1}}},
      {{18687}, {{1, 2}, {2, 255}, {3, 72}}}, {{65535}, {{1, 2}, {2, 255}, {3, 255}}},
  };
  for (const KeyCase& c : cases) {
    for (bool typedAhead : {true, false}) {
      MachineRun run("GKEY 1 2 3");
      for (int32_t key : c.keys)
        typedAhead ? run.console.typeKey(key) : run.console.pressKeyLater(key);
      run.run();
      EXPECT_EQ(run.error, "");
      expectMemory(run.machine(), overlay({}, c.after));
    }
  }
}

TEST(MachineKeys, TheLastOfTheThreeWritesWins) {
  struct Case {
    const char* source;
    int32_t key, cell;
  };
  const std::vector<Case> cases = {
      {"IKEY 9 9 9", 'x', 0},    {"IKEY 9 9 9", 18687, 72}, {"GKEY 9 9 9", 'x', 0},
      {"GKEY 9 9 9", 18687, 72}, {"IKEY 9 8 9", 'x', 0},    {"GKEY 8 9 8", 'x', 'x'},
  };
  for (const Case& c : cases) {
    MachineRun run(c.source, {{9, 5}});
    run.console.typeKey(c.key);
    run.run();
    EXPECT_EQ(run.machine().cell(9), c.cell) << c.source << " with " << c.key;
  }
}

TEST(MachineKeys, PauseLeavesTheKeyForTheNextReader) {
  {
    MachineRun run("PAUSE\nIKEY 1 2 3");
    run.console.pressKeyLater('x');
    run.run();
    EXPECT_EQ(run.machine().cell(1), 1);
    EXPECT_EQ(run.machine().cell(2), 'x');
    EXPECT_EQ(run.console.calls(), std::vector<std::string>{"waitForKeyPress()"});
  }
  {
    // A key typed ahead ends the pause at once.
    MachineRun run("PAUSE\nGKEY 1 2 3");
    run.console.typeKey(18687);
    run.run();
    EXPECT_EQ(run.machine().cell(3), 72);
  }
  {
    // The key still queued from the first pause does not end the second.
    MachineRun run("PAUSE\nPAUSE\nIKEY 1 2 3\nIKEY 4 5 6");
    run.console.pressKeyLater('x');
    run.console.pressKeyLater('y');
    run.run();
    EXPECT_EQ(run.machine().cell(2), 'x');
    EXPECT_EQ(run.machine().cell(5), 'y');
  }
  {
    MachineRun run("PAUSE\nPAUSE\nSET 1 1");
    run.console.pressKeyLater('x');
    EXPECT_THROW(run.run(), QuietEnd);
    EXPECT_EQ(run.machine().cell(1), 0);
  }
  {
    MachineRun run("GKEY 1 2 3\nSET 4 1");
    EXPECT_THROW(run.run(), QuietEnd);
    EXPECT_EQ(run.machine().cell(4), 0);
  }
}

// ---- input fields ----

TEST(MachineInput, ReadTakesANumberOrTheCodeAfterAnApostrophe) {
  struct Case {
    std::string field;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"42", 42},     {"'A", 65},    {"'", 0},           {"", 0},      {"2.7", 2},
      {"1e3", 1},     {"   -7", -7}, {"&HFFFFFFFF", -1}, {"'AB", 65},  {"x'A", 0},
      {"'\xe9", 233}, {"0x10", 0},   {"4294967295", -1}, {"&H1F", 31}, {" 'A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    MachineRun run("READ 5", {{5, 99}});
    run.console.typeField(c.field);
    run.run();
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.machine().cell(5), c.value);
    EXPECT_EQ(run.console.output(), "# " + c.field + "\r\n\r\n");
    EXPECT_EQ(run.console.calls(), std::vector<std::string>{"readField(# )"});
  }
}

TEST(MachineInput, ReadcTakesTheFirstCharacter) {
  struct Case {
    std::string field;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"xyz", 'x'}, {"", 0}, {"\xe9", 233}, {"'", '\''}, {" a", ' '}, {"42", '4'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    MachineRun run("READC 5", {{5, 99}});
    run.console.typeField(c.field);
    run.run();
    EXPECT_EQ(run.machine().cell(5), c.value);
    EXPECT_EQ(run.console.output(), "$ " + c.field + "\r\n\r\n");
  }
  MachineRun run("READC 5\nSET 6 1");
  EXPECT_THROW(run.run(), QuietEnd);
  EXPECT_EQ(run.machine().cell(6), 0);
}

// ---- the screen ----

TEST(MachineScreen, CursorSizeAndColours) {
  struct Case {
    std::string source;
    Cells before;
    std::vector<std::string> calls;
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {"LOC 1 2", {{1, 25}, {2, 80}}, {"moveCursor(25,80)"}},
      {"LOC 1 2", {{1, 1}, {2, 1}}, {"moveCursor(1,1)"}},
      {"LOC 1 2", {{1, 26}, {2, 1}}, {}, "Invalid row in line 1: LOC 1 2."},
      {"LOC 1 2", {{1, 0}, {2, 0}}, {}, "Invalid row in line 1: LOC 1 2."},
      {"LOC 1 2", {{1, INT_MIN}, {2, 1}}, {}, "Invalid row in line 1: LOC 1 2."},
      {"LOC 1 2", {{1, 1}, {2, 81}}, {}, "Invalid column in line 1: LOC 1 2."},
      {"LOC 1 2", {{1, 25}, {2, 0}}, {}, "Invalid column in line 1: LOC 1 2."},
      {"LOC 1 1", {{1, 3}}, {"moveCursor(3,3)"}},
      {"SCR 40 20\nLOC 1 2", {{1, 20}, {2, 40}}, {"setConsoleSize(40,20)", "moveCursor(20,40)"}},
      {"SCR 40 20\nLOC 1 2",
       {{1, 21}, {2, 40}},
       {"setConsoleSize(40,20)"},
       "Invalid row in line 2: LOC 1 2."},
      {"SCR 40 20\nLOC 1 2",
       {{1, 20}, {2, 41}},
       {"setConsoleSize(40,20)"},
       "Invalid column in line 2: LOC 1 2."},
      {"SCR 0 0\nLOC 1 2",
       {{1, 1}, {2, 1}},
       {"setConsoleSize(0,0)"},
       "Invalid row in line 2: LOC 1 2."},
      {"SCR -5 0", {}, {"setConsoleSize(-5,0)"}},
      {"CLS\nCLS", {}, {"clearScreen()", "clearScreen()"}},
      {"CLR 14", {}, {"setColor(14)"}},
      {"CLR 14 1", {}, {"setColor(14,1)"}},
      {"CLR 14 1 9", {}, {"setColor(14)"}},
      {"CLRM 5", {{5, 7}}, {"setColor(7)"}},
      {"CLRM 5", {{5, 16}}, {}, "Invalid color number in line 1: CLRM 5."},
      {"CLRM 5", {{5, -1}}, {}, "Invalid color number in line 1: CLRM 5."},
      {"CLRM 5 6", {{5, 15}, {6, 0}}, {"setColor(15,0)"}},
      {"CLRM 5 6", {{5, 0}, {6, 15}}, {"setColor(0,15)"}},
      {"CLRM 5 6", {{5, 15}, {6, -1}}, {}, "Invalid color number in line 1: CLRM 5 6."},
      {"CLRM 5 6", {{5, 16}, {6, 0}}, {}, "Invalid color number in line 1: CLRM 5 6."},
      {"CLRM 5 6 7", {{5, 3}, {6, 99}}, {"setColor(3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    MachineRun run(c.source, c.before);
    run.run();
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.console.calls(), c.calls);
    EXPECT_EQ(run.console.output(), "");
    expectMemory(run.machine(), overlay(c.before, {}));
    EXPECT_TRUE(run.dumpList().empty());
  }
}

TEST(MachineScreen, AnErrorOrAnEndInAConsoleInstructionKeepsZAndThePointer) {
  // Z lives in a register while the machine runs; every way out shows the real value.
  const std::vector<std::string> programs = {
      "CMP 1 2\nLOC 3 4",          // "Invalid row in line "
      "CMP 1 2\nSET 5 16\nCLRM 5", // "Invalid color number in line "
      "CMP 1 2\nGKEY 6 7 8",       // no key can come: the run ends quietly
  };
  for (const std::string& source : programs) {
    MachineRun run(source, {{1, -1}});
    try {
      run.run();
    } catch (const QuietEnd&) {
    }
    EXPECT_EQ(run.machine().zRegister(), -1) << source;
    EXPECT_EQ(run.machine().instructionPointer(), run.image().instructionCount()) << source;
  }
}

TEST(MachineScreen, ScrSetsTheBoundsWithoutCheckingThem) {
  MachineRun run("SCR 40 20\nSCR -5 7");
  run.run();
  EXPECT_EQ(run.machine().screenColumns(), -5);
  EXPECT_EQ(run.machine().screenRows(), 7);
}

TEST(MachineScreen, WriteInstructions) {
  struct Case {
    std::string source;
    Cells before;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"WRITE 1", {{1, 5}}, " 5"},
      {"WRITE 1", {{1, -5}}, "-5"},
      {"WRITE 1", {}, " 0"},
      {"WRITE 1", {{1, INT_MIN}}, "-2147483648"},
      {"WRITE 1", {{1, INT_MAX}}, " 2147483647"},
      {"WRITEASC 1", {{1, 65}}, "A"},
      {"WRITEASC 1", {{1, 321}}, "A"},
      {"WRITEASC 1", {{1, -191}}, "A"},
      {"WRITEASC 1", {}, "\0"s},
      {"WRITEASC 1", {{1, 13}}, "\r"},
      {"WRITEASC 1", {{1, 255}}, "\xff"},
      {"WRITELN 5 7", {}, "\r\n"},
      {"WRITE 1\nWRITELN\nWRITE 2\nWRITEASC 2", {{1, 1}, {2, -2}}, " 1\r\n-2\xfe"},
  };
  for (const Case& c : cases) {
    MachineRun run(c.source, c.before);
    run.run();
    EXPECT_EQ(run.console.output(), c.output) << c.source;
  }
}

// ---- DUMP ----

TEST(MachineDump, WritesRegistersAndListedCellsExactly) {
  struct Case {
    std::string source;
    Cells before;
    std::string output;
  };
  const std::string head = "\r\nZ Register: ";
  const std::string memory = "\r\n\r\nMemory\r\n------\r\n\r\n";
  const std::vector<Case> cases = {
      // After WRITE the first line break ends the written line; LOC's cells are not listed; the
      // pointer counts the LABELs before DUMP.
      {"LABEL 1\nLABEL 2\nCMP 1 2\nSET 3 -2147483648\nLOC 4 5\nWRITE 1\nDUMP",
       {{1, -1}, {4, 1}, {5, 1}},
       "-1" + head + "-1\r\nInstruction Pointer: 7" + memory +
           "1: -1\r\n2: 0\r\n3: -2147483648\r\n"},
      // Cells reached by STORE and LOAD inside fused records, a DUMP reached by a jump, twice.
      {"SET 2 500\nSET 3 600\nSTORE 2 2\nBRA 1\nLABEL 1\nLOAD 4 3\nBRZ 2\nSET 4 1\nLABEL 2\nDUMP\n"
       "DUMP",
       {{600, 6}},
       head + "0\r\nInstruction Pointer: 10" + memory +
           "2: 500\r\n3: 600\r\n4: 6\r\n500: 500\r\n600: 6\r\n" + head +
           "0\r\nInstruction Pointer: 11" + memory +
           "2: 500\r\n3: 600\r\n4: 6\r\n500: 500\r\n600: 6\r\n"},
      {"CMP 1 2\nDUMP",
       {{1, 1}},
       head + "1\r\nInstruction Pointer: 2" + memory + "1: 1\r\n2: 0\r\n"},
  };
  for (const Case& c : cases) {
    MachineRun run(c.source, c.before);
    run.run();
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.console.output(), c.output) << c.source;
  }
}

} // namespace
} // namespace korvane2
