/*
 * Runs the interactive debugger in a terminal. runInteractive reads the option files, loads the
 * program into an image, builds a Debugger and a DebuggerView, and hands them to Interactive,
 * which loops until the user quits; afterwards it may write the run to a file. Interactive is also
 * the console's ProgramHost: while a move runs the program, idle() and waitForKeys() poll the
 * terminal, queue typed keys for the program and pause on F6 or an interrupt. While paused, loop()
 * polls for keys and key() dispatches them to the prompt editor, to moves through move() (after()
 * then sets the message and refresh() refills the panes), or to animation, one step per frame.
 */
#include "debug/interactive.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include "console/frameterminal.h"
#include "console/keys.h"
#include "console/stream.h"
#include "debug/commands.h"
#include "debug/debugger.h"
#include "debug/keyscript.h"
#include "debug/programconsole.h"
#include "debug/runfile.h"
#include "debug/session.h"
#include "debug/usage.h"
#include "debug/view.h"
#include "loader/loader.h"
#include "program/fatal.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/random.h"

namespace korvane2::debug {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the screen is drawn while the program runs, and how long a look at the keyboard
// waits while paused.
constexpr auto RUNNING_FRAME = milliseconds(40);
constexpr auto PAUSED_LOOK = milliseconds(200);
// The steps a second of the animation, slowest to fastest.
constexpr uint32_t SPEEDS[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
// How many of the last steps the panes show.
constexpr size_t RECENT_STEPS = 12;
// How far back the watched cells' last writes are looked for at each pause (the l key looks
// through the whole history).
constexpr uint64_t WATCH_SEARCH = 20'000'000;

// Codes of the named keys, each built with 0 as the second argument; the plain keys below are
// compared as their ASCII control codes.
const int32_t KEY_F1 = namedKeyCode(NamedKey::F1, 0);
const int32_t KEY_F2 = namedKeyCode(NamedKey::F2, 0);
const int32_t KEY_F5 = namedKeyCode(NamedKey::F5, 0);
const int32_t KEY_F6 = namedKeyCode(NamedKey::F6, 0);
const int32_t KEY_F7 = namedKeyCode(NamedKey::F7, 0);
const int32_t KEY_F8 = namedKeyCode(NamedKey::F8, 0);
const int32_t KEY_F9 = namedKeyCode(NamedKey::F9, 0);
const int32_t KEY_UP = namedKeyCode(NamedKey::Up, 0);
const int32_t KEY_DOWN = namedKeyCode(NamedKey::Down, 0);
const int32_t KEY_LEFT = namedKeyCode(NamedKey::Left, 0);
const int32_t KEY_RIGHT = namedKeyCode(NamedKey::Right, 0);
const int32_t KEY_HOME = namedKeyCode(NamedKey::Home, 0);
const int32_t KEY_END = namedKeyCode(NamedKey::End, 0);
const int32_t KEY_PAGE_UP = namedKeyCode(NamedKey::PageUp, 0);
const int32_t KEY_PAGE_DOWN = namedKeyCode(NamedKey::PageDown, 0);
const int32_t KEY_DELETE = namedKeyCode(NamedKey::Delete, 0);
constexpr int32_t KEY_TAB = 9;
constexpr int32_t KEY_ENTER = 13;
constexpr int32_t KEY_ESC = 27;
// Both 8 and 127 erase the character left of the cursor in commandKey, since terminals send either
// for Backspace.
constexpr int32_t KEY_BACKSPACE = 8;
constexpr int32_t KEY_DEL = 127;
constexpr int32_t KEY_CTRL_L = 12;

// The fields of an input file, cut by the rules of redirected input.
std::vector<std::string> fieldsOf(const std::string& bytes) {
  // Cuts the fields with the same StreamKeyboard that reads redirected input, by putting the bytes
  // into a temporary file and reading fields until the file offset reaches the size of the bytes.
  std::vector<std::string> fields;
  std::FILE* file = std::tmpfile();
  // Without a temporary file the input cannot be cut, so this is a usage error before anything is
  // shown.
  if (file == nullptr) usageError("--input: no room for a temporary file");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  // The duplicate descriptor keeps the open file after fclose closes the stream's own descriptor;
  // it is rewound next because the writes left the offset at the end.
  const int fd = ::dup(::fileno(file));
  std::fclose(file);
  ::lseek(fd, 0, SEEK_SET);
  {
    // Scoped so the reader is destroyed before its descriptor is closed.
    StreamKeyboard reader(fd, nullptr, nullptr);
    while (::lseek(fd, 0, SEEK_CUR) < static_cast<off_t>(bytes.size())) {
      fields.push_back(reader.readField());
    }
  }
  ::close(fd);
  return fields;
}

// The source lines shown in the view; an unopenable file gives no lines, and a failed read ends
// the loop as well as the end of the file.
std::vector<std::string> linesOf(const std::string& name) {
  std::vector<std::string> lines;
  ProgramFile file;
  if (!file.openForInput(name)) return lines;
  while (!file.atEndOfFile()) {
    lines.push_back(file.readLine());
    if (file.readFailed()) break;
  }
  return lines;
}

// What the text on the command line means when Enter is pressed: a command, a cell address, a step
// to go to, or a new value for the selected cell.
enum class Prompt : uint8_t { Command, Cell, Step, Value };

class Interactive final : public ProgramHost {
public:
  Interactive(Debugger& debugger, DebuggerView& view, FrameTerminal& terminal)
      : debugger_(debugger), view_(view), terminal_(terminal) {
    // Registered as host for as long as this object lives, so the console calls back here while a
    // move runs the program; the destructor unregisters it. The refresh fills the panes before the
    // first paint.
    debugger_.console().setHost(this);
    refresh();
  }
  ~Interactive() override { debugger_.console().setHost(nullptr); }

  void loop();

  // --- ProgramHost ---
  void takeKeys(std::vector<int32_t>& keys) override {
    // Hands over the keys typed during the run in typed order, and empties the queue so each key
    // reaches the program once.
    keys.insert(keys.end(), programKeys_.begin(), programKeys_.end());
    programKeys_.clear();
  }
  bool waitForKeys() override;
  void idle() override;
  void bell() override { terminal_.bell(); }

private:
  void paint();
  // Looks at the terminal while the program runs; false when the user asked to pause.
  bool lookWhileRunning(milliseconds wait);
  // After a move: the panes' contents, and what stopped it.
  void after(const StopInfo& stop);
  void refresh();
  void say(std::string text, bool error = false) {
    state_.message = std::move(text);
    state_.messageIsError = error;
  }
  void key(int32_t code);
  void commandKey(int32_t code);
  void openPrompt(Prompt prompt, std::string text = {});
  void finishPrompt();
  void execute(const Command& command);
  // The line the arrows moved to, or while that is 0 the debugger's current line, never below 1.
  int32_t sourceLine() const {
    return state_.sourceLine > 0 ? state_.sourceLine : std::max(debugger_.line(), 1);
  }
  bool needCell();
  void toggleBreakpoint();
  void goBackToLastWrite(int32_t cell);
  void animateStep();

  // The state is set to Running and painted before the move starts, so a long move shows as
  // running; idle() repaints during it. Afterwards the activity becomes Paused unless it was
  // switched to Animating during the move.
  template <class Move> void move(Move move) {
    state_.activity = Activity::Running;
    runStarted_ = Clock::now();
    paint();
    const StopInfo stop = move();
    if (state_.activity != Activity::Animating) state_.activity = Activity::Paused;
    after(stop);
  }

  Debugger& debugger_;
  DebuggerView& view_;
  FrameTerminal& terminal_;
  // What the view draws from; every key and stop changes it and paint composes it.
  ViewState state_;
  // Reused by each paint.
  Frame frame_;
  // Keys typed while the program runs, kept until takeKeys passes them on.
  std::vector<int32_t> programKeys_;
  // Scratch buffer that each poll fills.
  std::vector<int32_t> keys_;
  Clock::time_point lastPaint_{};
  Clock::time_point runStarted_{};
  Clock::time_point nextFrame_{};
  // Built by digit keys, capped at 10^12 and reset by the next key.
  uint64_t count_ = 0; // a count typed before a key
  Prompt prompt_ = Prompt::Command;
  // Index into SPEEDS: 3 starts the animation at 10 steps a second.
  size_t speed_ = 3;
  bool quit_ = false;
};

void Interactive::paint() {
  view_.compose(frame_, terminal_.columns(), terminal_.rows(), state_);
  terminal_.paint(frame_);
  // idle() measures from this time, so a paint from any path delays its next one.
  lastPaint_ = Clock::now();
}

// If the terminal has stopped working, quit_ is set and false is returned, so the run pauses and
// the loop ends. F6 and an interrupt pause; every other key goes to the program, even one after F6
// in the same poll: keys a, F6, b queue a and b and return false.
bool Interactive::lookWhileRunning(milliseconds wait) {
  keys_.clear();
  const FrameTerminal::Events events = terminal_.poll(keys_, wait);
  if (!terminal_.working()) {
    quit_ = true;
    return false;
  }
  bool pause = events.interrupt;
  for (const int32_t code : keys_) {
    if (code == KEY_F6) {
      pause = true;
    } else {
      programKeys_.push_back(code);
    }
  }
  return !pause;
}

// Called while the program runs: at most one look and paint per RUNNING_FRAME (40 ms, so 25 a
// second), with a zero wait so the run is never held up; a pause is only requested of the
// debugger.
void Interactive::idle() {
  const auto now = Clock::now();
  if (now - lastPaint_ < RUNNING_FRAME) return;
  if (!lookWhileRunning(milliseconds(0))) debugger_.requestPause();
  paint();
}

// The program waits for input: shows Waiting, repainting and polling 100 ms at a time until keys
// are queued (true) or a pause or terminal loss (false). The previous activity comes back in both
// cases.
bool Interactive::waitForKeys() {
  const Activity before = state_.activity;
  state_.activity = Activity::Waiting;
  while (true) {
    paint();
    if (!lookWhileRunning(milliseconds(100))) {
      state_.activity = before;
      return false;
    }
    if (!programKeys_.empty()) {
      state_.activity = before;
      return true;
    }
  }
}

// Watches' last writes are searched only WATCH_SEARCH steps back, and each found one moves the
// debugger there and back to learn the line, so each refresh costs more as watches are added.
void Interactive::refresh() {
  state_.recent = debugger_.recentSteps(RECENT_STEPS);
  state_.next = debugger_.peek();
  state_.watches.clear();
  for (const Watchpoint& watch : debugger_.watches()) {
    WatchShown shown;
    shown.cell = watch.cell;
    shown.flags = watch.flags;
    shown.condition = watch.condition.text();
    shown.lastWrite = debugger_.lastWrite(watch.cell, WATCH_SEARCH);
    if (shown.lastWrite) {
      // The line of the instruction that wrote it.
      const uint64_t now = debugger_.step();
      // lastWrite is the number of the writing step; at the step before it that instruction is the
      // next one, so a write by step #500 reads the line at step 499.
      debugger_.goTo(*shown.lastWrite - 1);
      shown.lastWriteLine = debugger_.line();
      debugger_.goTo(now);
    }
    state_.watches.push_back(std::move(shown));
  }
}

// Chooses the message from the stop, then resets sourceLine so the source pane follows the current
// line again.
void Interactive::after(const StopInfo& stop) {
  switch (stop.kind) {
  case StopKind::Ended: say("The program has ended."); break;
  case StopKind::Error: say(debugger_.error(), true); break;
  case StopKind::Breakpoint: say("Breakpoint, line " + std::to_string(stop.line) + "."); break;
  case StopKind::Watch:
    say("c[" + std::to_string(stop.watch.cell) + "] " +
        (stop.watch.written ? "written: " + std::to_string(stop.watch.before) + " -> " +
                                  std::to_string(stop.watch.after)
                            : "read: " + std::to_string(stop.watch.before)) +
        ".");
    break;
  case StopKind::Paused: say("Paused."); break;
  case StopKind::HistoryStart:
    say(debugger_.history().truncated()
            ? "The start of the history (older steps were dropped to stay within its budget)."
            : "The start of the run.");
    break;
  case StopKind::None: break;
  }
  // An error of the next instruction replaces any other message: a breakpoint stop then shows
  // "Next: ..." instead of the breakpoint line.
  if (!debugger_.error().empty() && stop.kind != StopKind::Error) {
    say("Next: " + debugger_.error(), true);
  }
  state_.sourceLine = 0;
  refresh();
}

void Interactive::openPrompt(Prompt prompt, std::string text) {
  prompt_ = prompt;
  state_.commandActive = true;
  state_.command = std::move(text);
  // The cursor starts after the given text: g opens with "#" and the cursor at 1.
  state_.commandCursor = state_.command.size();
}

// Without a selected cell this opens the cell prompt and returns false; the key that needed the
// cell does nothing now and must be pressed again once a cell is selected.
bool Interactive::needCell() {
  if (state_.selectedCell >= 0) return true;
  openPrompt(Prompt::Cell);
  say("Which cell? (an address, or c[...])");
  return false;
}

void Interactive::toggleBreakpoint() {
  const int32_t line = sourceLine();
  // 0 means no instruction at or after the line; otherwise it is the index of the one found.
  const int32_t index = debugger_.indexOfLine(line);
  if (index == 0) {
    say("No instruction at or after line " + std::to_string(line) + ".", true);
  } else if (debugger_.breakpointAt(index) != nullptr) {
    // Removed by the breakpoint's own line, which can be an earlier line than the cursor's when
    // both reach the same instruction.
    debugger_.removeBreakpoint(debugger_.breakpointAt(index)->line);
    say("Breakpoint removed.");
  } else {
    debugger_.setBreakpoint(line);
    say("Breakpoint on line " +
        std::to_string(debugger_.image().program[static_cast<size_t>(index)].lineNumber) + ".");
  }
}

void Interactive::goBackToLastWrite(int32_t cell) {
  // Searches the whole history, unlike the bounded search in refresh.
  const std::optional<uint64_t> written = debugger_.lastWrite(cell);
  if (!written) {
    say("No step in the history wrote c[" + std::to_string(cell) + "].", true);
    return;
  }
  // Before the instruction that wrote it: it is the next one, explained.
  move([&] { return debugger_.goTo(*written - 1); });
  // Said after the move, so it replaces the message after() chose for the stop.
  say("c[" + std::to_string(cell) + "] was last written by step #" + std::to_string(*written) +
      ".");
}

void Interactive::execute(const Command& command) {
  // Taken once before the switch; every expression of this command is evaluated against the same
  // values.
  const Expression::State values = debugger_.expressionState();
  // An address error becomes the message and an empty result, so the command does nothing.
  auto cellOf = [&](const Expression& cell) -> std::optional<int32_t> {
    const Expression::Value address = cell.address(values);
    if (!address.ok) {
      say(address.error, true);
      return std::nullopt;
    }
    return static_cast<int32_t>(address.value);
  };
  switch (command.kind) {
  case CommandKind::Break:
    if (!debugger_.setBreakpoint(command.line, command.condition, command.hits)) {
      say("No instruction at or after line " + std::to_string(command.line) + ".", true);
    } else {
      say("Breakpoint on line " + std::to_string(command.line) + ".");
    }
    break;
  case CommandKind::Delete:
    if (command.all) {
      debugger_.clearBreakpoints();
      say("All breakpoints removed.");
    } else {
      say(debugger_.removeBreakpoint(command.line) ? "Breakpoint removed."
                                                   : "No breakpoint on that line.");
    }
    break;
  case CommandKind::Watch:
    if (const auto cell = cellOf(command.cell)) {
      debugger_.setWatch(*cell, command.watchFor, command.condition);
      state_.selectedCell = *cell;
      say("Watching c[" + std::to_string(*cell) + "].");
      refresh();
    }
    break;
  case CommandKind::Unwatch:
    if (command.all) {
      debugger_.clearWatches();
    } else if (const auto cell = cellOf(command.cell)) {
      debugger_.removeWatch(*cell);
    }
    refresh();
    break;
  case CommandKind::Print: {
    const Expression::Value value = command.value.evaluate(values);
    if (value.ok) {
      say(command.value.text() + " = " + std::to_string(value.value));
    } else {
      say(value.error, true);
    }
    break;
  }
  case CommandKind::Set: {
    const Expression::Value value = command.value.evaluate(values);
    if (!value.ok) {
      say(value.error, true);
      break;
    }
    // The value wraps to 32 bits: 4294967295 is stored as -1 and 4294967296 as 0.
    const auto shown = static_cast<int32_t>(static_cast<uint32_t>(value.value));
    if (command.cell.isZ()) {
      debugger_.setZ(shown);
      // Setting Z or a cell is an edit, and the run after it becomes a new future.
      say("Z = " + std::to_string(shown) + ". The run goes on from here anew.");
    } else if (const auto cell = cellOf(command.cell)) {
      debugger_.setCell(*cell, shown);
      say("c[" + std::to_string(*cell) + "] = " + std::to_string(shown) +
          ". The run goes on from here anew.");
    }
    refresh();
    break;
  }
  // Each motion goes through move() so the run is painted while it lasts and after() reports its
  // stop.
  case CommandKind::Step: move([&] { return debugger_.forward(command.count); }); break;
  case CommandKind::Back: move([&] { return debugger_.back(command.count); }); break;
  case CommandKind::Continue: move([&] { return debugger_.run(); }); break;
  case CommandKind::Reverse: move([&] { return debugger_.reverse(); }); break;
  case CommandKind::Until: move([&] { return debugger_.until(command.line); }); break;
  case CommandKind::Goto: move([&] { return debugger_.goTo(command.step); }); break;
  case CommandKind::Last:
    if (const auto cell = cellOf(command.cell)) goBackToLastWrite(*cell);
    break;
  case CommandKind::Info: {
    std::string text;
    // An empty topic shows all three parts.
    if (command.topic.empty() || command.topic == "breaks") {
      text += "Breakpoints:";
      if (debugger_.breakpoints().empty()) text += " none";
      for (const Breakpoint& breakpoint : debugger_.breakpoints()) {
        text += " " + std::to_string(breakpoint.line);
        if (!breakpoint.condition.empty()) text += " if " + breakpoint.condition.text();
        if (breakpoint.hits != 0) text += " hits " + std::to_string(breakpoint.hits);
        text += ";";
      }
      text += " ";
    }
    if (command.topic.empty() || command.topic == "watches") {
      text += "Watched:";
      if (debugger_.watches().empty()) text += " none";
      for (const Watchpoint& watch : debugger_.watches()) {
        text += " c[" + std::to_string(watch.cell) + "]";
      }
      text += " ";
    }
    if (command.topic.empty() || command.topic == "history") {
      const History& history = debugger_.history();
      // Sizes are shown in KiB (bytes >> 10) and the budget in MiB (>> 20): 3,145,728 bytes show
      // as 3072 KiB.
      if (!history.recording()) {
        text += "History: not recorded; " + std::to_string(history.keyframes().size()) +
                " copies of the memory (every " + std::to_string(history.interval()) +
                " steps and where the run stopped), " + std::to_string(history.bytes() >> 10) +
                " KiB.";
      } else {
        text += "History: from #" + std::to_string(history.firstStep()) + ", " +
                std::to_string(history.keyframes().size()) + " keyframes every " +
                std::to_string(history.interval()) + " steps, " +
                std::to_string(history.bytes() >> 10) + " of " +
                std::to_string(history.budget() >> 20) + " MiB.";
      }
    }
    say(text);
    break;
  }
  case CommandKind::Help: state_.help = !state_.help; break;
  case CommandKind::Quit: quit_ = true; break;
  }
}

void Interactive::finishPrompt() {
  // The line closes first whatever follows, so a parse error leaves it closed with its message
  // shown.
  state_.commandActive = false;
  const std::string text = state_.command;
  if (prompt_ == Prompt::Command) {
    // A blank line does nothing and keeps the previous message.
    if (text.find_first_not_of(' ') == std::string::npos) return;
    const ParsedCommand parsed = parseCommand(text);
    if (!parsed.ok) {
      say(parsed.error, true);
      return;
    }
    // Clears the old message so commands that say nothing, such as help or quit, do not leave it
    // on screen.
    say("");
    execute(parsed.command);
    return;
  }
  if (prompt_ == Prompt::Step) {
    // The step prompt opens with "#", so "#1234" becomes "goto #1234" and is parsed as a command.
    const ParsedCommand parsed = parseCommand("goto " + text);
    if (!parsed.ok) {
      say(parsed.error, true);
    } else {
      execute(parsed.command);
    }
    return;
  }
  Expression expression;
  const ParsedCommand parsed = parseExpression(text, expression);
  if (!parsed.ok) {
    say(parsed.error, true);
    return;
  }
  const Expression::State values = debugger_.expressionState();
  // A cell prompt only selects the cell; the value prompt writes the value to the cell selected
  // earlier through needCell.
  if (prompt_ == Prompt::Cell) {
    const Expression::Value address = expression.address(values);
    if (!address.ok) {
      say(address.error, true);
      return;
    }
    state_.selectedCell = static_cast<int32_t>(address.value);
    say("Selected c[" + std::to_string(state_.selectedCell) +
        "]: w watches it, l goes back to its last write, e sets it.");
    return;
  }
  const Expression::Value value = expression.evaluate(values);
  if (!value.ok) {
    say(value.error, true);
    return;
  }
  const auto shown = static_cast<int32_t>(static_cast<uint32_t>(value.value));
  debugger_.setCell(state_.selectedCell, shown);
  say("c[" + std::to_string(state_.selectedCell) + "] = " + std::to_string(shown) +
      ". The run goes on from here anew.");
  refresh();
}

// A one-line editor on state_.command: Enter finishes, Esc cancels, codes 32 to 255 go in as one
// byte at the cursor, and any other key is ignored.
void Interactive::commandKey(int32_t code) {
  std::string& text = state_.command;
  size_t& at = state_.commandCursor;
  if (code == KEY_ENTER) {
    finishPrompt();
  } else if (code == KEY_ESC) {
    state_.commandActive = false;
    say("");
  } else if (code == KEY_BACKSPACE || code == KEY_DEL) {
    if (at > 0) text.erase(--at, 1);
  } else if (code == KEY_DELETE) {
    if (at < text.size()) text.erase(at, 1);
  } else if (code == KEY_LEFT) {
    if (at > 0) --at;
  } else if (code == KEY_RIGHT) {
    if (at < text.size()) ++at;
  } else if (code == KEY_HOME) {
    at = 0;
  } else if (code == KEY_END) {
    at = text.size();
  } else if (code >= 32 && code < 256) {
    text.insert(at++, 1, static_cast<char>(code));
  }
}

// One animation frame: any stop ends the animation and shows why; otherwise only the panes change
// and the message stays.
void Interactive::animateStep() {
  const StopInfo stop = debugger_.forward(1);
  if (stop.kind != StopKind::None) {
    state_.activity = Activity::Paused;
    after(stop);
    return;
  }
  refresh();
}

void Interactive::key(int32_t code) {
  // An open prompt takes every key.
  if (state_.commandActive) {
    commandKey(code);
    return;
  }
  // While animating only +, = and - act, as speed changes; any other key pauses and is consumed,
  // not executed.
  if (state_.activity == Activity::Animating) {
    if (code == '+' || code == '=') {
      speed_ = std::min(speed_ + 1, std::size(SPEEDS) - 1);
    } else if (code == '-') {
      speed_ = speed_ == 0 ? 0 : speed_ - 1;
    } else {
      state_.activity = Activity::Paused;
      say("Paused.");
    }
    state_.speed = SPEEDS[speed_];
    return;
  }
  if (code >= '0' && code <= '9') {
    // Digits build a count for the next key: 2, 5, s makes 25 steps forward.
    count_ = std::min<uint64_t>(count_ * 10 + static_cast<uint64_t>(code - '0'), 1'000'000'000'000);
    say("Count " + std::to_string(count_));
    return;
  }
  // No count means 1; the count is reset even for keys that do not use it.
  const uint64_t count = count_ == 0 ? 1 : count_;
  count_ = 0;
  // A page is half the terminal's rows, at least 1: 50 rows move 25 lines.
  const int32_t pageRows = std::max(terminal_.rows() / 2, 1);
  const auto lines = static_cast<int32_t>(view_.lineCount());
  if (code == 's' || code == KEY_F7) {
    move([&] { return debugger_.forward(count); });
  } else if (code == 'b' || code == KEY_F8) {
    move([&] { return debugger_.back(count); });
  } else if (code == 'c' || code == KEY_F5) {
    move([&] { return debugger_.run(); });
  } else if (code == 'r') {
    move([&] { return debugger_.reverse(); });
  } else if (code == 't' || code == KEY_F9) {
    toggleBreakpoint();
  } else if (code == 'u') {
    const int32_t line = sourceLine();
    move([&] { return debugger_.until(line); });
  } else if (code == 'U') {
    const int32_t line = sourceLine();
    move([&] { return debugger_.backTo(line); });
  } else if (code == 'i') {
    move([&] { return debugger_.toInputOutput(); });
  } else if (code == 'x') {
    openPrompt(Prompt::Cell);
    say("Which cell? (an address, or c[...])");
  } else if (code == 'w') {
    if (needCell()) {
      debugger_.setWatch(state_.selectedCell, WATCH_WRITE);
      say("Watching c[" + std::to_string(state_.selectedCell) + "].");
      refresh();
    }
  } else if (code == 'l') {
    if (needCell()) goBackToLastWrite(state_.selectedCell);
  } else if (code == 'e') {
    if (needCell()) {
      openPrompt(Prompt::Value);
      say("New value of c[" + std::to_string(state_.selectedCell) + "]?");
    }
  } else if (code == 'g') {
    openPrompt(Prompt::Step, "#");
    say("Go to which step?");
  } else if (code == 'a') {
    state_.activity = Activity::Animating;
    state_.speed = SPEEDS[speed_];
    nextFrame_ = Clock::now();
    say("Animating: + faster, - slower, any other key pauses.");
  } else if (code == ':') {
    openPrompt(Prompt::Command);
  } else if (code == '?' || code == KEY_F1) {
    state_.help = !state_.help;
  } else if (code == KEY_TAB || code == KEY_F2) {
    state_.showProgram = !state_.showProgram;
  } else if (code == KEY_UP || code == KEY_DOWN || code == KEY_PAGE_UP || code == KEY_PAGE_DOWN) {
    const int32_t by = code == KEY_UP        ? -1
                       : code == KEY_DOWN    ? 1
                       : code == KEY_PAGE_UP ? -pageRows
                                             : pageRows;
    state_.sourceLine = std::clamp(sourceLine() + by, 1, std::max(lines, 1));
  } else if (code == KEY_HOME || code == KEY_ESC) {
    state_.sourceLine = 0;
    state_.help = false;
    say("");
  } else if (code == KEY_CTRL_L) {
    terminal_.forget();
  } else if (code == 'q') {
    quit_ = true;
  } else if (code == KEY_F6) {
    say("Paused already.");
  } else {
    say("No such key here: ? shows the keys.", true);
  }
}

// While paused each poll waits PAUSED_LOOK; while animating it waits only until the next frame, or
// not at all when that is due.
void Interactive::loop() {
  while (!quit_) {
    paint();
    keys_.clear();
    milliseconds wait = PAUSED_LOOK;
    if (state_.activity == Activity::Animating) {
      const auto left = std::chrono::duration_cast<milliseconds>(nextFrame_ - Clock::now());
      wait = std::max(milliseconds(0), left);
    }
    const FrameTerminal::Events events = terminal_.poll(keys_, wait);
    if (!terminal_.working()) break;
    // An interrupt stops the animation and closes any open prompt.
    if (events.interrupt) {
      if (state_.activity == Activity::Animating) state_.activity = Activity::Paused;
      state_.commandActive = false;
      say("Paused. (q quits)");
    }
    // Iterates over a copy: a key that starts a move can poll through idle(), which clears and
    // refills keys_.
    for (const int32_t code : std::vector<int32_t>(keys_)) {
      key(code);
      if (quit_) break;
    }
    if (state_.activity == Activity::Animating && Clock::now() >= nextFrame_) {
      // The next frame is timed from now: speed 10 gives 100 ms, 1000 gives 1 ms, and slow steps
      // build no backlog.
      nextFrame_ = Clock::now() + milliseconds(1000 / SPEEDS[speed_]);
      animateStep();
    }
  }
}

} // namespace

int runInteractive(const Options& options) {
  // Both standard input and output must be terminals.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    usageError("the interactive debugger needs a terminal: give --run, --trace or --profile "
               "for a run without one");
  }
  // Everything the options name is read first: a bad file is a usage error before anything
  // is shown.
  std::optional<SavedRun> saved;
  if (!options.replayFile.empty()) {
    saved = readRun(readOptionFile("--replay", options.replayFile), options.replayFile);
  }
  KeyScript keys;
  if (!options.keysFile.empty()) {
    keys = parseKeyScript(readOptionFile("--keys", options.keysFile), options.keysFile);
  }
  std::vector<std::string> fields;
  if (!options.inputFile.empty()) fields = fieldsOf(readOptionFile("--input", options.inputFile));
  // The replay's seed comes first, so the generator starts as it did in the recorded run; then
  // --seed, then the clock.
  int64_t seed = saved          ? saved->seed
                 : options.seed ? *options.seed
                                : static_cast<int64_t>(clockSeconds());

  ProgramFile file;
  // Gives the program file a command line with the program's path as the only argument.
  const char* const arguments[] = {"korvane2", options.programs.front().c_str()};
  file.setCommandLine(2, arguments);
  RandomGenerator random;
  ProgramImage image;
  ProgramConsole console;
  console.setKeyScript(std::move(keys));
  console.setInputFields(std::move(fields));
  std::string programName;
  try {
    console.setConsoleSize(START_COLUMNS, START_ROWS);
    random.seedRandom(static_cast<double>(seed));
    openProgramFile(file, console, !options.noBanner);
    programName = file.name();
    loadLines(image, file);
    file.closeAllFiles();
    resolveBranches(image);
  } catch (const FatalStop& stop) {
    file.closeAllFiles();
    std::fprintf(stderr, "korvane2-debug: %s\n", stop.message.c_str());
    return EXIT_USAGE;
  }

  Debugger debugger(image, console, random,
                    options.noHistory ? HistoryOptions::withoutRecording() : HistoryOptions{});
  if (saved) debugger.loadRecord(std::move(saved->record), std::move(saved->edits));
  DebuggerView view(debugger, linesOf(programName));
  {
    FrameTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
    Interactive interactive(debugger, view, terminal);
    interactive.loop();
  }
  if (!options.recordFile.empty()) {
    SavedRun run;
    run.program = options.programs.front();
    run.seed = seed;
    run.record = debugger.console().record();
    run.edits = debugger.edits();
    const std::string text = writeRun(run);
    std::FILE* out = std::fopen(options.recordFile.c_str(), "wb");
    bool written = out != nullptr;
    if (written) {
      // The record counts as written only if every byte was written and fclose succeeded.
      written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
      written = std::fclose(out) == 0 && written;
    }
    if (!written) {
      std::fprintf(stderr, "korvane2-debug: --record: cannot write %s\n",
                   options.recordFile.c_str());
      return EXIT_RUNTIME_ERROR;
    }
  }
  // Returned however the session ended, unless the record could not be written.
  return EXIT_ENDED;
}

} // namespace korvane2::debug
