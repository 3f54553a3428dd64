/*
 * Draws the debugger into a Frame from the Debugger's state and the ViewState, changing neither.
 * layoutFor decides whether the program's screen and the panes sit side by side, one above the
 * other, or take turns. compose then copies a window of the program's screen model, draws a
 * divider, and fills the panes. The panes hold a status bar, an explain line, the source around
 * the current or selected line, the watched cells and the last steps with their effects. A
 * message, the command line and a key bar sit at the bottom, and each part is dropped when the
 * pane is too small.
 */
#include "debug/view.h"

#include <algorithm>

#include "debug/keyscript.h"
#include "debug/output.h"

namespace korvane2::debug {

namespace {

// Colours of the panes: a foreground on the terminal's own background, or the program's
// attribute form (foreground + 16 x background).
constexpr Attribute PLAIN = DEFAULT_ATTRIBUTE;
constexpr Attribute BAR = FRAME_REVERSE;
constexpr Attribute DIM = FRAME_TERMINAL_BACKGROUND | 8;
constexpr Attribute CURRENT = FRAME_TERMINAL_BACKGROUND | 14;
constexpr Attribute BREAK = FRAME_TERMINAL_BACKGROUND | 12;
constexpr Attribute READ = FRAME_TERMINAL_BACKGROUND | 11;
constexpr Attribute WRITTEN = FRAME_TERMINAL_BACKGROUND | 14;
constexpr Attribute ERROR = FRAME_TERMINAL_BACKGROUND | 12;
constexpr Attribute HEADING = FRAME_TERMINAL_BACKGROUND | 15;
// Tags use the attribute form: 15 + 16 * 2 is foreground 15 on background 2.
constexpr Attribute RUNNING_TAG = 15 + 16 * 2;
constexpr Attribute PAUSED_TAG = 0 + 16 * 7;
constexpr Attribute REPLAY_TAG = 14 + 16 * 1;
constexpr Attribute ERROR_TAG = 15 + 16 * 4;

// Box lines of code page 437.
constexpr uint8_t VERTICAL = 179;
constexpr uint8_t HORIZONTAL = 196;
constexpr uint8_t BULLET = 7;

// The least the panes need beside the program's screen, and below it.
constexpr int32_t PANES_WIDTH = 40;
constexpr int32_t PANES_HEIGHT = 11;

std::string number(int64_t value) { return std::to_string(value); }

std::string cellName(int32_t cell) { return "c[" + number(cell) + "]"; }

// A source line as the panes show it: tabs as blanks, the line break gone.
std::string shownLine(const std::string& line) {
  // Tabs stop every 8 columns of the shown text, so "ab\tc" becomes "ab", six blanks and "c".
  // Carriage returns and line feeds are dropped wherever they appear.
  std::string shown;
  for (const char c : line) {
    if (c == '\t') {
      shown.append(8 - shown.size() % 8, ' ');
    } else if (c != '\r' && c != '\n') {
      shown.push_back(c);
    }
  }
  return shown;
}

} // namespace

Layout layoutFor(int32_t columns, int32_t rows, int32_t screenColumns, int32_t screenRows,
                 bool showProgram) {
  Layout layout;
  // Beside needs PANES_WIDTH columns beyond the screen: a 120-column terminal with an 80-column
  // screen puts the divider at column 81 and panes 39 wide from column 82. Below needs
  // PANES_HEIGHT extra rows in the same way, so 25 screen rows need 36, with panes from row 27.
  // Otherwise showProgram picks the one part that gets the whole terminal.
  if (columns >= screenColumns + PANES_WIDTH) {
    layout.kind = Layout::Kind::Beside;
    layout.programWidth = screenColumns;
    layout.programHeight = std::min(screenRows, rows);
    layout.panesColumn = screenColumns + 2;
    layout.panesWidth = columns - screenColumns - 1;
    layout.panesHeight = rows;
  } else if (rows >= screenRows + PANES_HEIGHT) {
    layout.kind = Layout::Kind::Below;
    layout.programWidth = std::min(screenColumns, columns);
    layout.programHeight = screenRows;
    layout.panesRow = screenRows + 2;
    layout.panesWidth = columns;
    layout.panesHeight = rows - screenRows - 1;
  } else if (showProgram) {
    layout.programWidth = std::min(screenColumns, columns);
    layout.programHeight = std::min(screenRows, rows);
  } else {
    layout.panesWidth = columns;
    layout.panesHeight = rows;
  }
  return layout;
}

DebuggerView::DebuggerView(const Debugger& debugger, std::vector<std::string> sourceLines)
    : debugger_(debugger), lines_(std::move(sourceLines)) {}

void DebuggerView::compose(Frame& frame, int32_t columns, int32_t rows,
                           const ViewState& state) const {
  // The layout is worked out again on every call from the screen model's size; a part with no
  // width or height is not drawn.
  frame.reset(columns, rows);
  const ScreenModel& screen = debugger_.console().screen();
  const Layout layout =
      layoutFor(columns, rows, screen.columns(), screen.rows(), state.showProgram);
  if (layout.programWidth > 0 && layout.programHeight > 0) program(frame, layout, state);
  if (layout.kind == Layout::Kind::Beside) {
    for (int32_t row = 1; row <= rows; ++row)
      frame.put(row, layout.panesColumn - 1, VERTICAL, DIM);
  } else if (layout.kind == Layout::Kind::Below) {
    frame.fill(layout.panesRow - 1, 1, columns, HORIZONTAL, DIM);
  }
  if (layout.panesWidth > 0 && layout.panesHeight > 0) {
    panes(frame, layout.panesRow, layout.panesColumn, layout.panesWidth, layout.panesHeight, state);
  }
}

void DebuggerView::program(Frame& frame, const Layout& layout, const ViewState& state) const {
  const ScreenModel& screen = debugger_.console().screen();
  // The window onto a screen larger than its place keeps the cursor in sight.
  const CursorPosition cursor = screen.cursorPosition();
  // The window moves only once the cursor passes its bottom or right edge. With 25 screen rows, a
  // window 20 high and the cursor on row 23, top is 3, so rows 4 to 23 show with the cursor on the
  // window's last row; with the cursor on row 10, top is 0.
  const int32_t top = std::clamp(cursor.row - layout.programHeight, 0,
                                 std::max(0, screen.rows() - layout.programHeight));
  const int32_t left = std::clamp(cursor.column - layout.programWidth, 0,
                                  std::max(0, screen.columns() - layout.programWidth));
  for (int32_t row = 1; row <= layout.programHeight; ++row) {
    const uint8_t* characters = screen.rowCharacters(top + row);
    const Attribute* attributes = screen.rowAttributes(top + row);
    for (int32_t column = 1; column <= layout.programWidth; ++column) {
      frame.put(layout.programRow + row - 1, layout.programColumn + column - 1,
                characters[left + column - 1], attributes[left + column - 1]);
    }
  }
  // The program's cursor is not placed while a command is typed, or while paused in the layout
  // where the program and panes take turns. It is hidden when it falls past the window's edge.
  if (!state.commandActive && screen.cursorVisible() &&
      (state.activity != Activity::Paused || layout.kind != Layout::Kind::Switch)) {
    frame.cursor = {layout.programRow + cursor.row - top - 1,
                    layout.programColumn + cursor.column - left - 1};
    frame.cursorVisible =
        cursor.row - top <= layout.programHeight && cursor.column - left <= layout.programWidth;
  }
}

void DebuggerView::status(Frame& frame, int32_t row, int32_t left, int32_t width,
                          const ViewState& state) const {
  const int32_t last = left + width - 1;
  frame.fill(row, left, last, BLANK, BAR);
  const Debugger& d = debugger_;
  std::string tag;
  // The tag shows the first of these that holds: an error, the end, running or animating, waiting
  // for input, paused. ENDED keeps the paused colour.
  Attribute tagColour = PAUSED_TAG;
  if (!d.error().empty()) {
    tag = " ERROR ";
    tagColour = ERROR_TAG;
  } else if (d.ended()) {
    tag = " ENDED ";
  } else if (state.activity == Activity::Running || state.activity == Activity::Animating) {
    tag = state.activity == Activity::Running ? " RUNNING " : " ANIMATE ";
    tagColour = RUNNING_TAG;
  } else if (state.activity == Activity::Waiting) {
    tag = " INPUT ";
    tagColour = RUNNING_TAG;
  } else {
    tag = " PAUSED ";
  }
  int32_t column = frame.text(row, left, tag, tagColour, width);
  if (d.replaying()) column = frame.text(row, column, " REPLAY ", REPLAY_TAG, last - column + 1);
  std::string text = " #" + number(static_cast<int64_t>(d.step()));
  const int32_t line = d.line();
  text += line > 0 ? "  line " + number(line) : "  after the end";
  text += "  Z " + number(d.machine().zRegister());
  const CursorPosition cursor = d.console().screen().cursorPosition();
  text += "  cursor " + number(cursor.row) + "," + number(cursor.column);
  // The last key that reached the program, by now.
  const auto& keys = d.console().record().keys;
  // The record's keys must be in ascending step order for this search. upper_bound with step + 1
  // stops at the first key after that step, so with keys at steps 5 and 9 and step 8, the key at 9
  // is the last counted and is named.
  const auto arrived =
      std::upper_bound(keys.begin(), keys.end(), d.step() + 1,
                       [](uint64_t at, const KeyArrival& key) { return at < key.step; });
  if (arrived != keys.begin()) text += "  key " + keyName(std::prev(arrived)->code);
  if (!d.history().recording()) {
    text += "  no history";
  } else if (d.history().truncated()) {
    text += "  history from #" + number(static_cast<int64_t>(d.history().firstStep()));
  }
  if (state.activity == Activity::Animating) text += "  " + number(state.speed) + "/s";
  frame.text(row, column, text, BAR, last - column + 1);
}

// Reads come first, then writes, Z writes and branches after a single arrow, and the column after
// the text is returned. Reads of 7 and 5 and a write of 12 give "c[100] = 7, c[102] = 5 -> c[103]
// = 12"; a step with no reads starts with "-> ".
int32_t DebuggerView::effects(Frame& frame, int32_t row, int32_t column, int32_t last,
                              const StepEffects& step) const {
  // Reads, then what was written (cells, Z), then where the run went.
  auto put = [&](const std::string& text, Attribute colour) {
    column = frame.text(row, column, text, colour, last - column + 1);
  };
  bool first = true;
  auto separate = [&] {
    if (!first) put(", ", PLAIN);
    first = false;
  };
  for (const Effect& effect : step.effects) {
    if (effect.kind == Effect::Kind::Read) {
      separate();
      put(cellName(effect.cell) + " = " + number(effect.before), READ);
    } else if (effect.kind == Effect::Kind::ZRead) {
      separate();
      put("Z = " + number(effect.before), READ);
    }
  }
  bool arrow = false;
  auto result = [&](const std::string& text, Attribute colour) {
    put(arrow ? ", " : (first ? "-> " : " -> "), PLAIN);
    arrow = true;
    put(text, colour);
  };
  const ProgramImage& image = debugger_.image();
  for (const Effect& effect : step.effects) {
    if (effect.kind == Effect::Kind::Write) {
      result(cellName(effect.cell) + " = " + number(effect.after), WRITTEN);
    } else if (effect.kind == Effect::Kind::ZWrite) {
      result("Z = " + number(effect.after), WRITTEN);
    } else if (effect.kind == Effect::Kind::Branch) {
      const int32_t index = effect.destination;
      // A destination outside the program's indexes reads as the end.
      const bool inside = index >= 1 && index <= image.instructionCount();
      result(inside ? "line " + number(image.program[static_cast<size_t>(index)].lineNumber)
                    : std::string("the end"),
             PLAIN);
    }
  }
  return column;
}

// Returns nothing when the position is outside the program. Otherwise the instruction's code is
// followed by the first that applies: the error, the end, waiting, running, and only when paused
// the next step's effects.
std::string DebuggerView::explain(const ViewState& state) const {
  Frame line;
  // The effects are drawn into this one-row scratch frame, 400 wide, and its characters are read
  // back as a string; a returned column of 1 means nothing was drawn.
  line.reset(400, 1);
  const int32_t index = debugger_.position();
  const ProgramImage& image = debugger_.image();
  if (index < 1 || index > image.instructionCount()) return "";
  std::string text = std::string(codeOf(image.program[static_cast<size_t>(index)].text)) + ": ";
  if (!debugger_.error().empty()) return text + debugger_.error();
  if (debugger_.ended()) return text + "the program has ended";
  if (state.activity == Activity::Waiting) return text + "waits for input";
  if (state.activity != Activity::Paused) return text + "...";
  // Without a preview of this very instruction's effects, the line says it looks for input.
  if (!state.next || state.next->index != index) return text + "looks for input";
  const int32_t end = effects(line, 1, 1, 400, *state.next);
  if (end == 1) return text + "no effect but the step";
  std::string rest(line.characters.begin(), line.characters.begin() + (end - 1));
  return text + rest;
}

void DebuggerView::source(Frame& frame, int32_t top, int32_t left, int32_t width, int32_t height,
                          const ViewState& state) const {
  if (height <= 0) return;
  const int32_t current = debugger_.line();
  const int32_t focus = state.sourceLine > 0 ? state.sourceLine : std::max(current, 1);
  const auto count = static_cast<int32_t>(lines_.size());
  int32_t first = std::clamp(focus - height / 2, 1, std::max(1, count - height + 1));
  // Line numbers are right-aligned to the width of the largest, so 200 lines give 3 digits.
  const int32_t digits = static_cast<int32_t>(number(std::max(count, 1)).size());
  const int32_t last = left + width - 1;
  for (int32_t row = 0; row < height; ++row) {
    const int32_t line = first + row;
    if (line > count) break;
    const int32_t at = top + row;
    const int32_t index = debugger_.indexOfLine(line);
    // A mark needs an instruction found for the line whose own line number is that same line;
    // index 0 means none was found.
    const bool breakpoint =
        index != 0 && debugger_.breakpointAt(index) != nullptr &&
        debugger_.image().program[static_cast<size_t>(index)].lineNumber == line;
    // Column left holds the current-line arrow, left + 1 the breakpoint bullet, and the number
    // starts at left + 2.
    if (line == current) frame.put(at, left, '>', CURRENT);
    if (breakpoint) frame.put(at, left + 1, BULLET, BREAK);
    std::string label = number(line);
    label.insert(0, static_cast<size_t>(digits) - label.size(), ' ');
    int32_t column = frame.text(at, left + 2, label,
                                line == focus && state.sourceLine > 0 ? BAR : DIM, last - left - 1);
    column = frame.text(at, column, " ", PLAIN, last - column + 1);
    frame.text(at, column, shownLine(lines_[static_cast<size_t>(line - 1)]),
               line == current ? CURRENT : PLAIN, last - column + 1);
  }
}

void DebuggerView::help(Frame& frame, int32_t top, int32_t left, int32_t width,
                        int32_t height) const {
  static const char* const LINES[] = {
      "Keys while paused (a number before a key repeats it: 10s)",
      "  s F7      step            b F8      step back",
      "  c F5      continue        r         reverse continue",
      "  t F9      breakpoint on the source line (Up, Down, PgUp, PgDn move it)",
      "  u         run to that line         U   back to its last run",
      "  i         run to the next input or output",
      "  x         select a cell   w         watch it (writes)",
      "  l         back to the step that last wrote it",
      "  g         go to a step    e         set the selected cell",
      "  a         animate (+ and - change the speed)",
      "  :         command line    Tab F2    program screen / panes",
      "  ? F1      this help       q         quit",
      "While running: F6 or Ctrl+C pauses; every other key goes to the program.",
      "Commands: break LINE [if COND] [hits N], delete LINE|all, watch CELL [r|w|rw]",
      "  [if COND], unwatch CELL|all, print EXPR, set CELL = EXPR, set Z = EXPR,",
      "  step [N], back [N], continue, reverse, until LINE, goto #N, last CELL,",
      "  info [breaks|watches|history], quit. CELL: 100 or c[EXPR]; EXPR: numbers,",
      "  Z, c[EXPR], + - * / %, ( ), == != < <= > >=, and, or, not.",
  };
  // The rows are blanked first so the help covers the whole body; lines beyond height are left
  // out, and the first is drawn as a heading.
  for (int32_t row = 0; row < height; ++row)
    frame.fill(top + row, left, left + width - 1, BLANK, PLAIN);
  int32_t row = top;
  for (const char* line : LINES) {
    if (row >= top + height) break;
    frame.text(row, left, line, row == top ? HEADING : PLAIN, width);
    ++row;
  }
}

void DebuggerView::panes(Frame& frame, int32_t top, int32_t left, int32_t width, int32_t height,
                         const ViewState& state) const {
  // Rows from the top are the status, the explain line from height 3, then the body; from height 4
  // the last three rows are the message, the command line and the key bar. With height 20 from row
  // 1, the status is row 1, explain row 2, the body rows 3 to 17, then message 18, command 19 and
  // keys 20. At height 2 only the status is drawn.
  const int32_t last = left + width - 1;
  const int32_t bottom = top + height - 1;
  status(frame, top, left, width, state);
  if (height < 2) return;
  // The bottom rows: the message, the command line, the key bar.
  const int32_t keysRow = bottom;
  const int32_t commandRow = bottom - 1;
  const int32_t messageRow = bottom - 2;
  if (height >= 4) {
    frame.fill(keysRow, left, last, BLANK, BAR);
    frame.text(keysRow, left,
               state.activity == Activity::Paused
                   ? " s step  b back  c run  r reverse  t break  u until  i I/O  x w l e cell  "
                     "g goto  a animate  : command  ? help  q quit"
                   : " F6 or Ctrl+C: pause.  Every other key goes to the program.",
               BAR, width);
    if (state.commandActive) {
      const int32_t start = frame.text(commandRow, left, ":", HEADING, width);
      // The command scrolls so that its cursor stays in sight.
      const int32_t room = std::max(1, last - start);
      const size_t shift = state.commandCursor > static_cast<size_t>(room)
                               ? state.commandCursor - static_cast<size_t>(room)
                               : 0;
      frame.text(commandRow, start, std::string_view(state.command).substr(shift), PLAIN,
                 last - start + 1);
      frame.cursor = {commandRow, start + static_cast<int32_t>(state.commandCursor - shift)};
      frame.cursorVisible = true;
    } else {
      frame.text(commandRow, left, ": for a command, ? for help", DIM, width);
    }
    frame.text(messageRow, left, state.message, state.messageIsError ? ERROR : PLAIN, width);
  }
  const int32_t bodyTop = top + 2;
  const int32_t bodyBottom = height >= 4 ? messageRow - 1 : bottom;
  // The explain line.
  if (height >= 3) {
    frame.text(top + 1, left, explain(state), !debugger_.error().empty() ? ERROR : PLAIN, width);
  }
  if (bodyBottom < bodyTop) return;
  if (state.help) {
    help(frame, bodyTop, left, width, bodyBottom - bodyTop + 1);
    return;
  }
  // The watched cells and the last steps go below the source, or beside it on a wide pane.
  const auto watchRows = static_cast<int32_t>(
      state.watches.empty() ? 0 : std::min<size_t>(state.watches.size() + 1, 6));
  const auto stepRows = static_cast<int32_t>(std::min<size_t>(state.recent.size() + 1, 6));
  const int32_t bodyHeight = bodyBottom - bodyTop + 1;
  int32_t sideLeft = left;
  int32_t sideWidth = width;
  int32_t sideTop = bodyTop;
  int32_t sourceHeight = bodyHeight;
  // From 100 columns, the source takes 55% and the lists go beside it: width 120 gives a 66-column
  // source, the divider at left + 66, and lists 52 wide from left + 68.
  if (width >= 100) {
    const int32_t sourceWidth = width * 55 / 100;
    source(frame, bodyTop, left, sourceWidth, bodyHeight, state);
    for (int32_t row = bodyTop; row <= bodyBottom; ++row) {
      frame.put(row, left + sourceWidth, VERTICAL, DIM);
    }
    sideLeft = left + sourceWidth + 2;
    sideWidth = width - sourceWidth - 2;
  } else {
    // Stacked, the source keeps at least 3 rows (or the whole body if shorter) and leaves the rest
    // to the lists: a 15-row body with 4 watch rows and 6 step rows leaves 5 source rows.
    sourceHeight = std::max(std::min(3, bodyHeight), bodyHeight - watchRows - stepRows);
    source(frame, bodyTop, left, width, sourceHeight, state);
    sideTop = bodyTop + sourceHeight;
  }
  const int32_t sideLast = sideLeft + sideWidth - 1;
  int32_t row = sideTop;
  // Cells the last step read and wrote.
  auto touched = [&](int32_t cell) -> Attribute {
    if (state.recent.empty()) return PLAIN;
    Attribute colour = PLAIN;
    for (const Effect& effect : state.recent.back().effects) {
      if (effect.cell != cell) continue;
      if (effect.kind == Effect::Kind::Write) return WRITTEN;
      if (effect.kind == Effect::Kind::Read) colour = READ;
    }
    return colour;
  };
  if (!state.watches.empty() && row <= bodyBottom) {
    frame.text(row++, sideLeft, "Watched", HEADING, sideWidth);
    for (const WatchShown& watch : state.watches) {
      // The list stops at the rows set aside for it, so the steps below keep theirs.
      if (row > bodyBottom || row >= sideTop + watchRows) break;
      std::string text =
          cellName(watch.cell) + " = " + number(debugger_.machine().cell(watch.cell));
      int32_t column = frame.text(row, sideLeft, text, touched(watch.cell), sideWidth);
      std::string about = watch.flags == WATCH_READ ? "  (r)" : watch.flags == 3 ? "  (rw)" : "";
      if (watch.lastWrite) {
        about += "  written #" + number(static_cast<int64_t>(*watch.lastWrite)) + " line " +
                 number(watch.lastWriteLine);
      } else {
        about += "  not written lately";
      }
      if (!watch.condition.empty()) about += "  if " + watch.condition;
      frame.text(row++, column, about, DIM, sideLast - column + 1);
    }
  }
  if (row <= bodyBottom) {
    frame.text(row++, sideLeft, "Last steps", HEADING, sideWidth);
    const size_t room = static_cast<size_t>(std::max(0, bodyBottom - row + 1));
    // Beside the source, as many steps are shown as rows remain; stacked, at most 5, which fill
    // the 6 set-aside rows with the heading. They run oldest first, and only the newest is drawn
    // plain.
    const size_t shown = std::min(state.recent.size(), width >= 100 ? room : size_t{5});
    for (size_t k = state.recent.size() - shown; k < state.recent.size(); ++k) {
      if (row > bodyBottom) break;
      const StepEffects& step = state.recent[k];
      const ProgramImage& image = debugger_.image();
      const Instruction& instruction = image.program[static_cast<size_t>(step.index)];
      std::string head = "#";
      head.append(number(static_cast<int64_t>(step.step)));
      head.push_back(' ');
      head.append(number(instruction.lineNumber));
      head.append(": ");
      head.append(codeOf(instruction.text));
      head.append("  ");
      int32_t column =
          frame.text(row, sideLeft, head, k + 1 == state.recent.size() ? PLAIN : DIM, sideWidth);
      effects(frame, row++, column, sideLast, step);
    }
  }
}

} // namespace korvane2::debug
