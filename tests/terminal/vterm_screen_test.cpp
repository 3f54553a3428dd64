// The in-process terminal emulator: known byte strings give the cells, colours, cursor and modes
// that a terminal shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vterm_screen.h"

namespace termtest {
namespace {

TEST(VTermScreen, EmptyScreenHasBlankCellsInDefaultColours) {
  VTermScreen screen(3, 10);
  EXPECT_EQ(screen.rows(), 3);
  EXPECT_EQ(screen.columns(), 10);
  // Cells are addressed from 1, row first, so (3, 10) is the bottom-right cell of a 3 by 10
  // screen.
  EXPECT_EQ(screen.cell(1, 1), (Cell{U' ', DEFAULT_COLOUR, DEFAULT_COLOUR}));
  EXPECT_EQ(screen.cell(3, 10), (Cell{U' ', DEFAULT_COLOUR, DEFAULT_COLOUR}));
  // Three empty rows joined by newlines give two newlines.
  EXPECT_EQ(screen.text(), "\n\n");
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_TRUE(screen.cursorVisible());
  // Row 4 is past the last row and column 0 is before the first, so both are out of range.
  EXPECT_THROW(screen.cell(4, 1), std::out_of_range);
  EXPECT_THROW(screen.cell(1, 0), std::out_of_range);
}

TEST(VTermScreen, SwapRedBlueIsItsOwnInverse) {
  // Each entry exchanges bit 0 and bit 2 of its index and keeps bits 1 and 3: 1 becomes 4, 3 (011)
  // becomes 6 (110), 9 becomes 12; swapping twice gives the index back.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(swapRedBlue(colour), expected[colour]) << colour;
    EXPECT_EQ(swapRedBlue(swapRedBlue(colour)), colour) << colour;
  }
}

TEST(VTermScreen, ColoursAreReportedInTheProgramsNumbering) {
  struct Case {
    const char* sgr;
    int foreground;
    int background;
  };
  // Colours come back in swapRedBlue's numbering: SGR 31 is ANSI colour 1 and reads as 4, 94 is
  // bright blue 12 and reads as 9, 103 is bright yellow 11 and reads as 14. 256-colour and RGB
  // forms read as OTHER_COLOUR; 39 and 49 reset one side, 0 both.
  const Case cases[] = {
      {"\x1b[30m", 0, DEFAULT_COLOUR},
      {"\x1b[31m", 4, DEFAULT_COLOUR},
      {"\x1b[32m", 2, DEFAULT_COLOUR},
      {"\x1b[33m", 6, DEFAULT_COLOUR},
      {"\x1b[34m", 1, DEFAULT_COLOUR},
      {"\x1b[35m", 5, DEFAULT_COLOUR},
      {"\x1b[36m", 3, DEFAULT_COLOUR},
      {"\x1b[37m", 7, DEFAULT_COLOUR},
      {"\x1b[90m", 8, DEFAULT_COLOUR},
      {"\x1b[91m", 12, DEFAULT_COLOUR},
      {"\x1b[94m", 9, DEFAULT_COLOUR},
      {"\x1b[97m", 15, DEFAULT_COLOUR},
      {"\x1b[40m", DEFAULT_COLOUR, 0},
      {"\x1b[41m", DEFAULT_COLOUR, 4},
      {"\x1b[44m", DEFAULT_COLOUR, 1},
      {"\x1b[103m", DEFAULT_COLOUR, 14},
      {"\x1b[104m", DEFAULT_COLOUR, 9},
      {"\x1b[31;44m", 4, 1},
      {"\x1b[96;101m", 11, 12},
      {"\x1b[31m\x1b[39m", DEFAULT_COLOUR, DEFAULT_COLOUR},
      {"\x1b[31;42m\x1b[0m", DEFAULT_COLOUR, DEFAULT_COLOUR},
      {"\x1b[31;42m\x1b[49m", 4, DEFAULT_COLOUR},
      {"\x1b[1;31m", 4, DEFAULT_COLOUR}, // bold is not bright
      {"\x1b[38;5;200m", OTHER_COLOUR, DEFAULT_COLOUR},
      {"\x1b[48;2;1;2;3m", DEFAULT_COLOUR, OTHER_COLOUR},
  };
  for (const Case& c : cases) {
    // A fresh screen for each case keeps one case's rendition from leaking into the next.
    VTermScreen screen(2, 5);
    screen.feed(std::string(c.sgr) + "A");
    EXPECT_EQ(screen.cell(1, 1), (Cell{U'A', c.foreground, c.background})) << escapeBytes(c.sgr);
    EXPECT_EQ(screen.cell(1, 2), (Cell{U' ', DEFAULT_COLOUR, DEFAULT_COLOUR}))
        << "only written cells take the colour: " << escapeBytes(c.sgr);
  }
}

// Erased cells take both colours of the current rendition (libvterm), though only the
// background shows.
TEST(VTermScreen, ErasingFillsWithTheCurrentColours) {
  VTermScreen screen(2, 4);
  // The erase runs under yellow on blue, so after the swap every cell holds 6 and 1 although
  // nothing was written.
  screen.feed("\x1b[33;44m\x1b[2J");
  EXPECT_EQ(screen.cell(2, 4), (Cell{U' ', 6, 1}));
}

TEST(VTermScreen, AttributesOtherThanColour) {
  VTermScreen screen(1, 5);
  // The reset between R and B makes R reverse only and B bold only; cell 3 is never written and
  // keeps the default attributes.
  screen.feed("\x1b[7mR\x1b[0m\x1b[1mB");
  EXPECT_TRUE(screen.attributes(1, 1).reverse);
  EXPECT_FALSE(screen.attributes(1, 1).bold);
  EXPECT_TRUE(screen.attributes(1, 2).bold);
  EXPECT_EQ(screen.attributes(1, 3), Attributes{});
}

TEST(VTermScreen, Utf8CharactersTakeOneCellEachEvenWhenSplitAcrossFeeds) {
  VTermScreen screen(2, 10);
  // The feeds cut ═ (e2 95 90) after two bytes and é (c3 a9) after one, so partial UTF-8 sequences
  // must carry over between calls.
  screen.feed("\xe2\x95");
  screen.feed("\x90x\xc3");
  screen.feed("\xa9");
  EXPECT_EQ(screen.cell(1, 1).glyph, U'\u2550');
  EXPECT_EQ(screen.cell(1, 2).glyph, U'x');
  EXPECT_EQ(screen.cell(1, 3).glyph, U'\u00e9');
  // Three characters of one cell each leave the cursor on column 4.
  EXPECT_EQ(screen.cursorColumn(), 4);
  EXPECT_EQ(screen.rowText(1), "\u2550x\u00e9");
}

TEST(VTermScreen, DoubleWidthCharacterCoversTwoCells) {
  VTermScreen screen(1, 6);
  screen.feed("\u4e2d|");
  EXPECT_EQ(screen.cell(1, 1).glyph, U'\u4e2d');
  // The right half of a wide character holds the 0 glyph, which rowText leaves out, so the text is
  // just the two characters.
  EXPECT_EQ(screen.cell(1, 2).glyph, U'\0');
  EXPECT_EQ(screen.cell(1, 3).glyph, U'|');
  EXPECT_EQ(screen.rowText(1), "\u4e2d|");
}

// Every glyph the console shows for a byte must be one cell wide, or the terminal's columns no
// longer match the screen model's.
TEST(VTermScreen, ConsoleGlyphsAreOneCellWide) {
  const std::vector<const char*> glyphs = {
      // 1 to 31 and 127
      "\u263a", "\u263b", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022", "\u25d8", "\u25cb",
      "\u25d9", "\u2642", "\u2640", "\u266a", "\u266b", "\u263c", "\u25ba", "\u25c4", "\u2195",
      "\u203c", "\u00b6", "\u00a7", "\u25ac", "\u21a8", "\u2191", "\u2193", "\u2192", "\u2190",
      "\u221f", "\u2194", "\u25b2", "\u25bc", "\u2302",
      // a sample of 128 to 255: letters, shades, box lines, block, Greek, maths, NBSP
      "\u00c7", "\u00e9", "\u00ff", "\u00a3", "\u2591", "\u2592", "\u2593", "\u2502", "\u2524",
      "\u2561", "\u2557", "\u255d", "\u2550", "\u256c", "\u2588", "\u2584", "\u258c", "\u2590",
      "\u2580", "\u03b1", "\u00df", "\u0393", "\u03c0", "\u03a3", "\u00b5", "\u03c4", "\u03b4",
      "\u03c6", "\u03b5", "\u2229", "\u2261", "\u00b1", "\u2265", "\u2264", "\u2320", "\u2321",
      "\u00f7", "\u2248", "\u00b0", "\u2219", "\u00b7", "\u221a", "\u207f", "\u00b2", "\u25a0",
      "\u00a0"};
  std::string all;
  for (const char* glyph : glyphs)
    all += glyph;
  VTermScreen screen(1, 100);
  screen.feed(all);
  // The 78 glyphs fit in 100 columns without wrapping; if any took two cells the cursor would land
  // past column 79.
  EXPECT_EQ(screen.cursorColumn(), static_cast<int>(glyphs.size()) + 1);
  // Each cell must hold the glyph fed at the same position, so a glyph that was replaced or
  // dropped shows by its index.
  for (size_t i = 0; i < glyphs.size(); ++i)
    EXPECT_EQ(toUtf8(screen.cell(1, static_cast<int>(i) + 1).glyph), glyphs[i]) << i;
}

TEST(VTermScreen, CursorPositionAndVisibility) {
  VTermScreen screen(10, 20);
  screen.feed("\x1b[5;10H");
  EXPECT_EQ(screen.cursorRow(), 5);
  EXPECT_EQ(screen.cursorColumn(), 10);
  screen.feed("\x1b[?25l");
  EXPECT_FALSE(screen.cursorVisible());
  screen.feed("\x1b[?25h");
  EXPECT_TRUE(screen.cursorVisible());
  // Writing into the last column leaves the cursor there (the wrap is pending).
  screen.feed("\x1b[1;19Hab");
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 20);
  // 'c' wraps to row 2, column 1, and the cursor moves past it to column 2.
  screen.feed("c");
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 2);
}

TEST(VTermScreen, TextOfRowsWithoutTrailingBlanks) {
  VTermScreen screen(3, 10);
  // The x at column 8 keeps the blanks before it, so only blanks after the last written cell are
  // stripped.
  screen.feed("ab  \r\n\r\n  cd\x1b[1;8Hx");
  EXPECT_EQ(screen.rowText(1), "ab     x");
  EXPECT_EQ(screen.rowText(2), "");
  EXPECT_EQ(screen.rowText(3), "  cd");
  EXPECT_EQ(screen.text(), "ab     x\n\n  cd");
  EXPECT_TRUE(screen.contains("b     x"));
  // "ab\n" is absent because row 1 continues with blanks and x before it ends.
  EXPECT_FALSE(screen.contains("ab\n"));
  EXPECT_TRUE(screen.contains("cd  ")) << "blank cells after the text count";
}

TEST(VTermScreen, CountsBells) {
  VTermScreen screen(2, 10);
  // Each BEL is counted but takes no cell, so the row reads ab.
  screen.feed("a\ab\a");
  EXPECT_EQ(screen.bells(), 2);
  EXPECT_EQ(screen.rowText(1), "ab");
}

TEST(VTermScreen, RowsScrolledOffTheTopGoToTheScrollback) {
  VTermScreen screen(3, 10);
  // Five lines on three rows push the first two into the scrollback.
  screen.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive");
  EXPECT_EQ(screen.scrollback(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(screen.text(), "three\nfour\nfive");
  // Scrolling inside a scroll region loses the row instead.
  screen.feed("\x1b[2;3r\x1b[3;1H\n");
  EXPECT_EQ(screen.scrollback(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(screen.text(), "three\nfive\n");
}

TEST(VTermScreen, AutoWrapModeIsTrackedAndHonoured) {
  VTermScreen screen(2, 5);
  EXPECT_TRUE(screen.autoWrap());
  // decMode reports a mode only after a sequence has set it; before that it is nullopt, though
  // auto-wrap is on.
  EXPECT_EQ(screen.decMode(7), std::nullopt);
  screen.feed("\x1b[?7l");
  EXPECT_FALSE(screen.autoWrap());
  EXPECT_EQ(screen.decMode(7), false);
  screen.feed("abcdefg");
  // With wrapping off, e, f and g each overwrite column 5, leaving abcdg on row 1.
  EXPECT_EQ(screen.text(), "abcdg\n");
  screen.feed("\x1b[?7h");
  EXPECT_TRUE(screen.autoWrap());
  EXPECT_TRUE(screen.notes().empty());
  // libvterm takes only the first mode of a list, and the list is noted.
  screen.feed("\x1b[?7;25l");
  EXPECT_FALSE(screen.autoWrap());
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.notes(),
            (std::vector<std::string>{"CSI \\e[?7;25l: libvterm 0.1.4 takes only the first mode"}));
  // The literal is split so that c is not read as another hex digit of the escape. ESC c resets
  // the terminal: auto-wrap is on again and mode 7 is no longer reported.
  screen.feed("\x1b"
              "c"); // hard reset
  EXPECT_TRUE(screen.autoWrap());
  EXPECT_EQ(screen.decMode(7), std::nullopt);
}

TEST(VTermScreen, ModeSequencesSplitAcrossFeedsAreTracked) {
  VTermScreen screen(2, 5);
  // Feeding one byte at a time checks that sequences cut anywhere still update the tracked modes;
  // ESC = turns keypad application mode on and ESC > turns it off.
  for (char c : std::string("\x1b[?7l\x1b[2;2r\x1b="))
    screen.feed(std::string(1, c));
  EXPECT_FALSE(screen.autoWrap());
  EXPECT_TRUE(screen.keypadApplication());
  screen.feed("\x1b>");
  EXPECT_FALSE(screen.keypadApplication());
}

// The scroll region as tracked agrees with libvterm's own, which it reports to DECRQSS.
TEST(VTermScreen, ScrollRegionAgreesWithTheEmulator) {
  struct Case {
    const char* sequence;
    int top;
    int bottom;
  };
  // A missing top or bottom takes the screen's edge, and a bottom past the screen is clipped (99
  // to 10); 5;2r, 4;3r, 5;0r and 11;12r leave the full 1 to 10, and ?5r, which does not set a
  // region, changes nothing.
  const Case cases[] = {
      {"", 1, 10},
      {"\x1b[2;5r", 2, 5},
      {"\x1b[2;5r\x1b[r", 1, 10},
      {"\x1b[5;2r", 1, 10},
      {"\x1b[3r", 3, 10},
      {"\x1b[;4r", 1, 4},
      {"\x1b[2;99r", 2, 10},
      {"\x1b[4;3r", 1, 10},
      {"\x1b[0;0r", 1, 10},
      {"\x1b[5;0r", 1, 10},
      {"\x1b[11;12r", 1, 10},
      {"\x1b[2;5r\x1b"
       "c",
       1, 10},
      {"\x1b[4;4r", 4, 4}, // one row: xterm would ignore it
      {"\x1b[1;10r\x1b[?5r", 1, 10},
  };
  for (const Case& c : cases) {
    VTermScreen screen(10, 20);
    screen.feed(c.sequence);
    EXPECT_EQ(screen.scrollTop(), c.top) << escapeBytes(c.sequence);
    EXPECT_EQ(screen.scrollBottom(), c.bottom) << escapeBytes(c.sequence);
    // Replies already queued are dropped, so the next read holds only the DECRQSS answer.
    screen.takeReplies();
    // DECRQSS asks for the region; the reply is DCS 1$r, then top;bottom and r, ended by ST.
    screen.feed("\x1bP$qr\x1b\\");
    EXPECT_EQ(screen.takeReplies(),
              "\x1bP1$r" + std::to_string(c.top) + ";" + std::to_string(c.bottom) + "r\x1b\\")
        << escapeBytes(c.sequence);
  }
}

TEST(VTermScreen, ResizeKeepsTheContentWithoutReflowing) {
  VTermScreen screen(4, 10);
  screen.feed("top\r\n\r\n\r\nbottom end");
  // Growing keeps every row in place and adds blank ones; the text does not reflow into the wider
  // columns.
  screen.resize(5, 12);
  EXPECT_EQ(screen.rows(), 5);
  EXPECT_EQ(screen.columns(), 12);
  EXPECT_EQ(screen.text(), "top\n\n\nbottom end\n");
  // Narrowing to 6 columns leaves "bottom" of "bottom end", and widening again does not bring "
  // end" back.
  screen.resize(5, 6);
  screen.resize(5, 12);
  EXPECT_EQ(screen.text(), "top\n\n\nbottom\n") << "columns cut off are lost";
  // Shrinking so that the cursor would be below the screen pushes rows off the top.
  screen.feed("\x1b[4;1H");
  // With the cursor on row 4, two rows must go: top and the empty row 2 move to the scrollback,
  // leaving the empty row 3 and bottom.
  screen.resize(2, 12);
  EXPECT_EQ(screen.text(), "\nbottom");
  EXPECT_EQ(screen.scrollback(), (std::vector<std::string>{"top", ""}));
}

// libvterm keeps the scroll region over a resize, its bottom clipped to the new size (xterm and
// tmux reset it): a program must set its region again after a resize.
TEST(VTermScreen, ResizeKeepsTheScrollRegionClipped) {
  VTermScreen screen(6, 10);
  screen.feed("\x1b[2;5r");
  // Growing leaves the region at 2 to 5.
  screen.resize(8, 10);
  EXPECT_EQ(screen.scrollTop(), 2);
  EXPECT_EQ(screen.scrollBottom(), 5);
  // Shrinking to 4 rows clips the bottom to 4, and it stays 4 when the screen grows again, as the
  // DECRQSS reply below confirms.
  screen.resize(4, 10);
  EXPECT_EQ(screen.scrollBottom(), 4);
  screen.resize(8, 10);
  EXPECT_EQ(screen.scrollBottom(), 4);
  screen.feed("\x1bP$qr\x1b\\");
  EXPECT_EQ(screen.takeReplies(), "\x1bP1$r2;4r\x1b\\");
  // After ESC [ r resets the region, the region follows the screen's size, so growing to 7 rows
  // gives a bottom of 7.
  screen.feed("\x1b[r");
  screen.resize(3, 10);
  screen.resize(7, 10);
  EXPECT_EQ(screen.scrollBottom(), 7);
}

TEST(VTermScreen, AnswersCursorPositionQueries) {
  VTermScreen screen(5, 10);
  // ESC [ 6 n asks for the cursor, which is answered as row;column R; takeReplies empties the
  // queue, so the second call returns nothing.
  screen.feed("\x1b[3;7H\x1b[6n");
  EXPECT_EQ(screen.takeReplies(), "\x1b[3;7R");
  EXPECT_EQ(screen.takeReplies(), "");
}

TEST(VTermScreen, AlternateScreenAndTitle) {
  VTermScreen screen(3, 10);
  screen.feed("main");
  // Mode 1049 switches to a blank alternate screen, and leaving it brings back the main screen's
  // text.
  screen.feed("\x1b[?1049h");
  EXPECT_TRUE(screen.alternateScreen());
  EXPECT_EQ(screen.decMode(1049), true);
  EXPECT_EQ(screen.rowText(1), "");
  screen.feed("\x1b[?1049l");
  EXPECT_FALSE(screen.alternateScreen());
  EXPECT_EQ(screen.rowText(1), "main");
  // OSC 2 ended by BEL sets the window title.
  screen.feed("\x1b]2;hello\a");
  EXPECT_EQ(screen.title(), "hello");
}

TEST(VTermScreen, CollectsSequencesItDoesNotUnderstand) {
  VTermScreen screen(3, 10);
  // The private CSI with final x is unknown and is recorded in escaped form; the SGR after it is
  // understood and is not recorded.
  screen.feed("\x1b[?1;2x\x1b[31m");
  EXPECT_EQ(screen.unrecognised(), (std::vector<std::string>{"CSI \\e[?1;2x"}));
  EXPECT_NE(screen.dump().find("unrecognised: CSI \\e[?1;2x"), std::string::npos);
}

TEST(VTermScreen, DumpShowsTextColoursAndState) {
  VTermScreen screen(2, 6);
  // The fg and bg rows show one character per column, with . for the default colour: a and b under
  // 94;41 read 9 and 4, while c after the reset and the three unwritten columns read dots; the
  // cursor at 1,4 follows abc.
  screen.feed("\x1b[94;41mab\x1b[0mc\x1b[?25l");
  EXPECT_EQ(screen.dump(), "screen 2x6, cursor 1,4 hidden, auto-wrap on, scroll region 1-2, "
                           "bells 0\n"
                           "  1|abc\n"
                           " fg|99....\n"
                           " bg|44....\n"
                           "  2|\n");
}

} // namespace
} // namespace termtest
