// A frame: the whole terminal as one grid of cells (a code page 437 byte and a colour attribute
// each, as on the program's screen), composed by a full-screen view and painted by
// FrameTerminal. Pure data: nothing here touches a terminal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/screen.h"

namespace korvane2 {

// Attributes a frame has beyond the program's: the foreground on the terminal's own background,
// and the terminal's own colours reversed.
inline constexpr Attribute FRAME_TERMINAL_BACKGROUND = 0x200;
inline constexpr Attribute FRAME_REVERSE = 0x400;

struct Frame {
  int32_t columns = 0;
  int32_t rows = 0;
  std::vector<uint8_t> characters;
  std::vector<Attribute> attributes;
  CursorPosition cursor;
  bool cursorVisible = false;

  // Blank cells in the terminal's own colours.
  void reset(int32_t newColumns, int32_t newRows) {
    columns = std::max(newColumns, 0);
    rows = std::max(newRows, 0);
    const auto size = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    characters.assign(size, BLANK);
    attributes.assign(size, DEFAULT_ATTRIBUTE);
    cursorVisible = false;
  }
  bool contains(int32_t row, int32_t column) const {
    return row >= 1 && row <= rows && column >= 1 && column <= columns;
  }
  size_t index(int32_t row, int32_t column) const {
    return static_cast<size_t>(row - 1) * static_cast<size_t>(columns) +
           static_cast<size_t>(column - 1);
  }
  void put(int32_t row, int32_t column, uint8_t character, Attribute attribute) {
    if (!contains(row, column)) return;
    characters[index(row, column)] = character;
    attributes[index(row, column)] = attribute;
  }
  // Writes text from column on, at most width cells (the rest of the row when width < 0);
  // returns the column after the last cell written.
  int32_t text(int32_t row, int32_t column, std::string_view bytes, Attribute attribute,
               int32_t width = -1) {
    const int32_t last = width < 0 ? columns : std::min(columns, column + width - 1);
    for (const char byte : bytes) {
      if (column > last) break;
      put(row, column++, static_cast<uint8_t>(byte), attribute);
    }
    return column;
  }
  // Fills cells first to last of a row.
  void fill(int32_t row, int32_t first, int32_t last, uint8_t character, Attribute attribute) {
    for (int32_t column = std::max(first, 1); column <= std::min(last, columns); ++column) {
      put(row, column, character, attribute);
    }
  }
};

} // namespace korvane2
