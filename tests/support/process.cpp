/*
 * Implements the helpers that terminal tests use to start and collect child processes. spawn turns
 * the spec into argv and envp arrays before forking, then starts the child in a session of its own
 * with the chosen descriptors on 0 to 2 and default signals. A failed exec sends its errno back
 * through a close-on-exec pipe. reap polls waitpid with growing sleeps and kills the child at the
 * deadline. runCommand pairs spawn with two capture pipes drained by poll, and killSession sweeps
 * /proc. ownDescriptor keeps every descriptor made here close-on-exec and at 3 or above, which
 * spawn's dup2 onto 0 to 2 depends on.
 */
#include "process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The process's own environment list, read by environmentWith; POSIX leaves its declaration to the
// program.
extern char** environ;

namespace termtest {

namespace {

// Reads errno when called, so it must run before anything else can change errno; ownDescriptor
// restores errno around its close for this reason.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// An entry without '=' counts whole as its name, since find gives npos and substr then takes the
// whole string.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Whole milliseconds to the deadline, clamped to 0 once past and to INT_MAX so it fits poll's int
// timeout; callers read 0 as "deadline passed".
int millisecondsLeft(std::chrono::steady_clock::time_point end) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
          .count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace

// Every status that is not a death by signal is read as a normal exit; the waitpid calls in these
// files do not ask for stopped children.
Exit Exit::fromWaitStatus(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return killedBy(WTERMSIG(waitStatus));
  return exitedWith(WEXITSTATUS(waitStatus));
}

// strsignal is checked for null, and "?" stands in for a missing signal name.
std::string Exit::describe() const {
  if (!signalled) return "exited with status " + std::to_string(status);
  const char* name = strsignal(signal);
  return "killed by signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "?") + ")";
}

std::ostream& operator<<(std::ostream& out, const Exit& exit) { return out << exit.describe(); }

Environment terminalEnvironment(std::string term) {
  return Environment{
      {"TERM", std::move(term)},  {"LANG", "C.UTF-8"},         {"LC_ALL", std::nullopt},
      {"LC_CTYPE", std::nullopt}, {"COLUMNS", std::nullopt},   {"LINES", std::nullopt},
      {"TMUX", std::nullopt},     {"TMUX_PANE", std::nullopt}, {"STY", std::nullopt}};
}

// Keeps each inherited entry whose name has no change, then appends each change that has a value,
// so a nullopt removes a variable and a value replaces it without a duplicate. For example, with
// TERM=dumb and LC_ALL=C inherited and changes {TERM: "xterm", LC_ALL: nullopt}, the result has
// TERM=xterm and no LC_ALL.
std::vector<std::string> environmentWith(const Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (changes.count(variableName(text)) == 0) result.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes)
    if (value) result.push_back(name + "=" + *value);
  return result;
}

// Searches the last PATH= entry in the list, or a fixed fallback when there is none; an empty
// component means the current directory. Only a regular file the test may execute matches;
// otherwise the bare name goes to execve unchanged.
std::string findExecutable(const std::string& name, const std::vector<std::string>& environment) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& entry : environment)
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  std::istringstream directories(path);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;
}

std::vector<std::string> interactiveShell() {
  if (access("/bin/bash", X_OK) == 0)
    return {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  return {"/bin/sh", "-i"};
}

// ENV and BASH_ENV are removed so no start-up file is read despite --norc, and PROMPT_COMMAND so
// nothing runs before each prompt; PS1 is the text tests wait for.
Environment shellEnvironment() {
  return Environment{{"PS1", std::string(SHELL_PROMPT)}, {"PS2", "> "},
                     {"HISTFILE", "/dev/null"},          {"ENV", std::nullopt},
                     {"BASH_ENV", std::nullopt},         {"PROMPT_COMMAND", std::nullopt}};
}

// mkdtemp rewrites the XXXXXX in place, so pattern names the created directory afterwards.
TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "termtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw systemError("mkdtemp");
  path_ = pattern;
}

// Errors are ignored because a destructor must not throw; a failed removal only leaves the
// directory behind.
TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Truncates any existing file; the stream state is checked after the write, so a failed open and a
// short write both throw.
std::string TempDirectory::write(std::string_view name, std::string_view bytes) const {
  std::string full = file(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

// Binary mode returns the bytes unchanged; an empty file gives an empty string, not nullopt.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void Descriptor::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// A valid fd is closed whether or not the move succeeds, so the caller gives up the original
// either way. F_DUPFD_CLOEXEC picks the lowest free number at or above 3, already close-on-exec. A
// negative fd throws with the errno left by the call that produced it.
Descriptor ownDescriptor(int fd) {
  if (fd < 0) throw systemError("open");
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  if (moved < 0) throw systemError("fcntl(F_DUPFD_CLOEXEC)");
  return Descriptor(moved);
}

std::pair<Descriptor, Descriptor> makePipe() {
  int ends[2];
  if (pipe(ends) != 0) throw systemError("pipe");
  Descriptor reader = ownDescriptor(ends[0]);
  Descriptor writer = ownDescriptor(ends[1]);
  return {std::move(reader), std::move(writer)};
}

pid_t spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) throw std::invalid_argument("spawn: no command");
  // Everything the child needs is prepared here: between fork and exec only async-signal-safe
  // calls are allowed.
  std::string program = findExecutable(spec.argv[0], spec.environment);
  // The copies give writable char pointers that stay valid in the child's copy of memory until
  // execve.
  std::vector<std::string> argvStrings = spec.argv;
  std::vector<std::string> environmentStrings = spec.environment;
  std::vector<char*> argv;
  for (std::string& argument : argvStrings)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environmentStrings)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  // A successful exec closes the child's writer, so the parent's read sees end of file; a failure
  // writes the errno first.
  auto [errorReader, errorWriter] = makePipe(); // carries errno when exec fails
  // A source at 0 to 2 could be overwritten by an earlier dup2 in the child before it is copied to
  // its own target.
  const int sources[3] = {spec.input, spec.output, spec.errors};
  for (int source : sources)
    if (source >= 0 && source <= 2)
      throw std::invalid_argument("spawn: standard stream descriptors must be above 2");

  pid_t pid = fork();
  if (pid < 0) throw systemError("fork");
  if (pid == 0) {
    int failure = 0;
    // setsid makes the child lead a new session and group with no controlling terminal, which
    // TIOCSCTTY requires.
    if (setsid() < 0) failure = errno;
    if (failure == 0 && spec.controllingTerminal >= 0 &&
        ioctl(spec.controllingTerminal, TIOCSCTTY, 0) != 0)
      failure = errno;
    // A negative source closes that stream in the child; the first failure stops the remaining
    // steps and is reported.
    for (int target = 0; target < 3 && failure == 0; ++target) {
      if (sources[target] < 0)
        close(target);
      else if (dup2(sources[target], target) < 0)
        failure = errno;
    }
    // Signal dispositions and the mask are inherited from the test process; resetting them gives
    // the child defaults whatever the test runner set, such as SIGPIPE ignored.
    for (int signal = 1; signal < NSIG; ++signal)
      if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (failure == 0 && !spec.directory.empty() && chdir(spec.directory.c_str()) != 0)
      failure = errno;
    if (failure == 0) {
      execve(program.c_str(), argv.data(), envp.data());
      failure = errno;
    }
    ssize_t ignored = write(errorWriter.get(), &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  // Closing the parent's copy of the writer lets end of file arrive once the child's copy closes
  // at exec or exit.
  errorWriter.reset();
  int failure = 0;
  ssize_t n;
  // Blocks until exec succeeds (0 bytes read) or the child reports a failure (sizeof(int) bytes);
  // EINTR retries.
  while ((n = read(errorReader.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  // The failed child has called _exit(127); reaping it before the throw leaves no zombie.
  if (n == static_cast<ssize_t>(sizeof failure)) {
    reap(pid, DEFAULT_DEADLINE);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failure));
  }
  return pid;
}

// Sleeps 1, 2, 4, 8 and 16 ms, then 20 ms between checks, so a quick child is seen within about a
// millisecond. At the deadline it sends SIGKILL, waits without a limit and returns nullopt.
std::optional<Exit> reap(pid_t pid, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  auto pause = 1ms;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return Exit::fromWaitStatus(status);
    if (done < 0 && errno != EINTR) return std::nullopt; // not our child (any more)
    if (millisecondsLeft(end) == 0) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

CommandResult runCommand(const std::vector<std::string>& argv, const Environment& changes,
                         std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // Standard input is /dev/null, so a command that reads gets end of file rather than the test's
  // input.
  Descriptor input = ownDescriptor(open("/dev/null", O_RDONLY));
  auto [outputReader, outputWriter] = makePipe();
  auto [errorsReader, errorsWriter] = makePipe();
  SpawnSpec spec;
  spec.argv = argv;
  spec.environment = environmentWith(changes);
  spec.input = input.get();
  spec.output = outputWriter.get();
  spec.errors = errorsWriter.get();
  pid_t pid = spawn(spec);
  // Without closing the parent's write ends, neither pipe could reach end of file and the loop
  // would run to the deadline.
  outputWriter.reset();
  errorsWriter.reset();

  CommandResult result;
  Descriptor* readers[2] = {&outputReader, &errorsReader};
  std::string* into[2] = {&result.output, &result.errors};
  bool timedOut = false;
  while (outputReader.valid() || errorsReader.valid()) {
    int left = millisecondsLeft(end);
    if (left == 0) {
      timedOut = true;
      break;
    }
    // A reset Descriptor holds -1, which poll skips, so a finished stream drops out without
    // changing the array.
    pollfd fds[2] = {{outputReader.get(), POLLIN, 0}, {errorsReader.get(), POLLIN, 0}};
    int ready = poll(fds, 2, left);
    if (ready < 0 && errno != EINTR) throw systemError("poll");
    // revents can be POLLHUP alone; the read then returns 0 and closes that reader.
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0)
        into[i]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        readers[i]->reset();
    }
  }
  // Output captured so far is kept and exit stays nullopt, which succeeded() reads as failure.
  if (timedOut) {
    kill(pid, SIGKILL);
    reap(pid, DEFAULT_DEADLINE);
    return result;
  }
  // At least 1 ms, so reap checks once even when the time is used up; a child that closed its
  // outputs but keeps running is killed there.
  result.exit = reap(pid, std::chrono::milliseconds(std::max(millisecondsLeft(end), 1)));
  return result;
}

// Sends SIGKILL to each numeric /proc entry whose session id equals session, the pid of a child
// that spawn made a session leader. A process gone before getsid gets -1 and is skipped.
void killSession(pid_t session) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return;
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const pid_t member = static_cast<pid_t>(pid);
    if (::getsid(member) == session) ::kill(member, SIGKILL);
  }
  ::closedir(processes);
}

} // namespace termtest
