// The debugger's view: one frame of the whole terminal, the program's screen at the top-left
// exactly as korvane2 shows it (the same cells and colours) and the debugger's panes beside it
// (a terminal of 120 columns or more) or below it (36 rows or more); on a smaller terminal one
// key switches between the program's screen and the panes.
//
// The panes: a status line (what the run is doing, the step, the line, Z, the cursor, the last
// key), the next instruction explained with its values, the source with line numbers, the
// current line and the breakpoints marked, the watched cells with their values and the step and
// line that last wrote them, the last steps with their effects (cells read and written in
// colours of their own), a message line, the command line and a key bar; ? shows the help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/frame.h"
#include "debug/debugger.h"

namespace korvane2::debug {

enum class Activity : uint8_t { Paused, Running, Waiting, Animating };

// A watched cell as the panes show it.
struct WatchShown {
  int32_t cell = 0;
  uint8_t flags = 0;
  std::string condition;
  std::optional<uint64_t> lastWrite; // the step that last wrote it, when known
  int32_t lastWriteLine = 0;
};

// What the view shows besides the debugger's own state.
struct ViewState {
  Activity activity = Activity::Paused;
  bool showProgram = false; // a small terminal shows the program's screen (not the panes)
  bool help = false;
  int32_t sourceLine = 0; // the line the user moved to; 0 follows the current line
  bool commandActive = false;
  std::string command;
  size_t commandCursor = 0;
  std::string message;
  bool messageIsError = false;
  std::vector<StepEffects> recent; // the last steps, oldest first
  std::optional<StepEffects> next; // what the next instruction does
  std::vector<WatchShown> watches;
  int32_t selectedCell = -1;
  uint32_t speed = 10; // steps a second while animating
};

// Where the parts go on a terminal of a size: 1-based, inclusive; width or height 0 for none.
struct Layout {
  enum class Kind : uint8_t { Beside, Below, Switch } kind = Kind::Switch;
  int32_t programRow = 1, programColumn = 1, programWidth = 0, programHeight = 0;
  int32_t panesRow = 1, panesColumn = 1, panesWidth = 0, panesHeight = 0;
};

Layout layoutFor(int32_t columns, int32_t rows, int32_t screenColumns, int32_t screenRows,
                 bool showProgram);

class DebuggerView {
public:
  // sourceLines: the program file's lines (line 1 first).
  DebuggerView(const Debugger& debugger, std::vector<std::string> sourceLines);

  void compose(Frame& frame, int32_t columns, int32_t rows, const ViewState& state) const;

  size_t lineCount() const { return lines_.size(); }

  // The next instruction's text and what it does, as the explain line shows it.
  std::string explain(const ViewState& state) const;

private:
  void program(Frame& frame, const Layout& layout, const ViewState& state) const;
  void panes(Frame& frame, int32_t top, int32_t left, int32_t width, int32_t height,
             const ViewState& state) const;
  void status(Frame& frame, int32_t row, int32_t left, int32_t width, const ViewState& state) const;
  void source(Frame& frame, int32_t top, int32_t left, int32_t width, int32_t height,
              const ViewState& state) const;
  int32_t effects(Frame& frame, int32_t row, int32_t column, int32_t last,
                  const StepEffects& step) const;
  void help(Frame& frame, int32_t top, int32_t left, int32_t width, int32_t height) const;

  const Debugger& debugger_;
  std::vector<std::string> lines_;
};

} // namespace korvane2::debug
