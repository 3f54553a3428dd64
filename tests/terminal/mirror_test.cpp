// The mirror checked against a terminal emulator: what the terminal form writes is fed into
// libvterm, and the emulator's cells (glyph, foreground, background) and cursor must equal the
// screen model's. Cells outside the logical screen must keep what the terminal showed before.
#include "console/mirror.h"

#include <gtest/gtest.h>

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

class Rig {
public:
  Rig(int terminalColumns, int terminalRows, int columns, int rows)
      : file_(std::tmpfile()), writer_(fileno(file_)), model_(80, 25),
        mirror_(model_, writer_, true, [] {}), terminal_(terminalRows, terminalColumns) {
    std::string junk = "\x1b[H";
    for (int row = 1; row <= terminalRows; ++row) {
      junk += "\x1b[" + std::to_string(row) + "H";
      for (int column = 1; column <= terminalColumns; ++column)
        junk += termtest::toUtf8(junkAt(row, column));
    }
    junk += "\x1b[H";
    terminal_.feed(junk);
    mirror_.setTerminalSize(terminalColumns, terminalRows);
    model_.setDisplayLimit(terminalColumns, terminalRows);
    model_.setConsoleSize(columns, rows);
    model_.setListener(&mirror_);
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

  // The terminal is resized by its user: the emulator first, then the mirror redraws.
  void resizeTerminal(int columns, int rows) {
    terminal_.resize(rows, columns);
    mirror_.setTerminalSize(columns, rows);
    model_.setDisplayLimit(columns, rows);
    mirror_.redraw();
    writer_.flush();
    feedWritten();
  }

  // Every cell the terminal shows of the screen equals the model's; the rest is untouched.
  void expectSame(bool outsideUntouched = true) {
    const int shownRows = std::min(model_.rows(), terminal_.rows());
    const int shownColumns = std::min(model_.columns(), terminal_.columns());
    int differences = 0;
    for (int row = 1; row <= terminal_.rows(); ++row) {
      for (int column = 1; column <= terminal_.columns(); ++column) {
        const termtest::Cell cell = terminal_.cell(row, column);
        termtest::Cell expected;
        if (row <= shownRows && column <= shownColumns) {
          const uint8_t byte = model_.character(row, column);
          const Attribute attribute = model_.attribute(row, column);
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
                        << expected << "\n"
                        << terminal_;
        }
      }
    }
    const CursorPosition cursor = model_.cursorPosition();
    EXPECT_EQ(terminal_.cursorRow(), std::min(cursor.row, shownRows)) << terminal_;
    EXPECT_EQ(terminal_.cursorColumn(), std::min(cursor.column, shownColumns)) << terminal_;
    EXPECT_EQ(terminal_.cursorVisible(), model_.cursorVisible());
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

TEST(Mirror, AScreenAsLargeAsAShorterTerminal) {
  Rig rig(80, 24, 120, 40); // clipped to 80 by 24
  EXPECT_EQ(rig.screen().columns(), 80);
  EXPECT_EQ(rig.screen().rows(), 24);
  rig.screen().writeText(numberedLines(1, 50) + std::string(79, '-'));
  rig.sync();
  rig.expectSame();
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

TEST(Mirror, AResizeRedrawsThePartThatFits) {
  Rig rig(80, 25, 80, 25);
  rig.screen().setColor(11, 5);
  rig.screen().writeText(numberedLines(1, 20) + "the end");
  rig.sync();
  rig.resizeTerminal(50, 15);
  rig.expectSame(false);
  rig.screen().writeText(" and more"); // output goes on, clipped to what the terminal shows
  rig.sync();
  rig.expectSame(false);
  rig.resizeTerminal(90, 30);
  rig.expectSame(false);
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

// Thousands of random runs of operations: the emulator always shows what the model holds.
TEST(Mirror, RandomOperationsKeepTerminalAndModelEqual) {
  std::mt19937 random(20261213);
  auto pick = [&random](int low, int high) {
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  };
  const char alphabet[] = "ab \t\r\n\x08\x07\xb0\xcd\x01\x7f";
  for (int run = 0; run < 1500; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int terminalColumns = pick(8, 30);
    const int terminalRows = pick(3, 12);
    const bool sameWidth = pick(0, 1) == 1;
    Rig rig(terminalColumns, terminalRows,
            sameWidth ? terminalColumns : pick(1, terminalColumns + 5), pick(1, terminalRows + 3));
    for (int step = 0, steps = pick(1, 30); step < steps; ++step) {
      switch (pick(0, 9)) {
      case 0: rig.screen().clearScreen(); break;
      case 1: rig.screen().setColor(pick(0, 15), pick(0, 15)); break;
      case 2: rig.screen().setColor(pick(0, 15)); break;
      case 3: rig.screen().moveCursor(pick(0, 14), pick(0, 32)); break;
      case 4:
        rig.screen().setConsoleSize(pick(-1, terminalColumns + 2),
                                    sameWidth ? terminalRows : pick(-1, terminalRows + 2));
        break;
      case 5: rig.screen().setCursorVisible(pick(0, 1) == 1); break;
      case 6: rig.screen().completePendingAdvance(); break;
      case 7: rig.sync(); break;
      default: {
        std::string text;
        for (int i = 0, n = pick(1, 60); i < n; ++i)
          text += alphabet[pick(0, sizeof alphabet - 2)];
        rig.screen().writeText(text);
      }
      }
    }
    rig.sync();
    rig.expectSame(false);
    if (HasFailure()) break;
  }
}

} // namespace
} // namespace korvane2
