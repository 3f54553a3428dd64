// A program run in a pane of a private tmux server: a second, independent terminal emulator to
// check the terminal output against, and real key presses (send-keys).
//
//   termtest::TmuxOptions options;
//   options.command = {KORVANE2_BINARY, "hello.krv"};
//   termtest::TmuxSession tmux(options);
//   ASSERT_TRUE(tmux.waitForText("Press any key")) << tmux.describe();
//   EXPECT_EQ(tmux.display("#{cursor_flag}"), "0");
//   tmux.sendKeys({"Enter"});
//   EXPECT_EQ(tmux.waitExit(), termtest::Exit::exitedWith(0));
//
// Each session has a server of its own (tmux -L <name> with TMUX_TMPDIR in a private directory,
// options from a private configuration: no status line, escape-time 0, remain-on-exit on),
// killed by the destructor. The command runs under termtest_runner, which records how it ended
// (exitStatus, waitExit) and stays in the pane after it, so that the screen stays as the command
// left it. With holdPane off the runner ends as the command did, and tmux shows the pane as dead
// (#{pane_dead}, #{pane_dead_status}; remain-on-exit is on) with a "Pane is dead" line written
// onto its screen, which scrolls it. tmux 3.3a now and then misses the end of a pane's process
// (it stays a zombie, #{pane_dead_status} empty): exitStatus does not depend on tmux for this.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "process.h"

namespace termtest {

struct TmuxOptions {
  std::vector<std::string> command; // empty: an interactive shell (prompt SHELL_PROMPT)
  int rows = 24;
  int columns = 80;
  // Changes to the test's environment for the command; its TERM is also tmux's default-terminal.
  Environment environment = terminalEnvironment("tmux-256color");
  std::string directory; // the test's own when empty
  bool holdPane = true;
};

class TmuxSession {
public:
  explicit TmuxSession(TmuxOptions options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types text literally (send-keys -l).
  void sendText(std::string_view text);
  // Presses keys by tmux's names: "Enter", "Up", "F1", "C-c", "M-x", "BSpace", "Escape".
  void sendKeys(const std::vector<std::string>& keys);
  // Writes raw bytes to the pane's terminal as if typed (send-keys -H).
  void sendBytes(std::string_view bytes);

  // The visible pane: each row's text with trailing blanks removed, joined with '\n' (the same
  // form as VTermScreen::text, so the two emulators can be compared).
  std::string capture();
  // capture-pane -p -e: the rows with the escape sequences of their colours and attributes.
  std::string captureWithEscapes();
  // The rows that scrolled off the top into tmux's history, oldest first.
  std::vector<std::string> history();
  // A tmux format for the pane: #{cursor_x} #{cursor_y} (from 0), #{cursor_flag},
  // #{wrap_flag}, #{scroll_region_upper} #{scroll_region_lower} (from 0), #{alternate_on},
  // #{pane_width} #{pane_height}, #{pane_dead} #{pane_dead_status} #{pane_dead_signal}.
  std::string display(std::string_view format);
  // The cursor from 1, as VTermScreen counts.
  int cursorRow();
  int cursorColumn();
  bool cursorVisible();

  // Captures the pane until the condition holds or the deadline passes.
  bool waitFor(const std::function<bool(const std::string& capture)>& condition,
               std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // Waits for the text in one row, with the row's blanks ("$ " matches a prompt).
  bool waitForText(std::string_view text, std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

  // Resizes the window and its pane (the command gets SIGWINCH).
  void resize(int rows, int columns);

  // How the command ended, once it has; waitExit waits for that.
  std::optional<Exit> exitStatus();
  std::optional<Exit> waitExit(std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // Whether tmux has seen the pane's own process end (with holdPane, only when the runner has
  // gone).
  bool paneDead();

  // Runs any tmux command on this server, e.g. {"resize-pane", "-t", pane(), "-x", "40"};
  // throws when it fails. Returns its standard output.
  std::string tmux(const std::vector<std::string>& arguments);
  const std::string& pane() const { return pane_; } // the pane's id, as %0

  // The command, its state, the cursor and the pane's text: for failure messages.
  std::string describe();

private:
  CommandResult run(const std::vector<std::string>& arguments);

  TmuxOptions options_;
  TempDirectory scratch_;
  std::string socket_;
  std::string statusFile_;
  std::string pane_;
  pid_t serverPid_ = -1;
  Environment clientEnvironment_;
};

} // namespace termtest
