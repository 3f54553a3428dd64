// korvane2 on terminals smaller than its screen: the terminal shows a window onto the screen that
// follows the output. What libvterm (in a pseudo-terminal) and tmux show is compared with the
// screen model after the same run with the same keys, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_run.h"
#include "pty_session.h"
#include "tmux_session.h"

namespace {

using namespace std::chrono_literals;
using korvane2::ScreenModel;
using korvane2::test::expectWindow;
using korvane2::test::expectWindowText;
using korvane2::test::modelAfter;
using korvane2::test::modelText;
using termtest::Exit;
using termtest::PtyOptions;
using termtest::PtySession;

const std::string EXAMPLES = KORVANE2_EXAMPLES_DIR;

// Frame after frame, a key between them: each row's number and the frame's number at the start
// of every row from 1 to 25, the row's number again at its end (columns 78 to 80).
const std::string ROWS_PROGRAM = R"(SET 1 1
SET 11 1
SET 12 78
SET 13 26
LABEL 1
CLS
SET 2 1
LABEL 2
LOC 2 11
WRITE 2
WRITE 1
LOC 2 12
WRITE 2
INC 2
LBR 2 13 2
GKEY 3 4 5
INC 1
BRA 1
)";

// Numbers 1 to 40, a line each.
const std::string LINES_PROGRAM = "SET 1 1\nSET 2 41\nLABEL 1\nWRITE 1\nWRITELN\nINC 1\n"
                                  "LBR 1 2 1\nHALT\n";

class WindowOnATerminal : public ::testing::Test {
protected:
  std::string program(const std::string& text) { return directory_.write("program.krv", text); }

  static PtyOptions options(const std::string& path, int rows, int columns) {
    PtyOptions options;
    options.command = {KORVANE2_BINARY, path};
    options.rows = rows;
    options.columns = columns;
    return options;
  }

  static termtest::TmuxOptions tmuxOptions(const std::string& path, int rows, int columns) {
    termtest::TmuxOptions options;
    options.command = {KORVANE2_BINARY, path};
    options.rows = rows;
    options.columns = columns;
    return options;
  }

  termtest::TempDirectory directory_;
};

TEST_F(WindowOnATerminal, ADrawingOnAll25RowsOf80By24ShowsRows2To25Steadily) {
  const std::string path = program(ROWS_PROGRAM);
  PtySession session(options(path, 24, 80));
  std::string keys;
  size_t before = 0;
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::string first = " 2 " + std::to_string(frame);
    ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& screen) {
      return screen.rowText(1).rfind(first, 0) == 0 && screen.rowText(24).substr(0, 4) == " 25 ";
    })) << session.describe();
    expectWindow(session.screen(), modelAfter(path, keys), 1, 0);
    EXPECT_EQ(session.screen().rowText(24).substr(77), " 25");
    EXPECT_TRUE(session.screen().cursorVisible()); // after " 25" on the bottom-right cell
    // A frame drawn again, with the window where it was, sends little more than the numbers
    // that changed; a window that jumped would send every row again.
    if (frame > 1) {
      EXPECT_LT(session.output().size() - before, 1000u);
    }
    before = session.output().size();
    session.send("k");
    keys += "k";
  }
}

TEST_F(WindowOnATerminal, FortyLinesOn80By24ShowTheBottom24RowsAndTheRestInTheHistory) {
  const std::string path = program(LINES_PROGRAM);
  PtySession session(options(path, 24, 80));
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  const ScreenModel model = modelAfter(path, "");
  expectWindow(session.screen(), model, 1, 0);
  EXPECT_EQ(session.screen().rowText(23), " 40");
  EXPECT_EQ(session.screen().cursorRow(), 24); // the prompt after the last line
  EXPECT_EQ(session.screen().cursorColumn(), 1);
  // Everything written is there, in order: the history, then the terminal's rows.
  std::vector<std::string> lines = session.screen().scrollback();
  for (int row = 1; row <= 23; ++row)
    lines.push_back(session.screen().rowText(row));
  std::vector<std::string> expected = {"Korvane2 Virtual Machine v.2.1.2", ""};
  for (int i = 1; i <= 40; ++i)
    expected.push_back(std::string(" ").append(std::to_string(i)));
  EXPECT_EQ(lines, expected);
}

TEST_F(WindowOnATerminal, BoxIn60By20ShowsTheWindowThatHoldsItsBottomRowAndRightColumn) {
  const std::string path = EXAMPLES + "/box.krv";
  PtySession session(options(path, 20, 60));
  ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
  const ScreenModel model = modelAfter(path, "");
  // The box reaches row 21 and column 70: the window shows rows 2 to 21 and columns 11 to 70.
  // At the end the cursor (row 23) lies below the window, so the prompt comes on a new line
  // below the drawing: the terminal scrolled by one line.
  expectWindow(session.screen(), model, 2, 10, 1, 19);
  EXPECT_EQ(session.screen().rowText(20), "");
  EXPECT_EQ(session.screen().cursorRow(), 20);
  EXPECT_EQ(session.screen().cursorColumn(), 1);
  std::string bottom;
  for (int column = 11; column < 70; ++column)
    bottom += "═";
  EXPECT_EQ(session.screen().rowText(19), bottom + "╝");
}

TEST_F(WindowOnATerminal, Scr100By30On80By25WrapsAndScrollsAtTheScreensEdgesAndClsComesBack) {
  // 150 characters wrap at column 100; then lines until the screen scrolls at row 30, and an E
  // at row 30, column 95; after a key, CLS and a word at the top.
  const std::string path = program(R"(SCR 100 30
SETC 1 =
SET 2 0
SET 3 150
LABEL 1
WRITEASC 1
INC 2
LBR 2 3 1
WRITELN
SET 2 0
SET 3 35
LABEL 2
WRITE 2
WRITELN
INC 2
LBR 2 3 2
SET 7 30
SET 8 95
LOC 7 8
SETC 1 E
WRITEASC 1
GKEY 4 5 6
CLS
SETC 1 B
WRITEASC 1
GKEY 4 5 6
)");
  PtySession session(options(path, 25, 80));
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(25) == std::string(74, ' ') + "E";
  })) << session.describe();
  ScreenModel model = modelAfter(path, "");
  EXPECT_EQ(model.character(29, 3), '4'); // " 34" just above the bottom row: it scrolled
  EXPECT_EQ(model.character(1, 1), ' ');
  // The window holds column 100 and row 30.
  expectWindow(session.screen(), model, 5, 20);
  EXPECT_EQ(session.screen().cursorRow(), 25);
  EXPECT_EQ(session.screen().cursorColumn(), 76);
  EXPECT_TRUE(session.screen().cursorVisible());
  session.send("x");
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(1) == "B";
  })) << session.describe();
  model = modelAfter(path, "x");
  expectWindow(session.screen(), model, 0, 0);
  EXPECT_EQ(session.screen().cursorRow(), 1);
  EXPECT_EQ(session.screen().cursorColumn(), 2);
  EXPECT_TRUE(session.screen().cursorVisible());
  session.send("x");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
}

TEST_F(WindowOnATerminal, ReadOnRow25Of80By24ShowsItsPromptAndTheTypedText) {
  const std::string path = program("SET 1 25\nSET 2 1\nLOC 1 2\nREAD 3\nWRITE 3\nGKEY 4 5 6\n");
  PtySession session(options(path, 24, 80));
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(24) == "#";
  })) << session.describe();
  EXPECT_TRUE(session.screen().cursorVisible());
  EXPECT_EQ(session.screen().cursorRow(), 24);
  EXPECT_EQ(session.screen().cursorColumn(), 3);
  session.send("12\x7f"
               "3"); // 1 2 Backspace 3
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(24) == "# 13";
  })) << session.describe();
  EXPECT_EQ(session.screen().cursorColumn(), 5);
  session.send("\r");
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(24) == " 13";
  })) << session.describe();
  expectWindow(session.screen(), modelAfter(path, "12\b3\r"), 1, 0);
  EXPECT_EQ(session.screen().rowText(22), "# 13");
  session.send("q");
  EXPECT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
}

TEST_F(WindowOnATerminal, ShrinkingAndGrowingWhileAProgramWaits) {
  const std::string path = program(ROWS_PROGRAM);
  PtySession session(options(path, 25, 80));
  ASSERT_TRUE(session.waitForText(" 25 1")) << session.describe();
  const ScreenModel model = modelAfter(path, "");
  struct Size {
    int rows, columns, top, left;
  };
  // The drawing reached row 25 and column 80: a smaller terminal shows its bottom-right part.
  for (const Size& size : {Size{15, 60, 10, 20}, Size{30, 100, 0, 0}, Size{24, 80, 1, 0},
                           Size{5, 30, 20, 50}, Size{25, 80, 0, 0}}) {
    SCOPED_TRACE(std::to_string(size.columns) + " by " + std::to_string(size.rows));
    session.resize(size.rows, size.columns);
    const std::string last = modelText(model, size.top + std::min(size.rows, 25), size.left + 1,
                                       std::min(size.columns, 80));
    ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& screen) {
      return screen.rowText(std::min(size.rows, 25)) == last && screen.rowText(1) != "";
    })) << session.describe();
    expectWindow(session.screen(), model, size.top, size.left);
  }
  session.resize(24, 80);
  session.send("k"); // the next frame on the smaller terminal
  ASSERT_TRUE(session.waitForText(" 25 2")) << session.describe();
  expectWindow(session.screen(), modelAfter(path, "k"), 1, 0);
}

// Resizes between waits, then a scroll and the end of the run without a wait: the last frame is
// the model's screen, also when the program hears of the last resize only after it ended.
TEST_F(WindowOnATerminal, TheLastFrameAfterResizesAndAScrollWithoutAWait) {
  const std::string path = program(R"(GKEY 1 2 3
SCR 60 15
GKEY 1 2 3
SETC 4 x
SET 5 0
SET 6 70
LABEL 1
WRITEASC 4
INC 5
LBR 5 6 1
SET 7 15
SET 8 60
LOC 7 8
SETC 4 A
WRITEASC 4
SETC 4 B
WRITEASC 4
HALT
)");
  const ScreenModel model = modelAfter(path, "ab");
  EXPECT_EQ(model.character(14, 60), 'A');
  EXPECT_EQ(model.character(15, 1), 'B'); // the B scrolled the screen
  for (bool toldLate : {false, true}) {
    SCOPED_TRACE(toldLate ? "told late" : "told at once");
    PtySession session(options(path, 25, 80));
    ASSERT_TRUE(session.waitForText("Korvane2")) << session.describe();
    session.resize(15, 60);
    ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
      return screen.rowText(1) == "Korvane2 Virtual Machine v.2.1.2";
    })) << session.describe();
    session.send("a");
    if (toldLate) {
      session.resizeEmulator(25, 80);
    } else {
      session.resize(25, 80);
    }
    session.send("b");
    ASSERT_EQ(session.waitExit(), Exit::exitedWith(0)) << session.describe();
    expectWindow(session.screen(), model, 0, 0);
    for (int row = 16; row <= 25; ++row)
      EXPECT_EQ(session.screen().rowText(row), "") << session.screen();
    EXPECT_EQ(session.screen().rowText(1), "xxxxxxxxxx");
    EXPECT_EQ(session.screen().rowText(15), "B");
    EXPECT_EQ(session.screen().cursorRow(), 15);
    EXPECT_EQ(session.screen().cursorColumn(), 2);
  }
}

// ---- the same on tmux ----

TEST_F(WindowOnATerminal, TmuxShowsTheSameWindows) {
  {
    SCOPED_TRACE("a drawing on all 25 rows of 80 by 24");
    const std::string path = program(ROWS_PROGRAM);
    termtest::TmuxSession tmux(tmuxOptions(path, 24, 80));
    ASSERT_TRUE(tmux.waitForText(" 25 1")) << tmux.describe();
    expectWindowText(tmux.capture(), modelAfter(path, ""), 1, 0, 80, 24);
    tmux.sendText("k");
    ASSERT_TRUE(tmux.waitForText(" 25 2")) << tmux.describe();
    expectWindowText(tmux.capture(), modelAfter(path, "k"), 1, 0, 80, 24);
    tmux.resize(15, 60);
    ASSERT_TRUE(tmux.waitFor([](const std::string& capture) {
      return capture.rfind(std::string(58, ' ') + "11\n", 0) == 0;
    })) << tmux.describe();
    expectWindowText(tmux.capture(), modelAfter(path, "k"), 10, 20, 60, 15);
  }
  {
    SCOPED_TRACE("40 lines on 80 by 24");
    const std::string path = program(LINES_PROGRAM);
    termtest::TmuxSession tmux(tmuxOptions(path, 24, 80));
    ASSERT_EQ(tmux.waitExit(), Exit::exitedWith(0)) << tmux.describe();
    expectWindowText(tmux.capture(), modelAfter(path, ""), 1, 0, 80, 24);
    const std::vector<std::string> history = tmux.history();
    ASSERT_FALSE(history.empty()) << tmux.describe();
    EXPECT_EQ(history.front(), "Korvane2 Virtual Machine v.2.1.2");
  }
}

} // namespace
