// The frame painter checked against a terminal emulator: after each frame's bytes, libvterm shows
// every cell of the frame (glyph and colours) and its cursor; a frame painted again sends no
// cell, and a frame that differs in a few cells sends about that much.
#include "console/frameterminal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/glyphs.h"
#include "vterm_screen.h"

namespace korvane2 {
namespace {

// The colours libvterm should show for an attribute, in this system's colour numbers.
std::pair<int, int> coloursOf(Attribute attribute) {
  if (attribute & FRAME_REVERSE) return {termtest::DEFAULT_COLOUR, termtest::DEFAULT_COLOUR};
  if (attribute & DEFAULT_ATTRIBUTE) return {termtest::DEFAULT_COLOUR, termtest::DEFAULT_COLOUR};
  if (attribute & FRAME_TERMINAL_BACKGROUND) return {attribute & 15, termtest::DEFAULT_COLOUR};
  return {attribute & 15, (attribute >> 4) & 15};
}

void expectShown(const termtest::VTermScreen& screen, const Frame& frame) {
  for (int32_t row = 1; row <= frame.rows; ++row) {
    for (int32_t column = 1; column <= frame.columns; ++column) {
      const termtest::Cell cell = screen.cell(row, column);
      const size_t at = frame.index(row, column);
      const auto [foreground, background] = coloursOf(frame.attributes[at]);
      ASSERT_EQ(cell.glyph, glyphOf(frame.characters[at])) << row << "," << column;
      ASSERT_EQ(cell.foreground, foreground) << row << "," << column;
      ASSERT_EQ(cell.background, background) << row << "," << column;
      ASSERT_EQ(screen.attributes(row, column).reverse, (frame.attributes[at] & FRAME_REVERSE) != 0)
          << row << "," << column;
    }
  }
  if (frame.cursorVisible) {
    EXPECT_TRUE(screen.cursorVisible());
    EXPECT_EQ(screen.cursorRow(), frame.cursor.row);
    EXPECT_EQ(screen.cursorColumn(), frame.cursor.column);
  } else {
    EXPECT_FALSE(screen.cursorVisible());
  }
}

TEST(FramePainter, TheTerminalShowsEachFrameAndOnlyChangesAreSent) {
  std::mt19937 random(7);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const Attribute attributes[] = {DEFAULT_ATTRIBUTE,
                                  FRAME_REVERSE,
                                  FRAME_TERMINAL_BACKGROUND | 12,
                                  FRAME_TERMINAL_BACKGROUND | 8,
                                  0x1E,
                                  0x07,
                                  0x4F,
                                  0xF0};
  termtest::VTermScreen screen(20, 50);
  FramePainter painter(true);
  Frame frame;
  frame.reset(50, 20);
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    // A few cells or a whole row change; sometimes everything.
    const int changes = round % 10 == 0 ? 1000 : pick(0, 30);
    for (int k = 0; k < changes; ++k) {
      const int row = pick(1, 20);
      const int column = pick(1, 50);
      frame.put(row, column, static_cast<uint8_t>(pick(0, 255)), attributes[pick(0, 7)]);
    }
    frame.cursorVisible = pick(0, 1) == 1;
    frame.cursor = {pick(1, 20), pick(1, 50)};
    bytes.clear();
    painter.paint(frame, bytes);
    screen.feed(bytes);
    expectShown(screen, frame);
    if (changes < 1000) {
      // Each changed cell costs a glyph of at most 3 bytes, a colour and a move.
      EXPECT_LT(bytes.size(), 40u + 30u * static_cast<size_t>(changes)) << round;
    }
    bytes.clear();
    painter.paint(frame, bytes);
    EXPECT_LE(bytes.size(), 20u) << "nothing changed: " << bytes;
    screen.feed(bytes);
    expectShown(screen, frame);
  }
  // A terminal that forgot (a resize, a suspend) is cleared and painted whole.
  painter.forget();
  screen.feed("\x1b[2J");
  bytes.clear();
  painter.paint(frame, bytes);
  screen.feed(bytes);
  expectShown(screen, frame);
  // Another terminal, of another size: cleared and painted whole.
  termtest::VTermScreen small(10, 30);
  painter.forget();
  frame.reset(30, 10);
  frame.text(10, 25, "corner", 0x1E);
  bytes.clear();
  painter.paint(frame, bytes);
  small.feed(bytes);
  expectShown(small, frame);
}

} // namespace
} // namespace korvane2
