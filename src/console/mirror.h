// The mirror: makes a terminal show what the screen model holds.
//
// The logical screen sits in the terminal's top-left corner; cells outside it are never written.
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

class TerminalMirror final : public ScreenListener {
public:
  // bellWait runs after the bell byte has been written out (the caller's pause).
  TerminalMirror(ScreenModel& model, OutputWriter& out, bool utf8, std::function<void()> bellWait);

  // The terminal's size in columns and rows.
  void setTerminalSize(int32_t columns, int32_t rows);
  // The terminal's driver turns each line feed into carriage return and line feed (ONLCR).
  void setLineFeedReturns(bool returns) { lineFeedReturns_ = returns; }

  // Sets the terminal up for the run (auto-wrap off) and marks every row for painting.
  void start();
  // Clears the terminal and paints every row from the model (after a resize or a suspend).
  void redraw();
  // Paints rows marked for it, places the cursor and shows or hides it as the model says.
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

  int32_t shownColumns() const;
  int32_t shownRows() const;
  bool reachesRightEdge() const { return model_.columns() >= terminalColumns_; }
  // Frames are wrapped in cursor hide/show so that the cursor does not flicker across the screen.
  void beginFrame();
  void moveTo(int32_t row, int32_t column);
  void setAttribute(Attribute attribute);
  size_t shadowIndex(int32_t row, int32_t column) const;
  // True when the terminal is known to show the model's cell.
  bool shows(int32_t row, int32_t column) const;
  void forgetShadow();
  void markAllStale();
  // Writes the model's cells first to last of a row.
  void writeCells(int32_t row, int32_t first, int32_t last);
  // Writes what changed of the cells first to last of a row, clipped to what the terminal shows.
  void paintCells(int32_t row, int32_t first, int32_t last);
  void paintRow(int32_t row);
  void paintStaleRows();
  void setCursorShown(bool shown);
  // The row and column where the shell's prompt should come after the program: the cursor when
  // it stands after the last character shown, otherwise the start of the row below that
  // character's row (which may lie below the logical screen).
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
  // Rows painted from the model at the next sync instead of as they are written.
  std::vector<char> rowStale_;
  bool anyStale_ = false;
  std::string run_;
};

} // namespace korvane2
