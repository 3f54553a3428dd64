// A terminal emulator in the test process: libvterm (xterm-like, UTF-8) behind a small interface
// that speaks in this system's terms, so that tests check what a terminal shows, not which escape
// sequences were written.
//
// Rows and columns are counted from 1. Colours are this system's colour numbers 0 to 15 (bit 0
// blue, bit 1 green, bit 2 red, bit 3 bright), -1 for the terminal's default colour and -2 for a
// colour outside those 16 (256-colour or RGB), which the console never writes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace termtest {

inline constexpr int DEFAULT_COLOUR = -1;
inline constexpr int OTHER_COLOUR = -2;

// Converts between the terminal's colour index (ECMA-48 order: red 1, green 2, blue 4; 8 to 15
// bright) and this system's colour numbers: bits 0 and 2 swap places. Its own inverse.
constexpr int swapRedBlue(int colour) {
  return (colour & ~5) | ((colour & 1) << 2) | ((colour & 4) >> 2);
}

struct Cell {
  // What the cell shows: U+0020 when it is empty; 0 for the right half of a double-width
  // character (the character itself is in the cell to its left). Combining marks are left out
  // (rowText has them).
  char32_t glyph = U' ';
  int foreground = DEFAULT_COLOUR;
  int background = DEFAULT_COLOUR;
  bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell); // U+2550 fg 4 bg -1

// The rendition attributes other than colour; the console sets none of them.
struct Attributes {
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
  bool strike = false;
  bool operator==(const Attributes&) const = default;
};

// The text of a code point as UTF-8 (invalid code points as U+FFFD).
std::string toUtf8(char32_t codePoint);
// Bytes with controls and non-ASCII shown as \e, \r, \n, \t, \xNN: for failure messages.
std::string escapeBytes(std::string_view bytes);

class VTermScreen {
public:
  VTermScreen(int rows, int columns);
  ~VTermScreen();
  VTermScreen(VTermScreen&&) noexcept;
  VTermScreen& operator=(VTermScreen&&) noexcept;
  VTermScreen(const VTermScreen&) = delete;
  VTermScreen& operator=(const VTermScreen&) = delete;

  // The bytes a program writes to its terminal; sequences and UTF-8 characters may be split
  // across calls.
  void feed(std::string_view bytes);
  // As a terminal window resized by its user (libvterm keeps the content, does not reflow it,
  // and pushes rows off the top into the scrollback when the cursor would leave the screen).
  void resize(int rows, int columns);
  int rows() const;
  int columns() const;

  Cell cell(int row, int column) const;
  Attributes attributes(int row, int column) const;
  // The row as UTF-8, trailing blanks removed.
  std::string rowText(int row) const;
  // Every row's text joined with '\n' (no '\n' after the last row).
  std::string text() const;
  // Whether the text appears anywhere on the screen, within one row (with its blanks: "$ "
  // matches a prompt at the end of a row).
  bool contains(std::string_view text) const;

  int cursorRow() const;
  int cursorColumn() const;
  bool cursorVisible() const;

  // How many times BEL was received.
  int bells() const;
  // The text of every row pushed off the top of the whole screen into the scrollback, oldest
  // first (scrolling inside a scroll region pushes nothing, as in xterm).
  const std::vector<std::string>& scrollback() const;

  // The modes the program set, tracked from the byte stream as libvterm 0.1.4 applies them
  // (libvterm keeps them private). Cleared by a hard reset (ESC c).
  // DEC private mode n (CSI ? n h / l) as last set, or nothing when never set or reset. Of a
  // list (CSI ? 7 ; 25 l) libvterm takes only the first mode: such a list is noted (notes).
  std::optional<bool> decMode(int mode) const;
  // Auto-wrap (DECAWM, mode 7); on unless turned off.
  bool autoWrap() const;
  // The scroll region (DECSTBM) as first and last row; the whole screen when none is set and
  // after CSI r. libvterm keeps it over a resize (its bottom clipped to the new size), where
  // xterm and tmux reset it to the whole screen.
  int scrollTop() const;
  int scrollBottom() const;
  // Keypad application mode (ESC = on, ESC > off).
  bool keypadApplication() const;
  // Whether the alternate screen is showing (modes 47, 1047, 1049).
  bool alternateScreen() const;
  // The window title last set (OSC 0 or 2).
  const std::string& title() const;

  // Control sequences that libvterm does not understand, as received: the console should write
  // none.
  const std::vector<std::string>& unrecognised() const;
  // Sequences that libvterm 0.1.4 takes otherwise than xterm (see decMode), so that a test can
  // require none.
  const std::vector<std::string>& notes() const;
  // What the terminal answers to queries such as CSI 6 n (cursor position) or CSI c, in order,
  // since the last call; a PtySession writes these back to the program as a terminal would.
  std::string takeReplies();

  // The whole screen for failure messages: size, cursor, modes, then each row's text with its
  // colours beneath it (one hex digit a cell; '.' for the default colour, '?' for others).
  std::string dump() const;

  struct State;

private:
  std::unique_ptr<State> state_;
};

std::ostream& operator<<(std::ostream& out, const VTermScreen& screen); // its dump

} // namespace termtest
