// The mirror checked against a terminal emulator: what the terminal form writes is fed into
// libvterm, and the emulator's cells (glyph, foreground, background) and cursor must equal the
// screen model's. Cells outside the logical screen must keep what the terminal showed before.
#include "console/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "console/glyphs.h"
#include "console/screen.h"
#include "vterm_screen.h"

namespace korvane2 {
namespace {

// What a terminal showed before the program: a letter in every cell.
char32_t junkAt(int row, int column) {
  return static_cast<char32_t>(U'a' + (row * 7 + column) % 26);
}

// Passes the screen's events on to the mirror and works out on its own where the window belongs:
// its bottom row the lowest row output reached since the last clear or size change, its right
// column the rightmost column reached, as near the top-left corner as that allows.
class WindowRule final : public ScreenListener {
public:
  WindowRule(const ScreenModel& model, ScreenListener& next) : model_(model), next_(next) {}

  int top(int terminalRows) const { return place(reachedRow_, model_.rows(), terminalRows); }
  int left(int terminalColumns) const {
    return place(reachedColumn_, model_.columns(), terminalColumns);
  }

  void cellsChanged(int32_t row, int32_t column, int32_t count) override {
    reachedRow_ = std::max(reachedRow_, row);
    reachedColumn_ = std::max(reachedColumn_, column + count - 1);
    next_.cellsChanged(row, column, count);
  }
  void aboutToScroll(int32_t lines) override { next_.aboutToScroll(lines); }
  void scrolled(int32_t lines) override {
    reachedRow_ = model_.rows();
    next_.scrolled(lines);
  }
  void cleared() override {
    reachedRow_ = reachedColumn_ = 0;
    next_.cleared();
  }
  void resized() override {
    reachedRow_ = reachedColumn_ = 0;
    next_.resized();
  }
  void bell() override { next_.bell(); }

private:
  static int place(int reached, int size, int terminalSize) {
    if (size <= terminalSize || reached <= terminalSize) return 0;
    return reached - terminalSize;
  }
  const ScreenModel& model_;
  ScreenListener& next_;
  int32_t reachedRow_ = 0;
  int32_t reachedColumn_ = 0;
};

class Rig {
public:
  Rig(int terminalColumns, int terminalRows, int columns, int rows)
      : file_(std::tmpfile()), writer_(fileno(file_)), model_(80, 25),
        mirror_(model_, writer_, true, [] {}), rule_(model_, mirror_),
        terminal_(terminalRows, terminalColumns) {
    std::string junk = "\x1b[H";
    for (int row = 1; row <= terminalRows; ++row) {
      junk += "\x1b[" + std::to_string(row) + "H";
      for (int column = 1; column <= terminalColumns; ++column)
        junk += termtest::toUtf8(junkAt(row, column));
    }
    junk += "\x1b[H";
    terminal_.feed(junk);
    mirror_.setTerminalSize(terminalColumns, terminalRows);
    model_.setConsoleSize(columns, rows);
    model_.setListener(&rule_);
    mirror_.start();
    model_.clearScreen();
  }
  ~Rig() { std::fclose(file_); }

  ScreenModel& screen() { return model_; }
  TerminalMirror& mirror() { return mirror_; }
  termtest::VTermScreen& terminal() { return terminal_; }

  // Sends what is pending to the emulator.
  void sync() {
    mirror_.sync();
    writer_.flush();
    feedWritten();
  }

  void feedWritten() {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::pread(fileno(file_), buffer, sizeof buffer, offset_)) > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      offset_ += n;
    }
    written_ += bytes;
    terminal_.feed(bytes);
  }

  // The terminal is resized by its user: what was written before reaches it at its old size,
  // then the emulator is resized and the mirror redraws.
  void resizeTerminal(int columns, int rows) {
    writer_.flush();
    feedWritten();
    terminal_.resize(rows, columns);
    mirror_.setTerminalSize(columns, rows);
    mirror_.redraw();
    writer_.flush();
    feedWritten();
  }

  // The window that the rule gives, and that the mirror must use.
  int top() const { return rule_.top(mirror_.terminalRows()); }
  int left() const { return rule_.left(mirror_.terminalColumns()); }

  // Every cell of the window shows the model's cell; the rest of the terminal is untouched. The
  // terminal's cursor stands on the cursor's cell, shown as the model says, or is hidden when
  // that cell lies outside the window.
  void expectSame(bool outsideUntouched = true) {
    EXPECT_EQ(mirror_.windowTop(), top());
    EXPECT_EQ(mirror_.windowLeft(), left());
    const int windowRows = std::min(model_.rows(), mirror_.terminalRows());
    const int windowColumns = std::min(model_.columns(), mirror_.terminalColumns());
    int differences = 0;
    for (int row = 1; row <= terminal_.rows(); ++row) {
      for (int column = 1; column <= terminal_.columns(); ++column) {
        const termtest::Cell cell = terminal_.cell(row, column);
        termtest::Cell expected;
        if (row <= windowRows && column <= windowColumns) {
          const uint8_t byte = model_.character(row + top(), column + left());
          const Attribute attribute = model_.attribute(row + top(), column + left());
          expected.glyph = glyphOf(byte);
          expected.foreground = attribute == DEFAULT_ATTRIBUTE ? -1 : attribute & 15;
          expected.background = attribute == DEFAULT_ATTRIBUTE ? -1 : (attribute >> 4) & 15;
        } else if (outsideUntouched) {
          expected.glyph = junkAt(row, column);
        } else {
          continue;
        }
        if (cell != expected && ++differences <= 5) {
          ADD_FAILURE() << "cell " << row << "," << column << " shows " << cell << ", expected "
                        << expected << " (window at " << top() << "," << left() << ")\n"
                        << terminal_;
        }
      }
    }
    const CursorPosition cursor = model_.cursorPosition();
    const int row = cursor.row - top();
    const int column = cursor.column - left();
    if (row >= 1 && row <= windowRows && column >= 1 && column <= windowColumns) {
      EXPECT_EQ(terminal_.cursorRow(), row) << terminal_;
      EXPECT_EQ(terminal_.cursorColumn(), column) << terminal_;
      EXPECT_EQ(terminal_.cursorVisible(), model_.cursorVisible())
          << "cursor " << cursor.row << "," << cursor.column << " window " << top() << "," << left()
          << "\n"
          << terminal_;
    } else {
      EXPECT_FALSE(terminal_.cursorVisible()) << "the cursor's cell lies outside the window";
    }
    EXPECT_TRUE(terminal_.unrecognised().empty());
  }

  const std::string& written() const { return written_; }

private:
  std::FILE* file_;
  off_t offset_ = 0;
  std::string written_;
  OutputWriter writer_;
  ScreenModel model_;
  TerminalMirror mirror_;
  WindowRule rule_;
  termtest::VTermScreen terminal_;
};

std::string numberedLines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i)
    text += "line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(Mirror, ScrollingAScreenAsWideAsTheTerminalByLineFeeds) {
  Rig rig(80, 25, 80, 25);
  rig.screen().writeText(numberedLines(1, 60));
  rig.sync();
  rig.expectSame();
  // The lines that scrolled off went to the terminal's own history, in order.
  const auto& history = rig.terminal().scrollback();
  ASSERT_GE(history.size(), 36u);
  EXPECT_EQ(history[history.size() - 36], "line 1");
  // No redraw: each line costs about its own bytes.
  EXPECT_LT(rig.written().size(), numberedLines(1, 60).size() * 12 / 10 + 400);
}

TEST(Mirror, WrapAndTheHeldBackAdvance) {
  Rig rig(80, 25, 80, 25);
  rig.screen().writeText(std::string(200, 'w'));
  rig.sync();
  rig.expectSame();
  rig.screen().moveCursor(25, 1);
  rig.screen().writeText(std::string(80, '#'));
  rig.sync();
  rig.expectSame(); // cursor on the bottom-right cell, nothing scrolled
  rig.screen().writeText("next");
  rig.sync();
  rig.expectSame();
  rig.screen().moveCursor(25, 1);
  rig.screen().writeText(std::string(80, '%'));
  rig.screen().moveCursor(3, 3); // cancels the advance
  rig.screen().writeText("here");
  rig.sync();
  rig.expectSame();
}

TEST(Mirror, ColoursClearAndScrolledLinesInTheCurrentBackground) {
  Rig rig(80, 25, 80, 25);
  rig.screen().setColor(15, 1);
  rig.screen().clearScreen();
  rig.screen().writeText("white on blue");
  rig.screen().setColor(14);
  rig.screen().writeText(" yellow on blue");
  rig.screen().setColor(12, 6);
  rig.screen().moveCursor(25, 1);
  rig.screen().writeText("bright red on brown\r\n\r\n");
  rig.sync();
  rig.expectSame();
  EXPECT_EQ(rig.terminal().cell(25, 40).background, 6);
  EXPECT_EQ(rig.terminal().cell(1, 70).background, 1);
}

TEST(Mirror, ASmallerScreenLeavesTheRestOfTheTerminalAlone) {
  Rig rig(80, 25, 40, 10);
  rig.screen().setColor(10, 0);
  rig.screen().writeText(numberedLines(1, 30) + std::string(100, 'x'));
  rig.sync();
  rig.expectSame();
  rig.screen().setConsoleSize(60, 20); // grows: new cells blank
  rig.screen().writeText("grown");
  rig.sync();
  rig.expectSame();
}

TEST(Mirror, AWiderTerminalRedrawsTheRegionInsteadOfScrollingIt) {
  Rig rig(100, 30, 80, 25);
  rig.screen().writeText(numberedLines(1, 100));
  rig.sync();
  rig.expectSame();
}

// ---- a terminal smaller than the screen: the window ----

// Draws a frame with cursor moves on every row of the screen, each row's number at its start and
// end, and the cursor put back at the top-left.
void drawRows(ScreenModel& screen, int frame) {
  screen.clearScreen();
  for (int row = 1; row <= screen.rows(); ++row) {
    const std::string number = std::to_string(row);
    screen.moveCursor(row, 1);
    screen.writeText("row " + number + " frame " + std::to_string(frame));
    screen.moveCursor(row, screen.columns() - static_cast<int>(number.size()) + 1);
    screen.writeText(number);
  }
  screen.moveCursor(1, 1);
}

TEST(MirrorWindow, ADrawingOnEveryRowShowsTheBottomRowsSteadily) {
  Rig rig(80, 24, 80, 25);
  drawRows(rig.screen(), 1);
  rig.sync();
  rig.expectSame(false);
  EXPECT_EQ(rig.terminal().rowText(1), "row 2 frame 1" + std::string(65, ' ') + " 2");
  EXPECT_EQ(rig.terminal().rowText(24).substr(0, 14), "row 25 frame 1");
  EXPECT_FALSE(rig.terminal().cursorVisible()); // row 1 lies above the window
  for (int frame = 2; frame <= 4; ++frame) {
    const size_t before = rig.written().size();
    drawRows(rig.screen(), frame);
    rig.sync();
    rig.expectSame(false);
    // The window stays where it is: only the frame numbers change.
    EXPECT_EQ(rig.mirror().windowTop(), 1);
    EXPECT_LT(rig.written().size() - before, 24u * 16u);
  }
}

TEST(MirrorWindow, LinesWrittenOneAfterAnotherShowTheNewestLine) {
  struct Case {
    const char* name;
    int terminalColumns, terminalRows, columns, rows;
  };
  const std::vector<Case> cases = {
      {"80 by 25 on 80 by 24", 80, 24, 80, 25},
      {"80 by 25 on 60 by 20", 60, 20, 80, 25},
      {"120 by 40 on 80 by 24", 80, 24, 120, 40},
      {"40 by 30 on 80 by 10", 80, 10, 40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.terminalColumns, c.terminalRows, c.columns, c.rows);
    for (int line = 1; line <= 40; ++line) {
      rig.screen().writeText(numberedLines(line, line));
      if (line % 7 == 0) {
        rig.sync();
        rig.expectSame(false);
      }
    }
    rig.sync();
    rig.expectSame(false);
    const int newest = std::min(c.terminalRows, c.rows) - 1; // the cursor's row is below it
    EXPECT_EQ(rig.terminal().rowText(newest).substr(0, 7), "line 40");
    EXPECT_EQ(rig.terminal().cell(newest, 8).glyph, U' ');
  }
}

TEST(MirrorWindow, LinesThatLeaveTheWindowGoToTheTerminalsHistoryInOrder) {
  Rig rig(80, 24, 80, 25);
  rig.screen().writeText(numberedLines(1, 60));
  rig.sync();
  rig.expectSame();
  const auto& history = rig.terminal().scrollback();
  // The screen's top row has scrolled off the window too: 37 lines, line 1 first.
  ASSERT_GE(history.size(), 37u);
  for (int line = 1; line <= 37; ++line)
    EXPECT_EQ(history[history.size() - 37 + static_cast<size_t>(line) - 1],
              "line " + std::to_string(line));
  EXPECT_LT(rig.written().size(), numberedLines(1, 60).size() * 12 / 10 + 400);
}

TEST(MirrorWindow, FollowsTheRightmostColumnAndComesBackOnClearAndSize) {
  Rig rig(60, 20, 100, 30);
  rig.screen().moveCursor(5, 90);
  rig.screen().writeText("far right");
  rig.sync();
  rig.expectSame(false);
  EXPECT_EQ(rig.mirror().windowLeft(), 38); // column 98 is the window's last
  EXPECT_EQ(rig.mirror().windowTop(), 0);
  rig.screen().moveCursor(1, 1); // outside the window: hidden
  rig.sync();
  rig.expectSame(false);
  EXPECT_FALSE(rig.terminal().cursorVisible());
  rig.screen().clearScreen();
  rig.screen().writeText("back");
  rig.sync();
  rig.expectSame(false);
  EXPECT_EQ(rig.mirror().windowLeft(), 0);
  EXPECT_EQ(rig.terminal().rowText(1), "back");
  // Wrap at column 100, scroll at row 30.
  rig.screen().writeText(std::string(200, '=') + numberedLines(1, 30));
  rig.sync();
  rig.expectSame(false);
  EXPECT_EQ(rig.mirror().windowTop(), 10);
  // SCR, also to the size the screen has.
  for (int rows : {40, 40}) {
    rig.screen().writeText(std::string(250, '+') + numberedLines(1, 40));
    rig.sync();
    EXPECT_EQ(rig.mirror().windowLeft(), 40);
    rig.screen().setConsoleSize(100, rows);
    rig.sync();
    rig.expectSame(false);
    EXPECT_EQ(rig.mirror().windowTop(), 0);
    EXPECT_EQ(rig.mirror().windowLeft(), 0);
  }
}

TEST(MirrorWindow, TheCursorIsHiddenWhileItsCellLiesOutsideTheWindow) {
  Rig rig(80, 24, 80, 25);
  rig.screen().moveCursor(25, 1); // not written to yet: the window stays at the top
  rig.sync();
  rig.expectSame();
  EXPECT_FALSE(rig.terminal().cursorVisible());
  rig.screen().writeText("# "); // a prompt on row 25
  rig.sync();
  rig.expectSame(false);
  EXPECT_TRUE(rig.terminal().cursorVisible());
  EXPECT_EQ(rig.terminal().rowText(24), "#");
  EXPECT_EQ(rig.terminal().cursorRow(), 24);
  EXPECT_EQ(rig.terminal().cursorColumn(), 3);
}

TEST(MirrorWindow, AResizeRedrawsTheWindowByTheSameRule) {
  Rig rig(80, 25, 80, 25);
  rig.screen().setColor(11, 5);
  rig.screen().writeText(numberedLines(1, 20));
  rig.screen().moveCursor(20, 60);
  rig.screen().writeText("the end");
  rig.sync();
  rig.resizeTerminal(50, 15); // row 20 and column 66 were reached
  rig.expectSame(false);
  EXPECT_EQ(rig.mirror().windowTop(), 5);
  EXPECT_EQ(rig.mirror().windowLeft(), 16);
  rig.screen().writeText(" and more"); // output goes on in the window
  rig.sync();
  rig.expectSame(false);
  rig.resizeTerminal(90, 30);
  rig.expectSame(false);
  EXPECT_EQ(rig.mirror().windowTop(), 0);
  rig.resizeTerminal(10, 3);
  rig.expectSame(false);
}

// The terminal grew while the program kept drawing for the smaller size (its resize signal had
// not arrived yet): a scroll must still move only the screen's rows.
TEST(MirrorWindow, AScrollIsRightOnATerminalThatGrewWithoutTheProgramKnowing) {
  Rig rig(80, 25, 80, 25);
  rig.resizeTerminal(60, 15);
  rig.screen().setConsoleSize(60, 15);
  rig.sync();
  rig.terminal().resize(25, 80); // the mirror is not told
  rig.screen().writeText(std::string(70, 'x'));
  rig.screen().moveCursor(15, 60);
  rig.screen().writeText("A");
  rig.screen().writeText("B"); // scrolls
  rig.sync();
  rig.expectSame(false);
  EXPECT_EQ(rig.terminal().rowText(1), "xxxxxxxxxx");
  EXPECT_EQ(rig.terminal().rowText(14), std::string(59, ' ') + "A");
  EXPECT_EQ(rig.terminal().rowText(15), "B");
  EXPECT_EQ(rig.terminal().rowText(16), "");
}

TEST(Mirror, AFrameDrawnAgainSendsOnlyWhatChanged) {
  Rig rig(80, 25, 80, 25);
  const auto frame = [&rig](int score) {
    rig.screen().setColor(15, 0);
    rig.screen().clearScreen();
    rig.screen().setColor(14, 1);
    for (int row = 2; row <= 20; row += 2) {
      rig.screen().moveCursor(row, 10);
      rig.screen().writeText("########## wall ##########");
    }
    rig.screen().setColor(15, 0);
    rig.screen().moveCursor(1, 1);
    rig.screen().writeText("Score: " + std::to_string(score));
    rig.sync();
  };
  frame(10);
  rig.expectSame();
  const size_t before = rig.written().size();
  frame(11);
  rig.expectSame();
  EXPECT_LT(rig.written().size() - before, 40u); // the digit that changed and a cursor move
}

TEST(Mirror, GlyphsOfEveryByte) {
  Rig rig(80, 25, 80, 25);
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte)
    if (byte != 7 && byte != 8 && byte != 9 && byte != 10 && byte != 13)
      bytes += static_cast<char>(byte);
  rig.screen().writeText(bytes);
  rig.sync();
  rig.expectSame();
}

TEST(Mirror, CursorVisibility) {
  Rig rig(80, 25, 80, 25);
  rig.screen().setCursorVisible(false);
  rig.screen().writeText("hidden");
  rig.sync();
  rig.expectSame();
  rig.screen().setCursorVisible(true);
  rig.sync();
  rig.expectSame();
}

TEST(Mirror, FinishLeavesTheTerminalAsAShellExpects) {
  struct Case {
    const char* name;
    std::string output;
    bool cursorHome; // the cursor is moved to the top afterwards
    int row, column; // where the shell's prompt comes
  };
  const std::vector<Case> cases = {
      {"after a line break", "one\r\ntwo\r\n", false, 3, 1},
      {"after text without a line break", "one\r\ntwo", false, 2, 4},
      {"cursor moved up: below the output", "one\r\ntwo\r\nthree", true, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(80, 30, 80, 25);
    rig.screen().writeText(c.output);
    if (c.cursorHome) rig.screen().moveCursor(1, 1);
    rig.sync();
    rig.mirror().finish();
    rig.feedWritten();
    EXPECT_EQ(rig.terminal().cursorRow(), c.row);
    EXPECT_EQ(rig.terminal().cursorColumn(), c.column);
    EXPECT_TRUE(rig.terminal().cursorVisible());
    EXPECT_TRUE(rig.terminal().autoWrap());
    EXPECT_EQ(rig.terminal().scrollTop(), 1);
    EXPECT_EQ(rig.terminal().scrollBottom(), 30);
  }
}

TEST(Mirror, FinishAfterAFullScreenMovesThePromptToANewLine) {
  Rig rig(80, 25, 80, 25);
  rig.screen().writeText(numberedLines(1, 24) + "last");
  rig.screen().moveCursor(1, 1);
  rig.sync();
  rig.mirror().finish();
  rig.feedWritten();
  EXPECT_EQ(rig.terminal().cursorRow(), 25);
  EXPECT_EQ(rig.terminal().cursorColumn(), 1);
  // The screen moved up by one line: its first row went to the terminal's history.
  ASSERT_FALSE(rig.terminal().scrollback().empty());
  EXPECT_EQ(rig.terminal().scrollback().back(), "line 1");
  EXPECT_EQ(rig.terminal().rowText(24), "last");
}

TEST(Mirror, FinishAfterAColouredClearCountsOnlyTheCharactersShown) {
  Rig rig(80, 25, 80, 25);
  rig.screen().setColor(7, 1);
  rig.screen().clearScreen(); // every cell blue, but only "A" is text
  rig.screen().writeText("A\r\n");
  rig.sync();
  rig.mirror().finish();
  rig.feedWritten();
  EXPECT_EQ(rig.terminal().cursorRow(), 2);
  EXPECT_EQ(rig.terminal().cursorColumn(), 1);
  EXPECT_EQ(rig.terminal().rowText(1), "A");
  EXPECT_TRUE(rig.terminal().scrollback().empty());
}

// Thousands of random runs of operations on terminals smaller and larger than the screen, with
// resizes between them: after every sync the emulator shows the window's part of the model.
TEST(Mirror, RandomOperationsKeepTerminalAndModelEqual) {
  std::mt19937 random(20261213);
  auto pick = [&random](int low, int high) {
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  };
  const char alphabet[] = "ab \t\r\n\x08\x07\xb0\xcd\x01\x7f";
  for (int run = 0; run < 1500; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int terminalColumns = pick(8, 30);
    int terminalRows = pick(3, 12);
    // As wide as the terminal, wider (both scroll by line feeds), or any width.
    const int widthKind = pick(0, 2);
    auto screenColumns = [&] {
      return widthKind == 0   ? terminalColumns
             : widthKind == 1 ? pick(terminalColumns + 1, 2 * terminalColumns)
                              : pick(1, 2 * terminalColumns);
    };
    Rig rig(terminalColumns, terminalRows, screenColumns(), pick(1, 2 * terminalRows));
    for (int step = 0, steps = pick(1, 40); step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (pick(0, 10)) {
      case 0: rig.screen().clearScreen(); break;
      case 1: rig.screen().setColor(pick(0, 15), pick(0, 15)); break;
      case 2: rig.screen().setColor(pick(0, 15)); break;
      case 3:
        rig.screen().moveCursor(pick(0, rig.screen().rows() + 1),
                                pick(0, rig.screen().columns() + 1));
        break;
      case 4:
        rig.screen().setConsoleSize(pick(0, 5) == 0 ? -1 : screenColumns(),
                                    pick(-1, 2 * terminalRows));
        break;
      case 5: rig.screen().setCursorVisible(pick(0, 1) == 1); break;
      case 6: rig.screen().completePendingAdvance(); break;
      case 7:
        rig.sync();
        rig.expectSame(false);
        break;
      case 8:
        if (pick(0, 2) == 0) {
          terminalColumns = pick(8, 30);
          terminalRows = pick(3, 12);
          rig.resizeTerminal(terminalColumns, terminalRows);
          rig.expectSame(false);
          break;
        }
        [[fallthrough]];
      default: {
        std::string text;
        for (int i = 0, n = pick(1, 60); i < n; ++i)
          text += alphabet[pick(0, sizeof alphabet - 2)];
        rig.screen().writeText(text);
      }
      }
      if (HasFailure()) break;
    }
    rig.sync();
    rig.expectSame(false);
    if (HasFailure()) break;
  }
}

} // namespace
} // namespace korvane2
