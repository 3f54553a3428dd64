#include "console/frameterminal.h"

#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/glyphs.h"
#include "console/signals.h"

namespace korvane2 {

namespace {

// Unchanged cells between two changed ones of a row that are sent again rather than moved over
// (a cursor move costs about as many bytes).
constexpr int32_t GAP = 6;

// The alternate screen, auto-wrap off, the screen cleared; and the bytes that undo it.
constexpr std::string_view BEGIN_BYTES = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view END_BYTES = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Colour numbers have blue in bit 0 and red in bit 2; terminals number them the other way.
int32_t terminalColour(int32_t colour) {
  return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2);
}

void appendNumber(std::string& out, int32_t value) { out += std::to_string(value); }

} // namespace

void FramePainter::moveTo(std::string& out, int32_t row, int32_t column) {
  if (row == row_ && column == column_) return;
  if (row == row_ && column_ > 0 && column > column_ && column - column_ <= 4) {
    out += "\x1b[";
    appendNumber(out, column - column_);
    out += 'C';
  } else {
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, column);
    out += 'H';
  }
  row_ = row;
  column_ = column;
}

void FramePainter::setAttribute(std::string& out, Attribute attribute) {
  if (attribute_ == attribute) return;
  attribute_ = attribute;
  if (attribute & FRAME_REVERSE) {
    out += "\x1b[0;7m";
    return;
  }
  if (attribute & DEFAULT_ATTRIBUTE) {
    out += "\x1b[0m";
    return;
  }
  const int32_t foreground = attribute & 15;
  out += "\x1b[0;";
  appendNumber(out, (foreground & 8 ? 90 : 30) + terminalColour(foreground & 7));
  if (!(attribute & FRAME_TERMINAL_BACKGROUND)) {
    const int32_t background = (attribute >> 4) & 15;
    out += ';';
    appendNumber(out, (background & 8 ? 100 : 40) + terminalColour(background & 7));
  }
  out += 'm';
}

void FramePainter::paint(const Frame& frame, std::string& out) {
  if (cursorShown_) {
    out += "\x1b[?25l"; // no cursor flickering across the screen while cells are sent
    cursorShown_ = false;
  }
  if (shown_.columns != frame.columns || shown_.rows != frame.rows) {
    attribute_ = -1;
    setAttribute(out, DEFAULT_ATTRIBUTE);
    out += "\x1b[H\x1b[2J";
    row_ = 1;
    column_ = 1;
    shown_.reset(frame.columns, frame.rows);
  }
  auto differs = [&](size_t at) {
    return shown_.characters[at] != frame.characters[at] ||
           shown_.attributes[at] != frame.attributes[at];
  };
  for (int32_t row = 1; row <= frame.rows; ++row) {
    const size_t start = frame.index(row, 1);
    int32_t column = 1;
    while (column <= frame.columns) {
      while (column <= frame.columns && !differs(start + static_cast<size_t>(column - 1)))
        ++column;
      if (column > frame.columns) break;
      int32_t last = column;
      for (int32_t next = column + 1; next <= frame.columns && next - last <= GAP; ++next) {
        if (differs(start + static_cast<size_t>(next - 1))) last = next;
      }
      moveTo(out, row, column);
      for (; column <= last; ++column) {
        const size_t at = start + static_cast<size_t>(column - 1);
        setAttribute(out, frame.attributes[at]);
        out += glyphBytes(frame.characters[at], utf8_);
        shown_.characters[at] = frame.characters[at];
        shown_.attributes[at] = frame.attributes[at];
      }
      // Auto-wrap is off: after the last column the cursor stays on it.
      column_ = column > frame.columns ? -1 : column;
    }
  }
  if (frame.cursorVisible && frame.contains(frame.cursor.row, frame.cursor.column)) {
    moveTo(out, frame.cursor.row, frame.cursor.column);
    out += "\x1b[?25h";
    cursorShown_ = true;
  }
}

FrameTerminal::FrameTerminal(int inputFd, int outputFd)
    : inputFd_(inputFd), outputFd_(outputFd), utf8_(localeIsUtf8()), writer_(outputFd),
      keyboard_(inputFd, utf8_, std::getenv("TERM") ? std::getenv("TERM") : ""), painter_(utf8_) {
  signals::install();
  signals::setOutput(&writer_);
  writer_.setEndBytes(END_BYTES);
  if (keyboard_.enterRawMode()) {
    signals::setInputModes(inputFd_, &keyboard_.originalModes(), &keyboard_.rawModes());
  }
  // The loop below looks at the signals often: Ctrl+C, Ctrl+\, SIGTERM and Ctrl+Z are its own.
  signals::leaveToMainFlow();
  readSize();
  begin();
}

FrameTerminal::~FrameTerminal() { end(); }

void FrameTerminal::begin() {
  writer_.append(BEGIN_BYTES);
  writer_.flush();
  painter_.forget();
}

void FrameTerminal::end() {
  if (ended_) return;
  ended_ = true;
  signals::keepOriginalModes(); // a continue from now on leaves them as they are being put back
  writer_.append(END_BYTES);
  writer_.flush();
  signals::setOutput(nullptr);
  keyboard_.finishSequence();
  keyboard_.restoreModes();
  signals::setInputModes(-1, nullptr, nullptr);
}

void FrameTerminal::readSize() {
  winsize size{};
  if (::ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = size.ws_col;
    rows_ = size.ws_row;
  }
}

bool FrameTerminal::working() const { return writer_.working() && !keyboard_.ended(); }

FrameTerminal::Events FrameTerminal::poll(std::vector<int32_t>& keys,
                                          std::chrono::milliseconds wait) {
  Events events;
  auto lookAtSignals = [&] {
    if (!signals::anyPending()) return;
    const signals::Pending pending = signals::takePending();
    if (pending.terminate == SIGINT) {
      events.interrupt = true;
    } else if (pending.terminate != 0) {
      writer_.endSoon(); // a terminal that takes nothing must not hold the end up
      end();
      signals::dieBy(pending.terminate);
    }
    if (pending.stop) {
      writer_.append(END_BYTES);
      writer_.flush();
      keyboard_.restoreModes();
      signals::stopNow();
      signals::forgetResumed(); // continued: raw mode and the screen come back here
      keyboard_.applyModes();
      begin();
      events.resized = true;
    } else if (pending.resumed) {
      keyboard_.applyModes();
      begin();
      events.resized = true;
    }
    if (pending.resized) {
      readSize();
      painter_.forget();
      events.resized = true;
    }
  };
  lookAtSignals();
  keyboard_.update();
  if (keyboard_.queue().empty() && wait.count() > 0 && !events.interrupt && !events.resized) {
    keyboard_.waitForInput(wait);
    lookAtSignals();
  }
  while (!keyboard_.queue().empty())
    keys.push_back(keyboard_.queue().pop());
  return events;
}

void FrameTerminal::paint(const Frame& frame) {
  bytes_.clear();
  painter_.paint(frame, bytes_);
  writer_.append(bytes_);
  writer_.flush();
}

void FrameTerminal::bell() {
  writer_.append("\a");
  writer_.flush();
}

} // namespace korvane2
