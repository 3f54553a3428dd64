// Programs in a pane of a private tmux server: captured text, cursor and modes, keys typed by
// name, the end of the command, and agreement between tmux and libvterm on the same bytes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tmux_session.h"
#include "vterm_screen.h"

namespace termtest {
namespace {

// Each test runs its script through /bin/sh -c, so quoting, traps and exit codes are the shell's;
// the pane is 24 by 80 unless a test gives a size.
TmuxOptions shell(const std::string& script, int rows = 24, int columns = 80) {
  TmuxOptions options;
  options.command = {"/bin/sh", "-c", script};
  options.rows = rows;
  options.columns = columns;
  return options;
}

TEST(TmuxSession, CapturesTheScreenAndKeepsItAfterTheCommandEnds) {
  // On a 5 by 20 pane the script writes two lines, the second in red followed by a reset, then
  // hides the cursor and exits with status 3.
  TmuxSession tmux(shell("printf 'hello\\r\\n\\033[31mred\\033[0m\\033[?25l'; exit 3", 5, 20));
  EXPECT_EQ(tmux.waitExit(), Exit::exitedWith(3)) << tmux.describe();
  // Rows are joined with newlines and stripped of trailing blanks, so the three empty rows of the
  // five add three newlines after "red".
  EXPECT_EQ(tmux.capture(), "hello\nred\n\n\n");
  // Positions count from 1: after the three letters of "red" the cursor sits on row 2, column 4.
  EXPECT_EQ(tmux.cursorRow(), 2);
  EXPECT_EQ(tmux.cursorColumn(), 4);
  EXPECT_FALSE(tmux.cursorVisible());
  EXPECT_FALSE(tmux.paneDead()) << "the runner holds the pane";
  EXPECT_EQ(tmux.display("#{pane_height}x#{pane_width}"), "5x20");
  EXPECT_NE(tmux.captureWithEscapes().find("\x1b[31mred"), std::string::npos)
      << escapeBytes(tmux.captureWithEscapes());
}

TEST(TmuxSession, ReportsWrapScrollRegionAndAlternateScreen) {
  TmuxSession tmux(shell("printf '\\033[?7l\\033[3;8r'; echo done", 10, 20));
  ASSERT_TRUE(tmux.waitExit()) << tmux.describe();
  // tmux's format variables count rows from 0, so the region set as rows 3 to 8 reads back as 2
  // and 7.
  EXPECT_EQ(tmux.display("#{wrap_flag} #{scroll_region_upper} #{scroll_region_lower} "
                         "#{alternate_on}"),
            "0 2 7 0");
}

TEST(TmuxSession, EnvironmentSizeAndDirectory) {
  TempDirectory directory;
  // LC_ALL is not set in the pane, so ${LC_ALL-none} prints none; stty size prints rows, then
  // columns.
  TmuxOptions options = shell("echo \"$TERM $LANG ${LC_ALL-none}\"; stty size; pwd", 6, 30);
  options.environment["LANG"] = "C";
  options.directory = directory.path();
  TmuxSession tmux(options);
  ASSERT_TRUE(tmux.waitExit()) << tmux.describe();
  EXPECT_EQ(tmux.capture(), "tmux-256color C none\n6 30\n" + directory.path() + "\n\n\n");
}

TEST(TmuxSession, KeysByNameAndLiteralText) {
  // The command shows every byte it receives, in hex, until it has 12.
  TmuxSession tmux(shell("stty raw -echo; printf 'ready\\r\\n'; "
                         "dd bs=1 count=12 2>/dev/null | od -An -tx1; stty sane"));
  // Keys must not be sent before stty raw -echo has run, or the line discipline would echo them
  // and hold them until a newline.
  ASSERT_TRUE(tmux.waitForText("ready")) << tmux.describe();
  tmux.sendText("a;");
  // In raw mode C-c reaches dd as byte 03 instead of raising SIGINT. The twelve bytes are 2 from
  // the text, 3 for Up, 1 for C-c, 2 for M-x, 1 for Enter and 3 from sendBytes.
  tmux.sendKeys({"Up", "C-c", "M-x", "Enter"});
  tmux.sendBytes("\x1b[Z");
  ASSERT_EQ(tmux.waitExit(), Exit::exitedWith(0)) << tmux.describe();
  // The hex dump stays on the held pane after the command exits.
  EXPECT_TRUE(tmux.waitForText("61 3b 1b 5b 41 03 1b 78 0d 1b 5b 5a")) << tmux.describe();
}

TEST(TmuxSession, CtrlCEndsTheCommandWithTheSignal) {
  // exec makes sleep the pane's process itself, so Ctrl-C ends it by the signal with no shell left
  // to turn that into an exit status.
  TmuxSession tmux(shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(tmux.waitForText("ready")) << tmux.describe();
  // A 50 ms wait that times out returns nullopt, which shows that the command is still running
  // before the key is sent.
  EXPECT_EQ(tmux.waitExit(std::chrono::milliseconds(50)), std::nullopt);
  tmux.sendKeys({"C-c"});
  EXPECT_EQ(tmux.waitExit(), Exit::killedBy(SIGINT)) << tmux.describe();
}

TEST(TmuxSession, ResizeReachesTheCommand) {
  // sh runs a trap only between commands, so the loop of short sleeps lets the WINCH handler print
  // the new size soon after the resize.
  TmuxSession tmux(shell("trap 'stty size' WINCH; echo ready; while :; do sleep 0.02; done"));
  ASSERT_TRUE(tmux.waitForText("ready")) << tmux.describe();
  tmux.resize(12, 40);
  EXPECT_TRUE(tmux.waitForText("12 40")) << tmux.describe();
  EXPECT_EQ(tmux.display("#{pane_height}x#{pane_width}"), "12x40");
}

// Without holding the pane the runner ends as the command did (tmux's own record of that is
// unreliable, see the header).
TEST(TmuxSession, WithoutHoldingThePane) {
  for (const char* script : {"exit 4", "kill -TERM $$"}) {
    TmuxOptions options = shell(script, 5, 40);
    options.holdPane = false;
    TmuxSession tmux(options);
    auto exit = tmux.waitExit();
    ASSERT_TRUE(exit) << tmux.describe();
    // The script's first letter picks the expected end: 'e' for exit 4, otherwise the SIGTERM the
    // shell sends to itself.
    EXPECT_EQ(*exit, script[0] == 'e' ? Exit::exitedWith(4) : Exit::killedBy(SIGTERM));
  }
}

TEST(TmuxSession, HistoryHoldsTheRowsScrolledOff) {
  // The last line has no newline, so the cursor stays on row 2 and only two of the four lines
  // scroll off the 2-row pane.
  TmuxSession tmux(shell("printf 'one\\r\\ntwo\\r\\nthree\\r\\nfour'", 2, 20));
  ASSERT_TRUE(tmux.waitExit()) << tmux.describe();
  EXPECT_EQ(tmux.capture(), "three\nfour");
  EXPECT_EQ(tmux.history(), (std::vector<std::string>{"one", "two"}));
}

TEST(TmuxSession, AnInteractiveShell) {
  TmuxOptions options;
  options.rows = 10;
  // No command is set; the test expects an interactive shell whose prompt is SHELL_PROMPT.
  TmuxSession tmux(options);
  ASSERT_TRUE(tmux.waitForText(SHELL_PROMPT)) << tmux.describe();
  tmux.sendText("echo $((6*7))");
  tmux.sendKeys({"Enter"});
  EXPECT_TRUE(tmux.waitFor([](const std::string& screen) {
    // Matching 42 on a row of its own, followed by the next prompt, tells the result apart from
    // the typed line and shows the shell is waiting again.
    return screen.find("\n42\ntermtest$") != std::string::npos;
  })) << tmux.describe();
  tmux.sendText("exit 5");
  tmux.sendKeys({"Enter"});
  EXPECT_EQ(tmux.waitExit(), Exit::exitedWith(5)) << tmux.describe();
}

// The same bytes on libvterm and on tmux give the same screen: colours, cursor moves, erasing,
// wrapping, scrolling and the console's glyphs.
TEST(TmuxSession, AgreesWithLibvterm) {
  const std::string bytes =
      "\x1b[2J\x1b[H"
      "\x1b[94;41mbright blue on red\x1b[0m\r\n"
      "\u2554\u2550\u2550\u2557 \u263a\u2302\u00a0\u2591\u2592\u2593\u2588\r\n"
      "\x1b[5;10Hmoved\x1b[3;1Hwrapping across the right edge of the screen\r\n"
      "\x1b[1;8H\x1b[K\x1b[8;1Hlast\r\nscrolled";
  TempDirectory directory;
  std::string file = directory.write("bytes", bytes);
  // The bytes go through a file and cat so both emulators get exactly the same bytes; stty -opost
  // keeps the pty from rewriting output, such as adding a carriage return before a newline.
  TmuxSession tmux(shell("stty -opost; cat '" + file + "'", 8, 30));
  ASSERT_EQ(tmux.waitExit(), Exit::exitedWith(0)) << tmux.describe();
  VTermScreen screen(8, 30);
  screen.feed(bytes);
  EXPECT_EQ(tmux.capture(), screen.text()) << tmux.describe() << screen.dump();
  EXPECT_EQ(tmux.cursorRow(), screen.cursorRow());
  EXPECT_EQ(tmux.cursorColumn(), screen.cursorColumn());
  // The \r\n after "last" on row 8 scrolls the 8-row screen once, so both must have moved the same
  // top row into history.
  EXPECT_EQ(tmux.history(), screen.scrollback());
}

} // namespace
} // namespace termtest
