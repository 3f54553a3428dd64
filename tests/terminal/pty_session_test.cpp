// Programs in a pseudo-terminal of their own: what they write shows on the emulator's screen,
// their end is reported, the terminal can be resized, and its modes can be compared.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

#include "pty_session.h"

namespace termtest {
namespace {

// Wraps a script in /bin/sh -c on a terminal of the given size, 24 by 80 unless stated; every
// other option keeps its default.
PtyOptions shell(const std::string& script, int rows = 24, int columns = 80) {
  PtyOptions options;
  options.command = {"/bin/sh", "-c", script};
  options.rows = rows;
  options.columns = columns;
  return options;
}

TEST(PtySession, ShowsWhatTheProgramWritesAndReportsItsExit) {
  // The script writes a line, then red in SGR 31 with a reset after it, and exits with status 3.
  PtySession session(shell("printf 'hello\\n\\033[31mred\\033[0m'; exit 3"));
  // Waiting for the last text written first means the whole output has been read before the exit
  // is checked.
  ASSERT_TRUE(session.waitForText("red")) << session.describe();
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(3));
  const VTermScreen& screen = session.screen();
  EXPECT_EQ(screen.rowText(1), "hello");
  EXPECT_EQ(screen.cell(2, 1), (Cell{U'r', 4, DEFAULT_COLOUR}));
  // The terminal turns the line feed into CR LF (onlcr).
  EXPECT_EQ(session.output(), "hello\r\n\x1b[31mred\x1b[0m");
  // "red" was written from column 1 of row 2, so the cursor stands after its three cells, at
  // column 4.
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 4);
}

TEST(PtySession, EverythingWrittenBeforeTheEndIsRead) {
  // 20000 lines of "0123456789" on a 24-row screen, so most of them scroll off.
  PtySession session(shell("yes 0123456789 | head -n 20000"));
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  // Each line is 10 digits plus a newline that the terminal turns into CR LF, so 12 bytes: 20000 ×
  // 12 = 240000 bytes.
  EXPECT_EQ(session.output().size(), 20000u * 12u);
  // The last newline leaves the cursor on an empty row 24, so the last line sits on row 23 and
  // 20000 − 23 lines went to scrollback.
  EXPECT_EQ(session.screen().rowText(23), "0123456789");
  EXPECT_EQ(session.screen().scrollback().size(), 20000u - 23u);
}

TEST(PtySession, TheProgramSeesATerminalOfTheGivenSizeAndEnvironment) {
  TempDirectory directory;
  // stty size prints rows then columns, "10 50"; LC_ALL and COLUMNS must be unset, so both print
  // "none", while LANG comes from the environment set below.
  PtyOptions options = shell("stty size; echo \"$TERM $LANG ${LC_ALL-none} ${COLUMNS-none}\"; pwd; "
                             "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo all-terminals",
                             10, 50);
  options.environment["LANG"] = "C";
  options.directory = directory.path();
  PtySession session(options);
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  EXPECT_EQ(session.screen().rowText(1), "10 50");
  EXPECT_EQ(session.screen().rowText(2), "xterm-256color C none none");
  EXPECT_EQ(session.screen().rowText(3), directory.path());
  EXPECT_EQ(session.screen().rowText(4), "all-terminals");
}

TEST(PtySession, ResizeReachesTheProgram) {
  // The trap prints the size only on SIGWINCH, so "12 40" can show only if resize tells the
  // program.
  PtySession session(shell("trap 'stty size' WINCH; echo ready; while :; do sleep 0.02; done"));
  ASSERT_TRUE(session.waitForText("ready")) << session.describe();
  session.resize(12, 40);
  EXPECT_EQ(session.screen().rows(), 12);
  EXPECT_EQ(session.screen().columns(), 40);
  EXPECT_TRUE(session.waitForText("12 40")) << session.describe();
  // The emulator alone: the program is told only by the next resize.
  session.resizeEmulator(15, 50);
  EXPECT_EQ(session.screen().rows(), 15);
  // If nothing shows within 200 ms, the program got no SIGWINCH from resizeEmulator.
  EXPECT_FALSE(session.waitForText("15 50", std::chrono::milliseconds(200)));
  session.resize(15, 50);
  EXPECT_TRUE(session.waitForText("15 50")) << session.describe();
}

TEST(PtySession, KeysReachTheProgramAndCtrlCInterruptsIt) {
  // exec makes sleep replace the shell, so Ctrl+C kills the waited-for process itself and the
  // status is killedBy(SIGINT), not a shell exit code.
  PtySession session(shell("read line; echo \"got $line\"; exec sleep 30"));
  // The CR ends the line that read is waiting for.
  session.send("abc\r");
  ASSERT_TRUE(session.waitForText("got abc")) << session.describe();
  EXPECT_EQ(session.screen().rowText(1), "abc") << "echoed by the terminal";
  session.send("\x03");
  EXPECT_EQ(session.waitExit(), Exit::killedBy(SIGINT)) << session.describe();
}

TEST(PtySession, KillAndDeadlines) {
  PtySession session(shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(session.waitForText("ready")) << session.describe();
  // A short deadline while the program runs gives nullopt instead of blocking.
  EXPECT_EQ(session.waitExit(std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_FALSE(session.waitForText("never", std::chrono::milliseconds(50)));
  EXPECT_EQ(session.exitStatus(), std::nullopt);
  session.kill(SIGTERM);
  EXPECT_EQ(session.waitExit(), Exit::killedBy(SIGTERM));
  // Once it has ended, waits for what can no longer come fail at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.waitForText("never", std::chrono::seconds(30)));
  // A bound of 5 s shows the 30 s wait did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PtySession, TheDestructorEndsAProgramThatIsStillRunning) {
  pid_t pid;
  {
    // The script ignores HUP, TERM and INT, so ending it in the destructor has to work anyway.
    PtySession session(shell("trap '' HUP TERM INT; echo ready; while :; do sleep 1; done"));
    ASSERT_TRUE(session.waitForText("ready")) << session.describe();
    pid = session.pid();
  }
  // Signal 0 sends nothing; kill only checks whether the pid still exists.
  EXPECT_NE(::kill(pid, 0), 0) << "reaped, so no such process";
}

TEST(PtySession, ACommandThatCannotStartThrows) {
  PtyOptions options;
  options.command = {"/nonexistent/program"};
  // The failure to start reaches the test as an exception from the constructor.
  EXPECT_THROW(PtySession session(options), std::runtime_error);
}

TEST(PtySession, TerminalModesCanBeComparedBeforeAndAfter) {
  // The script saves its modes with stty -g, changes them and puts them back, so the state at the
  // end must equal the one at the start.
  PtySession restoring(shell("saved=$(stty -g); stty raw -echo; stty \"$saved\""));
  ASSERT_EQ(restoring.waitExit(), Exit::exitedWith(0)) << restoring.describe();
  EXPECT_EQ(restoring.termiosState(), restoring.initialTermiosState());

  PtySession leaving(shell("stty -echo -icanon min 1"));
  ASSERT_EQ(leaving.waitExit(), Exit::exitedWith(0)) << leaving.describe();
  std::string after = leaving.termiosState();
  EXPECT_NE(after, leaving.initialTermiosState());
  // The state string lists flags separated by blanks, with a leading minus for cleared ones.
  EXPECT_NE(after.find(" -icanon -echo "), std::string::npos) << after;
  EXPECT_NE(leaving.initialTermiosState().find(" icanon echo "), std::string::npos);
}

TEST(PtySession, ModesCanBeSetBeforeTheProgramStarts) {
  PtyOptions options = shell("stty -a");
  // setUpModes edits the modes before the program starts; clearing ECHO here must show in the
  // initial state and in what stty -a prints.
  options.setUpModes = [](termios& modes) { modes.c_lflag &= ~static_cast<tcflag_t>(ECHO); };
  PtySession session(options);
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  EXPECT_NE(session.initialTermiosState().find(" -echo "), std::string::npos);
  EXPECT_TRUE(session.screen().contains(" -echo ")) << session.describe();
}

TEST(PtySession, AnswersTheProgramsQueries) {
  // In raw mode without echo, dd gets the emulator's six-byte reply to the position query at once
  // and it is not echoed; od -c then spells the bytes out.
  PtySession session(shell("stty raw -echo; printf '\\033[3;5H\\033[6n'; "
                           "reply=$(dd bs=1 count=6 2>/dev/null | od -An -c); stty sane; "
                           "printf '\\033[10;1H%s' \"$reply\""));
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  // The reply names row 3, column 5, where the program put the cursor just before asking.
  EXPECT_EQ(session.screen().rowText(10), " 033   [   3   ;   5   R") << session.describe();
}

TEST(PtySession, InputFromBytesOutputToTheTerminal) {
  PtyOptions options = shell("read a; read b; echo \"[$a|$b]\"; [ -t 0 ] || echo not-a-terminal");
  // With input from a file, stdin holds the given bytes and is no terminal, while output still
  // goes to the screen.
  options.input = Stream::File;
  options.inputBytes = "first\nsecond\n";
  PtySession session(options);
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  // "[first|second]\n" and "not-a-terminal\n" are 15 characters each, 30 in all.
  EXPECT_EQ(session.screen().text().substr(0, 30), "[first|second]\nnot-a-terminal\n");
}

TEST(PtySession, InputFromAPipeWrittenSlowly) {
  PtyOptions options = shell("while read line; do echo \"got $line\"; done; echo end");
  options.input = Stream::Pipe;
  PtySession session(options);
  ASSERT_TRUE(session.writeInput("a"));
  // read returns "ab" only after the newline, although it came in two writes.
  ASSERT_TRUE(session.writeInput("b\n"));
  ASSERT_TRUE(session.waitForText("got ab")) << session.describe();
  EXPECT_FALSE(session.screen().contains("end"));
  // Closing the pipe gives read end of file, so the loop ends and "end" is written on row 2.
  session.closeInput();
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0));
  EXPECT_EQ(session.screen().rowText(2), "end");
  EXPECT_FALSE(session.writeInput("late")) << "the pipe is closed";
}

TEST(PtySession, WritingToAnInputPipeNobodyReadsFails) {
  // exec <&- closes the shell's stdin, so no process reads the input pipe any more.
  PtyOptions options = shell("exec <&-; echo closed; exec sleep 30");
  options.input = Stream::Pipe;
  PtySession session(options);
  ASSERT_TRUE(session.waitForText("closed")) << session.describe();
  EXPECT_FALSE(session.writeInput("x")) << "EPIPE, and no SIGPIPE for the test";
}

TEST(PtySession, InputFromTheTerminalOutputCapturedSeparately) {
  // The same checks run with stdout captured through a pipe and through a file.
  for (Stream stream : {Stream::Pipe, Stream::File}) {
    PtyOptions options = shell("read line; echo \"out $line\"; echo err >&2; [ -t 1 ] || echo "
                               "stdout-not-a-terminal >&2");
    options.output = stream;
    PtySession session(options);
    session.send("typed\r");
    ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    EXPECT_EQ(session.capturedOutput(), "out typed\n");
    // "typed" is echoed by the terminal, and stderr still goes there: 6 + 4 + 22 = 32 characters.
    EXPECT_EQ(session.screen().text().substr(0, 32), "typed\nerr\nstdout-not-a-terminal\n");
  }
}

TEST(PtySession, ErrorsCapturedAndStreamsClosed) {
  // With fd 0 closed, duplicating it fails, so the script prints "no-input".
  PtyOptions options = shell("echo out; echo err >&2; (exec 3<&0) 2>/dev/null || echo no-input");
  options.input = Stream::Closed;
  options.errors = Stream::Pipe;
  PtySession session(options);
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  EXPECT_EQ(session.capturedErrors(), "err\n");
  // Only stdout reaches the screen, since stderr is captured: "out\n" plus "no-input\n" is 13
  // characters.
  EXPECT_EQ(session.screen().text().substr(0, 13), "out\nno-input\n");
}

TEST(PtySession, WaitForCapturedOutput) {
  PtyOptions options = shell("echo first; read line; echo second");
  options.output = Stream::Pipe;
  PtySession session(options);
  EXPECT_TRUE(session.waitForCapturedOutput("first\n"));
  // "second" waits on read, which gets its line only from the CR sent below.
  EXPECT_FALSE(session.waitForCapturedOutput("second", std::chrono::milliseconds(50)));
  session.send("\r");
  EXPECT_TRUE(session.waitForCapturedOutput("second\n"));
}

// A program started from an interactive shell is in a process group of its own that the shell
// controls, so Ctrl+Z stops it and fg resumes it.
TEST(PtySession, JobControlThroughAnInteractiveShell) {
  PtySession session(shellOptions());
  ASSERT_TRUE(session.waitForText(SHELL_PROMPT)) << session.describe();
  // The job must show that it runs before Ctrl+Z: until it has started its program, the shell's
  // child still ignores SIGTSTP as the interactive shell does.
  session.send("sh -c 'echo started-$((1+1)); exec cat'\r");
  ASSERT_TRUE(session.waitForText("started-2")) << session.describe();
  // The job's process group differs from the shell's pid while the job holds the terminal.
  EXPECT_NE(session.foregroundProcessGroup(), session.pid());
  session.send("\x1a");
  ASSERT_TRUE(session.waitForText("Stopped")) << session.describe();
  // waitFor polls the condition; after the stop, the shell takes the foreground back.
  ASSERT_TRUE(session.waitFor([&](const VTermScreen&) {
    return session.foregroundProcessGroup() == session.pid();
  })) << "the shell has the terminal back";
  session.send("fg\r");
  ASSERT_TRUE(session.waitFor([&](const VTermScreen&) {
    return session.foregroundProcessGroup() != session.pid();
  })) << session.describe();
  session.send("resumed\r");
  ASSERT_TRUE(session.waitFor([](const VTermScreen& screen) {
    int count = 0;
    for (int row = 1; row <= screen.rows(); ++row)
      count += screen.rowText(row) == "resumed";
    return count == 2; // echoed, then written by cat
  })) << session.describe();
  // Ctrl+D ends cat's input so the job finishes; then the shell exits with status 0.
  session.send("\x04");
  session.send("exit\r");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
}

} // namespace
} // namespace termtest
