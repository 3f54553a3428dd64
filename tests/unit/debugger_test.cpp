// The debugger's engine: going back and forth through random programs with random input, the
// stops forward and backward, edits, the recorded run, the history's budget.
#include "debug/debugger.h"
#include "load_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "program/fatal.h"

namespace korvane2::debug {
namespace {

using test::loadImage;

// Everything a run's future depends on, and what it shows.
struct State {
  uint64_t steps = 0;
  int32_t position = 0;
  bool ended = false;
  int32_t z = 0;
  uint64_t memoryHash = 0;
  std::vector<int32_t> dumpList;
  int32_t rows = 0;
  int32_t columns = 0;
  std::string screen; // cells, attributes, cursor, colours
  std::vector<uint32_t> random;
  std::vector<int32_t> queue;

  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& out, const State& state) {
  out << "step " << state.steps << ", position " << state.position << ", Z " << state.z
      << (state.ended ? ", ended" : "") << ", memory " << state.memoryHash << ", dump list "
      << state.dumpList.size() << ", bounds " << state.columns << "x" << state.rows << ", screen "
      << std::hash<std::string>()(state.screen) << " "
      << state.screen.substr(state.screen.rfind('|') - 20) << ", random " << state.random[0]
      << ", queue";
  for (const int32_t key : state.queue)
    out << " " << key;
  return out;
}

State stateOf(Debugger& debugger) {
  State state;
  const Machine& machine = debugger.machine();
  state.steps = debugger.step();
  state.position = debugger.position();
  state.ended = debugger.ended();
  state.z = machine.zRegister();
  // Four lanes of a multiplicative hash over the cells taken in pairs.
  uint64_t lanes[4] = {1, 2, 3, 4};
  const int32_t* cells = machine.memory();
  for (int32_t cell = 0; cell < MEMORY_SIZE; cell += 8) {
    for (int lane = 0; lane < 4; ++lane) {
      const uint64_t pair = static_cast<uint32_t>(cells[cell + 2 * lane]) |
                            uint64_t{static_cast<uint32_t>(cells[cell + 2 * lane + 1])} << 32;
      lanes[lane] = (lanes[lane] ^ pair) * 0x9E3779B97F4A7C15u;
    }
  }
  state.memoryHash = lanes[0] ^ (lanes[1] << 1) ^ (lanes[2] << 2) ^ (lanes[3] << 3);
  state.dumpList = machine.dumpList().entries();
  state.rows = machine.screenRows();
  state.columns = machine.screenColumns();
  const ScreenModel& screen = debugger.console().screen();
  for (int32_t row = 1; row <= screen.rows(); ++row) {
    for (int32_t column = 1; column <= screen.columns(); ++column) {
      state.screen.push_back(static_cast<char>(screen.character(row, column)));
      state.screen.push_back(static_cast<char>(screen.attribute(row, column)));
      state.screen.push_back(static_cast<char>(screen.attribute(row, column) >> 8));
    }
  }
  for (const int32_t value :
       {screen.cursorPosition().row, screen.cursorPosition().column,
        static_cast<int32_t>(screen.currentAttribute()), screen.rememberedBackground(),
        static_cast<int32_t>(screen.pendingAdvance()),
        static_cast<int32_t>(screen.cursorVisible())}) {
    state.screen.push_back('|');
    state.screen.append(std::to_string(value));
  }
  RandomGenerator copy = debugger.machine().random();
  for (int k = 0; k < 4; ++k)
    state.random.push_back(copy.nextWord());
  KeyQueue queue = debugger.console().queue();
  state.queue.push_back(queue.takeKeyHit());
  while (!queue.empty())
    state.queue.push_back(queue.pop());
  return state;
}

// Random programs that loop for a while over a few cells, with every instruction: keys from a
// script (some at given steps), fields typed with the line editor, pointers anywhere in memory.
class ProgramMaker {
public:
  explicit ProgramMaker(uint32_t seed) : random_(seed) {}

  int32_t pick(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }

  std::string program() {
    static const char* const KINDS[] = {
        "SET",  "MOVE",  "ADD",  "SUB",  "MUL",     "DIV",      "MOD",  "INC",  "DEC",
        "CMP",  "STORE", "LOAD", "BRZ",  "BRN",     "LBR",      "RAND", "MMAX", "WRITE",
        "READ", "READC", "IKEY", "GKEY", "WRITELN", "WRITEASC", "LOC",  "CLR",  "CLRM",
        "CLS",  "PAUSE", "SCR",  "DUMP", "INC",     "INC",      "LBR",  "IKEY", "WRITEASC"};
    std::string source = "SET 9 2000\nSET 8 40\nLABEL 1\n";
    const int32_t length = pick(4, 16);
    for (int32_t k = 0; k < length; ++k) {
      const std::string kind = KINDS[pick(0, static_cast<int32_t>(std::size(KINDS)) - 1)];
      std::string line = kind;
      auto number = [&](int32_t value) {
        line.push_back(' ');
        line.append(std::to_string(value));
      };
      auto cells = [&](int count) {
        for (int i = 0; i < count; ++i)
          number(pick(0, 7));
      };
      if (kind == "SET") {
        cells(1);
        number(pick(-3, 70000));
      } else if (kind == "BRZ" || kind == "BRN") {
        number(pick(1, 2));
      } else if (kind == "LBR") {
        cells(2);
        number(pick(1, 2));
      } else if (kind == "RAND") {
        cells(1);
        number(pick(-3, 90000));
      } else if (kind == "SCR") {
        number(pick(20, 90));
        number(pick(5, 30));
      } else if (kind == "CLR") {
        number(pick(0, 15));
        number(pick(0, 15));
      } else if (kind == "CLRM" || kind == "MOVE" || kind == "CMP" || kind == "STORE" ||
                 kind == "LOAD" || kind == "LOC") {
        cells(2);
      } else if (kind == "ADD" || kind == "SUB" || kind == "MUL" || kind == "DIV" ||
                 kind == "MOD" || kind == "IKEY" || kind == "GKEY") {
        cells(3);
      } else if (kind != "WRITELN" && kind != "CLS" && kind != "PAUSE" && kind != "DUMP") {
        cells(1);
      }
      source.append(line);
      const bool label = pick(0, 5) == 0 && source.find("LABEL 2") == std::string::npos;
      source.append(label ? "\nLABEL 2\n" : "\n");
    }
    if (source.find("LABEL 2") == std::string::npos) source += "LABEL 2\n";
    // The loop counts cell 9 down, so that most programs end.
    source += "DEC 9\nSET 10 0\nLBR 10 9 1\nHALT\n";
    return source;
  }

  KeyScript keys() {
    KeyScript script;
    for (int32_t k = pick(0, 40); k > 0; --k) {
      int32_t code = pick(0, 2) == 0 ? 255 + 256 * pick(59, 83) : pick(32, 126);
      if (pick(0, 6) == 0) code = 13;
      script.push_back({code, pick(0, 1) ? static_cast<uint64_t>(pick(1, 3000)) : 0});
    }
    std::sort(script.begin(), script.end(),
              [](const ScriptedKey& a, const ScriptedKey& b) { return a.step < b.step; });
    return script;
  }

private:
  std::mt19937 random_;
};

// A debugger over a loaded program, its console and generator.
struct Session {
  std::unique_ptr<ProgramImage> image;
  ProgramConsole console;
  RandomGenerator random;
  std::unique_ptr<Debugger> debugger;

  Session(const std::string& source, HistoryOptions options, KeyScript keys = {}, uint32_t seed = 5)
      : image(loadImage(source)) {
    random.seedRandom(seed);
    console.setKeyScript(std::move(keys));
    console.writeText("banner\r\n\r\n");
    debugger = std::make_unique<Debugger>(*image, console, random, options);
  }
};

constexpr HistoryOptions SMALL_HISTORY{size_t{1} << 20, 16, 256};
// No keyframes while the program runs: the runs with no stop go on the machine's own loop (and
// its compiled loops, hot at once), a step back runs again from the start.
constexpr HistoryOptions NO_HISTORY{size_t{1} << 20, 16, 256, false};
const HistoryOptions HISTORIES[] = {SMALL_HISTORY, NO_HISTORY};

void compileAtOnceWithoutHistory(Session& session, HistoryOptions options) {
  if (!options.recording) session.debugger->machine().setLoopCompiling(true, 0);
}

// Steps one at a time, keeping the state of every step, then goes back and forth and compares.
TEST(Debugger, BackAndForthGiveTheStatesOfTheRun) {
  ProgramMaker maker(11);
  for (int program = 0; program < 80; ++program) {
    const std::string source = maker.program();
    const HistoryOptions options = HISTORIES[program % 2];
    Session session(source, options, maker.keys(), static_cast<uint32_t>(program));
    compileAtOnceWithoutHistory(session, options);
    Debugger& debugger = *session.debugger;
    SCOPED_TRACE(source + (options.recording ? "with history" : "without history"));
    std::vector<State> states{stateOf(debugger)};
    try {
      for (int k = 0; k < 1000; ++k) {
        const StopInfo stop = debugger.forward(1, false);
        if (debugger.step() != states.size()) break; // the end, an error, input that ran out
        states.push_back(stateOf(debugger));
        if (stop.kind != StopKind::None) break;
      }
      const auto last = static_cast<int32_t>(states.size()) - 1;
      for (int trial = 0; trial < 25; ++trial) {
        const int32_t from = maker.pick(0, last);
        const int32_t back = maker.pick(0, from);
        debugger.goTo(static_cast<uint64_t>(from));
        ASSERT_EQ(stateOf(debugger), states[static_cast<size_t>(from)]) << "goto " << from;
        // Looking around (as the view does) changes nothing.
        debugger.recentSteps(5);
        debugger.peek();
        debugger.lastWrite(maker.pick(0, 7), 300);
        ASSERT_EQ(stateOf(debugger), states[static_cast<size_t>(from)]) << "looked at " << from;
        debugger.back(static_cast<uint64_t>(back));
        ASSERT_EQ(stateOf(debugger), states[static_cast<size_t>(from - back)])
            << from << " back " << back;
        debugger.forward(static_cast<uint64_t>(back), false);
        ASSERT_EQ(stateOf(debugger), states[static_cast<size_t>(from)])
            << from << " back " << back << " and forward again";
      }
    } catch (const FatalStop& stop) {
      FAIL() << stop.message;
    }
  }
}

// Stops met going forward from the start are met again, in the reverse order, going backward
// from the end.
TEST(Debugger, StopsForwardAndBackwardFallOnTheSameSteps) {
  ProgramMaker maker(23);
  for (int program = 0; program < 120; ++program) {
    const std::string source = maker.program();
    const HistoryOptions options = HISTORIES[program % 2];
    Session session(source, options, maker.keys(), 3);
    compileAtOnceWithoutHistory(session, options);
    Debugger& debugger = *session.debugger;
    SCOPED_TRACE(source + (options.recording ? "with history" : "without history"));
    const int32_t lines = session.image->program.back().lineNumber;
    for (int k = maker.pick(1, 3); k > 0; --k) {
      Expression condition;
      if (maker.pick(0, 1)) {
        const std::string text = "c[" + std::to_string(maker.pick(0, 7)) + "] " +
                                 (maker.pick(0, 1) ? "< " : "!= ") +
                                 std::to_string(maker.pick(-1, 5));
        ASSERT_TRUE(parseExpression(text, condition).ok);
      }
      debugger.setBreakpoint(maker.pick(1, lines), condition,
                             maker.pick(0, 2) == 0 ? static_cast<uint64_t>(maker.pick(1, 9)) : 0);
    }
    if (maker.pick(0, 1)) {
      debugger.setWatch(maker.pick(0, 7), static_cast<uint8_t>(maker.pick(1, 3)));
    }
    std::vector<uint64_t> forward;
    std::string kinds;
    StopInfo stop;
    for (int guard = 0; guard < 300; ++guard) {
      stop = debugger.forward(20000 - debugger.step());
      if (stop.kind != StopKind::Breakpoint && stop.kind != StopKind::Watch) break;
      forward.push_back(debugger.step());
      kinds += std::to_string(debugger.step()) + (stop.kind == StopKind::Watch ? "w " : "b ");
    }
    // Backward never stops where it starts (the run's end, where forward may have stopped).
    if (!forward.empty() && forward.back() == debugger.step()) forward.pop_back();
    std::vector<uint64_t> backward;
    for (int guard = 0; guard < 300; ++guard) {
      stop = debugger.reverse();
      if (stop.kind == StopKind::HistoryStart) break;
      ASSERT_TRUE(stop.kind == StopKind::Breakpoint || stop.kind == StopKind::Watch);
      backward.push_back(debugger.step());
    }
    ASSERT_EQ(debugger.step(), 0u);
    // Forward never stops where it starts, at step 0; backward may.
    if (!backward.empty() && backward.back() == 0) backward.pop_back();
    std::reverse(backward.begin(), backward.end());
    std::string stops;
    for (const Breakpoint& breakpoint : debugger.breakpoints()) {
      stops += "break " + std::to_string(breakpoint.line) + " if " + breakpoint.condition.text() +
               " hits " + std::to_string(breakpoint.hits) + "\n";
    }
    for (const Watchpoint& watch : debugger.watches()) {
      stops += "watch " + std::to_string(watch.cell) + " " + std::to_string(watch.flags) + "\n";
    }
    ASSERT_EQ(backward, forward) << stops << kinds;
  }
}

// A run made again from its record alone (no script) gives the same screen and state.
TEST(Debugger, ARecordedRunReplaysExactly) {
  ProgramMaker maker(31);
  for (int program = 0; program < 80; ++program) {
    const std::string source = maker.program();
    const HistoryOptions options = HISTORIES[program % 2];
    SCOPED_TRACE(source + (options.recording ? "with history" : "without history"));
    Session first(source, options, maker.keys(), 9);
    compileAtOnceWithoutHistory(first, options);
    first.debugger->forward(3000, false);
    first.debugger->setCell(3, 77);
    first.debugger->forward(1000, false);
    const State end = stateOf(*first.debugger);

    Session again(source, options, {}, 9);
    compileAtOnceWithoutHistory(again, options);
    again.debugger->loadRecord(first.console.record(), first.debugger->edits());
    again.debugger->forward(end.steps, false);
    ASSERT_EQ(stateOf(*again.debugger), end);
  }
}

// An edit is a new future: the run forward from it differs, going back before it and forward
// again keeps it, and the recorded input after it is forgotten.
TEST(Debugger, AnEditStartsANewFuture) {
  const std::string source = "SET 1 0\nLABEL 1\nINC 1\nWRITE 1\nSET 2 50\nLBR 1 2 1\nHALT\n";
  Session session(source, SMALL_HISTORY);
  Debugger& debugger = *session.debugger;
  debugger.forward(40);
  EXPECT_EQ(debugger.frontier(), 40u);
  debugger.back(20);
  EXPECT_TRUE(debugger.replaying());
  const int32_t before = debugger.machine().cell(1);
  debugger.setCell(1, 45);
  EXPECT_FALSE(debugger.replaying());
  EXPECT_EQ(debugger.frontier(), 20u);
  const uint64_t edited = debugger.step();
  debugger.run();
  const uint64_t end = debugger.step();
  EXPECT_LT(end, 200u);
  debugger.goTo(edited - 1);
  EXPECT_EQ(debugger.machine().cell(1), before);
  debugger.goTo(edited);
  EXPECT_EQ(debugger.machine().cell(1), 45);
  debugger.run();
  EXPECT_EQ(debugger.step(), end);
  EXPECT_TRUE(debugger.ended());
}

// A host that types keys for the program at given steps, as a user at the keyboard.
class TypingHost final : public ProgramHost {
public:
  explicit TypingHost(const Debugger& debugger) : debugger_(debugger) {}
  void typeAt(uint64_t step, int32_t code) { keys_.push_back({step, code}); }
  void takeKeys(std::vector<int32_t>& keys) override {
    for (auto key = keys_.begin(); key != keys_.end();) {
      if (key->first <= debugger_.step()) {
        keys.push_back(key->second);
        key = keys_.erase(key);
      } else {
        ++key;
      }
    }
  }
  bool waitForKeys() override { return false; }
  void idle() override {}
  void bell() override {}

private:
  const Debugger& debugger_;
  std::vector<std::pair<uint64_t, int32_t>> keys_;
};

// Keys typed while the program runs are replayed after going back; a key typed while it
// replays starts a new future, and the keys recorded after it are forgotten.
TEST(Debugger, TypedKeysReplayAndANewKeyStartsANewFuture) {
  // Each key found is written; the loop runs 300 rounds.
  const std::string source = "SET 5 0\nSET 6 300\nLABEL 1\nIKEY 1 2 3\nCMP 1 5\nBRZ 2\n"
                             "WRITEASC 2\nLABEL 2\nDEC 6\nLBR 5 6 1\nHALT\n";
  Session session(source, SMALL_HISTORY);
  Debugger& debugger = *session.debugger;
  TypingHost host(debugger);
  session.console.setHost(&host);
  host.typeAt(100, 'a');
  host.typeAt(400, 'b');
  host.typeAt(900, 'c');
  debugger.run();
  const State end = stateOf(debugger);
  ASSERT_EQ(session.console.record().keys.size(), 3u);
  EXPECT_EQ(debugger.console().screen().character(3, 1), 'a');
  EXPECT_EQ(debugger.console().screen().character(3, 3), 'c');
  // Back and forward again: the same keys at the same steps, the same end.
  debugger.goTo(200);
  EXPECT_TRUE(debugger.replaying());
  EXPECT_EQ(debugger.console().screen().character(3, 2), ' ');
  debugger.run();
  EXPECT_EQ(stateOf(debugger), end);
  // Back again, and a new key while replaying: 'x' where 'b' was; 'c' never comes.
  debugger.goTo(200);
  host.typeAt(300, 'x');
  debugger.run();
  EXPECT_EQ(debugger.console().screen().character(3, 2), 'x');
  EXPECT_EQ(debugger.console().screen().character(3, 3), ' ');
  ASSERT_EQ(session.console.record().keys.size(), 2u);
  EXPECT_EQ(session.console.record().keys[1].code, 'x');
  EXPECT_GE(session.console.record().keys[1].step, 300u);
  session.console.setHost(nullptr);
}

TEST(Debugger, RunTimeErrorsStopBeforeTheInstructionAndCanBeSteppedBackFrom) {
  const std::string source = "SET 1 3\nSET 2 0\nLABEL 1\nDEC 1\nDIV 1 1 3\nBRA 1\n";
  Session session(source, SMALL_HISTORY);
  Debugger& debugger = *session.debugger;
  EXPECT_EQ(debugger.run().kind, StopKind::Error);
  EXPECT_EQ(debugger.error(), "Divide by 0 in line 5: DIV 1 1 3.");
  EXPECT_EQ(debugger.line(), 5);
  const uint64_t at = debugger.step();
  EXPECT_EQ(debugger.forward(1).kind, StopKind::Error);
  EXPECT_EQ(debugger.step(), at);
  debugger.back(2);
  EXPECT_TRUE(debugger.error().empty());
  EXPECT_EQ(debugger.run().kind, StopKind::Error);
  EXPECT_EQ(debugger.step(), at);
}

TEST(Debugger, UntilBackToAndTheLastWriteOfACell) {
  const std::string source = "SET 1 0\n"   // 1
                             "LABEL 1\n"   // 2
                             "INC 1\n"     // 3
                             "SET 2 10\n"  // 4
                             "LBR 1 2 1\n" // 5
                             "SET 5 1\n"   // 6
                             "WRITE 1\n"   // 7
                             "HALT\n";     // 8
  Session session(source, SMALL_HISTORY);
  Debugger& debugger = *session.debugger;
  debugger.until(5);
  EXPECT_EQ(debugger.step(), 4u);
  debugger.until(5);
  EXPECT_EQ(debugger.step(), 8u);
  debugger.toInputOutput();
  EXPECT_EQ(debugger.line(), 7);
  const uint64_t writeStep = debugger.step();
  debugger.backTo(3);
  EXPECT_EQ(debugger.line(), 3);
  EXPECT_EQ(debugger.machine().cell(1), 9);
  debugger.goTo(writeStep);
  EXPECT_EQ(debugger.lastWrite(1), std::optional<uint64_t>(writeStep - 3));
  EXPECT_EQ(debugger.lastWrite(5), std::optional<uint64_t>(writeStep));
  EXPECT_EQ(debugger.lastWrite(6), std::nullopt);
  EXPECT_EQ(debugger.step(), writeStep);
  const std::vector<StepEffects> recent = debugger.recentSteps(2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[1].step, writeStep);
  ASSERT_EQ(recent[1].effects.size(), 1u);
  EXPECT_EQ(recent[1].effects[0].kind, Effect::Kind::Write);
  EXPECT_EQ(recent[1].effects[0].after, 1);
}

// A breakpoint with a condition and a hit count, forward and back.
TEST(Debugger, ConditionsAndHits) {
  const std::string source = "SET 1 0\nSET 2 100\nLABEL 1\nINC 1\nLBR 1 2 1\nHALT\n";
  Session session(source, SMALL_HISTORY);
  Debugger& debugger = *session.debugger;
  Expression odd;
  ASSERT_TRUE(parseExpression("c[1] % 2 = 1", odd).ok);
  debugger.setBreakpoint(4, odd, 10);
  EXPECT_EQ(debugger.run().kind, StopKind::Breakpoint);
  EXPECT_EQ(debugger.machine().cell(1), 19); // the 10th odd value
  EXPECT_EQ(debugger.run().kind, StopKind::Breakpoint);
  EXPECT_EQ(debugger.machine().cell(1), 21);
  EXPECT_EQ(debugger.reverse().kind, StopKind::Breakpoint);
  EXPECT_EQ(debugger.machine().cell(1), 19);
  EXPECT_EQ(debugger.reverse().kind, StopKind::HistoryStart);
  // Set while the run stands well past the start: the hits before are counted all the same.
  debugger.goTo(150);
  debugger.setBreakpoint(4, odd, 10);
  debugger.goTo(0);
  EXPECT_EQ(debugger.run().kind, StopKind::Breakpoint);
  EXPECT_EQ(debugger.machine().cell(1), 19);
}

// A history far over its budget: thinned, then cut at the front; what it keeps stays right.
TEST(Debugger, HistoryStaysWithinItsBudget) {
  // Every round writes a cell of another page.
  const std::string source =
      "SET 1 0\nSET 2 256\nSET 3 63000\nLABEL 1\nSTORE 1 1\nADD 1 2 1\nMOD 1 3 1\nINC 1\n"
      "SET 4 0\nBRZ 1\nHALT\n";
  Session session(source, {size_t{400} << 10, 8, 64});
  Debugger& debugger = *session.debugger;
  std::vector<State> states;
  for (int k = 0; k < 60; ++k) {
    debugger.forward(1000, false);
    states.push_back(stateOf(debugger));
    EXPECT_LE(debugger.history().bytes(), debugger.history().budget());
  }
  EXPECT_TRUE(debugger.history().truncated());
  EXPECT_EQ(debugger.history().interval(), 64u);
  const uint64_t first = debugger.history().firstStep();
  EXPECT_GT(first, 0u);
  for (size_t k = 0; k < states.size(); ++k) {
    if (states[k].steps < first) continue;
    debugger.goTo(states[k].steps);
    ASSERT_EQ(stateOf(debugger), states[k]);
  }
  EXPECT_EQ(debugger.back(UINT64_MAX).kind, StopKind::HistoryStart);
  EXPECT_EQ(debugger.step(), first);
}

} // namespace
} // namespace korvane2::debug
