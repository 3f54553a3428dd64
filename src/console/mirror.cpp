#include "console/mirror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "console/glyphs.h"

namespace korvane2 {

namespace {

// Writes all bytes, retrying after interruptions; false when the terminal has gone.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd request{fd, POLLOUT, 0};
      ::poll(&request, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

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

// ---- TerminalWriter ----

void TerminalWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t length = static_cast<size_t>(length_);
    if (length == BUFFER_SIZE) {
      flush();
      length = 0;
    }
    if (length == 0) pendingSince_ = std::chrono::steady_clock::now();
    const size_t n = std::min(bytes.size(), BUFFER_SIZE - length);
    busy_ = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(data_ + length, bytes.data(), n);
    length_ = static_cast<std::sig_atomic_t>(length + n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    busy_ = 0;
    bytes.remove_prefix(n);
  }
}

void TerminalWriter::flush() {
  if (length_ == 0) return;
  busy_ = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!failed_ && !writeAll(fd_, data_, static_cast<size_t>(length_))) failed_ = true;
  length_ = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busy_ = 0;
}

void TerminalWriter::setEndBytes(std::string_view bytes) {
  const size_t n = std::min(bytes.size(), sizeof endBytes_);
  endBusy_ = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(endBytes_, bytes.data(), n);
  endLength_ = static_cast<std::sig_atomic_t>(n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  endBusy_ = 0;
}

void TerminalWriter::writeForSignal() {
  if (failed_) return;
  if (!busy_) {
    writeAll(fd_, data_, static_cast<size_t>(length_));
    length_ = 0; // the program may go on after a stop: written once only
  }
  if (!endBusy_) {
    writeAll(fd_, endBytes_, static_cast<size_t>(endLength_));
  } else {
    static const char fallback[] = "\x1b[r\x1b[?7h\x1b[?25h\r\n";
    writeAll(fd_, fallback, sizeof fallback - 1);
  }
}

// ---- TerminalMirror ----

TerminalMirror::TerminalMirror(ScreenModel& model, TerminalWriter& out, bool utf8,
                               std::function<void()> bellWait)
    : model_(model), out_(out), utf8_(utf8), bellWait_(std::move(bellWait)),
      rowStale_(static_cast<size_t>(ScreenModel::MAX_SIZE) + 2, 0) {}

void TerminalMirror::setTerminalSize(int32_t columns, int32_t rows) {
  terminalColumns_ = std::clamp(columns, int32_t{1}, ScreenModel::MAX_SIZE);
  terminalRows_ = std::clamp(rows, int32_t{1}, ScreenModel::MAX_SIZE);
  regionBottom_ = UNKNOWN;
  cursorRow_ = UNKNOWN;
  cursorColumn_ = UNKNOWN;
}

int32_t TerminalMirror::shownColumns() const {
  return std::min(model_.columns(), terminalColumns_);
}

int32_t TerminalMirror::shownRows() const { return std::min(model_.rows(), terminalRows_); }

void TerminalMirror::start() {
  append("\x1b[?7l");
  for (int32_t row = 1; row <= shownRows(); ++row)
    rowStale_[static_cast<size_t>(row)] = 1;
  anyStale_ = true;
}

void TerminalMirror::redraw() {
  cursorShown_ = true; // unknown after a suspend or a resize: hidden again below
  beginFrame();
  attribute_ = UNKNOWN;
  setAttribute(DEFAULT_ATTRIBUTE);
  append("\x1b[?7l\x1b[r\x1b[H\x1b[2J");
  regionBottom_ = UNKNOWN;
  cursorRow_ = 1;
  cursorColumn_ = 1;
  for (int32_t row = 1; row <= shownRows(); ++row)
    rowStale_[static_cast<size_t>(row)] = 1;
  anyStale_ = true;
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

void TerminalMirror::paintCells(int32_t row, int32_t column, int32_t count) {
  if (row > shownRows()) return;
  const int32_t last = std::min(column + count - 1, shownColumns());
  if (column > last) return;
  beginFrame();
  moveTo(row, column);
  const uint8_t* characters = model_.rowCharacters(row);
  const Attribute* attributes = model_.rowAttributes(row);
  int32_t at = column;
  while (at <= last) {
    const Attribute attribute = attributes[at - 1];
    setAttribute(attribute);
    std::string run;
    while (at <= last && attributes[at - 1] == attribute) {
      run += glyphBytes(characters[at - 1], utf8_);
      ++at;
    }
    append(run);
  }
  cursorColumn_ = last >= terminalColumns_ ? UNKNOWN : last + 1;
}

void TerminalMirror::paintRow(int32_t row) {
  rowStale_[static_cast<size_t>(row)] = 0;
  const int32_t columns = shownColumns();
  if (!reachesRightEdge()) {
    paintCells(row, 1, columns);
    return;
  }
  // Trailing blanks in the terminal's own colours are erased rather than written.
  const uint8_t* characters = model_.rowCharacters(row);
  const Attribute* attributes = model_.rowAttributes(row);
  int32_t used = columns;
  while (used > 0 && !isUsed(characters[used - 1], attributes[used - 1]))
    --used;
  if (used == columns) {
    paintCells(row, 1, columns);
    return;
  }
  if (used > 0) paintCells(row, 1, used);
  beginFrame();
  moveTo(row, used + 1);
  setAttribute(DEFAULT_ATTRIBUTE);
  append("\x1b[K");
}

void TerminalMirror::blankRow(int32_t row) { paintRow(row); }

void TerminalMirror::sync() {
  if (anyStale_) {
    for (int32_t row = 1; row <= shownRows(); ++row)
      if (rowStale_[static_cast<size_t>(row)]) paintRow(row);
    anyStale_ = false;
  }
  const CursorPosition cursor = model_.cursorPosition();
  const int32_t row = std::clamp(cursor.row, int32_t{1}, shownRows());
  const int32_t column = std::clamp(cursor.column, int32_t{1}, shownColumns());
  if (cursorRow_ != row || cursorColumn_ != column) {
    beginFrame();
    moveTo(row, column);
  }
  setCursorShown(model_.cursorVisible());
  frameOpen_ = false;
  updateEndBytes();
}

void TerminalMirror::cellsChanged(int32_t row, int32_t column, int32_t count) {
  if (row <= shownRows() && rowStale_[static_cast<size_t>(row)]) return; // painted at the sync
  paintCells(row, column, count);
}

void TerminalMirror::scrolled(int32_t lines) {
  const int32_t rows = model_.rows();
  const bool byLineFeed = model_.columns() == terminalColumns_ && rows <= terminalRows_;
  if (!byLineFeed) {
    for (int32_t row = 1; row <= shownRows(); ++row)
      rowStale_[static_cast<size_t>(row)] = 1;
    anyStale_ = true;
    return;
  }
  beginFrame();
  if (regionBottom_ != rows) {
    if (rows == terminalRows_) {
      append("\x1b[r");
    } else {
      append("\x1b[1;");
      appendNumber(rows);
      append("r");
    }
    regionBottom_ = rows;
    cursorRow_ = UNKNOWN; // setting the region homes the cursor
    cursorColumn_ = UNKNOWN;
  }
  if (cursorRow_ != rows) moveTo(rows, 1);
  const int32_t n = std::min(lines, rows);
  const Attribute attribute = model_.currentAttribute();
  setAttribute(attribute);
  append(std::string(static_cast<size_t>(n), '\n'));
  cursorColumn_ = lineFeedReturns_ ? 1 : UNKNOWN;
  // Rows waiting to be painted moved up with the others.
  for (int32_t row = 1; row <= rows; ++row) {
    rowStale_[static_cast<size_t>(row)] =
        row + n <= rows ? rowStale_[static_cast<size_t>(row + n)] : 0;
  }
  if (attribute != DEFAULT_ATTRIBUTE) {
    // Not every terminal fills new lines in the current background: paint them.
    for (int32_t row = rows - n + 1; row <= rows; ++row)
      paintCells(row, 1, model_.columns());
  }
}

void TerminalMirror::cleared() {
  const int32_t rows = shownRows();
  if (model_.currentAttribute() == DEFAULT_ATTRIBUTE && reachesRightEdge() &&
      model_.rows() >= terminalRows_) {
    beginFrame();
    moveTo(1, 1);
    setAttribute(DEFAULT_ATTRIBUTE);
    append("\x1b[J");
    for (int32_t row = 1; row <= rows; ++row)
      rowStale_[static_cast<size_t>(row)] = 0;
    return;
  }
  for (int32_t row = 1; row <= rows; ++row)
    blankRow(row);
}

void TerminalMirror::resized() {
  regionBottom_ = UNKNOWN;
  for (int32_t row = 1; row <= shownRows(); ++row)
    rowStale_[static_cast<size_t>(row)] = 1;
  anyStale_ = true;
}

void TerminalMirror::bell() {
  sync();
  append("\a");
  out_.flush();
  if (bellWait_) bellWait_();
}

CursorPosition TerminalMirror::endPosition(bool& needsLineFeed) const {
  needsLineFeed = false;
  const int32_t rows = shownRows();
  const int32_t columns = shownColumns();
  int32_t lastRow = 0;
  int32_t lastColumn = 0;
  for (int32_t row = rows; row >= 1 && lastRow == 0; --row) {
    const uint8_t* characters = model_.rowCharacters(row);
    for (int32_t column = columns; column >= 1; --column) {
      if (showsCharacter(characters[column - 1])) {
        lastRow = row;
        lastColumn = column;
        break;
      }
    }
  }
  const CursorPosition cursor = model_.cursorPosition();
  CursorPosition end{std::clamp(cursor.row, int32_t{1}, rows),
                     std::clamp(cursor.column, int32_t{1}, columns)};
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
  // A prompt on a row the program's screen does not cover starts on a clean line.
  if (needsLineFeed || end.row > model_.rows() || !reachesRightEdge()) bytes += "\x1b[K";
  bytes += "\x1b[?25h";
  return bytes;
}

void TerminalMirror::updateEndBytes() { out_.setEndBytes(endBytes()); }

void TerminalMirror::finish() {
  if (anyStale_) {
    for (int32_t row = 1; row <= shownRows(); ++row)
      if (rowStale_[static_cast<size_t>(row)]) paintRow(row);
    anyStale_ = false;
  }
  append(endBytes());
  attribute_ = UNKNOWN;
  cursorRow_ = UNKNOWN;
  cursorColumn_ = UNKNOWN;
  regionBottom_ = UNKNOWN;
  cursorShown_ = true;
  frameOpen_ = false;
  out_.flush();
}

} // namespace korvane2
