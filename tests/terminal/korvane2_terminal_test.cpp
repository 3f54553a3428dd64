// korvane2 itself in a pseudo-terminal: what the screen shows, the keys a program receives, the
// line editor, and the terminal's modes after every way a run can end.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pty_session.h"
#include "vterm_screen.h"

namespace {

using namespace std::chrono_literals;
using termtest::Exit;
using termtest::PtyOptions;
using termtest::PtySession;
using termtest::Stream;

// The first row of every run's screen; tests compare row 1 with it exactly and wait for it as the
// sign that the machine has started and drawn its screen.
const std::string BANNER = "Korvane2 Virtual Machine v.2.1.2";

// Fixture for runs of korvane2 in a pseudo-terminal; each test gets its own temporary directory,
// where the program texts are written as files.
class Korvane2Terminal : public ::testing::Test {
protected:
  // Options for running a program (its text) in a terminal of this size.
  PtyOptions programOptions(const std::string& program, int rows = 25, int columns = 80) {
    PtyOptions options;
    // The program text is saved as program.krv in the fixture's directory, and the path that write
    // returns becomes korvane2's only argument.
    options.command = {KORVANE2_BINARY, directory_.write("program.krv", program)};
    options.rows = rows;
    options.columns = columns;
    return options;
  }

  termtest::TempDirectory directory_;
};

// ---- the screen ----

TEST_F(Korvane2Terminal, BannerAndOutputOnTheScreen) {
  // SET then WRITE prints the number with a leading space, as " 5"; WRITELN ends that line, and
  // SETC with WRITEASC puts the letter A on the next row.
  PtySession session(programOptions("SET 1 5\nWRITE 1\nWRITELN\nSETC 2 A\nWRITEASC 2\nHALT\n"));
  // waitExit without a timeout waits for the end; describe() adds the session's state to the
  // failure message.
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  const termtest::VTermScreen& screen = session.screen();
  EXPECT_EQ(screen.rowText(1), BANNER);
  // The banner is followed by one empty row, so program output starts on row 3.
  EXPECT_EQ(screen.rowText(2), "");
  EXPECT_EQ(screen.rowText(3), " 5");
  EXPECT_EQ(screen.rowText(4), "A");
  // The shell's prompt comes after the output, on a terminal as a shell expects it.
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 2);
  // Every mode the program may change must be back at the terminal's default: visible cursor,
  // auto-wrap, the full 25-row scroll region and the main screen.
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_TRUE(screen.autoWrap());
  EXPECT_EQ(screen.scrollTop(), 1);
  EXPECT_EQ(screen.scrollBottom(), 25);
  EXPECT_FALSE(screen.alternateScreen());
  // Any escape sequence the emulator did not understand would show up here.
  EXPECT_TRUE(screen.unrecognised().empty());
  // The terminal's termios modes must equal those from before the run.
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST_F(Korvane2Terminal, AColourBoxDrawnWithLocAndClr) {
  // A 3 by 3 box of "#" in yellow on red at row 5, column 10; then white on blue text below.
  PtySession session(programOptions(R"(SET 1 5
SET 2 10
SET 3 35
SETC 4 #
LABEL 1
LOC 1 2
CLR 14 4
WRITEASC 4
WRITEASC 4
WRITEASC 4
INC 1
SET 9 8
LBR 1 9 1
SET 1 10
SET 2 1
LOC 1 2
CLR 15 1
WRITE 3
GKEY 5 6 7
WRITE 6
)"));
  // The program is now blocked in GKEY, so the screen is checked while it still runs.
  ASSERT_TRUE(session.waitForText(" 35")) << session.describe();
  const termtest::VTermScreen& screen = session.screen();
  // The loop draws rows 5, 6 and 7 at columns 10 to 12 before register 1 reaches the 8 in register
  // 9.
  for (int row = 5; row <= 7; ++row) {
    for (int column = 10; column <= 12; ++column) {
      // Cell holds glyph, foreground and background; 14 on 4 is what CLR 14 4 gave.
      EXPECT_EQ(screen.cell(row, column), (termtest::Cell{U'#', 14, 4})) << row << "," << column;
    }
    // A background of -1 is the terminal's default, so the box is exactly three cells wide.
    EXPECT_EQ(screen.cell(row, 13).background, -1);
  }
  // WRITE 3 prints " 35" from column 1 of row 10, so its first digit is on column 2.
  EXPECT_EQ(screen.cell(10, 2), (termtest::Cell{U'3', 15, 1}));
  session.send("x");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0));
  // The key x puts 120 in register 6, which WRITE 6 appends after " 35".
  EXPECT_EQ(session.screen().rowText(10), " 35 120");
  // The program's colours stay in force after it ends.
  EXPECT_EQ(session.screen().cell(10, 3).background, 1);
}

TEST_F(Korvane2Terminal, CodePageGlyphsInAUtf8LocaleAndQuestionMarksOutsideOne) {
  const std::string program = "SET 1 201\nWRITEASC 1\nSET 1 205\nWRITEASC 1\nSET 1 187\n"
                              "WRITEASC 1\nSET 1 130\nWRITEASC 1\nSET 1 1\nWRITEASC 1\nHALT\n";
  {
    PtySession session(programOptions(program));
    ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    // In a UTF-8 locale each of the five bytes is shown as one glyph.
    EXPECT_EQ(session.screen().rowText(3), "╔═╗é☺");
  }
  {
    PtyOptions options = programOptions(program);
    // With LANG=C the locale is not UTF-8, so every one of those glyphs is written as a question
    // mark.
    options.environment["LANG"] = "C";
    PtySession session(options);
    ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    EXPECT_EQ(session.screen().rowText(3), "?????");
  }
}

TEST_F(Korvane2Terminal, ALargerTerminalKeepsWhatLiesOutsideTheScreen) {
  PtyOptions options = programOptions("WRITELN\nHALT\n", 30, 100);
  // The shell prints "outside" on row 1 and "below" on row 28, outside the program's 25 rows, then
  // execs korvane2; "sh" fills $0, so "$@" is the korvane2 command line.
  options.command.insert(options.command.begin(),
                         {"/bin/sh", "-c", "printf 'outside\\033[28;1Hbelow'; exec \"$@\"", "sh"});
  PtySession session(options);
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  const termtest::VTermScreen& screen = session.screen();
  // The program clears only its own screen area, so the text on row 1 is replaced by the banner.
  EXPECT_EQ(screen.rowText(1), BANNER); // the first 80 columns were cleared
  // Row 28 lies below the 25-row screen and must keep what the shell wrote there.
  EXPECT_EQ(screen.rowText(28), "below");
}

// ---- keys ----

// Prints the kind and both codes of every key, until Esc.
const std::string KEY_VIEWER = R"(LABEL 1
GKEY 1 2 3
WRITE 1
WRITE 2
WRITE 3
WRITELN
SET 4 27
CMP 2 4
BRZ 2
BRA 1
LABEL 2
HALT
)";

TEST_F(Korvane2Terminal, KeysArriveWithTheirCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // Each case sends the bytes a terminal produces for a key; shown is the line the viewer prints:
  // kind, first code and second code.
  const std::vector<Case> cases = {
      {"a letter", "a", " 1 97 0"},
      {"Up", "\x1b[A", " 2 255 72"},
      {"Down, application mode", "\x1bOB", " 2 255 80"},
      {"F1", "\x1bOP", " 2 255 59"},
      {"F12", "\x1b[24~", " 2 255 134"},
      {"Del", "\x1b[3~", " 2 255 83"},
      {"Ctrl+Right", "\x1b[1;5C", " 2 255 116"},
      {"Alt+x", "\x1bx", " 2 255 45"},
      {"Shift+Tab", "\x1b[Z", " 2 255 15"},
      {"Enter", "\r", " 1 13 0"},
      {"Backspace", "\x7f", " 1 8 0"},
      {"é", "\xc3\xa9", " 1 130 0"},
      {"an unknown sequence, then b", "\x1b[99;99zb", " 1 98 0"},
  };
  PtySession session(programOptions(KEY_VIEWER));
  ASSERT_TRUE(session.waitForText(BANNER)) << session.describe();
  // The first key's line is on row 3, under the banner and its blank row; each key then fills one
  // further row.
  int row = 3;
  for (const Case& c : cases) {
    session.send(c.bytes);
    // Waiting for the row to fill tells that the key was read and printed before the next one is
    // sent.
    ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& s) {
      return !s.rowText(row).empty();
    })) << c.name
        << "\n"
        << session.describe();
    // The unknown sequence in the last case must be dropped whole, so only b is reported.
    EXPECT_EQ(session.screen().rowText(row), c.shown) << c.name;
    ++row;
  }
  // The viewer loops until register 2 holds 27, which CMP 2 4 with BRZ 2 checks.
  session.send("\x1b"); // Esc alone ends the viewer after the timeout
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  // The Esc key's own line is printed before HALT.
  EXPECT_EQ(session.screen().rowText(row), " 1 27 0");
  // Raw mode set for GKEY must be undone at the normal end.
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST_F(Korvane2Terminal, AKeyTypedWhileTheMachineComputesEndsAPauseAndIsReadByIkey) {
  // The loop counts register 2 up to 200000000, so the key arrives while the machine computes;
  // PAUSE and IKEY come only after the loop.
  PtySession session(programOptions(R"(SETC 1 R
WRITEASC 1
WRITELN
SET 2 0
SET 3 200000000
LABEL 1
INC 2
LBR 2 3 1
PAUSE
IKEY 4 5 6
WRITE 4
WRITE 5
WRITE 6
WRITELN
HALT
)"));
  // The R shows the loop has started, so the key is sent while it runs.
  ASSERT_TRUE(session.waitForText("R")) << session.describe();
  session.send("k"); // while the loop runs
  // The counting loop can take long, hence the longer timeout.
  ASSERT_EQ(session.waitExit(30s), Exit::exitedWith(0)) << session.describe();
  // Row 3 has the R, and WRITELN moves the output to row 4; 107 is the code of k.
  EXPECT_EQ(session.screen().rowText(4), " 1 107 0");
}

TEST_F(Korvane2Terminal, TwoPausesNeedTwoKeys) {
  PtySession session(programOptions("PAUSE\nSETC 1 1\nWRITEASC 1\nPAUSE\nSETC 1 2\n"
                                    "WRITEASC 1\nHALT\n"));
  ASSERT_TRUE(session.waitForText(BANNER)) << session.describe();
  session.send("a");
  ASSERT_TRUE(session.waitForText("1")) << session.describe();
  EXPECT_FALSE(session.waitExit(300ms)); // the first key is still queued, but a new one is needed
  session.send("b");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  // Both digits are on one row, since nothing writes a line break between them.
  EXPECT_EQ(session.screen().rowText(3), "12");
}

// ---- every end puts the terminal back ----

const std::string ENDLESS = "WRITELN\nLABEL 1\nINC 1\nBRA 1\n";

TEST_F(Korvane2Terminal, CtrlCEndsTheProgramAtOnceWithTheTerminalPutBack) {
  struct Case {
    const char* name;
    std::string program;
    std::string waitFor;
  };
  const std::vector<Case> cases = {
      {"an endless loop", "SETC 1 L\nWRITEASC 1\n" + ENDLESS, "L"},
      {"GKEY", "SETC 1 G\nWRITEASC 1\nGKEY 1 2 3\nHALT\n", "G"},
      {"READ", "READ 1\nHALT\n", "# "},
  };
  for (const Case& c : cases) {
    for (const auto& [key, signal] : {std::pair{"\x03", SIGINT}, std::pair{"\x1c", SIGQUIT}}) {
      SCOPED_TRACE(std::string(c.name) + (signal == SIGINT ? ", Ctrl+C" : ", Ctrl+\\"));
      PtySession session(programOptions(c.program));
      // waitFor is the text the program shows once it is waiting; "# " is READ's prompt.
      ASSERT_TRUE(session.waitForText(c.waitFor)) << session.describe();
      session.send(key);
      // The program must die by the signal itself, not exit with a status, and still put the
      // terminal back first.
      EXPECT_EQ(session.waitExit(), Exit::killedBy(signal)) << session.describe();
      EXPECT_EQ(session.termiosState(), session.initialTermiosState());
      EXPECT_TRUE(session.screen().cursorVisible());
      EXPECT_TRUE(session.screen().autoWrap());
    }
  }
}

TEST_F(Korvane2Terminal, TerminatingSignalsPutTheTerminalBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    // CLR 14 1 changes the colours before GKEY waits, so there is state to put back when the
    // signal comes.
    PtySession session(programOptions("SETC 1 S\nCLR 14 1\nWRITEASC 1\nGKEY 1 2 3\nHALT\n"));
    ASSERT_TRUE(session.waitForText("S")) << session.describe();
    // The signal is sent to the process directly, not typed as a key.
    session.kill(signal);
    EXPECT_EQ(session.waitExit(), Exit::killedBy(signal)) << session.describe();
    EXPECT_EQ(session.termiosState(), session.initialTermiosState());
    EXPECT_TRUE(session.screen().cursorVisible());
    // The scroll region must cover all 25 rows again.
    EXPECT_EQ(session.screen().scrollBottom(), 25);
  }
}

TEST_F(Korvane2Terminal, AFatalStopWaitsForOneKeyAndAnEscapeSequenceIsTakenWhole) {
  PtySession session(programOptions("SET 1 0\nDIV 2 1 3\nHALT\n"));
  ASSERT_TRUE(session.waitForText("Press any key to exit.")) << session.describe();
  EXPECT_TRUE(session.screen().contains("Divide by 0 in line 2: DIV 2 1 3.")) << session.describe();
  // An empty optional: the program still waits for its one key.
  EXPECT_FALSE(session.waitExit(200ms));
  // The whole Up sequence must be read as that one key, not just its Esc.
  session.send("\x1b[A");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

// Runs korvane2 from a real shell to check that no bytes of the key that ended a fatal stop are
// left for the shell to read.
TEST_F(Korvane2Terminal, NothingOfAKeyReachesTheShellAfterwards) {
  PtyOptions options = termtest::shellOptions(25, 80);
  // With no register set, this program ends in the fatal stop that the test waits for.
  const std::string program = directory_.write("stop.krv", "LOC 1 1\nHALT\n");
  PtySession session(options);
  ASSERT_TRUE(session.waitForText(termtest::SHELL_PROMPT)) << session.describe();
  session.send(std::string(KORVANE2_BINARY) + " " + program + "\r");
  ASSERT_TRUE(session.waitForText("Press any key to exit.")) << session.describe();
  session.send("\x1b[15~"); // F5
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(6) == "termtest$"; // the prompt below the message, nothing after it
  })) << session.describe();
  session.send("echo done\r");
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    for (int row = 1; row <= screen.rows(); ++row)
      if (screen.rowText(row) == "done") return true;
    return false;
  })) << session.describe();
  // Had the program read only the Esc of F5, the rest would have reached the shell as typed text
  // before "echo".
  EXPECT_FALSE(session.screen().contains("[15~"));
  EXPECT_FALSE(session.screen().contains("15~echo"));
}

TEST_F(Korvane2Terminal, CtrlZAndFgGiveRawModeAndTheScreenBack) {
  const std::string program = directory_.write("read.krv", "READ 1\nWRITE 1\nWRITELN\nHALT\n");
  PtySession session(termtest::shellOptions(25, 80));
  ASSERT_TRUE(session.waitForText(termtest::SHELL_PROMPT)) << session.describe();
  // The shell's modes at its prompt are saved here, since the end of the test compares with them
  // rather than with the pseudo-terminal's initial modes.
  const std::string shellModes = session.termiosState();
  session.send(std::string(KORVANE2_BINARY) + " " + program + "\r");
  ASSERT_TRUE(session.waitForText("# ")) << session.describe();
  session.send("12");
  // The digits typed so far are in the program's line editor when Ctrl+Z stops it.
  ASSERT_TRUE(session.waitForText("# 12")) << session.describe();
  session.send("\x1a"); // Ctrl+Z
  ASSERT_TRUE(session.waitForText("Stopped")) << session.describe();
  // While stopped, the cursor is visible again for the shell.
  EXPECT_TRUE(session.screen().cursorVisible());
  session.send("fg\r");
  // The screen comes back from the program's own copy, and keys are raw again: the line goes on.
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(1) == BANNER && screen.rowText(3) == "# 12";
  })) << session.describe();
  // Typing goes on with the same line, so the number read is 123.
  session.send("3\r");
  ASSERT_TRUE(session.waitForText(" 123")) << session.describe();
  ASSERT_TRUE(session.waitForText(termtest::SHELL_PROMPT)) << session.describe();
  // After the program ends, the shell must find the modes it had before the run.
  EXPECT_EQ(session.termiosState(), shellModes);
}

// ---- the line editor and the console instructions ----

TEST_F(Korvane2Terminal, ReadAndReadcWithEditingKeys) {
  PtySession session(programOptions("READ 1\nWRITE 1\nWRITELN\nREADC 2\nWRITE 2\nWRITELN\nHALT\n"));
  ASSERT_TRUE(session.waitForText("# ")) << session.describe();
  // After "12", Left puts the cursor between the digits and Backspace deletes the 1, so 3 goes in
  // before the 2 and the line reads 32.
  session.send("12\x1b[D\x7f"
               "3\r"); // 1 2 Left Backspace 3 Enter
  ASSERT_TRUE(session.waitForText("$ ")) << session.describe();
  session.send("abc");
  ASSERT_TRUE(session.waitForText("$ abc")) << session.describe();
  // Esc empties READC's line; trailing blanks are not in rowText, so the row reads "$".
  session.send("\x1b");
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& s) { return s.rowText(6) == "$"; }))
      << session.describe();
  // Home then Del removes the x, leaving yz.
  session.send("xyz\x1b[H\x1b[3~\r"); // Home Del: yz
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  const termtest::VTermScreen& screen = session.screen();
  EXPECT_EQ(screen.rowText(3), "# 32");
  // READ ends its line with an extra line break, so row 4 stays empty; the captured output in
  // InputATerminalOutputRedirected shows the same pair of line breaks.
  EXPECT_EQ(screen.rowText(4), "");
  EXPECT_EQ(screen.rowText(5), " 32");
  EXPECT_EQ(screen.rowText(6), "$ yz");
  EXPECT_EQ(screen.rowText(7), "");
  // READC gives the code of the line's first character: y is 121.
  EXPECT_EQ(screen.rowText(8), " 121");
}

TEST_F(Korvane2Terminal, TheKeyThatEndedAPauseIsTheFirstKeyOfTheNextLine) {
  const std::string program = "PAUSE\nREAD 1\nWRITE 1\nWRITELN\nHALT\n";
  {
    PtySession session(programOptions(program));
    ASSERT_TRUE(session.waitForText(BANNER)) << session.describe();
    session.send("7");
    // The 7 that ended PAUSE is already in READ's line when the prompt shows.
    ASSERT_TRUE(session.waitForText("# 7")) << session.describe();
    session.send("5\r");
    EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    EXPECT_EQ(session.screen().rowText(5), " 75");
  }
  {
    PtySession session(programOptions(program));
    ASSERT_TRUE(session.waitForText(BANNER)) << session.describe();
    session.send("\r"); // Enter ends the pause and then the line at once
    EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    // The empty line is read as 0.
    EXPECT_EQ(session.screen().rowText(3), "#");
    EXPECT_EQ(session.screen().rowText(5), " 0");
  }
}

TEST_F(Korvane2Terminal, RunTimeMessagesOnTheScreen) {
  struct Case {
    std::string program, message;
  };
  // Registers not set read as zero here, so DIV 1 2 3 alone divides by zero; the line numbers in
  // the messages count from 1.
  const std::vector<Case> cases = {
      {"SET 1 26\nSET 2 1\nLOC 1 2\n", "Invalid row in line 3: LOC 1 2."},
      {"SET 1 1\nSET 2 81\nLOC 1 2\n", "Invalid column in line 3: LOC 1 2."},
      {"SET 1 16\nCLRM 1\n", "Invalid color number in line 2: CLRM 1."},
      {"DIV 1 2 3\n", "Divide by 0 in line 1: DIV 1 2 3."},
  };
  for (const Case& c : cases) {
    PtySession session(programOptions(c.program));
    ASSERT_TRUE(session.waitForText("Press any key to exit.")) << session.describe();
    EXPECT_TRUE(session.screen().contains(c.message)) << session.describe();
    // Any key, here a space, ends each fatal stop with status 0.
    session.send(" ");
    EXPECT_EQ(session.waitExit(), Exit::exitedWith(0));
  }
}

TEST_F(Korvane2Terminal, InputATerminalOutputRedirected) {
  PtyOptions options = programOptions("READ 1\nWRITE 1\nWRITELN\nGKEY 2 3 4\nWRITE 3\nHALT\n");
  // Output goes to a pipe while input stays the terminal.
  options.output = Stream::Pipe;
  PtySession session(options);
  // The prompt is looked for in the captured pipe bytes, not on the screen.
  ASSERT_TRUE(session.waitForCapturedOutput("# ")) << session.describe();
  session.send("42\r"); // the terminal's own line editing reads the line, with its echo
  // The echo comes from the terminal itself, so 42 shows on the screen though the program's output
  // goes to the pipe.
  ASSERT_TRUE(session.waitForText("42")) << session.describe();
  ASSERT_TRUE(session.waitForCapturedOutput(" 42\r\n")) << session.describe();
  session.send("\x1b[A"); // keys are raw again
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  // The exact captured bytes: plain text with \r\n line ends and no escape sequences; 255 is the
  // Up key's first code.
  EXPECT_EQ(session.capturedOutput(), BANNER + "\r\n\r\n# \r\n\r\n 42\r\n 255");
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST_F(Korvane2Terminal, InputRedirectedOutputATerminal) {
  PtyOptions options = programOptions("READ 1\nWRITE 1\nWRITELN\nREAD 1\nWRITE 1\nGKEY 2 3 4\n"
                                      "WRITE 3\nHALT\n");
  options.input = Stream::File;
  // The first READ takes 7 and stops at the comma, the second takes 8, and GKEY then reads q,
  // whose code is 113.
  options.inputBytes = "7,8\nq";
  PtySession session(options);
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  const termtest::VTermScreen& screen = session.screen();
  EXPECT_EQ(screen.rowText(1), BANNER);
  // Nothing is echoed from a file, and no prompt is shown for it.
  EXPECT_EQ(screen.rowText(3), ""); // no prompt and no echo; READ's own line break
  EXPECT_EQ(screen.rowText(4), " 7");
  EXPECT_EQ(screen.rowText(5), "");
  // WRITE 1 and WRITE 3 both go to row 6, since no WRITELN comes between them.
  EXPECT_EQ(screen.rowText(6), " 8 113");
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST_F(Korvane2Terminal, IkeyFromASlowPipeGivesWhatAFileGives) {
  // Prints kind and code of each IKEY result until the kind is 0.
  const std::string program = R"(LABEL 1
IKEY 1 2 3
WRITE 1
WRITE 2
SET 5 0
CMP 1 5
BRZ 2
BRA 1
LABEL 2
HALT
)";
  std::string fromFile;
  {
    PtyOptions options = programOptions(program);
    options.input = Stream::File;
    options.inputBytes = "abc";
    PtySession session(options);
    ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    fromFile = session.screen().rowText(3);
  }
  // After the file's three letters, IKEY gives kind 0 and code 0, which ends the loop.
  EXPECT_EQ(fromFile, " 1 97 1 98 1 99 0 0");
  PtyOptions options = programOptions(program);
  options.input = Stream::Pipe;
  PtySession session(options);
  for (const char* key : {"a", "b", "c"}) {
    ASSERT_TRUE(session.writeInput(key));
    // On a pipe that is still open, IKEY must keep waiting instead of reporting no key.
    EXPECT_FALSE(session.waitExit(150ms)); // the program waits for the next key
  }
  // Closing the pipe gives end of input, which must produce the same 0 0 as the end of the file.
  session.closeInput();
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  EXPECT_EQ(session.screen().rowText(3), fromFile);
}

TEST_F(Korvane2Terminal, AResizeRedrawsTheScreen) {
  PtySession session(
      programOptions("SETC 1 Z\nSET 2 1\nCLR 15 4\nLOC 2 2\nWRITEASC 1\nPAUSE\nHALT\n"));
  std::string first = BANNER;
  first[0] = 'Z';
  ASSERT_TRUE(session.waitForText(first)) << session.describe();
  session.resize(10, 40);
  ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& s) {
    // At 10 by 40 the banner still fits on row 1, and the redraw must keep the Z's colour.
    return s.rowText(1) == first && s.cell(1, 1).background == 4 && s.rowText(2).empty();
  })) << session.describe();
  session.resize(30, 100);
  ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& s) {
    return s.rowText(1) == first && s.cell(1, 1).background == 4;
  })) << session.describe();
  // The key ends the PAUSE.
  session.send("q");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0));
}

} // namespace

namespace {

// ---- the terminal goes away ----

class Korvane2HangUp : public ::testing::Test {
protected:
  // The program in a terminal; with ignoreHangUp, SIGHUP is ignored (as under nohup).
  PtyOptions options(const std::string& program, bool ignoreHangUp) {
    PtyOptions options;
    const std::string file = directory_.write("program.krv", program);
    if (ignoreHangUp) {
      // The shell sets SIGHUP to ignored and execs korvane2, which keeps the ignored disposition
      // across exec; $0 and $1 are the binary and the program file.
      options.command = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$1\"", KORVANE2_BINARY, file};
    } else {
      options.command = {KORVANE2_BINARY, file};
    }
    options.rows = 25;
    return options;
  }
  termtest::TempDirectory directory_;
};

TEST_F(Korvane2HangUp, TheProgramEndsPromptlyWhetherItWaitsOrWrites) {
  struct Case {
    const char* name;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"waiting for a key", "SETC 1 W\nWRITEASC 1\nGKEY 1 2 3\nHALT\n"},
      {"waiting in the line editor", "SETC 1 W\nWRITEASC 1\nREAD 1\nHALT\n"},
      {"waiting in a pause", "SETC 1 W\nWRITEASC 1\nLABEL 1\nPAUSE\nBRA 1\n"},
      {"writing without end", "SETC 1 W\nWRITEASC 1\nLABEL 1\nWRITE 1\nBRA 1\n"},
      {"polling keys and drawing", "SETC 1 W\nWRITEASC 1\nSET 5 1\nLABEL 1\nIKEY 2 3 4\n"
                                   "LOC 5 5\nWRITEASC 1\nBRA 1\n"},
  };
  for (const Case& c : cases) {
    for (bool ignoreHangUp : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ignoreHangUp ? ", SIGHUP ignored" : ""));
      PtySession session(options(c.program, ignoreHangUp));
      // waitForOutput checks the raw bytes read from the terminal, not the screen.
      ASSERT_TRUE(session.waitForOutput("W")) << session.describe();
      session.hangUp();
      // An empty optional after five seconds means the program did not notice the hang-up.
      const std::optional<Exit> exit = session.waitExit(5s);
      ASSERT_TRUE(exit.has_value()) << "still running after the hang-up";
      if (ignoreHangUp) {
        // With SIGHUP ignored, the lost terminal must still end the program, with status 0.
        EXPECT_EQ(*exit, Exit::exitedWith(0));
      } else {
        EXPECT_EQ(*exit, Exit::killedBy(SIGHUP));
      }
    }
  }
}

TEST_F(Korvane2HangUp, OutputToAReaderThatHasGonePutsTheTerminalBack) {
  // korvane2 program | head: keys come raw from the terminal, the output goes to a pipe whose
  // reader goes away.
  PtyOptions pipeOptions = options("SETC 1 W\nWRITEASC 1\nLABEL 1\nWRITE 1\nBRA 1\n", false);
  // The output pipe is captured by the session until closeOutput closes its reading end.
  pipeOptions.output = Stream::Pipe;
  PtySession session(pipeOptions);
  ASSERT_TRUE(session.waitForCapturedOutput("W")) << session.describe();
  session.closeOutput();
  // The next write fails and the program dies by SIGPIPE.
  EXPECT_EQ(session.waitExit(), Exit::killedBy(SIGPIPE)) << session.describe();
  // Input still comes from the terminal, so its modes must be put back first.
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST_F(Korvane2HangUp, ACrashPutsTheTerminalBackAndDiesByTheSameSignal) {
  // Each crash signal is sent with kill while the program waits in GKEY.
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
    SCOPED_TRACE(signal);
    PtySession session(options("SETC 1 C\nWRITEASC 1\nGKEY 1 2 3\nHALT\n", false));
    ASSERT_TRUE(session.waitForText("C")) << session.describe();
    session.kill(signal);
    const std::optional<Exit> exit = session.waitExit();
    ASSERT_TRUE(exit.has_value());
    // Under the sanitizers their own report ends the program instead.
    EXPECT_TRUE(exit->signalled ? exit->signal == signal : exit->status != 0) << *exit;
    EXPECT_EQ(session.termiosState(), session.initialTermiosState());
    EXPECT_TRUE(session.screen().cursorVisible());
    EXPECT_TRUE(session.screen().autoWrap());
  }
}

} // namespace
