/*
 * Keeps an in-process libvterm emulator in step with a program's output and answers questions
 * about it in 1-based rows and columns and this system's colour numbers. Every fed byte goes
 * twice: once through ModeTracker, which follows DEC private modes, the scroll region and keypad
 * mode because libvterm does not expose them, and once into libvterm itself. The State struct
 * holds the libvterm handles plus what its callbacks collect: cursor visibility, the alternate
 * screen, the title, bells, scrollback rows, answers to queries and unrecognised sequences. Its
 * address is the user pointer of every callback, so it must stay where it is for as long as the
 * VTerm lives.
 */
#include "vterm_screen.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <vterm.h>
}

namespace termtest {

namespace {

// A cell's colour in this system's numbering. libvterm 0.1.4 marks the default colours with a
// flag on the colour (the value beside it is an RGB triple); SGR 30-37/40-47 give indexes 0 to 7
// and SGR 90-97/100-107 give 8 to 15.
int colourNumber(const VTermColor& colour, bool background) {
  // Default is tested first: a default colour carries a flag beside an RGB value, so checking the
  // index alone would misread it.
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour))
    return DEFAULT_COLOUR;
  // Indexes 0 to 15 are put into this system's order. For example, index 1 (red) becomes 4, and
  // index 12 (bright blue) becomes 9. Indexes 16 and above, and RGB colours, all become
  // OTHER_COLOUR.
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16)
    return swapRedBlue(colour.indexed.idx);
  return OTHER_COLOUR;
}

// One character per cell for dump: '.' for the default colour, a hex digit for 0 to 15, and '?'
// for anything else, which includes OTHER_COLOUR.
char colourDigit(int colour) {
  if (colour == DEFAULT_COLOUR) return '.';
  if (colour < 0 || colour > 15) return '?';
  return "0123456789abcdef"[colour];
}

// The UTF-8 of a row of libvterm cells, trailing blanks removed unless kept.
std::string cellsText(const VTermScreenCell* cells, int count, bool keepBlanks = false) {
  // kept counts bytes of UTF-8 rather than cells, so resizing to it cuts exactly after the last
  // cell that was not blank, even when that cell holds a multi-byte character.
  std::string text;
  size_t kept = 0; // length up to the last cell that is not blank
  for (int column = 0; column < count; ++column) {
    const VTermScreenCell& cell = cells[column];
    // libvterm marks the cell after a double-width character with -1 in chars[0]. Skipping it
    // keeps one character per glyph rather than one per column.
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue; // right half of a wide character
    // An empty cell is written as a space but does not move kept. A row of "ab" followed by two
    // empty cells therefore gives "ab" unless the blanks are kept.
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    // Each code point of the cell is appended, the base character first and then any combining
    // marks, up to the first 0 or VTERM_MAX_CHARS_PER_CELL.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      text += toUtf8(static_cast<char32_t>(cell.chars[i]));
    // A written space counts as blank, exactly like an empty cell. A space followed by a combining
    // mark does not.
    if (!(cell.chars[0] == U' ' && cell.chars[1] == 0)) kept = text.size();
  }
  if (!keepBlanks) text.resize(kept);
  return text;
}

// Follows the escape sequences in the byte stream far enough to know the modes that a program
// set, as libvterm 0.1.4 applies them (its own state is private): DEC private modes, the scroll
// region, keypad mode. Notes what libvterm handles differently from xterm.
class ModeTracker {
public:
  // The parser state parse_ and the CSI buffers persist between calls. A sequence split across two
  // feed calls is therefore tracked as if it had arrived in one piece.
  void feed(std::string_view bytes, int rows) {
    for (char c : bytes)
      step(static_cast<unsigned char>(c), rows);
  }
  // ESC c clears every tracked mode, so decMode returns nothing again afterwards. The notes are
  // kept.
  void hardReset() {
    decModes.clear();
    scrollTop = 0;
    scrollBottom = -1;
    keypadApplication = false;
  }
  // libvterm keeps the scroll region over a resize, its bottom clipped to the new size.
  void resize(int rows) {
    // A bottom of -1 means "the bottom of the screen" and follows the new size by itself. Only an
    // explicit bottom beyond the new last row is lowered.
    if (scrollBottom > rows) scrollBottom = rows;
  }

  // Maps a mode number to its last state. A mode that was never set or reset has no entry at all.
  std::map<int, bool> decModes;
  int scrollTop = 0;     // the first row of the scroll region, from 0
  int scrollBottom = -1; // the row after its last, from 0; -1 for the bottom of the screen
  bool keypadApplication = false;
  std::vector<std::string> notes;

private:
  enum class Parse { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };

  // CAN and SUB are checked before the switch because they cancel whatever state the parser is in,
  // including the middle of a string.
  void step(unsigned char c, int rows) {
    if (c == 0x18 || c == 0x1a) { // CAN and SUB abort any sequence
      parse_ = Parse::Ground;
      return;
    }
    switch (parse_) {
    case Parse::Ground:
      if (c == 0x1b) parse_ = Parse::Escape;
      break;
    // Inside a string, ESC followed by '\' is the string terminator. Any other byte after that ESC
    // is handled as the start of a new escape sequence.
    case Parse::StringEscape:
      if (c == '\\') {
        parse_ = Parse::Ground;
        break;
      }
      parse_ = Parse::Escape;
      [[fallthrough]];
    case Parse::Escape: escape(c); break;
    // An escape sequence with intermediates ends at its final byte and changes no tracked mode.
    case Parse::EscapeIntermediate:
      if (c == 0x1b)
        parse_ = Parse::Escape;
      else if (c >= 0x30 && c <= 0x7e)
        parse_ = Parse::Ground;
      break;
    // Parameter bytes (0x30 to 0x3f) and intermediate bytes (0x20 to 0x2f) are collected
    // separately. A final byte dispatches the sequence. Other C0 controls leave the sequence open,
    // and a byte of 0x80 or above drops it without dispatching.
    case Parse::Csi:
      if (c == 0x1b) {
        parse_ = Parse::Escape;
      } else if (c >= 0x20 && c <= 0x3f) {
        (c >= 0x30 ? parameters_ : intermediates_) += static_cast<char>(c);
      } else if (c >= 0x40 && c <= 0x7e) {
        parse_ = Parse::Ground;
        dispatch(static_cast<char>(c), rows);
      } else if (c >= 0x80) {
        parse_ = Parse::Ground;
      }
      break;
    // OSC, DCS and similar strings are skipped until BEL or ESC. Their contents never change a
    // tracked mode.
    case Parse::String:
      if (c == 0x07)
        parse_ = Parse::Ground;
      else if (c == 0x1b)
        parse_ = Parse::StringEscape;
      break;
    }
  }

  void escape(unsigned char c) {
    // Ground is the fallback: any byte that no branch below claims, such as ESC 7, ends the
    // sequence with no effect.
    parse_ = Parse::Ground;
    if (c == '[') {
      parse_ = Parse::Csi;
      parameters_.clear();
      intermediates_.clear();
    } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
      // These introduce OSC, DCS, APC, PM and SOS strings, whose bodies are skipped.
      parse_ = Parse::String;
    } else if (c >= 0x20 && c <= 0x2f) {
      parse_ = Parse::EscapeIntermediate;
    } else if (c == 0x1b || c < 0x20) {
      parse_ = Parse::Escape; // controls inside an escape sequence are executed, it goes on
    } else if (c == 'c') {
      hardReset();
    } else if (c == '=') {
      keypadApplication = true;
    } else if (c == '>') {
      keypadApplication = false;
    }
  }

  // The numeric parameters; -1 for a missing one.
  static std::vector<long> numbers(std::string_view text) {
    // Empty parameters come out as -1. For example, "5;;7" gives {5, -1, 7}, and an empty text
    // gives {-1}, so the result is never empty and index 0 can always be read.
    std::vector<long> result;
    long value = -1;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        // The cap stops a long run of digits from overflowing a long. Any larger value is out of
        // range for rows and modes anyway.
        if (value > 100000) value = 100000;
      } else if (c == ';') {
        result.push_back(value);
        value = -1;
      }
    }
    result.push_back(value);
    return result;
  }

  void dispatch(char final, int rows) {
    // A CSI sequence with intermediates, such as a sequence with a space before the final byte,
    // sets neither a DEC mode nor a scroll region here.
    if (!intermediates_.empty()) return;
    // A first parameter byte from '<' to '?' marks a private sequence. Such a sequence is never
    // taken as DECSTBM.
    bool isPrivate = !parameters_.empty() && parameters_[0] >= '<';
    if ((final == 'h' || final == 'l') && isPrivate && parameters_[0] == '?') {
      // For example, CSI ? 7 ; 25 l gives {7, 25}. Only mode 7 is recorded as off, and a note is
      // added. With no number after '?', modes[0] is -1 and nothing is recorded.
      std::vector<long> modes = numbers(std::string_view(parameters_).substr(1));
      // libvterm 0.1.4 sets or resets only the first mode of the list; xterm and tmux take all.
      if (modes[0] >= 0) decModes[static_cast<int>(modes[0])] = final == 'h';
      if (modes.size() > 1)
        notes.push_back("CSI " + escapeBytes("\x1b[" + parameters_ + final) +
                        ": libvterm 0.1.4 takes only the first mode");
    } else if (final == 'r' && !isPrivate) {
      // DECSTBM as libvterm takes it: a missing or 0 top is row 1, the bottom is clipped to the
      // screen, and a region whose bottom is above its top (or 0) is the whole screen; a region
      // of a single row is accepted.
      std::vector<long> values = numbers(parameters_);
      // The top is kept from 0. For example, CSI 5;10 r on 24 rows gives top 4 and bottom 10,
      // which scrollTop() and scrollBottom() report as rows 5 and 10.
      long top = std::clamp<long>((values[0] < 0 ? 1 : values[0]) - 1, 0, rows);
      long bottom = values.size() < 2 || values[1] < 0 ? -1 : values[1];
      // A region that exactly covers the screen is stored as -1, the same as having no region. So
      // CSI 1;24 r on 24 rows leaves nothing to clip on a later resize.
      if (top == 0 && bottom == rows)
        bottom = -1;
      else
        bottom = std::min<long>(bottom, rows);
      // CSI 10;5 r, or a bottom of 0, ends here and resets to the whole screen. CSI 5;5 r passes,
      // because its bottom of 5 is not at or above its top of 4.
      if ((bottom < 0 ? rows : bottom) <= top) {
        top = 0;
        bottom = -1;
      }
      scrollTop = static_cast<int>(top);
      scrollBottom = static_cast<int>(bottom);
    }
  }

  Parse parse_ = Parse::Ground;
  std::string parameters_;
  std::string intermediates_;
};

} // namespace

// Everything the libvterm callbacks write to lives here, behind a pointer. A move of VTermScreen
// therefore leaves the callbacks' user pointer valid.
struct VTermScreen::State {
  VTerm* vterm = nullptr;
  ::VTermScreen* screen = nullptr;
  int rows = 0;
  int columns = 0;
  bool cursorVisible = true;
  bool alternateScreen = false;
  int bells = 0;
  std::string title;
  std::vector<std::string> scrollback;
  std::vector<std::string> unrecognised;
  std::string replies;
  ModeTracker modes;

  // Only three properties are copied out. The others are still accepted, so libvterm's own state
  // follows them.
  static int onSetTermProp(VTermProp property, VTermValue* value, void* user) {
    auto* state = static_cast<State*>(user);
    switch (property) {
    case VTERM_PROP_CURSORVISIBLE: state->cursorVisible = value->boolean != 0; break;
    case VTERM_PROP_ALTSCREEN: state->alternateScreen = value->boolean != 0; break;
    case VTERM_PROP_TITLE: state->title = value->string != nullptr ? value->string : ""; break;
    default: break;
    }
    return 1; // accepted: libvterm records the property only then
  }
  static int onBell(void* user) {
    ++static_cast<State*>(user)->bells;
    return 1;
  }
  // Rows scrolled off the top are converted to text at once, with trailing blanks removed. The
  // cells themselves are not kept.
  static int onPushLine(int columns, const VTermScreenCell* cells, void* user) {
    static_cast<State*>(user)->scrollback.push_back(cellsText(cells, columns));
    return 1;
  }
  static int onPopLine(int, VTermScreenCell*, void*) {
    return 0; // the scrollback never comes back onto the screen: growing adds blank rows
  }
  // Called with libvterm's answers to queries. They pile up until takeReplies takes them.
  static void onOutput(const char* bytes, size_t length, void* user) {
    static_cast<State*>(user)->replies.append(bytes, length);
  }
  static std::string describe(const char* kind, std::string_view body) {
    return std::string(kind) + " " + escapeBytes(body);
  }
  static int onUnknownControl(unsigned char control, void* user) {
    static_cast<State*>(user)->unrecognised.push_back(
        describe("control", std::string(1, static_cast<char>(control))));
    return 1;
  }
  static int onUnknownCsi(const char* leader, const long arguments[], int count,
                          const char* intermediates, char command, void* user) {
    // The sequence is rebuilt for the message: the leader, then the arguments separated by ':'
    // where libvterm flags a subparameter and ';' otherwise. A missing argument leaves its place
    // empty.
    std::string text = "\x1b[";
    if (leader != nullptr) text += leader;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += CSI_ARG_HAS_MORE(arguments[i - 1]) ? ':' : ';';
      if (!CSI_ARG_IS_MISSING(arguments[i])) text += std::to_string(CSI_ARG(arguments[i]));
    }
    if (intermediates != nullptr) text += intermediates;
    text += command;
    static_cast<State*>(user)->unrecognised.push_back(describe("CSI", text));
    return 1;
  }
  static int onUnknownOsc(const char* command, size_t length, void* user) {
    static_cast<State*>(user)->unrecognised.push_back(
        describe("OSC", std::string_view(command, length)));
    return 1;
  }
  static int onUnknownDcs(const char* command, size_t length, void* user) {
    static_cast<State*>(user)->unrecognised.push_back(
        describe("DCS", std::string_view(command, length)));
    return 1;
  }

  // The single entry point for reading cells: it checks the 1-based position, throws out_of_range
  // outside the screen, and converts to libvterm's 0-based VTermPos.
  VTermScreenCell rawCell(int row, int column) const {
    if (row < 1 || row > rows || column < 1 || column > columns)
      throw std::out_of_range("VTermScreen: cell " + std::to_string(row) + "," +
                              std::to_string(column) + " is outside the screen of " +
                              std::to_string(rows) + "x" + std::to_string(columns));
    // Value-initialised so that any field libvterm does not fill reads as zero.
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

  std::string rowText(int row, bool keepBlanks) const {
    std::vector<VTermScreenCell> cells;
    cells.reserve(static_cast<size_t>(columns));
    for (int column = 1; column <= columns; ++column)
      cells.push_back(rawCell(row, column));
    return cellsText(cells.data(), columns, keepBlanks);
  }
};

namespace {

// Aggregate initialisation is positional, so these entries must follow the field order of
// libvterm's VTermScreenCallbacks. Any fields after the last one given are zero.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr,                            // damage
    nullptr,                            // moverect
    nullptr,                            // movecursor
    &VTermScreen::State::onSetTermProp, // settermprop
    &VTermScreen::State::onBell,        // bell
    nullptr,                            // resize
    &VTermScreen::State::onPushLine,    // sb_pushline
    &VTermScreen::State::onPopLine,     // sb_popline
};

// Only sequences that libvterm's screen layer does not handle reach these fallbacks. Text and
// plain escapes are not reported.
const VTermParserCallbacks UNRECOGNISED_CALLBACKS = {
    nullptr,                               // text
    &VTermScreen::State::onUnknownControl, // control
    nullptr,                               // escape
    &VTermScreen::State::onUnknownCsi,     // csi
    &VTermScreen::State::onUnknownOsc,     // osc
    &VTermScreen::State::onUnknownDcs,     // dcs
    nullptr,                               // resize
};

} // namespace

VTermScreen::VTermScreen(int rows, int columns) : state_(std::make_unique<State>()) {
  if (rows < 1 || columns < 1) throw std::invalid_argument("VTermScreen: empty size");
  state_->rows = rows;
  state_->columns = columns;
  // The size is checked before vterm_new, so an invalid size throws before anything has been
  // allocated.
  state_->vterm = vterm_new(rows, columns);
  if (state_->vterm == nullptr) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(state_->vterm, 1);
  // Every callback gets state_.get(), the heap State, rather than this object.
  vterm_output_set_callback(state_->vterm, &State::onOutput, state_.get());
  state_->screen = vterm_obtain_screen(state_->vterm);
  // The alternate screen has to be enabled for modes 47, 1047 and 1049 to switch screens and
  // report VTERM_PROP_ALTSCREEN.
  vterm_screen_enable_altscreen(state_->screen, 1);
  vterm_screen_set_callbacks(state_->screen, &SCREEN_CALLBACKS, state_.get());
  vterm_screen_set_unrecognised_fallbacks(state_->screen, &UNRECOGNISED_CALLBACKS, state_.get());
  // The hard reset comes last, after every callback is set, so the initial property changes reach
  // State.
  vterm_screen_reset(state_->screen, 1);
}

VTermScreen::~VTermScreen() {
  // A moved-from object has no state_, and the check lets its destructor do nothing.
  if (state_ && state_->vterm != nullptr) vterm_free(state_->vterm);
}

VTermScreen::VTermScreen(VTermScreen&&) noexcept = default;
VTermScreen& VTermScreen::operator=(VTermScreen&& other) noexcept {
  if (this != &other) {
    // This object's own terminal is freed before it takes over the other one's. Without that, the
    // old VTerm would leak.
    if (state_ && state_->vterm != nullptr) vterm_free(state_->vterm);
    state_ = std::move(other.state_);
  }
  return *this;
}

void VTermScreen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  // The tracker sees the whole input before libvterm does, using the number of rows in force when
  // the bytes arrive.
  state_->modes.feed(bytes, state_->rows);
  // libvterm decodes a run of text into an array on the stack as long as the run: megabytes of
  // output in one piece would overflow the stack, so it gets them in small pieces.
  constexpr size_t PIECE = 4096;
  for (size_t at = 0; at < bytes.size(); at += PIECE) {
    const std::string_view piece = bytes.substr(at, PIECE);
    vterm_input_write(state_->vterm, piece.data(), piece.size());
  }
  // Damage is flushed after the last piece so that libvterm's buffered screen updates are applied
  // before anything is read back.
  vterm_screen_flush_damage(state_->screen);
}

void VTermScreen::resize(int rows, int columns) {
  if (rows < 1 || columns < 1) throw std::invalid_argument("VTermScreen: empty size");
  // libvterm is resized first, and then the scroll region is clipped to match.
  vterm_set_size(state_->vterm, rows, columns);
  state_->rows = rows;
  state_->columns = columns;
  state_->modes.resize(rows);
}

int VTermScreen::rows() const { return state_->rows; }
int VTermScreen::columns() const { return state_->columns; }

Cell VTermScreen::cell(int row, int column) const {
  VTermScreenCell raw = state_->rawCell(row, column);
  Cell result;
  // The right half of a wide character gets glyph 0. An empty cell keeps the default U' '. Only
  // chars[0] is taken, so combining marks do not appear.
  if (raw.chars[0] == static_cast<uint32_t>(-1))
    result.glyph = 0;
  else if (raw.chars[0] != 0)
    result.glyph = static_cast<char32_t>(raw.chars[0]);
  result.foreground = colourNumber(raw.fg, false);
  result.background = colourNumber(raw.bg, true);
  return result;
}

Attributes VTermScreen::attributes(int row, int column) const {
  VTermScreenCell raw = state_->rawCell(row, column);
  Attributes result;
  result.bold = raw.attrs.bold != 0;
  result.underline = raw.attrs.underline != 0;
  result.italic = raw.attrs.italic != 0;
  result.blink = raw.attrs.blink != 0;
  result.reverse = raw.attrs.reverse != 0;
  result.strike = raw.attrs.strike != 0;
  return result;
}

std::string VTermScreen::rowText(int row) const { return state_->rowText(row, false); }

std::string VTermScreen::text() const {
  std::string result;
  for (int row = 1; row <= state_->rows; ++row) {
    if (row > 1) result += '\n';
    result += rowText(row);
  }
  return result;
}

bool VTermScreen::contains(std::string_view text) const {
  for (int row = 1; row <= state_->rows; ++row)
    if (state_->rowText(row, true).find(text) != std::string::npos) return true;
  return false;
}

int VTermScreen::cursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vterm), &position);
  return position.row + 1;
}

int VTermScreen::cursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vterm), &position);
  return position.col + 1;
}

bool VTermScreen::cursorVisible() const { return state_->cursorVisible; }
int VTermScreen::bells() const { return state_->bells; }
const std::vector<std::string>& VTermScreen::scrollback() const { return state_->scrollback; }

std::optional<bool> VTermScreen::decMode(int mode) const {
  auto found = state_->modes.decModes.find(mode);
  if (found == state_->modes.decModes.end()) return std::nullopt;
  return found->second;
}

// An absent mode 7 counts as on, which is the terminal's state after a reset.
bool VTermScreen::autoWrap() const { return decMode(7).value_or(true); }

// scrollTop is stored from 0, hence the +1.
int VTermScreen::scrollTop() const { return state_->modes.scrollTop + 1; }

int VTermScreen::scrollBottom() const {
  // The stored bottom is the row after the last one counting from 0, which is the same number as
  // the last row counting from 1. A stored 10 is therefore row 10, and -1 means the last row of
  // the screen.
  return state_->modes.scrollBottom < 0 ? state_->rows : state_->modes.scrollBottom;
}

bool VTermScreen::keypadApplication() const { return state_->modes.keypadApplication; }
bool VTermScreen::alternateScreen() const { return state_->alternateScreen; }
const std::string& VTermScreen::title() const { return state_->title; }
const std::vector<std::string>& VTermScreen::unrecognised() const { return state_->unrecognised; }
const std::vector<std::string>& VTermScreen::notes() const { return state_->modes.notes; }

std::string VTermScreen::takeReplies() {
  std::string replies;
  // Swapping returns everything gathered so far and leaves the buffer empty, so each reply is
  // returned exactly once.
  replies.swap(state_->replies);
  return replies;
}

std::string VTermScreen::dump() const {
  std::string out =
      "screen " + std::to_string(state_->rows) + "x" + std::to_string(state_->columns) +
      ", cursor " + std::to_string(cursorRow()) + "," + std::to_string(cursorColumn()) +
      (cursorVisible() ? " shown" : " hidden") + ", auto-wrap " + (autoWrap() ? "on" : "off") +
      ", scroll region " + std::to_string(scrollTop()) + "-" + std::to_string(scrollBottom()) +
      ", bells " + std::to_string(bells()) + (alternateScreen() ? ", ALTERNATE SCREEN" : "") + "\n";
  char label[16];
  for (int row = 1; row <= state_->rows; ++row) {
    // The row number is right-aligned in three places, for example "  7|". Each colour line below
    // is indented by one, so that its "fg|" or "bg|" lines up with the row text.
    std::snprintf(label, sizeof label, "%3d|", row);
    out += label;
    out += rowText(row);
    out += '\n';
    std::string foreground;
    std::string background;
    bool coloured = false;
    for (int column = 1; column <= state_->columns; ++column) {
      Cell c = cell(row, column);
      foreground += colourDigit(c.foreground);
      background += colourDigit(c.background);
      coloured = coloured || c.foreground != DEFAULT_COLOUR || c.background != DEFAULT_COLOUR;
    }
    // Colour lines appear only for rows with at least one coloured cell, which keeps plain screens
    // short.
    if (coloured) out += " fg|" + foreground + "\n bg|" + background + "\n";
  }
  for (const std::string& sequence : state_->unrecognised)
    out += "unrecognised: " + sequence + "\n";
  for (const std::string& note : state_->modes.notes)
    out += "note: " + note + "\n";
  return out;
}

std::ostream& operator<<(std::ostream& out, const VTermScreen& screen) {
  return out << screen.dump();
}

std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cell.glyph));
  out << code;
  // The character itself is printed only when it is printable, so a glyph of 0 for the right half
  // of a wide character shows just U+0000.
  if (cell.glyph >= 0x20 && cell.glyph != 0x7f) out << " '" << toUtf8(cell.glyph) << "'";
  return out << " fg " << cell.foreground << " bg " << cell.background;
}

std::string toUtf8(char32_t c) {
  // Code points above U+10FFFF and surrogates, which UTF-8 cannot encode, are written as U+FFFD.
  if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For example, U+00E9 becomes the two bytes 0xc3 0xa9: 0xe9 >> 6 is 3, and 0xe9 & 0x3f is
    // 0x29.
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

std::string escapeBytes(std::string_view bytes) {
  std::string out;
  char hex[8];
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case 0x1b: out += "\\e"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    // The backslash is doubled so that a literal backslash in the bytes cannot be mistaken for one
    // of the escapes written here.
    case '\\': out += "\\\\"; break;
    default:
      // The test works on single bytes, so a multi-byte UTF-8 character appears as several \xNN,
      // one for each byte.
      if (c < 0x20 || c >= 0x7f) {
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

} // namespace termtest
