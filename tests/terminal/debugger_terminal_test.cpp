// The interactive debugger in a terminal: in a pseudo-terminal shown on libvterm, and in tmux.
// Stepping shows and takes back what the program draws, breakpoints and watches stop the run,
// keys reach a running program and the pause key stops it, the layout follows the terminal's
// size, and the terminal's modes are put back however the debugger ends.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "process.h"
#include "pty_session.h"
#include "tmux_session.h"
#include "vterm_screen.h"

namespace {

using namespace std::chrono_literals;

// Draws ten stars on row 3, one a step round the loop (four steps a star).
constexpr std::string_view STARS = "' ten stars in a row\n"
                                   "SET 1 42\n"
                                   "SET 2 0\n"
                                   "SET 3 10\n"
                                   "LABEL 1\n"
                                   "WRITEASC 1\n"
                                   "INC 2\n"
                                   "LBR 2 3 1\n"
                                   "WRITELN\n"
                                   "HALT\n";

// A game's loop: each key it finds is shown as its code on a line of its own.
constexpr std::string_view ECHO_KEYS = "' echoes the codes of the keys\n"
                                       "SET 5 0\n"
                                       "LABEL 1\n"
                                       "IKEY 1 2 3\n"
                                       "CMP 1 5\n"
                                       "BRZ 1\n"
                                       "WRITE 2\n"
                                       "WRITELN\n"
                                       "BRA 1\n";

// A row of 20 cells beginning with stars.
std::string stars(size_t count) {
  std::string row(20, ' ');
  row.replace(0, count, count, '*');
  return row;
}

// The stars row of the program's screen, as the terminal shows it.
std::string starsRow(const termtest::VTermScreen& screen) {
  return screen.rowText(3).substr(0, 20);
}

termtest::PtyOptions debuggerIn(const termtest::TempDirectory& directory, std::string_view source,
                                int rows, int columns) {
  termtest::PtyOptions options;
  options.command = {KORVANE2_DEBUG_BINARY, directory.write("program.krv", source)};
  options.rows = rows;
  options.columns = columns;
  return options;
}

TEST(DebuggerTerminal, SteppingShowsEachCharacterAppearAndSteppingBackTakesItAway) {
  termtest::TempDirectory directory;
  termtest::PtySession session(debuggerIn(directory, STARS, 30, 130));
  ASSERT_TRUE(session.waitForText("PAUSED")) << session.describe();
  EXPECT_TRUE(session.screen().contains("Korvane2 Virtual Machine v.2.1.2"));
  // Four steps to the first WRITEASC, then one star a round of four steps.
  session.send("5s");
  ASSERT_TRUE(session.waitForText("#5 ")) << session.describe();
  EXPECT_EQ(starsRow(session.screen()), stars(1));
  for (int star = 2; star <= 4; ++star) {
    session.send("4s");
    ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& screen) {
      return starsRow(screen) == stars(static_cast<size_t>(star));
    })) << session.describe();
  }
  // The star is the program's own cell: the same glyph and colours as korvane2 draws.
  EXPECT_EQ(session.screen().cell(3, 1).glyph, U'*');
  session.send("b");
  ASSERT_TRUE(session.waitForText("REPLAY")) << session.describe();
  EXPECT_EQ(starsRow(session.screen()), stars(3));
  session.send("12b");
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return starsRow(screen) == stars(0);
  })) << session.describe();
  // Forward again: the same stars come back.
  session.send("c");
  ASSERT_TRUE(session.waitForText("ENDED")) << session.describe();
  EXPECT_EQ(starsRow(session.screen()), stars(10));
  session.send("q");
  EXPECT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST(DebuggerTerminal, ABreakpointOnALineAndAConditionalWatchInTmux) {
  termtest::TempDirectory directory;
  termtest::TmuxOptions options;
  options.command = {KORVANE2_DEBUG_BINARY, directory.write("program.krv", STARS)};
  options.rows = 40;
  options.columns = 80; // the panes below the program's screen
  termtest::TmuxSession tmux(options);
  ASSERT_TRUE(tmux.waitForText("PAUSED")) << tmux.describe();
  tmux.sendText(":break 7");
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Breakpoint on line 7.")) << tmux.describe();
  tmux.sendText("c");
  ASSERT_TRUE(tmux.waitForText("Breakpoint, line 7.")) << tmux.describe();
  EXPECT_NE(tmux.capture().find("line 7  Z 0"), std::string::npos) << tmux.capture();
  tmux.sendText(":delete all");
  tmux.sendKeys({"Enter"});
  tmux.sendText(":watch 2 if c[2] = 6");
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("Watching c[2].")) << tmux.describe();
  tmux.sendText("c");
  ASSERT_TRUE(tmux.waitForText("c[2] written: 5 -> 6.")) << tmux.describe();
  // Backward, the watch stops at the same write again after going past it.
  tmux.sendText("3sr");
  ASSERT_TRUE(tmux.waitForText("c[2] written: 5 -> 6.")) << tmux.describe();
  tmux.sendText(":print c[2] * 10 + Z");
  tmux.sendKeys({"Enter"});
  ASSERT_TRUE(tmux.waitForText("c[2] * 10 + Z = 60")) << tmux.describe();
  tmux.sendText("q");
  EXPECT_EQ(tmux.waitExit(20s), termtest::Exit::exitedWith(0));
}

TEST(DebuggerTerminal, KeysReachARunningGameAndThePauseKeyStopsIt) {
  termtest::TempDirectory directory;
  termtest::PtySession session(debuggerIn(directory, ECHO_KEYS, 40, 80));
  ASSERT_TRUE(session.waitForText("PAUSED")) << session.describe();
  session.send("c");
  ASSERT_TRUE(session.waitForText("RUNNING")) << session.describe();
  session.send("a");
  ASSERT_TRUE(session.waitForText(" 97")) << session.describe();
  session.send("\x1b[A");                                         // Up
  ASSERT_TRUE(session.waitForText(" 255")) << session.describe(); // an extended key
  session.send("\x1b[17~");                                       // F6
  ASSERT_TRUE(session.waitForText("Paused.")) << session.describe();
  EXPECT_TRUE(session.screen().contains("PAUSED"));
  EXPECT_TRUE(session.screen().contains("key Up")) << session.describe();
  session.send("q");
  EXPECT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

// Without history the running game goes on the machine's own loop: keys still reach it, the
// pause key still stops it, and a step back (the run made again from the start, with the keys
// where they came) shows the same screen.
TEST(DebuggerTerminal, WithoutHistoryKeysReachTheGamePauseStopsItAndBackReplaysTheKeys) {
  termtest::TempDirectory directory;
  termtest::PtyOptions options = debuggerIn(directory, ECHO_KEYS, 40, 80);
  options.command.insert(options.command.begin() + 1, "--no-history");
  termtest::PtySession session(options);
  ASSERT_TRUE(session.waitForText("no history")) << session.describe();
  session.send("c");
  ASSERT_TRUE(session.waitForText("RUNNING")) << session.describe();
  session.send("a");
  ASSERT_TRUE(session.waitForText(" 97")) << session.describe();
  session.send("z");
  ASSERT_TRUE(session.waitForText(" 122")) << session.describe();
  session.send("\x1b[17~"); // F6
  ASSERT_TRUE(session.waitForText("Paused.")) << session.describe();
  session.send("b");
  ASSERT_TRUE(session.waitForText("REPLAY")) << session.describe();
  EXPECT_TRUE(session.screen().contains(" 97")) << session.describe();
  EXPECT_TRUE(session.screen().contains(" 122")) << session.describe();
  session.send(":goto #3");
  session.send("\r");
  ASSERT_TRUE(session.waitForText("#3 ")) << session.describe();
  EXPECT_FALSE(session.screen().contains(" 97")) << "back before the keys came";
  session.send("q");
  EXPECT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

// Ctrl+C pauses a running program, and does not end the debugger (typed in tmux, as a user
// types it).
TEST(DebuggerTerminal, CtrlCPausesARunningProgramInTmux) {
  termtest::TempDirectory directory;
  termtest::TmuxOptions options;
  options.command = {KORVANE2_DEBUG_BINARY, directory.write("program.krv", ECHO_KEYS)};
  options.rows = 40;
  options.columns = 80;
  termtest::TmuxSession tmux(options);
  ASSERT_TRUE(tmux.waitForText("PAUSED")) << tmux.describe();
  for (int round = 0; round < 2; ++round) {
    tmux.sendText("c");
    ASSERT_TRUE(tmux.waitForText("RUNNING")) << tmux.describe();
    tmux.sendText("b");
    ASSERT_TRUE(tmux.waitForText(" 98")) << tmux.describe();
    tmux.sendKeys({"C-c"});
    ASSERT_TRUE(tmux.waitForText("Paused.")) << tmux.describe();
    ASSERT_TRUE(tmux.waitForText("PAUSED")) << tmux.describe();
  }
  tmux.sendText("q");
  EXPECT_EQ(tmux.waitExit(20s), termtest::Exit::exitedWith(0));
}

TEST(DebuggerTerminal, ASmallTerminalSwitchesBetweenTheProgramAndThePanesAndResizeRedraws) {
  termtest::TempDirectory directory;
  termtest::PtySession session(debuggerIn(directory, STARS, 24, 80));
  ASSERT_TRUE(session.waitForText("PAUSED")) << session.describe();
  EXPECT_FALSE(session.screen().contains("Korvane2 Virtual Machine"));
  session.send("\t");
  ASSERT_TRUE(session.waitForText("Korvane2 Virtual Machine v.2.1.2")) << session.describe();
  EXPECT_FALSE(session.screen().contains("PAUSED"));
  session.send("\t");
  ASSERT_TRUE(session.waitForText("PAUSED")) << session.describe();
  // Wider: both at once, the panes beside the program's screen.
  session.resize(30, 130);
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.contains("Korvane2 Virtual Machine") && screen.contains("PAUSED");
  })) << session.describe();
  EXPECT_EQ(session.screen().cell(1, 83).glyph, U'P') << session.describe();
  // Back to small: one of them again.
  session.resize(24, 80);
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.contains("PAUSED") && !screen.contains("Korvane2 Virtual Machine");
  })) << session.describe();
  session.send("q");
  EXPECT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
}

TEST(DebuggerTerminal, TheTerminalIsPutBackHoweverTheDebuggerEnds) {
  termtest::TempDirectory directory;
  struct Ending {
    const char* name;
    std::function<void(termtest::PtySession&)> end;
    termtest::Exit exit;
  };
  const Ending endings[] = {
      {"q", [](termtest::PtySession& session) { session.send("q"); },
       termtest::Exit::exitedWith(0)},
      {":quit", [](termtest::PtySession& session) { session.send(":quit\r"); },
       termtest::Exit::exitedWith(0)},
      {"Ctrl+\\", [](termtest::PtySession& session) { session.send("\x1c"); },
       termtest::Exit::killedBy(SIGQUIT)},
      {"SIGTERM", [](termtest::PtySession& session) { session.kill(SIGTERM); },
       termtest::Exit::killedBy(SIGTERM)},
      {"SIGTERM while running",
       [](termtest::PtySession& session) {
         session.send("c");
         ASSERT_TRUE(session.waitForText("RUNNING"));
         session.kill(SIGTERM);
       },
       termtest::Exit::killedBy(SIGTERM)},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    termtest::PtySession session(debuggerIn(directory, ECHO_KEYS, 30, 120));
    ASSERT_TRUE(session.waitForText("PAUSED")) << session.describe();
    ending.end(session);
    EXPECT_EQ(session.waitExit(20s), ending.exit) << session.describe();
    EXPECT_EQ(session.termiosState(), session.initialTermiosState());
    // The main screen is back, with auto-wrap and a visible cursor.
    EXPECT_EQ(session.screen().decMode(1049), std::optional<bool>(false));
    EXPECT_TRUE(session.screen().autoWrap());
    EXPECT_TRUE(session.screen().cursorVisible());
  }
}

TEST(DebuggerTerminal, ARecordedRunReplaysToTheSameScreen) {
  termtest::TempDirectory directory;
  const std::string record = directory.file("run.txt");
  std::string first;
  {
    termtest::PtyOptions options = debuggerIn(directory, ECHO_KEYS, 40, 80);
    options.command.insert(options.command.begin() + 1, {"--record", record});
    termtest::PtySession session(options);
    ASSERT_TRUE(session.waitForText("PAUSED")) << session.describe();
    session.send("c");
    ASSERT_TRUE(session.waitForText("RUNNING")) << session.describe();
    for (const char* key : {"x", "\x1b[B", "y"}) {
      const std::string before = session.screen().text();
      session.send(key);
      ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& screen) {
        return screen.text().substr(0, 2000) != before.substr(0, 2000);
      })) << session.describe();
    }
    session.send("\x1b[17~");
    ASSERT_TRUE(session.waitForText("Paused.")) << session.describe();
    for (int row = 1; row <= 25; ++row)
      first += session.screen().rowText(row) + "\n";
    session.send("q");
    ASSERT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
  }
  const std::string saved = termtest::readWholeFile(record).value_or("");
  EXPECT_NE(saved.find("key "), std::string::npos) << saved;
  termtest::PtyOptions options = debuggerIn(directory, ECHO_KEYS, 40, 80);
  options.command.insert(options.command.begin() + 1, {"--replay", record});
  termtest::PtySession session(options);
  ASSERT_TRUE(session.waitForText("REPLAY")) << session.describe();
  session.send("c");
  ASSERT_TRUE(session.waitForText(" 121")) << session.describe(); // y
  session.send("\x1b[17~");
  ASSERT_TRUE(session.waitForText("Paused.")) << session.describe();
  std::string again;
  for (int row = 1; row <= 25; ++row)
    again += session.screen().rowText(row) + "\n";
  EXPECT_EQ(again, first);
  session.send("q");
  EXPECT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
}

} // namespace
