/*
 * Drives ScreenModel through moveCursor, writeText, setColor, clearScreen, setConsoleSize and the
 * listener, then compares visible rows, cursor, cell attributes and heard events with
 * expectations. Writing the bottom-right cell leaves the cursor there with pendingAdvance set; the
 * next write or completePendingAdvance scrolls, while a move or clear drops it. rowsOf turns cells
 * into strings so table cases compare whole screens, and Events logs each callback as text so
 * order can be checked.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane2 {
namespace {

using namespace std::string_literals;

// The rows of a screen as text, trailing blanks removed; byte 0 shows as "@".
std::vector<std::string> rowsOf(const ScreenModel& screen) {
  std::vector<std::string> rows;
  // Rows and columns count from 1 up to and including the screen size.
  for (int32_t row = 1; row <= screen.rows(); ++row) {
    std::string text;
    for (int32_t column = 1; column <= screen.columns(); ++column) {
      const uint8_t c = screen.character(row, column);
      text += c == 0 ? '@' : static_cast<char>(c);
    }
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased and the row reads as "".
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

// Each callback appends one line; cellsChanged is logged as "cells row,column+count", so a test
// compares the whole sequence at once.
struct Events : ScreenListener {
  std::vector<std::string> log;
  void cellsChanged(int32_t row, int32_t column, int32_t count) override {
    log.push_back("cells " + std::to_string(row) + "," + std::to_string(column) + "+" +
                  std::to_string(count));
  }
  void scrolled(int32_t lines) override { log.push_back("scroll " + std::to_string(lines)); }
  void cleared() override { log.push_back("clear"); }
  void resized() override { log.push_back("resize"); }
  void bell() override { log.push_back("bell"); }
};

// ---- writeText: one run of bytes on a small screen ----

struct WriteCase {
  const char* name;
  int32_t columns, rows;
  // Moved to with moveCursor before the bytes are written.
  int32_t startRow, startColumn; // cursor before the run
  std::string bytes;
  // Compared through rowsOf, so trailing blanks are dropped and byte 0 reads as @.
  std::vector<std::string> screen; // rows afterwards
  int32_t row, column;             // cursor afterwards
  // Whether the advance past the bottom-right cell is still held back after the run.
  bool pending;
};

TEST(ScreenWrite, ControlCharactersWrapAndScroll) {
  // A tab writes blanks up to the next stop at column 9, 17, ..., counted from column 1 even past
  // the right edge, and blanks past the edge wrap like text: width 10 from column 9 aims at 17, so
  // 2 blanks end row 1, 6 start row 2, and x lands in column 7.
  const std::vector<WriteCase> cases = {
      {"plain text", 10, 3, 1, 1, "abc", {"abc", "", ""}, 1, 4, false},
      {"tab from column 1", 20, 2, 1, 1, "\tx", {"        x", ""}, 1, 10, false},
      {"tab from column 4", 20, 2, 1, 4, "\tx", {"        x", ""}, 1, 10, false},
      {"tab from column 9 writes 8", 20, 2, 1, 9, "\tx", {"                x", ""}, 1, 18, false},
      {"tab near the right edge fills the row and wraps",
       16,
       3,
       1,
       13,
       "\tx",
       {"", "x", ""},
       2,
       2,
       false},
      {"tab in the last column writes one blank", 16, 3, 1, 16, "\tx", {"", "x", ""}, 2, 2, false},
      {"tab stops count from the left edge, not the row end",
       10,
       3,
       1,
       9,
       "\tx",
       {"", "      x", ""},
       2,
       8,
       false},
      {"backspace moves left, erases nothing", 10, 2, 1, 1, "abc\b\bX", {"aXc", ""}, 1, 3, false},
      {"backspace in column 1 stays", 10, 2, 2, 1, "\b\bz", {"", "z"}, 2, 2, false},
      {"carriage return", 10, 2, 1, 1, "abc\rX", {"Xbc", ""}, 1, 2, false},
      {"line feed goes to column 1", 10, 3, 1, 1, "abc\nX", {"abc", "X", ""}, 2, 2, false},
      {"bytes 0, 11 and 12 fill cells",
       10,
       2,
       1,
       1,
       "a\0\x0b\x0c"s + "b",
       {"a@\x0b\x0c"s + "b", ""},
       1,
       6,
       false},
      {"bell changes nothing", 10, 2, 1, 1, "a\x07"s + "b", {"ab", ""}, 1, 3, false},
      {"wrap at the last column", 5, 3, 1, 1, "abcdefg", {"abcde", "fg", ""}, 2, 3, false},
      {"row filled exactly, then CR LF: one empty row",
       5,
       4,
       1,
       1,
       "abcde\r\nX",
       {"abcde", "", "X", ""},
       3,
       2,
       false},
      {"line feed on the bottom row scrolls", 5, 3, 3, 1, "abc\r\n", {"", "abc", ""}, 3, 1, false},
      {"filling the bottom-right cell holds the advance",
       5,
       2,
       2,
       1,
       "abcde",
       {"", "abcde"},
       2,
       5,
       true},
      {"text after the bottom-right cell scrolls first",
       5,
       2,
       2,
       1,
       "abcdefg",
       {"abcde", "fg"},
       2,
       3,
       false},
      {"bottom row filled, then CR LF: two scrolls",
       5,
       3,
       3,
       1,
       "abcde\r\n",
       {"abcde", "", ""},
       3,
       1,
       false},
      {"line feeds below the screen scroll together",
       5,
       3,
       1,
       1,
       "a\n\n\n\nb",
       {"", "", "b"},
       3,
       2,
       false},
      {"more line feeds than rows blank the screen",
       5,
       3,
       3,
       1,
       "a\n\n\n\n\n\n\n",
       {"", "", ""},
       3,
       1,
       false},
      {"backspace after the held-back wrap cancels it",
       5,
       2,
       2,
       1,
       "abcde\b",
       {"abcde", ""},
       2,
       1,
       false},
  };
  for (const WriteCase& c : cases) {
    // Names the case in every failure reported inside this loop iteration.
    SCOPED_TRACE(c.name);
    ScreenModel screen(c.columns, c.rows);
    screen.moveCursor(c.startRow, c.startColumn);
    screen.writeText(c.bytes);
    EXPECT_EQ(rowsOf(screen), c.screen);
    EXPECT_EQ(screen.cursorPosition().row, c.row);
    EXPECT_EQ(screen.cursorPosition().column, c.column);
    // Only cases that fill the bottom-right cell and stop there expect true; any later byte
    // carries out or cancels the advance.
    EXPECT_EQ(screen.pendingAdvance(), c.pending);
  }
}

// ---- the held-back advance ----

TEST(ScreenPendingAdvance, IsCarriedOutByTheNextWriteOrCompleteAndCancelledByMovesAndClears) {
  // Puts "top" on row 24 and fills all 80 cells of row 25, so each block below starts with the
  // cursor at 25,80 and the advance held.
  const auto filled = [] {
    ScreenModel screen(80, 25);
    screen.moveCursor(24, 1);
    screen.writeText("top");
    screen.moveCursor(25, 1);
    screen.writeText(std::string(80, '#'));
    return screen;
  };
  {
    ScreenModel screen = filled();
    EXPECT_TRUE(screen.pendingAdvance());
    EXPECT_EQ(screen.cursorPosition().row, 25);
    EXPECT_EQ(screen.cursorPosition().column, 80);
    EXPECT_EQ(rowsOf(screen)[23], "top");
    // The held advance is carried out first: everything scrolls up one row, so "top" moves from
    // index 23 to 22 and x starts the new bottom row.
    screen.writeText("x");
    EXPECT_FALSE(screen.pendingAdvance());
    EXPECT_EQ(rowsOf(screen)[22], "top");
    EXPECT_EQ(rowsOf(screen)[23], std::string(80, '#'));
    EXPECT_EQ(rowsOf(screen)[24], "x");
  }
  {
    ScreenModel screen = filled();
    // Scrolls and moves to column 1 of the bottom row without writing anything.
    screen.completePendingAdvance();
    EXPECT_FALSE(screen.pendingAdvance());
    EXPECT_EQ(rowsOf(screen)[23], std::string(80, '#'));
    EXPECT_EQ(rowsOf(screen)[24], "");
    EXPECT_EQ(screen.cursorPosition().row, 25);
    EXPECT_EQ(screen.cursorPosition().column, 1);
    screen.completePendingAdvance(); // nothing held back: nothing happens
    EXPECT_EQ(rowsOf(screen)[23], std::string(80, '#'));
  }
  {
    ScreenModel screen = filled();
    // A move inside the screen drops the held advance, so y goes to row 3 column 4 and row 25
    // stays full.
    screen.moveCursor(3, 4);
    EXPECT_FALSE(screen.pendingAdvance());
    screen.writeText("y");
    EXPECT_EQ(rowsOf(screen)[24], std::string(80, '#')); // no scroll
    EXPECT_EQ(rowsOf(screen)[2], "   y");
  }
  {
    // A move off the screen is ignored but still drops the advance: the next character
    // overwrites the bottom-right cell.
    ScreenModel screen = filled();
    screen.moveCursor(26, 1);
    EXPECT_FALSE(screen.pendingAdvance());
    screen.writeText("z");
    EXPECT_EQ(rowsOf(screen)[24], std::string(79, '#') + "z");
  }
  {
    ScreenModel screen = filled();
    // Clearing drops the held advance and homes the cursor, so w lands at row 1 column 1.
    screen.clearScreen();
    EXPECT_FALSE(screen.pendingAdvance());
    screen.writeText("w");
    EXPECT_EQ(rowsOf(screen)[0], "w");
  }
}

TEST(ScreenPendingAdvance, AnEmptyWriteChangesNothing) {
  ScreenModel screen(5, 2);
  screen.moveCursor(2, 1);
  screen.writeText("abcde");
  // Writing no bytes neither carries out nor cancels the held advance.
  screen.writeText("");
  EXPECT_TRUE(screen.pendingAdvance());
}

// ---- colours ----

TEST(ScreenColours, AttributesOfWrittenScrolledAndClearedCells) {
  ScreenModel screen(10, 3);
  // A cell's attribute is foreground + 16 * background, as the expectations below spell out.
  EXPECT_EQ(screen.currentAttribute(), DEFAULT_ATTRIBUTE);
  screen.writeText("a");
  EXPECT_EQ(screen.attribute(1, 1), DEFAULT_ATTRIBUTE);

  screen.setColor(14); // a foreground alone before any background: black background
  EXPECT_EQ(screen.currentAttribute(), 14);
  screen.setColor(15, 1);
  EXPECT_EQ(screen.currentAttribute(), 15 + 16 * 1);
  screen.setColor(14); // keeps the blue background
  EXPECT_EQ(screen.currentAttribute(), 14 + 16 * 1);
  // The remembered colours are the last ones set, here the new foreground 14 with the kept
  // background 1.
  EXPECT_EQ(screen.rememberedForeground(), 14);
  EXPECT_EQ(screen.rememberedBackground(), 1);
  screen.setColor(31, 17); // taken modulo 16
  EXPECT_EQ(screen.currentAttribute(), 15 + 16 * 1);

  screen.writeText("b");
  // 31 and 17 were reduced to 15 and 1, so b gets 15 + 16 * 1.
  EXPECT_EQ(screen.attribute(1, 2), 15 + 16);
  EXPECT_EQ(screen.attribute(1, 1), DEFAULT_ATTRIBUTE); // cells keep their colours

  screen.setColor(7, 4);
  screen.moveCursor(3, 1);
  screen.writeText("\r\n"); // the new bottom row is blank in the current background
  for (int32_t column = 1; column <= 10; ++column)
    EXPECT_EQ(screen.attribute(3, column), 7 + 16 * 4);
  // Row 2 holds the former row 3, scrolled up with its own attributes.
  EXPECT_EQ(screen.attribute(2, 1), DEFAULT_ATTRIBUTE);

  screen.setColor(15, 1);
  // Clearing blanks every cell in the current attribute and homes the cursor.
  screen.clearScreen();
  for (int32_t row = 1; row <= 3; ++row)
    for (int32_t column = 1; column <= 10; ++column) {
      EXPECT_EQ(screen.character(row, column), ' ');
      EXPECT_EQ(screen.attribute(row, column), 15 + 16);
    }
  EXPECT_EQ(screen.cursorPosition().row, 1);
  EXPECT_EQ(screen.cursorPosition().column, 1);
}

// ---- cursor moves and sizes ----

TEST(ScreenCursor, MovesOnlyWithinTheScreen) {
  ScreenModel screen(80, 25);
  screen.moveCursor(5, 6);
  // Each pair is just outside one edge of the 80 by 25 screen; none of them may move the cursor
  // from 5,6.
  const std::pair<int32_t, int32_t> outside[] = {{26, 1}, {1, 81}, {0, 1}, {1, 0}, {-1, -1}};
  for (auto [row, column] : outside) {
    screen.moveCursor(row, column);
    EXPECT_EQ(screen.cursorPosition().row, 5);
    EXPECT_EQ(screen.cursorPosition().column, 6);
  }
  screen.moveCursor(25, 80);
  EXPECT_EQ(screen.cursorPosition().row, 25);
  EXPECT_EQ(screen.cursorPosition().column, 80);
  // The call returns the previous visibility: true while the cursor was shown, then false once
  // hidden.
  EXPECT_TRUE(screen.setCursorVisible(false));
  EXPECT_FALSE(screen.cursorVisible());
  EXPECT_FALSE(screen.setCursorVisible(true));
}

TEST(ScreenSize, CountsOfZeroOrLessKeepTheirDirectionAndOnlyTheLargestScreenLimits) {
  struct Case {
    const char* name;
    int32_t columns, rows;
    int32_t expectColumns, expectRows;
  };
  const std::vector<Case> cases = {
      {"40 by 10", 40, 10, 40, 10},
      {"120 by 40, whatever the terminal", 120, 40, 120, 40},
      {"the largest screen", 1000, 1000, 1000, 1000},
      {"beyond it in one direction", 1001, 30, 1000, 30},
      {"columns 0 keeps the columns", 0, 10, 80, 10},
      {"rows -5 keeps the rows", 40, -5, 40, 25},
      {"both 0 changes nothing", 0, 0, 80, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen(80, 25);
    screen.writeText("hello\r\nworld");
    screen.moveCursor(3, 3);
    screen.setConsoleSize(c.columns, c.rows);
    EXPECT_EQ(screen.columns(), c.expectColumns);
    EXPECT_EQ(screen.rows(), c.expectRows);
    // A change in either direction homes the cursor; only when both counts are zero or less does
    // the cursor stay at 3,3.
    const bool unchanged = c.columns <= 0 && c.rows <= 0;
    EXPECT_EQ(screen.cursorPosition().row, unchanged ? 3 : 1);
    EXPECT_EQ(screen.cursorPosition().column, unchanged ? 3 : 1);
    // Both text rows fit every size in the table, so they survive each resize.
    EXPECT_EQ(rowsOf(screen)[0], "hello"); // content that stays on the screen remains
    EXPECT_EQ(rowsOf(screen)[1], "world");
  }
}

TEST(ScreenSize, ShrinkingKeepsTheCellsThatStayAndGrowingAddsBlankOnes) {
  ScreenModel screen(10, 4);
  screen.writeText("0123456789abc");
  // Shrinking cuts 56789 off row 1; those cells stay lost when the screen grows again.
  screen.setConsoleSize(5, 2);
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"01234", "abc"}));
  screen.setConsoleSize(8, 3);
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"01234", "abc", ""}));
  // Wrap and scroll follow the new size at once.
  screen.moveCursor(3, 6);
  // x, y and z fill columns 6 to 8 of the bottom row, then w wraps, scrolling the screen up one
  // row.
  screen.writeText("xyzw");
  EXPECT_EQ(rowsOf(screen), (std::vector<std::string>{"abc", "     xyz", "w"}));
}

TEST(ScreenSize, AnAbsurdSizeIsClippedToTheLargestScreen) {
  ScreenModel screen(80, 25);
  // Both counts are clipped to 1000 in each direction.
  screen.setConsoleSize(2000000000, 2000000000);
  EXPECT_EQ(screen.columns(), 1000);
  EXPECT_EQ(screen.rows(), 1000);
  // Wrap and scroll at its edges: the bottom-right cell holds the advance back.
  screen.moveCursor(1000, 999);
  // a goes to column 999 and b to the bottom-right cell, which holds the advance.
  screen.writeText("ab");
  EXPECT_TRUE(screen.pendingAdvance());
  // c scrolls first, so b moves up to row 999 and c starts row 1000.
  screen.writeText("c");
  EXPECT_EQ(screen.character(999, 1000), 'b');
  EXPECT_EQ(screen.character(1000, 1), 'c');
}

// ---- what the listener hears ----

TEST(ScreenListener, HearsSegmentsScrollsAndBellsInOrder) {
  ScreenModel screen(5, 2);
  Events events;
  screen.setListener(&events);
  screen.moveCursor(2, 4);
  // ab fills 2,4 and 2,5 as one segment and holds the advance; c scrolls, cd is reported as one
  // segment at 2,1, then the bell, then the line feed scrolls again.
  screen.writeText("abcd\x07\r\n");
  EXPECT_EQ(events.log, (std::vector<std::string>{"cells 2,4+2", "scroll 1", "cells 2,1+2", "bell",
                                                  "scroll 1"}));
  events.log.clear();
  screen.setConsoleSize(3, 2);
  screen.clearScreen();
  // Resizing to the current size is still reported as a resize.
  screen.setConsoleSize(3, 2);  // the same size: still sized (the terminal's window goes home)
  // Both counts zero or less change nothing, so no event is heard.
  screen.setConsoleSize(0, -1); // nothing at all
  EXPECT_EQ(events.log, (std::vector<std::string>{"resize", "clear", "resize"}));
}

} // namespace
} // namespace korvane2
