/*
 * Runs a command in a pane of a private tmux server and lets tests type into it, read its screen
 * and learn how it ended. The constructor writes a tmux.conf into the scratch directory and starts
 * a detached session whose pane runs termtest_runner, which applies the environment changes, runs
 * the command and writes its end to a status file. Every later call goes through run(), a tmux
 * client bound to this session's socket and config. Screen, cursor and exit state are polled
 * rather than pushed, and the destructor kills the pane's programs before the server.
 */
#include "tmux_session.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "vterm_screen.h"

#ifndef TERMTEST_RUNNER
#error "TERMTEST_RUNNER must name the termtest_runner executable"
#endif

namespace termtest {

namespace {

// Joined with the process id in the socket name, so each session in the process gets its own
// server; atomic, so sessions built on several threads still get distinct numbers.
std::atomic<int> serverCount{0};

// tmux reads an argument that ends in ';' as the end of a command; "\;" at the end is a ';'.
std::string tmuxArgument(std::string argument) {
  if (argument.empty() || argument.back() != ';') return argument;
  argument.back() = '\\';
  argument.push_back(';');
  return argument;
}

// Removes trailing spaces only; a row of nothing but spaces becomes empty, because npos maps to a
// size of 0.
std::string trimRight(std::string text) {
  size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Splits on '\n' and right-trims each row, so a final newline adds no empty row and trailing
// blanks never take part in comparisons.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    result.push_back(trimRight(line));
  return result;
}

// Reads the runner's "exited N" or "signal N". A missing number or any other word gives nothing.
std::optional<Exit> parseStatus(const std::string& text) {
  std::istringstream in(text);
  std::string kind;
  int number = 0;
  if (!(in >> kind >> number)) return std::nullopt;
  if (kind == "exited") return Exit::exitedWith(number);
  if (kind == "signal") return Exit::killedBy(number);
  return std::nullopt;
}

} // namespace

TmuxSession::TmuxSession(TmuxOptions options) : options_(std::move(options)) {
  socket_ = "termtest-" + std::to_string(getpid()) + "-" + std::to_string(serverCount++);
  statusFile_ = scratch_.file("status");
  // The tmux client itself gets no TERM, and TMUX_TMPDIR points into the scratch directory, so the
  // socket is created there.
  clientEnvironment_ = terminalEnvironment();
  clientEnvironment_.erase("TERM");
  clientEnvironment_["TMUX_TMPDIR"] = scratch_.path();

  std::vector<std::string> command = options_.command;
  Environment environment = options_.environment;
  // With no command, an interactive shell runs, and the shell environment is laid over the test's
  // environment changes.
  if (command.empty()) {
    command = interactiveShell();
    for (auto& [name, value] : shellEnvironment())
      environment[name] = value;
  }
  // The pane's TERM is taken from the child's environment when it sets a value there; an unset
  // entry or no entry keeps tmux-256color.
  std::string term = "tmux-256color";
  if (auto found = environment.find("TERM"); found != environment.end() && found->second)
    term = *found->second;
  // With the status line off, the pane has every row. remain-on-exit keeps a dead pane readable,
  // and escape-time 0 stops tmux from holding back an Escape key while waiting for a sequence.
  scratch_.write("tmux.conf", "set -g status off\n"
                              "set -g remain-on-exit on\n"
                              "set -g history-limit 10000\n"
                              "set -s escape-time 0\n"
                              "set -g default-terminal '" +
                                  term + "'\n");

  // -P with -F prints the new pane's id on standard output, which is then used as the target of
  // every later command.
  std::vector<std::string> arguments = {"new-session",
                                        "-d",
                                        "-P",
                                        "-F",
                                        "#{pane_id}",
                                        "-s",
                                        "termtest",
                                        "-x",
                                        std::to_string(options_.columns),
                                        "-y",
                                        std::to_string(options_.rows)};
  if (!options_.directory.empty()) {
    arguments.push_back("-c");
    arguments.push_back(options_.directory);
  }
  arguments.push_back(TERMTEST_RUNNER);
  // Each environment entry becomes a runner option: a value gives --set NAME=value, an empty
  // optional gives --unset NAME.
  for (const auto& [name, value] : environment) {
    arguments.push_back(value ? "--set" : "--unset");
    arguments.push_back(value ? name + "=" + *value : name);
  }
  arguments.push_back("--status");
  arguments.push_back(statusFile_);
  // With holdPane the runner stays after the command, so the screen is left exactly as the command
  // drew it; otherwise --end makes the runner end the way the command did.
  if (!options_.holdPane) arguments.push_back("--end");
  arguments.push_back("--");
  arguments.insert(arguments.end(), command.begin(), command.end());
  try {
    std::vector<std::string> created = lines(tmux(arguments));
    if (created.empty() || created.front().empty())
      throw std::runtime_error("tmux new-session gave no pane id");
    pane_ = created.front();
    // Kept so that the destructor can still SIGKILL the server when kill-server fails.
    serverPid_ = std::stoi(display("#{pid}"));
  } catch (...) {
    run({"kill-server"}); // the destructor does not run for a constructor that throws
    throw;
  }
}

TmuxSession::~TmuxSession() {
  // The pane's programs go first, killed: a program ending on its own after the server's hang-up
  // can outlive the test (under the sanitizers, one spun for good in its exit-time leak check).
  try {
    // Errors are swallowed here, for example when the pane or server is already gone, because a
    // destructor must not throw.
    const pid_t panePid = static_cast<pid_t>(std::stoi(display("#{pane_pid}")));
    if (panePid > 0) killSession(panePid);
  } catch (...) {
  }
  CommandResult result = run({"kill-server"});
  if (!result.succeeded() && serverPid_ > 0) ::kill(serverPid_, SIGKILL);
}

CommandResult TmuxSession::run(const std::vector<std::string>& arguments) {
  // -u makes the client treat the terminal as UTF-8. -L and -f keep every call on this session's
  // own server and config.
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", scratch_.file("tmux.conf")};
  for (const std::string& argument : arguments)
    argv.push_back(tmuxArgument(argument));
  return runCommand(argv, clientEnvironment_);
}

std::string TmuxSession::tmux(const std::vector<std::string>& arguments) {
  CommandResult result = run(arguments);
  // The message names the command, how it ended (or "took too long" when no exit was recorded),
  // and what tmux wrote to its error stream.
  if (!result.succeeded()) {
    std::string command = "tmux";
    for (const std::string& argument : arguments)
      command += " " + argument;
    throw std::runtime_error(command + ": " +
                             (result.exit ? result.exit->describe() : "took too long") + ": " +
                             result.errors);
  }
  return result.output;
}

void TmuxSession::sendText(std::string_view text) {
  // -l sends the text literally instead of as key names, and "--" keeps text that starts with '-'
  // from being read as an option.
  if (!text.empty()) tmux({"send-keys", "-t", pane_, "-l", "--", std::string(text)});
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", pane_};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  tmux(arguments);
}

// Each byte is passed as two hex digits with -H; for example, "\x1b[A" becomes 1b 5b 41. hex holds
// the two digits and the terminating NUL.
void TmuxSession::sendBytes(std::string_view bytes) {
  std::vector<std::string> arguments = {"send-keys", "-t", pane_, "-H"};
  char hex[4];
  for (char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
    arguments.push_back(hex);
  }
  if (!bytes.empty()) tmux(arguments);
}

// Rows are joined with '\n' and carry no final newline; trailing blanks are already trimmed.
std::string TmuxSession::capture() {
  std::vector<std::string> rows = lines(tmux({"capture-pane", "-p", "-t", pane_}));
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += '\n';
    text += rows[i];
  }
  return text;
}

std::string TmuxSession::captureWithEscapes() {
  return tmux({"capture-pane", "-p", "-e", "-t", pane_});
}

// -S - -E -1 captures the scrollback above the visible screen. With an empty history, nothing is
// captured and an empty list is returned.
std::vector<std::string> TmuxSession::history() {
  if (display("#{history_size}") == "0") return {};
  return lines(tmux({"capture-pane", "-p", "-S", "-", "-E", "-1", "-t", pane_}));
}

std::string TmuxSession::display(std::string_view format) {
  std::string text = tmux({"display-message", "-p", "-t", pane_, std::string(format)});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// tmux counts from 0; these accessors count from 1.
int TmuxSession::cursorRow() { return std::stoi(display("#{cursor_y}")) + 1; }
int TmuxSession::cursorColumn() { return std::stoi(display("#{cursor_x}")) + 1; }
bool TmuxSession::cursorVisible() { return display("#{cursor_flag}") == "1"; }

// Polls every 10 ms; the condition is checked at least once, even with a zero deadline.
bool TmuxSession::waitFor(const std::function<bool(const std::string&)>& condition,
                          std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition(capture())) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TmuxSession::waitForText(std::string_view text, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The width is read once per call, so the padding keeps the size the pane had when the wait
  // began.
  int width = std::stoi(display("#{pane_width}"));
  for (;;) {
    for (std::string row : lines(tmux({"capture-pane", "-p", "-t", pane_}))) {
      // tmux does not tell a blank written at the end of a row from an empty cell: pad each row
      // with blanks to the pane's width, as VTermScreen::contains does.
      int characters = 0;
      // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). Example: width 10 and
      // row "ab" gives 8 appended blanks, so a search text that ends in spaces can match.
      for (char c : row)
        characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
      row.append(static_cast<size_t>(std::max(width - characters, 0)), ' ');
      if (row.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TmuxSession::resize(int rows, int columns) {
  tmux({"resize-window", "-t", pane_, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

bool TmuxSession::paneDead() { return display("#{pane_dead}") == "1"; }

// The runner renames the file into place, so it is either absent or complete.
std::optional<Exit> TmuxSession::exitStatus() {
  if (auto status = readWholeFile(statusFile_)) return parseStatus(*status);
  return std::nullopt;
}

std::optional<Exit> TmuxSession::waitExit(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (auto status = exitStatus()) return status;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string TmuxSession::describe() {
  std::string text = "tmux pane " + pane_ + " running:";
  for (const std::string& argument : options_.command)
    text += " " + argument;
  if (options_.command.empty()) text += " an interactive shell";
  // Exceptions are caught so that a failure message can still be built after tmux has gone; screen
  // rows are numbered from 1.
  try {
    auto status = exitStatus();
    text += '\n';
    text += status ? status->describe() : std::string("still running");
    text += '\n';
    text += display("size #{pane_height}x#{pane_width}, cursor #{cursor_y},#{cursor_x} (from 0) "
                    "flag #{cursor_flag}, wrap #{wrap_flag}, scroll region "
                    "#{scroll_region_upper}-#{scroll_region_lower}, alternate #{alternate_on}") +
            "\n";
    std::vector<std::string> rows = lines(tmux({"capture-pane", "-p", "-t", pane_}));
    char label[32];
    for (size_t i = 0; i < rows.size(); ++i) {
      std::snprintf(label, sizeof label, "%3zu|", i + 1);
      text.append(label).append(rows[i]).append("\n");
    }
  } catch (const std::exception& error) {
    text += std::string("\n(tmux: ") + error.what() + ")\n";
  }
  return text;
}

} // namespace termtest
