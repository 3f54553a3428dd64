// What the terminal test sessions share: how a process ended, environment changes, starting a
// child with its standard streams and controlling terminal chosen, and running a short command.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace termtest {

using namespace std::chrono_literals;

// How long a wait lasts unless the test says otherwise: generous, because a wait normally ends
// as soon as its condition holds, and a slow machine or a sanitizer build must not fail a test.
inline constexpr std::chrono::milliseconds DEFAULT_DEADLINE = 10s;

struct Exit {
  bool signalled = false; // ended by a signal (then signal), or by itself (then status)
  int status = 0;
  int signal = 0;

  static Exit exitedWith(int status) { return Exit{false, status, 0}; }
  static Exit killedBy(int signal) { return Exit{true, 0, signal}; }
  static Exit fromWaitStatus(int waitStatus);
  bool operator==(const Exit&) const = default;
  std::string describe() const; // "exited with status 0", "killed by signal 2 (Interrupt)"
};
std::ostream& operator<<(std::ostream& out, const Exit& exit);

// Changes to an environment: a variable set to a value, or removed (nullopt).
using Environment = std::map<std::string, std::optional<std::string>>;

// The environment a terminal test runs a program in, on top of the test process's own: this TERM,
// LANG=C.UTF-8 with LC_ALL and LC_CTYPE removed (so LANG alone decides the locale), and nothing
// that names another terminal or a size (COLUMNS, LINES, TMUX, TMUX_PANE, STY).
Environment terminalEnvironment(std::string term = "xterm-256color");

// The test process's environment with the changes applied, as NAME=value strings.
std::vector<std::string> environmentWith(const Environment& changes);

// Finds a command as execvp would, on the PATH of the given NAME=value list; the name itself
// when it has a slash or is not found (exec then fails with a clear message).
std::string findExecutable(const std::string& name, const std::vector<std::string>& environment);

// An interactive shell with job control and a known prompt, for tests that type commands (Ctrl+Z
// and fg): bash without its start-up files and line editing (the terminal's own line editing
// reads the commands), or sh when there is no bash. The prompt comes from the environment.
inline constexpr std::string_view SHELL_PROMPT = "termtest$ ";
std::vector<std::string> interactiveShell();
Environment shellEnvironment(); // PS1, no history file

// A fresh directory, removed with everything in it by the destructor.
class TempDirectory {
public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes a file with exactly these bytes; returns its full path.
  std::string write(std::string_view name, std::string_view bytes) const;

private:
  std::string path_;
};

// Reads a whole file; nothing when it cannot be opened.
std::optional<std::string> readWholeFile(const std::string& path);

// A descriptor that is closed by the destructor.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// Makes a descriptor close-on-exec and moves it above the standard streams (0 to 2 may be free in
// a test process without standard input, and a child's dup2 onto them must not overwrite one of
// its sources).
Descriptor ownDescriptor(int fd);
// A pipe: [0] to read, [1] to write, both close-on-exec and above the standard streams.
std::pair<Descriptor, Descriptor> makePipe();

// How to start a child. Every descriptor given here is put on 0, 1 or 2 in the child; -1 leaves
// that stream closed. Nothing else is inherited but descriptors that are not close-on-exec.
struct SpawnSpec {
  std::vector<std::string> argv;        // argv[0] is looked up on the PATH of environment
  std::vector<std::string> environment; // NAME=value, all of it
  std::string directory;                // the working directory; the test's own when empty
  int input = -1;
  int output = -1;
  int errors = -1;
  int controllingTerminal = -1; // a terminal descriptor that becomes the controlling terminal
};

// Starts the child in a session of its own with every signal at its default action and none
// blocked. Throws std::runtime_error when it cannot be started (fork or exec failed).
pid_t spawn(const SpawnSpec& spec);
// Kills every process left in the session that a test's child led (a job that a shell put in
// the background, or a program still ending after its terminal has gone, would otherwise outlive
// the test and take a processor for as long as it runs). Without /proc it does nothing.
void killSession(pid_t session);

// Waits for a child to end; kills it (SIGKILL) when the deadline passes first and then reaps
// it, giving nothing.
std::optional<Exit> reap(pid_t pid, std::chrono::milliseconds deadline);

struct CommandResult {
  std::optional<Exit> exit; // nothing when it was killed for taking too long
  std::string output;
  std::string errors;
  bool succeeded() const { return exit == Exit::exitedWith(0); }
};

// Runs a command with standard input empty and both outputs captured, killing it at the deadline.
CommandResult runCommand(const std::vector<std::string>& argv, const Environment& changes = {},
                         std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

} // namespace termtest
