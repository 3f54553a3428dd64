// The mirror: makes a terminal show what the screen model holds.
//
// The screen sits in the terminal's top-left corner; cells outside it are never written. A terminal
// smaller than the screen shows a window onto it (see TerminalMirror).
// Only a small fixed set of ECMA-48/xterm sequences is sent: cursor position, erase in line, SGR
// colours, cursor hide and show, auto-wrap, scroll region. The terminal's own wrap is never relied
// on: after a write reaches the terminal's last column the cursor is placed explicitly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/writer.h"

namespace korvane2 {

// The screen keeps its size whatever the terminal's. Where the terminal is smaller than the screen
// in a direction, it shows a window onto it, as large as the terminal, at the terminal's top-left
// corner. The window follows the output: it shows the lowest row and the rightmost column that
// output has reached since the screen was last cleared or sized (characters written, a scroll,
// which reaches the bottom row), lying as near the screen's top-left corner as that allows; a clear
// and a size change bring it back to the top-left. A resize of the terminal applies the same rule.
class TerminalMirror final : public ScreenListener {
public:
  // bellWait runs after the bell byte has been written out (the caller's pause).
  TerminalMirror(ScreenModel& model, OutputWriter& out, bool utf8, std::function<void()> bellWait);

  // The terminal's size in columns and rows.
  void setTerminalSize(int32_t columns, int32_t rows);
  int32_t terminalColumns() const { return terminalColumns_; }
  int32_t terminalRows() const { return terminalRows_; }
  // The terminal's driver turns each line feed into carriage return and line feed (ONLCR).
  void setLineFeedReturns(bool returns) { lineFeedReturns_ = returns; }

  // The window: the screen's rows above it and columns to its left (0 when the terminal shows the
  // screen's top-left corner), and its size.
  int32_t windowTop() const { return top_; }
  int32_t windowLeft() const { return left_; }
  int32_t windowRows() const;
  int32_t windowColumns() const;

  // Sets the terminal up for the run (auto-wrap off) and marks every row for painting.
  void start();
  // Clears the terminal and paints the window from the model (after a resize or a suspend).
  void redraw();
  // Paints rows marked for it, places the cursor and shows or hides it: hidden while the model
  // hides it or its cell lies outside the window.
  void sync();
  // Leaves the terminal as a shell expects: scroll region the whole terminal, auto-wrap on, the
  // cursor visible below or at the end of the program's output, the program's colours in force.
  void finish();
  // Brings the terminal back after finish() (a suspended program that continues).
  void resume();

  // ScreenListener
  void cellsChanged(int32_t row, int32_t column, int32_t count) override;
  void aboutToScroll(int32_t lines) override;
  void scrolled(int32_t lines) override;
  void cleared() override;
  void resized() override;
  void bell() override;

private:
  static constexpr int32_t UNKNOWN = -1;

  // The window's rows fill the terminal's width, so that line feeds can move them.
  bool reachesRightEdge() const { return windowColumns() == terminalColumns_; }
  // Output reached this cell: the window follows.
  void reach(int32_t row, int32_t column);
  void placeWindow();
  // Brings what the terminal shows to the window's place: by line feeds when the window moved
  // down and the rows can move, otherwise by painting every row again (only what differs).
  void align();
  // Scrolls the window's rows of the terminal up by lines with line feeds in a scroll region of
  // those rows; the rows that come in are blank in the attribute.
  void scrollTerminal(int32_t lines, Attribute attribute);
  // Frames are wrapped in cursor hide/show so that the cursor does not flicker across the screen.
  void beginFrame();
  // Cursor moves and the shadow are in the terminal's coordinates.
  void moveTo(int32_t row, int32_t column);
  void setAttribute(Attribute attribute);
  size_t shadowIndex(int32_t row, int32_t column) const;
  // True when the terminal is known to show the model's cell, which lies in the painted window.
  bool shows(int32_t row, int32_t column) const;
  void forgetShadow();
  void markAllStale();
  // Writes the model's cells first to last of a row (the screen's coordinates).
  void writeCells(int32_t row, int32_t first, int32_t last);
  // Writes what changed of the cells first to last of a row (the screen's coordinates), clipped
  // to the window.
  void paintCells(int32_t row, int32_t first, int32_t last);
  // Paints a row of the terminal from the window.
  void paintRow(int32_t row);
  void paintStaleRows();
  void placeCursor();
  void setCursorShown(bool shown);
  // The row and column of the terminal where the shell's prompt should come after the program:
  // the cursor when it stands after the last character the window shows, otherwise the start of
  // the row below that character's row (which may lie below the window).
  CursorPosition endPosition(bool& needsLineFeed) const;
  std::string endBytes() const;
  void updateEndBytes();
  void append(std::string_view bytes) { out_.append(bytes); }
  void appendNumber(int32_t value);

  ScreenModel& model_;
  OutputWriter& out_;
  bool utf8_;
  std::function<void()> bellWait_;
  int32_t terminalColumns_ = 80;
  int32_t terminalRows_ = 24;
  // The lowest row and the rightmost column that output has reached since the last clear or size
  // change (0 for none), and the window that follows from them.
  int32_t reachedRow_ = 0;
  int32_t reachedColumn_ = 0;
  int32_t top_ = 0;
  int32_t left_ = 0;
  // The window that the terminal's rows show, or will show once the rows marked are painted; it
  // catches up with the window above before anything is painted.
  int32_t viewTop_ = 0;
  int32_t viewLeft_ = 0;
  // What the terminal is known to show; UNKNOWN where it is not known.
  int32_t cursorRow_ = UNKNOWN;
  int32_t cursorColumn_ = UNKNOWN;
  int32_t attribute_ = UNKNOWN;
  int32_t regionBottom_ = UNKNOWN;
  bool cursorShown_ = true;
  bool frameOpen_ = false;
  bool lineFeedReturns_ = false;
  // What the terminal shows, cell by cell (attribute 0xFFFF where that is not known).
  std::vector<uint8_t> shownCharacters_;
  std::vector<uint16_t> shownAttributes_;
  // Rows of the terminal painted from the model at the next sync instead of as they are written.
  std::vector<char> rowStale_;
  bool anyStale_ = false;
  bool allStale_ = false;
  std::string run_;
};

// The screen as text, a line (ended by LF) for each row, the glyphs in UTF-8 and the blanks at
// the end of a row left out; with colours, each run of cells in other colours than the row
// before it is preceded by its SGR sequence, and a row whose colours are not the terminal's own
// at its end returns to them. For files that record what a program drew.
std::string screenText(const ScreenModel& model, bool colours);

} // namespace korvane2
