// A terminal for a full-screen view (the debugger's): raw keys, the terminal's size, signals,
// and frames painted through a shadow of what the terminal shows, so that only the cells that
// changed are sent, in one write a frame.
//
// The view takes the terminal's alternate screen while it runs, with auto-wrap off; at every end
// (a normal one, a fatal stop, SIGTERM, SIGHUP, Ctrl+\, a crash) the main screen, auto-wrap, the
// cursor, the colours and the input modes are put back as they were, and around a suspend
// (Ctrl+Z) too. Ctrl+C does not end the program: it is reported as an interrupt, for the view to
// act on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/frame.h"
#include "console/keyboard.h"
#include "console/writer.h"

namespace korvane2 {

// The bytes that make a terminal show frames, given what it shows (the shadow): cursor moves,
// colours and glyphs of the cells that differ. Unchanged stretches shorter than a cursor move
// between changed cells are sent again.
class FramePainter {
public:
  explicit FramePainter(bool utf8) : utf8_(utf8) {}
  // Appends to out what makes the terminal show frame.
  void paint(const Frame& frame, std::string& out);
  // The terminal's contents are unknown (after a resize, a suspend): the next frame clears it
  // and paints every cell.
  void forget() {
    shown_.reset(0, 0);
    row_ = column_ = attribute_ = -1;
    cursorShown_ = true; // not known: hidden again at the next frame
  }

private:
  void moveTo(std::string& out, int32_t row, int32_t column);
  void setAttribute(std::string& out, Attribute attribute);

  bool utf8_;
  Frame shown_;
  int32_t row_ = -1; // the terminal's cursor, -1 where unknown
  int32_t column_ = -1;
  int32_t attribute_ = -1;
  bool cursorShown_ = true;
};

class FrameTerminal {
public:
  // Both descriptors must be terminals.
  FrameTerminal(int inputFd, int outputFd);
  ~FrameTerminal();
  FrameTerminal(const FrameTerminal&) = delete;
  FrameTerminal& operator=(const FrameTerminal&) = delete;

  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }

  struct Events {
    bool resized = false;   // the size changed (or the screen came back after a suspend)
    bool interrupt = false; // Ctrl+C
  };
  // Keys typed since the last look go to keys; waits up to wait for the first one.
  Events poll(std::vector<int32_t>& keys, std::chrono::milliseconds wait);
  // Paints the frame (only what differs from what the terminal shows) in one write.
  void paint(const Frame& frame);
  // Paints the next frame whole (after the terminal was disturbed).
  void forget() { painter_.forget(); }
  // Rings the terminal's bell.
  void bell();
  // False once the terminal has gone (hung up): the view should end.
  bool working() const;
  // Puts the terminal back now (also done by the destructor).
  void end();

private:
  void readSize();
  void begin();

  int inputFd_;
  int outputFd_;
  bool utf8_;
  bool ended_ = false;
  int32_t columns_ = 80;
  int32_t rows_ = 24;
  OutputWriter writer_;
  TerminalKeyboard keyboard_;
  FramePainter painter_;
  std::string bytes_;
};

} // namespace korvane2
