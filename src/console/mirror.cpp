#include "console/mirror.h"

#include <algorithm>
#include <charconv>

#include "console/glyphs.h"

namespace korvane2 {

namespace {

// The terminal's colour index of a colour number: bits 0 (blue) and 2 (red) trade places.
int32_t terminalColour(int32_t colour) {
  return (colour & 2) | ((colour & 1) << 2) | ((colour & 4) >> 2);
}

void appendSgr(std::string& out, Attribute attribute) {
  if (attribute == DEFAULT_ATTRIBUTE) {
    out += "\x1b[0m";
    return;
  }
  const int32_t foreground = attribute & 15;
  const int32_t background = (attribute >> 4) & 15;
  out += "\x1b[0;";
  out += std::to_string((foreground & 8 ? 90 : 30) + terminalColour(foreground & 7));
  out += ';';
  out += std::to_string((background & 8 ? 100 : 40) + terminalColour(background & 7));
  out += 'm';
}

void appendPosition(std::string& out, int32_t row, int32_t column) {
  out += "\x1b[";
  if (row != 1 || column != 1) out += std::to_string(row);
  if (column != 1) {
    out += ';';
    out += std::to_string(column);
  }
  out += 'H';
}

// A cell that shows something other than the terminal's own blank.
bool isUsed(uint8_t character, Attribute attribute) {
  return character != BLANK || attribute != DEFAULT_ATTRIBUTE;
}

// A cell that shows a character: where the program's text ends, whatever the colours.
bool showsCharacter(uint8_t character) { return character != BLANK && character != 0; }

} // namespace

// ---- TerminalMirror ----

namespace {

// A shadow cell whose contents on the terminal are not known.
constexpr uint16_t UNKNOWN_ATTRIBUTE = 0xFFFF;
// Unchanged cells between two changed ones are written again when there are at most this many:
// cheaper than a cursor position.
constexpr int32_t LONGEST_GAP = 6;

} // namespace

TerminalMirror::TerminalMirror(ScreenModel& model, OutputWriter& out, bool utf8,
                               std::function<void()> bellWait)
    : model_(model), out_(out), utf8_(utf8), bellWait_(std::move(bellWait)),
      rowStale_(static_cast<size_t>(ScreenModel::MAX_SIZE) + 2, 0) {
  setTerminalSize(terminalColumns_, terminalRows_);
}

void TerminalMirror::setTerminalSize(int32_t columns, int32_t rows) {
  terminalColumns_ = std::clamp(columns, int32_t{1}, ScreenModel::MAX_SIZE);
  terminalRows_ = std::clamp(rows, int32_t{1}, ScreenModel::MAX_SIZE);
  const size_t cells = static_cast<size_t>(terminalColumns_) * static_cast<size_t>(terminalRows_);
  shownCharacters_.assign(cells, BLANK);
  shownAttributes_.assign(cells, UNKNOWN_ATTRIBUTE);
  regionBottom_ = UNKNOWN;
  cursorRow_ = UNKNOWN;
  cursorColumn_ = UNKNOWN;
  placeWindow();
  viewTop_ = top_;
  viewLeft_ = left_;
  allStale_ = false;
  markAllStale();
}

int32_t TerminalMirror::windowColumns() const {
  return std::min(model_.columns(), terminalColumns_);
}

int32_t TerminalMirror::windowRows() const { return std::min(model_.rows(), terminalRows_); }

void TerminalMirror::reach(int32_t row, int32_t column) {
  if (row <= reachedRow_ && column <= reachedColumn_) return;
  reachedRow_ = std::max(reachedRow_, row);
  reachedColumn_ = std::max(reachedColumn_, column);
  placeWindow();
}

void TerminalMirror::placeWindow() {
  top_ = std::clamp(reachedRow_ - windowRows(), int32_t{0}, model_.rows() - windowRows());
  left_ =
      std::clamp(reachedColumn_ - windowColumns(), int32_t{0}, model_.columns() - windowColumns());
}

void TerminalMirror::align() {
  if (viewTop_ == top_ && viewLeft_ == left_) return;
  const int32_t rows = windowRows();
  const int32_t down = top_ - viewTop_;
  if (viewLeft_ != left_ || down <= 0 || down >= rows || !reachesRightEdge()) {
    viewTop_ = top_;
    viewLeft_ = left_;
    markAllStale();
    return;
  }
  // The rows that leave the top reach the terminal's history (where the region is the whole
  // terminal) as the program wrote them.
  if (anyStale_ && rows == terminalRows_) {
    for (int32_t row = 1; row <= down; ++row)
      if (rowStale_[static_cast<size_t>(row)]) paintRow(row);
  }
  scrollTerminal(down, DEFAULT_ATTRIBUTE);
  viewTop_ = top_;
  for (int32_t row = rows - down + 1; row <= rows; ++row)
    rowStale_[static_cast<size_t>(row)] = 1;
  anyStale_ = true;
}

void TerminalMirror::scrollTerminal(int32_t lines, Attribute attribute) {
  const int32_t rows = windowRows();
  beginFrame();
  // The region is given even when it is the whole terminal: a terminal that has grown without the
  // program knowing yet scrolls the window's rows all the same.
  if (regionBottom_ != rows) {
    append("\x1b[1;");
    appendNumber(rows);
    append("r");
    regionBottom_ = rows;
    cursorRow_ = UNKNOWN; // setting the region homes the cursor
    cursorColumn_ = UNKNOWN;
  }
  if (cursorRow_ != rows) moveTo(rows, 1);
  const int32_t n = std::min(lines, rows);
  setAttribute(attribute);
  append(std::string(static_cast<size_t>(n), '\n'));
  cursorColumn_ = lineFeedReturns_ ? 1 : UNKNOWN;
  // What the terminal shows moved up with the rows, and so did the rows waiting to be painted.
  const size_t width = static_cast<size_t>(terminalColumns_);
  const size_t moved = static_cast<size_t>(rows - n) * width;
  const size_t shift = static_cast<size_t>(n) * width;
  std::copy_n(shownCharacters_.begin() + static_cast<ptrdiff_t>(shift), moved,
              shownCharacters_.begin());
  std::copy_n(shownAttributes_.begin() + static_cast<ptrdiff_t>(shift), moved,
              shownAttributes_.begin());
  // New lines are blank; in a colour only where the terminal fills them in the current
  // background, which not every terminal does: those are painted.
  const Attribute fill = attribute == DEFAULT_ATTRIBUTE ? DEFAULT_ATTRIBUTE : UNKNOWN_ATTRIBUTE;
  std::fill_n(shownCharacters_.begin() + static_cast<ptrdiff_t>(moved), shift, BLANK);
  std::fill_n(shownAttributes_.begin() + static_cast<ptrdiff_t>(moved), shift, fill);
  for (int32_t row = 1; row <= rows; ++row) {
    rowStale_[static_cast<size_t>(row)] =
        row + n <= rows ? rowStale_[static_cast<size_t>(row + n)] : 0;
  }
}

size_t TerminalMirror::shadowIndex(int32_t row, int32_t column) const {
  return static_cast<size_t>(row - 1) * static_cast<size_t>(terminalColumns_) +
         static_cast<size_t>(column - 1);
}

bool TerminalMirror::shows(int32_t row, int32_t column) const {
  const size_t at = shadowIndex(row - viewTop_, column - viewLeft_);
  return shownCharacters_[at] == model_.character(row, column) &&
         shownAttributes_[at] == model_.attribute(row, column);
}

void TerminalMirror::forgetShadow() {
  std::fill(shownAttributes_.begin(), shownAttributes_.end(), UNKNOWN_ATTRIBUTE);
}

void TerminalMirror::markAllStale() {
  if (allStale_) return;
  for (int32_t row = 1; row <= windowRows(); ++row)
    rowStale_[static_cast<size_t>(row)] = 1;
  anyStale_ = true;
  allStale_ = true;
}

void TerminalMirror::start() {
  append("\x1b[?7l");
  // Until the first sync the terminal shows nothing of the program: an abrupt end only undoes
  // the line above (and shows the cursor, as every end does).
  out_.setEndBytes("\x1b[?7h\x1b[?25h");
  markAllStale();
}

void TerminalMirror::redraw() {
  // The cursor's state is not known after a suspend or a resize: hidden again in a new frame.
  cursorShown_ = true;
  frameOpen_ = false;
  beginFrame();
  attribute_ = UNKNOWN;
  setAttribute(DEFAULT_ATTRIBUTE);
  append("\x1b[?7l\x1b[r\x1b[H\x1b[2J");
  std::fill(shownCharacters_.begin(), shownCharacters_.end(), BLANK);
  std::fill(shownAttributes_.begin(), shownAttributes_.end(), DEFAULT_ATTRIBUTE);
  regionBottom_ = UNKNOWN;
  cursorRow_ = 1;
  cursorColumn_ = 1;
  placeWindow();
  viewTop_ = top_;
  viewLeft_ = left_;
  allStale_ = false;
  markAllStale();
  sync();
}

void TerminalMirror::resume() { redraw(); }

void TerminalMirror::beginFrame() {
  if (frameOpen_) return;
  frameOpen_ = true;
  setCursorShown(false);
}

void TerminalMirror::setCursorShown(bool shown) {
  if (cursorShown_ == shown) return;
  append(shown ? "\x1b[?25h" : "\x1b[?25l");
  cursorShown_ = shown;
}

void TerminalMirror::appendNumber(int32_t value) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void TerminalMirror::moveTo(int32_t row, int32_t column) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  if (cursorRow_ == row && column == 1) {
    append("\r");
  } else {
    append("\x1b[");
    appendNumber(row);
    if (column != 1) {
      append(";");
      appendNumber(column);
    }
    append("H");
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalMirror::setAttribute(Attribute attribute) {
  if (attribute_ == attribute) return;
  std::string sgr;
  appendSgr(sgr, attribute);
  append(sgr);
  attribute_ = attribute;
}

void TerminalMirror::writeCells(int32_t row, int32_t first, int32_t last) {
  beginFrame();
  const int32_t terminalRow = row - viewTop_;
  moveTo(terminalRow, first - viewLeft_);
  const uint8_t* characters = model_.rowCharacters(row);
  const Attribute* attributes = model_.rowAttributes(row);
  int32_t at = first;
  while (at <= last) {
    const Attribute attribute = attributes[at - 1];
    setAttribute(attribute);
    run_.clear();
    while (at <= last && attributes[at - 1] == attribute) {
      run_ += glyphBytes(characters[at - 1], utf8_);
      const size_t shadow = shadowIndex(terminalRow, at - viewLeft_);
      shownCharacters_[shadow] = characters[at - 1];
      shownAttributes_[shadow] = attribute;
      ++at;
    }
    append(run_);
  }
  const int32_t lastColumn = last - viewLeft_;
  cursorColumn_ = lastColumn >= terminalColumns_ ? UNKNOWN : lastColumn + 1;
}

void TerminalMirror::paintCells(int32_t row, int32_t first, int32_t last) {
  const int32_t terminalRow = row - viewTop_;
  if (terminalRow < 1 || terminalRow > windowRows()) return;
  first = std::max(first, viewLeft_ + 1);
  last = std::min(last, viewLeft_ + windowColumns());
  int32_t column = first;
  while (column <= last) {
    if (shows(row, column)) {
      ++column;
      continue;
    }
    // A run of changed cells, with short stretches of unchanged ones inside it.
    int32_t runEnd = column;
    int32_t gap = 0;
    for (int32_t next = column + 1; next <= last; ++next) {
      if (!shows(row, next)) {
        runEnd = next;
        gap = 0;
      } else if (++gap > LONGEST_GAP) {
        break;
      }
    }
    // Unchanged cells just after the cursor are written again rather than stepped over.
    int32_t start = column;
    const int32_t terminalColumn = column - viewLeft_;
    if (cursorRow_ == terminalRow && cursorColumn_ != UNKNOWN && cursorColumn_ < terminalColumn &&
        terminalColumn - cursorColumn_ <= LONGEST_GAP) {
      start = cursorColumn_ + viewLeft_;
    }
    writeCells(row, start, runEnd);
    column = runEnd + 1;
  }
}

void TerminalMirror::paintRow(int32_t row) {
  rowStale_[static_cast<size_t>(row)] = 0;
  const int32_t screenRow = row + viewTop_;
  const int32_t first = viewLeft_ + 1;
  const int32_t last = viewLeft_ + windowColumns();
  if (!reachesRightEdge()) {
    paintCells(screenRow, first, last);
    return;
  }
  // Trailing blanks in the terminal's own colours are erased rather than written.
  const uint8_t* characters = model_.rowCharacters(screenRow);
  const Attribute* attributes = model_.rowAttributes(screenRow);
  int32_t used = last;
  while (used >= first && !isUsed(characters[used - 1], attributes[used - 1]))
    --used;
  paintCells(screenRow, first, used);
  bool erase = false;
  for (int32_t column = used + 1; column <= last && !erase; ++column)
    erase = !shows(screenRow, column);
  if (!erase) return;
  beginFrame();
  moveTo(row, used + 1 - viewLeft_);
  setAttribute(DEFAULT_ATTRIBUTE);
  append("\x1b[K");
  for (int32_t column = used + 1 - viewLeft_; column <= terminalColumns_; ++column) {
    const size_t shadow = shadowIndex(row, column);
    shownCharacters_[shadow] = BLANK;
    shownAttributes_[shadow] = DEFAULT_ATTRIBUTE;
  }
}

void TerminalMirror::paintStaleRows() {
  if (!anyStale_) return;
  for (int32_t row = 1; row <= windowRows(); ++row)
    if (rowStale_[static_cast<size_t>(row)]) paintRow(row);
  anyStale_ = false;
  allStale_ = false;
}

void TerminalMirror::placeCursor() {
  const CursorPosition cursor = model_.cursorPosition();
  const int32_t rows = windowRows();
  const int32_t columns = windowColumns();
  const int32_t row = cursor.row - viewTop_;
  const int32_t column = cursor.column - viewLeft_;
  const bool inside = row >= 1 && row <= rows && column >= 1 && column <= columns;
  // Outside the window the terminal's cursor waits, hidden, on the nearest cell it shows.
  const int32_t shownRow = std::clamp(row, int32_t{1}, rows);
  const int32_t shownColumn = std::clamp(column, int32_t{1}, columns);
  if (cursorRow_ != shownRow || cursorColumn_ != shownColumn) {
    beginFrame();
    moveTo(shownRow, shownColumn);
  }
  setCursorShown(model_.cursorVisible() && inside);
}

void TerminalMirror::sync() {
  align();
  paintStaleRows();
  placeCursor();
  frameOpen_ = false;
  updateEndBytes();
}

void TerminalMirror::cellsChanged(int32_t row, int32_t column, int32_t count) {
  reach(row, column + count - 1);
  if (allStale_) return; // painted at the sync
  align();
  const int32_t terminalRow = row - viewTop_;
  if (terminalRow < 1 || terminalRow > windowRows() ||
      rowStale_[static_cast<size_t>(terminalRow)]) {
    return;
  }
  paintCells(row, column, column + count - 1);
}

void TerminalMirror::aboutToScroll(int32_t) {
  // Rows waiting to be painted are painted first when the terminal scrolls by line feeds, so that
  // what scrolls off the top reaches the terminal's history as the program wrote it.
  if (!reachesRightEdge()) return;
  align();
  paintStaleRows();
}

void TerminalMirror::scrolled(int32_t lines) {
  const int32_t before = top_;
  reach(model_.rows(), 0);
  const int32_t rows = windowRows();
  if (!reachesRightEdge() || anyStale_ || viewTop_ != before || viewLeft_ != left_) {
    viewTop_ = top_;
    viewLeft_ = left_;
    markAllStale();
    return;
  }
  // The terminal's rows move up by the lines scrolled and by the window's own move.
  const int32_t n = std::min(rows, std::min(lines, rows) + (top_ - viewTop_));
  scrollTerminal(n, model_.currentAttribute());
  viewTop_ = top_;
  for (int32_t row = rows - n + 1; row <= rows; ++row)
    paintRow(row);
}

void TerminalMirror::cleared() {
  // Painted at the next sync, from what the terminal shows: a screen cleared and drawn again
  // costs only what changed.
  reachedRow_ = 0;
  reachedColumn_ = 0;
  placeWindow();
  markAllStale();
}

void TerminalMirror::resized() {
  reachedRow_ = 0;
  reachedColumn_ = 0;
  placeWindow();
  viewTop_ = top_;
  viewLeft_ = left_;
  regionBottom_ = UNKNOWN;
  allStale_ = false;
  markAllStale();
}

void TerminalMirror::bell() {
  sync();
  append("\a");
  out_.flush();
  if (bellWait_) bellWait_();
}

CursorPosition TerminalMirror::endPosition(bool& needsLineFeed) const {
  needsLineFeed = false;
  const int32_t rows = windowRows();
  const int32_t columns = windowColumns();
  int32_t lastRow = 0;
  int32_t lastColumn = 0;
  for (int32_t row = rows; row >= 1 && lastRow == 0; --row) {
    const uint8_t* characters = model_.rowCharacters(row + viewTop_) + viewLeft_;
    for (int32_t column = columns; column >= 1; --column) {
      if (showsCharacter(characters[column - 1])) {
        lastRow = row;
        lastColumn = column;
        break;
      }
    }
  }
  const CursorPosition cursor = model_.cursorPosition();
  CursorPosition end{std::clamp(cursor.row - viewTop_, int32_t{1}, rows),
                     std::clamp(cursor.column - viewLeft_, int32_t{1}, columns)};
  const bool cursorAfterOutput =
      !model_.pendingAdvance() &&
      (end.row > lastRow || (end.row == lastRow && end.column > lastColumn));
  if (!cursorAfterOutput) end = {lastRow + 1, 1};
  if (end.row > terminalRows_) {
    end.row = terminalRows_;
    needsLineFeed = true;
  }
  return end;
}

std::string TerminalMirror::endBytes() const {
  bool needsLineFeed = false;
  const CursorPosition end = endPosition(needsLineFeed);
  std::string bytes = "\x1b[r\x1b[?7h";
  appendSgr(bytes, model_.currentAttribute());
  appendPosition(bytes, end.row, end.column);
  if (needsLineFeed) bytes += "\r\n";
  // A prompt on a row the window does not cover, or beside a window narrower than the terminal,
  // starts on a clean line.
  if (needsLineFeed || end.row > windowRows() || !reachesRightEdge()) bytes += "\x1b[K";
  bytes += "\x1b[?25h";
  return bytes;
}

void TerminalMirror::updateEndBytes() { out_.setEndBytes(endBytes()); }

void TerminalMirror::finish() {
  align();
  paintStaleRows();
  const std::string bytes = endBytes();
  out_.setEndBytes(bytes); // for a terminal that takes nothing more (see OutputWriter::giveUp)
  append(bytes);
  attribute_ = UNKNOWN;
  cursorRow_ = UNKNOWN;
  cursorColumn_ = UNKNOWN;
  regionBottom_ = UNKNOWN;
  forgetShadow();
  cursorShown_ = true;
  frameOpen_ = false;
  out_.flush();
}

// ---- the screen as text ----

std::string screenText(const ScreenModel& model, bool colours) {
  std::string text;
  for (int32_t row = 1; row <= model.rows(); ++row) {
    const uint8_t* characters = model.rowCharacters(row);
    const Attribute* attributes = model.rowAttributes(row);
    // The row ends after its last character, or with colours after its last coloured cell.
    int32_t end = model.columns();
    while (end > 0 && (colours ? !isUsed(characters[end - 1], attributes[end - 1])
                               : !showsCharacter(characters[end - 1])))
      --end;
    Attribute shown = DEFAULT_ATTRIBUTE;
    for (int32_t column = 1; column <= end; ++column) {
      if (colours && attributes[column - 1] != shown) {
        shown = attributes[column - 1];
        appendSgr(text, shown);
      }
      text += glyphBytes(characters[column - 1], true);
    }
    if (shown != DEFAULT_ATTRIBUTE) appendSgr(text, DEFAULT_ATTRIBUTE);
    text += '\n';
  }
  return text;
}

} // namespace korvane2
