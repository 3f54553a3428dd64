/*
 * Runs a program, korvane2 unless another is named, as a forked child and collects what it writes.
 * Its standard input comes from a scratch file, a non-blocking pipe fed a piece at a time, or is
 * closed, and standard output and error go to pipes. A poll loop drains both pipes until they
 * close, the deadline passes, or a kill or close condition is met; the child is then reaped and
 * its status, signal and wall-clock time recorded. TempDir makes a unique directory with mkdtemp
 * and deletes it with its contents when destroyed. readExpectation collects the escaped bytes of a
 * fixture's ' out: and ' in: comment lines.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// The slow ends of slowNonBlockingPipes: so many bytes at a time, with this pause between.
constexpr size_t SLOW_INPUT_PIECE = 16;
constexpr size_t SLOW_OUTPUT_PIECE = 4096;
constexpr auto SLOW_PAUSE = std::chrono::milliseconds(3);

// Keeps the descriptor's other flags and adds O_NONBLOCK; throws when either fcntl fails.
void setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    throw std::runtime_error("fcntl failed");
}

// One read of at most most bytes, never more than the buffer. End of file or a real error marks
// the stream closed; EINTR and EAGAIN leave it open, so the poll loop tries again.
void readAvailable(int fd, std::string& into, bool& open, size_t most = 65536) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, std::min(most, sizeof buffer));
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

} // namespace

RunResult runKorvane(const std::vector<std::string>& arguments, const RunOptions& options) {
  TempDir scratch;
  // The input file is written even when noInput or slow is set; scratch removes it only on return,
  // after the child has been reaped.
  std::string inputPath = scratch.write("stdin", options.input);

  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  const bool slow = options.slowNonBlockingPipes;
  int inPipe[2] = {-1, -1};
  // O_NONBLOCK belongs to the open pipe, so the child's standard input and output inherit it
  // through dup2.
  if (slow) {
    if (pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
    for (int fd : {inPipe[0], inPipe[1], outPipe[1]})
      setNonBlocking(fd);
  }

  std::vector<std::string> argvStrings;
  // execv does no PATH search, so program must be a path such as "/bin/sh".
  argvStrings.push_back(options.program.empty() ? std::string(KORVANE2_BINARY) : options.program);
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.noInput) {
      close(0);
    } else if (slow) {
      dup2(inPipe[0], 0);
      close(inPipe[0]);
      close(inPipe[1]);
    } else {
      int in = open(inputPath.c_str(), O_RDONLY);
      // Set-up failures in the child exit with 126 and a failed execv with 127.
      if (in < 0) _exit(126);
      dup2(in, 0);
      close(in);
    }
    if (options.noOutput) {
      close(1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    // Every pipe end is closed in the child, so the parent sees end of file once the program's own
    // descriptors close.
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    // Set explicitly because an ignored SIGPIPE would be inherited across exec.
    signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    if (options.addressSpaceLimit > 0) {
      // The soft and hard limits are equal, so the program cannot raise its own limit.
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    setsid(); // no controlling terminal: the run must never reach the test's own terminal
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Without closing its write ends here, the parent's reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  // The program may end before it has read all its input: a write then fails with EPIPE.
  struct sigaction previousPipeAction {};
  if (slow) {
    close(inPipe[0]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Writing to a program that has ended then returns EPIPE instead of killing the test; the old
    // action is restored once the loop ends.
    sigaction(SIGPIPE, &ignore, &previousPipeAction);
  }
  size_t inputWritten = 0;
  // Starting at start lets the first slow step happen at once.
  auto nextSlowStep = start;

  RunResult result;
  bool outOpen = true;
  bool errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (outOpen || errOpen) {
    const auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // The slow ends take their next step only after a pause.
    const bool slowStep = !slow || now >= nextSlowStep;
    if (slow && !slowStep) {
      // During a pause, poll waits only until just after it ends; with 2 ms of pause left, at most
      // 3 ms.
      left = std::min<long long>(
          left,
          std::chrono::duration_cast<std::chrono::milliseconds>(nextSlowStep - now).count() + 1);
    }
    const bool inputLeft = inPipe[1] >= 0 && slowStep;
    // poll skips descriptors of -1, so standard output and the input are left out during a pause
    // while standard error is always drained.
    pollfd fds[3] = {{outOpen && slowStep ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0},
                     {inputLeft ? inPipe[1] : -1, POLLOUT, 0}};
    int ready = poll(fds, 3, static_cast<int>(left > INT_MAX ? INT_MAX : left));
    // Zero or EINTR loops again so the deadline is checked anew; any other poll error ends the
    // loop.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (slow && (fds[0].revents != 0 || fds[2].revents != 0)) nextSlowStep = now + SLOW_PAUSE;
    if (inputLeft && fds[2].revents != 0) {
      // At most 16 bytes per step: a 40-byte input goes as 16, 16 and 8. An empty input writes
      // nothing and is closed at its first step.
      const size_t piece = std::min(SLOW_INPUT_PIECE, options.input.size() - inputWritten);
      const ssize_t n = write(inPipe[1], options.input.data() + inputWritten, piece);
      if (n > 0) inputWritten += static_cast<size_t>(n);
      // Closing the write end gives the program end of file.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || inputWritten == options.input.size()) {
        close(inPipe[1]); // the end of the input
        inPipe[1] = -1;
      }
    }
    // POLLHUP and POLLERR lead to a read that returns 0 or fails, which marks the pipe closed.
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      readAvailable(outPipe[0], result.output, outOpen, slow ? SLOW_OUTPUT_PIECE : 65536);
      if (options.closeOutputAfter >= 0 &&
          result.output.size() >= static_cast<size_t>(options.closeOutputAfter)) {
        // Keeps exactly closeOutputAfter bytes even if the last read brought more; the program's
        // later writes then meet a closed pipe.
        result.output.resize(static_cast<size_t>(options.closeOutputAfter));
        close(outPipe[0]);
        outPipe[0] = -1;
        outOpen = false;
      }
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      readAvailable(errPipe[0], result.errors, errOpen);
    // Searches the whole output so far, so text split across two reads still matches.
    if (!options.killWhenOutputHas.empty() &&
        result.output.find(options.killWhenOutputHas) != std::string::npos) {
      kill(pid, SIGKILL);
      result.killedOnOutput = true;
      break;
    }
  }
  if (outPipe[0] >= 0) close(outPipe[0]);
  close(errPipe[0]);
  if (inPipe[1] >= 0) close(inPipe[1]);
  if (slow) sigaction(SIGPIPE, &previousPipeAction, nullptr);
  int status = 0;
  // Blocks until the child ends, retrying on EINTR; after a SIGKILL this reaps it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A timed-out run never counts as exited.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  }
  // A kill here shows as SIGKILL, whether for the deadline or for killWhenOutputHas.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane2-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the new directory's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Undo permission changes that a test made, so that everything can be removed.
  for (auto& entry : std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored)) {
    // Errors go to ignored, so the destructor never throws.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string full = file(name);
  // Creates parent folders, so names such as "sub/a.krv" work.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

namespace {

std::string unescape(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash as the last character is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    switch (next) {
    case 'r': bytes.push_back('\r'); break;
    case 'n': bytes.push_back('\n'); break;
    case 't': bytes.push_back('\t'); break;
    case 'x':
      // Takes exactly two characters as hex: "\x7f" gives byte 127; std::stoi throws when they are
      // not hex digits.
      bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
      break;
    // Any other escaped character stands for itself, so "\\" gives one backslash.
    default: bytes.push_back(next); break;
    }
  }
  return bytes;
}

} // namespace

Expectation readExpectation(const std::string& path) {
  Expectation expectation;
  std::istringstream lines(readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    // A CR is dropped, so files with CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Markers count only at the start of a line, and each matching line appends in file order.
    if (line.rfind("' out: ", 0) == 0) expectation.output += unescape(line.substr(7));
    if (line.rfind("' in: ", 0) == 0) expectation.input += unescape(line.substr(6));
  }
  return expectation;
}

std::vector<std::string> programFiles() {
  std::vector<std::string> files;
  for (auto& entry : std::filesystem::directory_iterator(KORVANE2_TEST_DIR "/e2e/programs")) {
    if (entry.path().extension() == ".krv") files.push_back(entry.path().string());
  }
  // Sorted because directory_iterator gives no fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

} // namespace e2e
