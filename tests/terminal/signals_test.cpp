// Signals at every phase of a run, on a terminal and with either stream redirected: the program
// ends (or stops) promptly, and the terminal is put back as it was, modes and screen alike, also
// when nothing reads what the program writes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "tmux_session.h"
#include "vterm_screen.h"

namespace {

using namespace std::chrono_literals;
using termtest::Exit;
using termtest::PtyOptions;
using termtest::PtySession;
using termtest::Stream;

const std::string BANNER = "Korvane2 Virtual Machine v.2.1.2";

// A program that takes a while to load (about a quarter of a second in an optimized build), and
// that would end by itself at once afterwards.
std::string slowToLoad() {
  std::string text;
  const std::string line = "SET 1 5\n";
  text.reserve(line.size() * 1500000 + 8);
  for (int i = 0; i < 1500000; ++i)
    text += line;
  return text + "HALT\n";
}

// Shows R, then computes for ever.
const std::string RUNNING = "SETC 1 R\nWRITEASC 1\nLABEL 1\nINC 2\nBRA 1\n";
// Shows W, computes past the machine's first look at the console, then waits for a key.
const std::string WAITING =
    "SETC 1 W\nWRITEASC 1\nSET 3 200000\nLABEL 1\nINC 2\nLBR 2 3 1\nGKEY 4 5 6\nHALT\n";
// Writes numbers for ever.
const std::string WRITING = "SETC 1 B\nWRITEASC 1\nLABEL 1\nINC 2\nWRITE 2\nBRA 1\n";

struct Streams {
  const char* name;
  Stream input;
  Stream output;
};

// The input pipe is never written, the output pipe read only when the test says so.
const Streams STREAMS[] = {
    {"on a terminal", Stream::Terminal, Stream::Terminal},
    {"input from a pipe", Stream::Pipe, Stream::Terminal},
    {"output to a pipe", Stream::Terminal, Stream::Pipe},
    {"both redirected", Stream::Pipe, Stream::Pipe}, // Ctrl+C from the controlling terminal
};

// How the end is asked for: Ctrl+C typed at the terminal, or SIGTERM sent.
struct Ending {
  const char* name;
  int signal;
};
const Ending ENDINGS[] = {{"Ctrl+C", SIGINT}, {"SIGTERM", SIGTERM}};

class Korvane2Signals : public ::testing::Test {
protected:
  // Options for the program in this file with these streams.
  static PtyOptions options(const std::string& file, const Streams& streams) {
    PtyOptions options;
    options.command = {KORVANE2_BINARY, file};
    options.rows = 25;
    options.columns = 80;
    options.input = streams.input;
    options.output = streams.output;
    return options;
  }

  // Asks the program to end; returns when it has ended (or the deadline passed), with the time it
  // took.
  static std::chrono::milliseconds end(PtySession& session, const Ending& ending) {
    const auto start = std::chrono::steady_clock::now();
    if (ending.signal == SIGINT) {
      session.send("\x03");
    } else {
      session.kill(ending.signal);
    }
    session.waitExit(5s);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // The run ended by the signal within a second, and the terminal is as it was before.
  static void expectPutBack(PtySession& session, const Ending& ending,
                            std::chrono::milliseconds took) {
    EXPECT_EQ(session.exitStatus(), Exit::killedBy(ending.signal)) << session.describe();
    EXPECT_LT(took, 1s);
    EXPECT_EQ(session.termiosState(), session.initialTermiosState());
    const termtest::VTermScreen& screen = session.screen();
    EXPECT_TRUE(screen.autoWrap()) << session.describe();
    EXPECT_TRUE(screen.cursorVisible()) << session.describe();
    EXPECT_EQ(screen.scrollTop(), 1);
    EXPECT_EQ(screen.scrollBottom(), 25);
  }

  // Waits until the program has shown its first character (on the terminal or in the pipe).
  static bool waitForMark(PtySession& session, const Streams& streams, const std::string& mark) {
    if (streams.output == Stream::Pipe)
      return session.waitForCapturedOutput(BANNER + "\r\n\r\n" + mark);
    return session.waitForText(mark);
  }

  // Runs the program with every kind of streams, brings it to the phase (reach), ends it each
  // way and checks that the terminal is put back; then check looks at what is left.
  void endInEveryWay(const std::string& program,
                     const std::function<void(PtySession&, const Streams&)>& reach,
                     const std::function<void(PtySession&, const Streams&)>& check = nullptr) {
    const std::string file = directory_.write("program.krv", program);
    for (const Streams& streams : STREAMS) {
      for (const Ending& ending : ENDINGS) {
        SCOPED_TRACE(std::string(streams.name) + ", " + ending.name);
        PtySession session(options(file, streams));
        reach(session, streams);
        if (HasFatalFailure()) return;
        const auto took = end(session, ending);
        expectPutBack(session, ending, took);
        if (check) check(session, streams);
      }
    }
  }

  termtest::TempDirectory directory_;
};

// Before the screen was ever brought up to date: the terminal had only been told to stop
// wrapping at the right edge.
TEST_F(Korvane2Signals, WhileLoading) {
  endInEveryWay(
      slowToLoad(), [](PtySession&, const Streams&) { std::this_thread::sleep_for(60ms); },
      [](PtySession& session, const Streams& streams) {
        if (streams.output == Stream::Terminal) {
          EXPECT_FALSE(session.screen().contains(BANNER)) << "not ended while loading";
        }
      });
}

TEST_F(Korvane2Signals, WhileRunning) {
  endInEveryWay(RUNNING, [](PtySession& session, const Streams& streams) {
    ASSERT_TRUE(waitForMark(session, streams, "R")) << session.describe();
  });
}

// Waiting for a key: from the terminal, or blocked reading a pipe that is never written.
TEST_F(Korvane2Signals, WhileWaitingForAKey) {
  endInEveryWay(WAITING, [](PtySession& session, const Streams& streams) {
    ASSERT_TRUE(waitForMark(session, streams, "W")) << session.describe();
    std::this_thread::sleep_for(100ms); // past the count, into the wait
  });
}

// Nothing reads what the program writes (a terminal that has stopped reading, a reader of the
// pipe that takes nothing): the program is blocked writing. A terminal that takes nothing within
// a short while loses what it was sent and not shown, so that it can still be put back.
TEST_F(Korvane2Signals, WhileBlockedWriting) {
  endInEveryWay(WRITING, [](PtySession& session, const Streams&) {
    session.pauseReading(true);
    std::this_thread::sleep_for(300ms); // the terminal or the pipe is full by now
    ASSERT_FALSE(session.exitStatus()) << session.describe();
  });
}

// A program writing without end into a pipe whose reader reads slowly and then stops; SIGTERM at
// a random moment. The program ends within a second, and the terminal it reads keys from is put
// back each time.
TEST_F(Korvane2Signals, SoakASlowReaderThatStops) {
  std::mt19937 random(std::random_device{}());
  const Streams toAPipe{"output to a pipe", Stream::Terminal, Stream::Pipe};
  const Ending sigterm{"SIGTERM", SIGTERM};
  const std::string writing = directory_.write("writing.krv", WRITING);
  for (int round = 0; round < 8; ++round) {
    const int slowSteps = std::uniform_int_distribution<int>(0, 30)(random);
    const int signalStep = std::uniform_int_distribution<int>(0, 40)(random);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(slowSteps) +
                 " steps of slow reading, SIGTERM after " + std::to_string(signalStep) +
                 " steps of 10 ms");
    PtySession session(options(writing, toAPipe));
    ASSERT_TRUE(session.waitForCapturedOutput("B")) << session.describe();
    for (int step = 0; step < signalStep; ++step) {
      // Reads during every other step while slow, then not at all.
      session.pauseReading(step >= slowSteps || step % 2 == 1);
      session.capturedOutput();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(session.exitStatus()) << session.describe();
    const auto took = end(session, sigterm);
    expectPutBack(session, sigterm, took);
  }
}

// Ctrl+C while a large program loads, in tmux: auto-wrap and the cursor come back there too.
TEST(Korvane2SignalsInTmux, CtrlCWhileLoading) {
  termtest::TempDirectory directory;
  termtest::TmuxOptions options;
  options.command = {KORVANE2_BINARY, directory.write("program.krv", slowToLoad())};
  options.rows = 25;
  termtest::TmuxSession tmux(options);
  std::this_thread::sleep_for(100ms);
  tmux.sendKeys({"C-c"});
  EXPECT_EQ(tmux.waitExit(), Exit::killedBy(SIGINT)) << tmux.describe();
  EXPECT_EQ(tmux.display("#{wrap_flag} #{cursor_flag}"), "1 1") << tmux.describe();
}

// The rows that begin with the shell's prompt.
int promptsOn(const termtest::VTermScreen& screen) {
  int count = 0;
  for (int row = 1; row <= screen.rows(); ++row)
    if (screen.rowText(row).rfind("termtest$", 0) == 0) ++count;
  return count;
}

// Ctrl+Z stops a program blocked on either end of a pipeline (reading a pipe that is never
// written, writing a pipe that is never read), so the shell gets its terminal back; fg and Ctrl+C
// then end the pipeline, with the shell's modes as they were.
TEST_F(Korvane2Signals, CtrlZStopsAPipelineBlockedOnEitherEnd) {
  struct Case {
    const char* name;
    std::string command;
    std::string mark; // shown by the program on the terminal, when it writes there
  };
  const std::string waiting = directory_.write("waiting.krv", WAITING);
  const std::string writing = directory_.write("writing.krv", WRITING);
  const std::vector<Case> cases = {
      {"reading a pipe", std::string("sleep 60 | ") + KORVANE2_BINARY + " " + waiting, "W"},
      {"writing a pipe", std::string(KORVANE2_BINARY) + " " + writing + " | sleep 60", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(termtest::shellOptions(25, 80));
    ASSERT_TRUE(session.waitForText(termtest::SHELL_PROMPT)) << session.describe();
    const std::string shellModes = session.termiosState();
    session.send(c.command + "\r");
    if (c.mark.empty()) {
      std::this_thread::sleep_for(500ms); // the pipe is full by now
    } else {
      ASSERT_TRUE(session.waitForText(c.mark)) << session.describe();
      std::this_thread::sleep_for(100ms);
    }
    session.send("\x1a"); // Ctrl+Z
    ASSERT_TRUE(session.waitForText("Stopped")) << session.describe();
    EXPECT_EQ(session.termiosState(), shellModes);
    EXPECT_TRUE(session.screen().cursorVisible());
    EXPECT_TRUE(session.screen().autoWrap());
    session.send("fg\r");
    std::this_thread::sleep_for(200ms);
    const int prompts = promptsOn(session.screen());
    session.send("\x03");
    // Keys typed before the prompt would be dropped with the program's unread input.
    ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& screen) {
      return promptsOn(screen) > prompts;
    })) << session.describe();
    session.send("echo back$((40+2))\r");
    ASSERT_TRUE(session.waitForText("back42")) << session.describe();
    EXPECT_EQ(session.termiosState(), shellModes);
    EXPECT_TRUE(session.screen().autoWrap());
  }
}

} // namespace
