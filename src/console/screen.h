// The screen model: the text screen that programs write to, as pure data and rules.
//
// A grid of cells (one byte and one colour attribute each), a cursor, the colours in force and the
// held-back line advance. Wrap, scrolling and the control characters 7, 8, 9, 10 and 13 happen
// here; nothing here touches a terminal. A listener hears what changed, in order, so that a
// terminal can be made to show the same.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace korvane2 {

// Foreground colour in bits 0-3, background in bits 4-7 (bit 0 blue, 1 green, 2 red, 3 bright).
// DEFAULT_ATTRIBUTE stands for the terminal's own colours, in force until a program sets one.
using Attribute = uint16_t;
inline constexpr Attribute DEFAULT_ATTRIBUTE = 0x100;

inline constexpr uint8_t BLANK = ' ';

// What a screen tells its mirror. Cells and cursor are read from the screen itself.
class ScreenListener {
public:
  virtual ~ScreenListener() = default;
  // count cells of one row, from column on, have new contents.
  virtual void cellsChanged(int32_t row, int32_t column, int32_t count) = 0;
  // The rows are about to scroll up by lines (the cells are still where they were).
  virtual void aboutToScroll(int32_t) {}
  // The rows scrolled up by lines, the freed rows blank in the current attribute; lines of the
  // screen's height or more blanked every row.
  virtual void scrolled(int32_t lines) = 0;
  // Every cell blank in the current attribute.
  virtual void cleared() = 0;
  // The screen was sized (it may have kept its size); cells that stayed keep their contents, new
  // ones are blank.
  virtual void resized() = 0;
  // Byte 7 was written.
  virtual void bell() = 0;
};

class ScreenModel {
public:
  // The largest screen kept, in columns and in rows. The screen never depends on the terminal's
  // size: a terminal smaller than the screen shows a window onto it (see the mirror).
  static constexpr int32_t MAX_SIZE = 1000;

  // A blank screen of this size, cursor at row 1, column 1, in the terminal's own colours.
  ScreenModel(int32_t columns, int32_t rows);

  void setListener(ScreenListener* listener) { listener_ = listener; }

  // --- the console's output operations ---
  void writeText(std::string_view bytes);
  void completePendingAdvance();
  void clearScreen();
  void setColor(int32_t foreground, int32_t background);
  void setColor(int32_t foreground);
  void moveCursor(int32_t row, int32_t column);
  void setConsoleSize(int32_t columns, int32_t rows);
  CursorPosition cursorPosition() const { return {cursorRow_, cursorColumn_}; }
  bool setCursorVisible(bool visible) {
    bool before = cursorVisible_;
    cursorVisible_ = visible;
    return before;
  }

  // --- what it holds ---
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }
  uint8_t character(int32_t row, int32_t column) const { return characters_[index(row, column)]; }
  Attribute attribute(int32_t row, int32_t column) const { return attributes_[index(row, column)]; }
  const uint8_t* rowCharacters(int32_t row) const { return &characters_[index(row, 1)]; }
  const Attribute* rowAttributes(int32_t row) const { return &attributes_[index(row, 1)]; }
  bool cursorVisible() const { return cursorVisible_; }
  bool pendingAdvance() const { return pendingAdvance_; }
  Attribute currentAttribute() const { return currentAttribute_; }
  int32_t rememberedForeground() const { return rememberedForeground_; }
  int32_t rememberedBackground() const { return rememberedBackground_; }

private:
  size_t index(int32_t row, int32_t column) const {
    return static_cast<size_t>(row - 1) * static_cast<size_t>(columns_) +
           static_cast<size_t>(column - 1);
  }
  // Writes count characters (or count blanks when bytes is null) at the cursor, wrapping.
  void putCharacters(const char* bytes, int32_t count);
  // Scrolls when the cursor lies below the bottom row, leaving it on the bottom row.
  void scrollIntoView();
  void scroll(int32_t lines);
  void fillRows(int32_t firstRow, int32_t lastRow);

  int32_t columns_;
  int32_t rows_;
  std::vector<uint8_t> characters_;
  std::vector<Attribute> attributes_;
  // The cursor; during a run it may lie below the bottom row until the next character or the
  // run's end scrolls it back.
  int32_t cursorRow_ = 1;
  int32_t cursorColumn_ = 1;
  bool cursorVisible_ = true;
  bool pendingAdvance_ = false;
  // The last character written filled the bottom-right cell and wrapped below the screen.
  bool wrappedBelow_ = false;
  Attribute currentAttribute_ = DEFAULT_ATTRIBUTE;
  int32_t rememberedForeground_ = 7;
  int32_t rememberedBackground_ = 0;
  ScreenListener* listener_ = nullptr;
};

} // namespace korvane2
