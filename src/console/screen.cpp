/*
 * Carries out the screen model's rules on a row-major grid of bytes and attributes, telling the
 * listener of each change as it happens. writeText hands runs of ordinary bytes to putCharacters
 * and handles the control bytes itself. During a write the cursor may lie below the bottom row;
 * scrollIntoView brings it back before the next character or at the end of the call. A character
 * that fills the bottom-right cell holds its scroll back as pendingAdvance_.
 */
#include "console/screen.h"

#include <algorithm>
#include <cstring>

namespace korvane2 {

namespace {

// Only these bytes are acted on; every other byte, escape included, is stored in a cell as it is.
bool isControl(uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13;
}

// A constructed screen is 1 to MAX_SIZE in each direction, so 0 or a negative size gives 1.
int32_t clampSize(int32_t value) { return std::clamp(value, int32_t{1}, ScreenModel::MAX_SIZE); }

} // namespace

ScreenModel::ScreenModel(int32_t columns, int32_t rows)
    : columns_(clampSize(columns)), rows_(clampSize(rows)),
      characters_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), BLANK),
      attributes_(characters_.size(), DEFAULT_ATTRIBUTE) {}

void ScreenModel::writeText(std::string_view bytes) {
  if (bytes.empty()) return;
  // The held-back advance puts the cursor just below the screen, so the next character scrolls
  // first, or the end of this call scrolls.
  if (pendingAdvance_) {
    pendingAdvance_ = false;
    cursorRow_ = rows_ + 1;
    cursorColumn_ = 1;
  }
  const char* data = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    const auto byte = static_cast<uint8_t>(data[i]);
    if (!isControl(byte)) {
      size_t end = i + 1;
      while (end < size && !isControl(static_cast<uint8_t>(data[end])))
        ++end;
      putCharacters(data + i, static_cast<int32_t>(end - i));
      i = end;
      continue;
    }
    switch (byte) {
    case 7:
      if (listener_) listener_->bell();
      break;
    case 8:
      if (cursorColumn_ > 1) --cursorColumn_;
      wrappedBelow_ = false;
      break;
    // Writes blanks up to the next tab stop, wrapping like text.
    case 9: putCharacters(nullptr, TAB_WIDTH - (cursorColumn_ - 1) % TAB_WIDTH); break;
    case 10:
      ++cursorRow_;
      cursorColumn_ = 1;
      wrappedBelow_ = false;
      break;
    case 13:
      cursorColumn_ = 1;
      wrappedBelow_ = false;
      break;
    }
    ++i;
  }
  if (cursorRow_ > rows_) {
    // Only a wrap off the bottom-right cell with nothing after it is held back; a following line
    // feed or carriage return cleared wrappedBelow_, so the screen scrolls now.
    if (wrappedBelow_ && cursorRow_ == rows_ + 1 && cursorColumn_ == 1) {
      // The last character filled the bottom-right cell: the advance waits for what comes next.
      pendingAdvance_ = true;
      cursorRow_ = rows_;
      cursorColumn_ = columns_;
    } else {
      scrollIntoView();
    }
  }
  wrappedBelow_ = false;
}

void ScreenModel::putCharacters(const char* bytes, int32_t count) {
  while (count > 0) {
    scrollIntoView();
    const int32_t row = cursorRow_;
    const int32_t column = cursorColumn_;
    // At most to the row's end per pass: with 80 columns, cursor at 75 and count 10, six cells
    // now, then four on the next row after any scroll.
    const int32_t n = std::min(count, columns_ - column + 1);
    const size_t at = index(row, column);
    if (bytes) {
      std::memcpy(&characters_[at], bytes, static_cast<size_t>(n));
      bytes += n;
    } else {
      std::memset(&characters_[at], BLANK, static_cast<size_t>(n));
    }
    std::fill_n(&attributes_[at], n, currentAttribute_);
    count -= n;
    cursorColumn_ += n;
    wrappedBelow_ = false;
    if (cursorColumn_ > columns_) {
      cursorColumn_ = 1;
      ++cursorRow_;
      wrappedBelow_ = cursorRow_ > rows_;
    }
    if (listener_) listener_->cellsChanged(row, column, n);
  }
}

void ScreenModel::scrollIntoView() {
  if (cursorRow_ <= rows_) return;
  scroll(cursorRow_ - rows_);
  cursorRow_ = rows_;
}

void ScreenModel::scroll(int32_t lines) {
  if (listener_) listener_->aboutToScroll(lines);
  // lines is at least 1 from scrollIntoView; lines of the height or more blank every row.
  if (lines < rows_) {
    const size_t shift = static_cast<size_t>(lines) * static_cast<size_t>(columns_);
    std::copy(characters_.begin() + static_cast<ptrdiff_t>(shift), characters_.end(),
              characters_.begin());
    std::copy(attributes_.begin() + static_cast<ptrdiff_t>(shift), attributes_.end(),
              attributes_.begin());
    fillRows(rows_ - lines + 1, rows_);
  } else {
    fillRows(1, rows_);
  }
  if (listener_) listener_->scrolled(lines);
}

void ScreenModel::fillRows(int32_t firstRow, int32_t lastRow) {
  const size_t from = index(firstRow, 1);
  const size_t to = index(lastRow, columns_) + 1;
  std::fill(characters_.begin() + static_cast<ptrdiff_t>(from),
            characters_.begin() + static_cast<ptrdiff_t>(to), BLANK);
  std::fill(attributes_.begin() + static_cast<ptrdiff_t>(from),
            attributes_.begin() + static_cast<ptrdiff_t>(to), currentAttribute_);
}

void ScreenModel::completePendingAdvance() {
  if (!pendingAdvance_) return;
  pendingAdvance_ = false;
  scroll(1);
  cursorRow_ = rows_;
  cursorColumn_ = 1;
}

void ScreenModel::clearScreen() {
  fillRows(1, rows_);
  cursorRow_ = 1;
  cursorColumn_ = 1;
  pendingAdvance_ = false;
  if (listener_) listener_->cleared();
}

void ScreenModel::setColor(int32_t foreground, int32_t background) {
  // Masking keeps the attribute below 256, so a set colour never equals DEFAULT_ATTRIBUTE;
  // foreground 14 and background 1 give 30.
  rememberedForeground_ = foreground & 15;
  rememberedBackground_ = background & 15;
  currentAttribute_ = static_cast<Attribute>(rememberedForeground_ + 16 * rememberedBackground_);
}

void ScreenModel::setColor(int32_t foreground) {
  rememberedForeground_ = foreground & 15;
  currentAttribute_ = static_cast<Attribute>(rememberedForeground_ + 16 * rememberedBackground_);
}

void ScreenModel::moveCursor(int32_t row, int32_t column) {
  if (row >= 1 && row <= rows_ && column >= 1 && column <= columns_) {
    cursorRow_ = row;
    cursorColumn_ = column;
  }
  // The held-back advance is dropped even when the position is ignored.
  pendingAdvance_ = false;
}

void ScreenModel::setConsoleSize(int32_t columns, int32_t rows) {
  // A non-positive size keeps that direction; both non-positive change nothing and tell no
  // listener.
  if (columns <= 0 && rows <= 0) return;
  const int32_t newColumns = columns > 0 ? std::min(columns, MAX_SIZE) : columns_;
  const int32_t newRows = rows > 0 ? std::min(rows, MAX_SIZE) : rows_;
  if (newColumns != columns_ || newRows != rows_) {
    const size_t cells = static_cast<size_t>(newColumns) * static_cast<size_t>(newRows);
    std::vector<uint8_t> characters(cells, BLANK);
    std::vector<Attribute> attributes(cells, currentAttribute_);
    const int32_t keptColumns = std::min(columns_, newColumns);
    // Copies before columns_ changes, since index() uses the old width; new cells stay blank in
    // the current attribute.
    for (int32_t row = 1; row <= std::min(rows_, newRows); ++row) {
      const size_t from = index(row, 1);
      const size_t to = static_cast<size_t>(row - 1) * static_cast<size_t>(newColumns);
      std::copy_n(&characters_[from], keptColumns, &characters[to]);
      std::copy_n(&attributes_[from], keptColumns, &attributes[to]);
    }
    characters_ = std::move(characters);
    attributes_ = std::move(attributes);
    columns_ = newColumns;
    rows_ = newRows;
  }
  // The listener hears of the size even when it is unchanged, before the cursor returns to the
  // top-left.
  if (listener_) listener_->resized();
  moveCursor(1, 1);
}

} // namespace korvane2
