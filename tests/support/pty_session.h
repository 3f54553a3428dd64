// A program run in a pseudo-terminal of its own, with everything it writes to the terminal shown
// on an in-process terminal emulator (VTermScreen) of the same size.
//
//   termtest::PtyOptions options;
//   options.command = {KORVANE2_BINARY, "hello.krv"};
//   options.rows = 25;
//   termtest::PtySession session(options);
//   ASSERT_TRUE(session.waitForText("Press any key")) << session.describe();
//   session.send("x");
//   EXPECT_EQ(session.waitExit(), termtest::Exit::exitedWith(0));
//   EXPECT_EQ(session.termiosState(), session.initialTermiosState());
//
// The child is the leader of a new session with the pseudo-terminal as its controlling terminal
// (so Ctrl+C typed with send("\x03") is SIGINT for it). Its process group is orphaned, so the
// terminal's SIGTSTP (Ctrl+Z) cannot stop it: run an interactive shell (shellOptions) and type
// the command into it to test suspending and resuming (and wait until the job has shown that it
// runs before typing Ctrl+Z: until the shell's child has started the program, it still ignores
// SIGTSTP as the interactive shell does, and the key is lost).
//
// Nothing here runs in the background: the terminal's output is read whenever the session is
// used (every wait, send, screen() and output()). Every wait has a deadline and the destructor
// kills the child (and the terminal's foreground process group) and reaps it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "process.h"
#include "vterm_screen.h"

namespace termtest {

// Where one of the child's standard streams goes.
enum class Stream {
  Terminal, // the pseudo-terminal
  Pipe,     // a pipe to the test: writeInput and closeInput for input, captured for output
  File,     // a regular file: input from inputBytes or inputPath; output captured
  Null,     // /dev/null
  Closed,   // not open at all
};

struct PtyOptions {
  std::vector<std::string> command; // argv; argv[0] is looked up on the PATH
  int rows = 24;
  int columns = 80;
  Environment environment = terminalEnvironment(); // changes to the test's environment
  std::string directory;                           // the test's own when empty
  Stream input = Stream::Terminal;
  std::string inputBytes; // Stream::File input: these bytes (in a temporary file) ...
  std::string inputPath;  // ... or this file, when not empty
  Stream output = Stream::Terminal;
  Stream errors = Stream::Terminal;
  // Write the emulator's answers to queries (cursor position report, device attributes) back
  // to the program, as a terminal does.
  bool answerQueries = true;
  // Changes the terminal's modes before the child starts (they start as the system's default
  // for a new pseudo-terminal: canonical, echo, signals, CR to NL on input, NL to CR NL on output).
  std::function<void(termios&)> setUpModes;
};

// Options for an interactive shell with job control (interactiveShell, prompt SHELL_PROMPT).
PtyOptions shellOptions(int rows = 24, int columns = 80);

class PtySession {
public:
  explicit PtySession(PtyOptions options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }

  // Types bytes at the terminal (keys: "\r" for Enter, "\x03" for Ctrl+C, "\x1b[A" for Up).
  // Throws when the program does not take them in before the deadline.
  void send(std::string_view bytes, std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

  // Resizes the terminal: first the emulator, then the pseudo-terminal, which sends SIGWINCH to
  // the foreground process group. Output read before the call is drawn at the old size.
  void resize(int rows, int columns);
  // Resizes the emulator alone: the pseudo-terminal keeps its size and the program hears nothing
  // until resize() follows. So a program meets a terminal that has changed before it is told, as
  // with a terminal or multiplexer that sends its resize late.
  void resizeEmulator(int rows, int columns);

  // Stream::Pipe output: the test stops reading it and closes its end (as `| head` does when it
  // has enough).
  void closeOutput() { outputReader_.reset(); }

  // While paused, nothing is read from the terminal or from Stream::Pipe output: a terminal
  // emulator that has stopped reading, a reader of the pipe that takes nothing, so that the
  // program's writes fill them and then wait. Once the child has ended, what it wrote is read
  // all the same.
  void pauseReading(bool paused) { readingPaused_ = paused; }

  // Hangs the terminal up: the test's side of it is closed, as when a terminal window is closed
  // or an ssh connection drops. Only waitExit and termiosState are of use afterwards.
  void hangUp();

  // Sends a signal to the child; to the terminal's foreground process group (a shell's job).
  void kill(int signal);
  void killForeground(int signal);
  // The terminal's foreground process group (as tcgetpgrp), or -1.
  pid_t foregroundProcessGroup() const;

  // The screen after every byte written so far has been read.
  const VTermScreen& screen();
  // Every byte the child wrote to the terminal.
  const std::string& output();
  // Stream::Pipe and Stream::File output and errors.
  const std::string& capturedOutput();
  const std::string& capturedErrors();

  // Reads the terminal until the condition holds (true) or the deadline passes or the child has
  // ended with the condition still false (false).
  bool waitFor(const std::function<bool(const VTermScreen&)>& condition,
               std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  bool waitForText(std::string_view text, std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  bool waitForOutput(std::string_view bytes, std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  bool waitForCapturedOutput(std::string_view bytes,
                             std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

  // Stream::Pipe input: writes the bytes (false when the program does not take them in before
  // the deadline, or the pipe is closed) and closes the pipe (end of input).
  bool writeInput(std::string_view bytes, std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  void closeInput();

  // Waits for the child to end, reading its output meanwhile; nothing when the deadline passes
  // first (the child still runs). After it ended, everything it wrote has been read.
  std::optional<Exit> waitExit(std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // How the child ended, if it has.
  std::optional<Exit> exitStatus();

  // The terminal's modes (termios: every flag, both speeds, every control character) as text
  // that compares equal exactly when the modes are equal. Read from the terminal side that the
  // test keeps open, so it works after the child ended too. initialTermiosState is the state
  // just before the child started.
  std::string termiosState() const;
  const std::string& initialTermiosState() const { return initialTermios_; }
  termios modes() const;
  void setModes(const termios& modes);

  // The command, how it ended, the screen and the last of the raw output: for failure messages.
  std::string describe();

private:
  // Reads whatever is waiting, waiting at most `timeout` for the first of it; writes what is
  // pending to the terminal as far as it goes. Returns whether anything happened.
  bool pump(std::chrono::milliseconds timeout);
  void readTerminal();
  void flushPending();
  void checkExit();
  void readRemaining();
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

  PtyOptions options_;
  TempDirectory scratch_;
  Descriptor master_;
  Descriptor slave_;
  Descriptor inputWriter_;
  Descriptor outputReader_;
  Descriptor errorsReader_;
  std::string outputFile_;
  std::string errorsFile_;
  pid_t pid_ = -1;
  std::optional<Exit> exit_;
  VTermScreen screen_;
  std::string output_;
  std::string capturedOutput_;
  std::string capturedErrors_;
  std::string pendingToTerminal_;
  std::string initialTermios_;
  bool readingPaused_ = false;
};

// A termios as comparable text: the four flag words in hex followed by the flags stty names
// ("icanon -echo ..."), the speeds and every control character.
std::string describeTermios(const termios& modes);

} // namespace termtest
