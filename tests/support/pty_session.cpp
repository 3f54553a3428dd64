/*
 * Runs a command on a pseudo-terminal and records what it shows. The constructor opens the master
 * and slave, sets the window size and any requested modes, and notes the starting termios. It
 * wires the child's three streams to the terminal, pipes, files, /dev/null or nothing, then spawns
 * it with the slave as its controlling terminal. Afterwards all traffic goes through pump, one
 * poll over the master and the two capture pipes. waitUntil alternates pump with checkExit, which
 * drains the last output on reaping, and send and writeInput keep pumping while blocked so the
 * program is never stuck writing while the test waits.
 */
#include "pty_session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace termtest {

namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// pump and readRemaining read until EAGAIN; on a blocking descriptor that last read would hang.
void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw systemError("fcntl");
}

// Clamped at zero so callers can test count() == 0 for "deadline passed".
std::chrono::milliseconds left(std::chrono::steady_clock::time_point end) {
  auto rest =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds(0));
}

// Caps the wait so a long deadline does not overflow poll's int timeout.
int pollTimeout(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::min<long long>(timeout.count(), INT_MAX));
}

// Reads what a non-blocking descriptor has. False at its end (end of file or an error other
// than "nothing yet"); an EIO from a pseudo-terminal master whose other side is closed is such
// an end.
bool readAvailable(int fd, std::string& into, bool& gotSome) {
  // Loops until the descriptor is empty, so one call drains all that is buffered. gotSome is only
  // ever set, which lets pump combine several reads into one flag.
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      gotSome = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is end of file and gives false, and EAGAIN gives true, open but empty for now.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A write to a pipe whose reader has gone fails with EPIPE instead of killing the test with
// SIGPIPE: the signal is blocked for the write and taken if it came.
ssize_t writeWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t n = write(fd, bytes.data(), bytes.size());
  // Saved because sigpending and the mask calls below may change errno before the caller reads it.
  int saved = errno;
  sigset_t pending;
  sigpending(&pending);
  // Only when SIGPIPE was unblocked before and is now pending is it consumed with sigwait, so
  // restoring the mask does not deliver it; a signal already pending under an earlier block is
  // left as found.
  if (sigismember(&previous, SIGPIPE) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    int taken = 0;
    sigwait(&pipeSignal, &taken);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

struct FlagName {
  tcflag_t flag;
  const char* name;
};

// Each table drives flagWord; the #ifdef guards leave out flags the platform does not define.
const FlagName INPUT_FLAGS[] = {
    {IGNBRK, "ignbrk"},   {BRKINT, "brkint"}, {IGNPAR, "ignpar"}, {PARMRK, "parmrk"},
    {INPCK, "inpck"},     {ISTRIP, "istrip"}, {INLCR, "inlcr"},   {IGNCR, "igncr"},
    {ICRNL, "icrnl"},     {IXON, "ixon"},     {IXANY, "ixany"},   {IXOFF, "ixoff"},
#ifdef IMAXBEL
    {IMAXBEL, "imaxbel"},
#endif
#ifdef IUTF8
    {IUTF8, "iutf8"},
#endif
};
const FlagName OUTPUT_FLAGS[] = {
    {OPOST, "opost"}, {ONLCR, "onlcr"}, {OCRNL, "ocrnl"}, {ONOCR, "onocr"}, {ONLRET, "onlret"},
};
const FlagName CONTROL_FLAGS[] = {
    {CSTOPB, "cstopb"}, {CREAD, "cread"}, {PARENB, "parenb"},
    {PARODD, "parodd"}, {HUPCL, "hupcl"}, {CLOCAL, "clocal"},
};
const FlagName LOCAL_FLAGS[] = {
    {ISIG, "isig"},       {ICANON, "icanon"}, {ECHO, "echo"},
    {ECHOE, "echoe"},     {ECHOK, "echok"},   {ECHONL, "echonl"},
    {NOFLSH, "noflsh"},   {TOSTOP, "tostop"}, {IEXTEN, "iexten"},
#ifdef ECHOCTL
    {ECHOCTL, "echoctl"},
#endif
#ifdef ECHOKE
    {ECHOKE, "echoke"},
#endif
};

struct CharacterName {
  int index;
  const char* name;
};

const CharacterName CONTROL_CHARACTERS[] = {
    {VINTR, "intr"}, {VQUIT, "quit"}, {VERASE, "erase"}, {VKILL, "kill"},
    {VEOF, "eof"},   {VEOL, "eol"},   {VSTART, "start"}, {VSTOP, "stop"},
    {VSUSP, "susp"}, {VMIN, "min"},   {VTIME, "time"},
};

// Writes the word in hex, then each named flag, with '-' before a flag that is clear. For c_oflag
// with only OPOST and ONLCR set, the names read "opost onlcr -ocrnl -onocr -onlret". A multi-bit
// flag counts as set only when all its bits are.
template <size_t N>
std::string flagWord(const char* label, tcflag_t word, const FlagName (&names)[N]) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%s=%lx", label, static_cast<unsigned long>(word));
  std::string text = hex;
  for (const FlagName& flag : names)
    text += std::string(" ") + ((word & flag.flag) == flag.flag ? "" : "-") + flag.name;
  return text;
}

} // namespace

// One line for each flag word, a speed line, the named control characters, then every c_cc byte in
// hex joined by colons, so two states match as text only when each field matches. A character size
// other than CS5 to CS7 prints as cs8.
std::string describeTermios(const termios& modes) {
  std::string text = flagWord("iflag", modes.c_iflag, INPUT_FLAGS) + "\n" +
                     flagWord("oflag", modes.c_oflag, OUTPUT_FLAGS) + "\n" +
                     flagWord("cflag", modes.c_cflag, CONTROL_FLAGS);
  switch (modes.c_cflag & CSIZE) {
  case CS5: text += " cs5"; break;
  case CS6: text += " cs6"; break;
  case CS7: text += " cs7"; break;
  default: text += " cs8"; break;
  }
  text += '\n';
  text += flagWord("lflag", modes.c_lflag, LOCAL_FLAGS);
  text += '\n';
  text += "speed " + std::to_string(static_cast<unsigned long>(cfgetispeed(&modes))) + " " +
          std::to_string(static_cast<unsigned long>(cfgetospeed(&modes))) + "\n";
  char value[16];
  for (const CharacterName& character : CONTROL_CHARACTERS) {
    std::snprintf(value, sizeof value, "=%02x ",
                  static_cast<unsigned>(modes.c_cc[character.index]));
    text += std::string(character.name) + value;
  }
  text += "\ncc";
  for (size_t i = 0; i < NCCS; ++i) {
    std::snprintf(value, sizeof value, "%c%02x", i == 0 ? '=' : ':',
                  static_cast<unsigned>(modes.c_cc[i]));
    text += value;
  }
  return text;
}

// The shell's entries are merged into options.environment and replace any of the same name.
PtyOptions shellOptions(int rows, int columns) {
  PtyOptions options;
  options.command = interactiveShell();
  options.rows = rows;
  options.columns = columns;
  for (auto& [name, value] : shellEnvironment())
    options.environment[name] = value;
  return options;
}

PtySession::PtySession(PtyOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.columns) {
  if (options_.command.empty()) throw std::invalid_argument("PtySession: no command");
  // O_NOCTTY keeps the master from becoming the test's controlling terminal, and ownDescriptor
  // makes it close-on-exec so the child never holds it.
  master_ = ownDescriptor(posix_openpt(O_RDWR | O_NOCTTY));
  if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) throw systemError("grantpt");
  const char* slaveName = ptsname(master_.get());
  if (slaveName == nullptr) throw systemError("ptsname");
  // Opening the slave here lets the size and modes be set before the child starts; the same
  // descriptor becomes the child's controlling terminal and its terminal streams.
  slave_ = ownDescriptor(open(slaveName, O_RDWR | O_NOCTTY));
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  // Set before spawn, so the child sees its size from the start.
  if (ioctl(master_.get(), TIOCSWINSZ, &size) != 0) throw systemError("TIOCSWINSZ");
  // setUpModes edits a copy of the current modes, which take effect before the child runs.
  if (options_.setUpModes) {
    termios modes = this->modes();
    options_.setUpModes(modes);
    setModes(modes);
  }
  // Taken after setUpModes, so it records the modes the child starts with.
  initialTermios_ = termiosState();
  setNonBlocking(master_.get());

  // The child's ends of its streams, closed here once it has them.
  std::vector<Descriptor> childEnds;
  // Keeps each child end open until spawn has copied it onto 0 to 2; the vector closes them all
  // when the constructor returns. A pipe then has no write end left here, so its reader can see
  // end of file.
  auto childEnd = [&](Descriptor descriptor) {
    childEnds.push_back(std::move(descriptor));
    return childEnds.back().get();
  };
  // Terminal shares the slave, and Pipe keeps a non-blocking read end here and gives the write end
  // to the child. File truncates a scratch file and remembers its path for capturedOutput or
  // capturedErrors, and Closed returns -1, which spawn turns into a closed stream.
  auto outputStream = [&](Stream stream, Descriptor& reader, std::string& file,
                          const char* name) -> int {
    switch (stream) {
    case Stream::Terminal: return slave_.get();
    case Stream::Pipe: {
      auto [readEnd, writeEnd] = makePipe();
      reader = std::move(readEnd);
      setNonBlocking(reader.get());
      return childEnd(std::move(writeEnd));
    }
    case Stream::File:
      file = scratch_.file(name);
      return childEnd(ownDescriptor(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)));
    case Stream::Null: return childEnd(ownDescriptor(open("/dev/null", O_WRONLY)));
    case Stream::Closed: return -1;
    }
    // Reached only for a value outside the listed enumerators.
    return -1;
  };

  SpawnSpec spec;
  spec.argv = options_.command;
  spec.environment = environmentWith(options_.environment);
  spec.directory = options_.directory;
  spec.controllingTerminal = slave_.get();
  switch (options_.input) {
  case Stream::Terminal: spec.input = slave_.get(); break;
  case Stream::Pipe: {
    // The writer is non-blocking so writeInput can pump the terminal while the pipe is full.
    auto [readEnd, writeEnd] = makePipe();
    inputWriter_ = std::move(writeEnd);
    setNonBlocking(inputWriter_.get());
    spec.input = childEnd(std::move(readEnd));
    break;
  }
  case Stream::File: {
    // inputPath wins when set; otherwise inputBytes go to a scratch file named input.
    std::string path = options_.inputPath.empty() ? scratch_.write("input", options_.inputBytes)
                                                  : options_.inputPath;
    spec.input = childEnd(ownDescriptor(open(path.c_str(), O_RDONLY)));
    break;
  }
  case Stream::Null: spec.input = childEnd(ownDescriptor(open("/dev/null", O_RDONLY))); break;
  case Stream::Closed: spec.input = -1; break;
  }
  spec.output = outputStream(options_.output, outputReader_, outputFile_, "output");
  spec.errors = outputStream(options_.errors, errorsReader_, errorsFile_, "errors");
  // If spawn throws, the descriptors opened so far close through their members' destructors.
  pid_ = spawn(spec);
}

// killSession catches anything left in the child's session, even after the child was reaped. While
// it is unreaped, the foreground group, the child's group and the child itself get SIGKILL, and
// the child is waited for without a limit.
PtySession::~PtySession() {
  if (pid_ > 0) killSession(pid_);
  if (pid_ > 0 && !exit_) {
    pid_t foreground = foregroundProcessGroup();
    if (foreground > 0 && foreground != pid_) ::kill(-foreground, SIGKILL);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Unsent replies are dropped, and with master_ invalid, readTerminal and flushPending do nothing
// from then on.
void PtySession::hangUp() {
  pendingToTerminal_.clear();
  master_.reset();
}

// Emulator replies to terminal queries go back only when answerQueries is set; otherwise they are
// taken and discarded.
void PtySession::readTerminal() {
  if (!master_.valid()) return;
  std::string bytes;
  bool gotSome = false;
  bool open = readAvailable(master_.get(), bytes, gotSome);
  (void)open; // the test keeps the terminal open itself: its end never comes while it runs
  if (!gotSome) return;
  output_ += bytes;
  screen_.feed(bytes);
  std::string replies = screen_.takeReplies();
  if (options_.answerQueries) pendingToTerminal_ += replies;
}

// Partial writes remove only what went; EAGAIN leaves the rest for a later POLLOUT in pump, and
// any other error throws.
void PtySession::flushPending() {
  while (!pendingToTerminal_.empty() && master_.valid()) {
    ssize_t n = write(master_.get(), pendingToTerminal_.data(), pendingToTerminal_.size());
    if (n > 0) {
      pendingToTerminal_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      throw systemError("write to the terminal");
    }
  }
}

// Waits at most timeout for the master or either capture pipe. readingPaused_ stops reading the
// terminal and the output pipe, so the program can be left blocked on a write. POLLOUT is
// requested only while replies are pending, so an idle poll does not wake at once. Returns true
// when bytes moved either way.
bool PtySession::pump(std::chrono::milliseconds timeout) {
  const short terminalEvents = static_cast<short>((readingPaused_ ? 0 : POLLIN) |
                                                  (pendingToTerminal_.empty() ? 0 : POLLOUT));
  // An fd of -1 makes poll skip the entry, which also covers a capture pipe already reset.
  pollfd fds[3] = {{terminalEvents != 0 ? master_.get() : -1, terminalEvents, 0},
                   {readingPaused_ ? -1 : outputReader_.get(), POLLIN, 0},
                   {errorsReader_.get(), POLLIN, 0}};
  int ready = poll(fds, 3, pollTimeout(timeout));
  if (ready < 0 && errno != EINTR) throw systemError("poll");
  // A time-out or EINTR counts as nothing moved.
  if (ready <= 0) return false;
  bool gotSome = false;
  if (fds[0].revents & POLLIN) {
    size_t before = output_.size();
    readTerminal();
    gotSome = output_.size() != before;
  }
  if (fds[0].revents & POLLOUT) {
    size_t before = pendingToTerminal_.size();
    flushPending();
    gotSome = gotSome || pendingToTerminal_.size() != before;
  }
  // Any revents, POLLHUP included, triggers a read; false means end, so the pipe is dropped and
  // never polled again.
  if (fds[1].revents != 0 && !readAvailable(outputReader_.get(), capturedOutput_, gotSome))
    outputReader_.reset();
  if (fds[2].revents != 0 && !readAvailable(errorsReader_.get(), capturedErrors_, gotSome))
    errorsReader_.reset();
  return gotSome;
}

void PtySession::readRemaining() {
  // Linux makes a read of the master wait for the data still on its way from the other side, so
  // once the child has been reaped a read that finds nothing means that all it wrote is here.
  readTerminal();
  bool gotSome = false;
  for (Descriptor* reader : {&outputReader_, &errorsReader_}) {
    if (!reader->valid()) continue;
    // Its write end may still be open in a process the child left behind: read what is there.
    std::string& into = reader == &outputReader_ ? capturedOutput_ : capturedErrors_;
    if (!readAvailable(reader->get(), into, gotSome)) reader->reset();
  }
}

// The child is reaped once, and the remaining output is drained right away, so a test that sees
// exit_ also sees everything written.
void PtySession::checkExit() {
  if (exit_ || pid_ <= 0) return;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return;
  exit_ = Exit::fromWaitStatus(status);
  readRemaining();
}

// Each round drains without waiting, checks for exit, tests the condition, then waits up to 20 ms
// for more. The condition gets one test after the child ends, then false returns at once. With a
// 50 ms deadline and a condition that never holds, it waits about 20, 20 and 10 ms.
bool PtySession::waitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    pump(std::chrono::milliseconds(0));
    checkExit();
    if (condition()) return true;
    if (exit_) return false;
    auto rest = left(end);
    if (rest.count() == 0) return false;
    // The child's end is noticed by polling waitpid: wait for output at most a little while.
    pump(std::min(rest, std::chrono::milliseconds(20)));
  }
}

// The bytes queue behind any pending replies. While the terminal is full it keeps pumping, which
// reads the program's output so it can go on to read input. At the deadline the unsent bytes are
// dropped and named in the exception.
void PtySession::send(std::string_view bytes, std::chrono::milliseconds deadline) {
  pendingToTerminal_ += bytes;
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    flushPending();
    if (pendingToTerminal_.empty()) return;
    auto rest = left(end);
    if (rest.count() == 0) {
      std::string unsent = escapeBytes(pendingToTerminal_);
      pendingToTerminal_.clear();
      throw std::runtime_error("PtySession::send: the program did not take in " + unsent);
    }
    pump(std::min(rest, std::chrono::milliseconds(20)));
  }
}

// Pumping first makes the emulator interpret output already written at the old size before its
// grid changes.
void PtySession::resizeEmulator(int rows, int columns) {
  pump(std::chrono::milliseconds(0));
  screen_.resize(rows, columns);
}

// The emulator changes first, so output the program writes after noticing the new size lands on a
// grid of that size.
void PtySession::resize(int rows, int columns) {
  resizeEmulator(rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(master_.get(), TIOCSWINSZ, &size) != 0) throw systemError("TIOCSWINSZ");
}

// checkExit first means no signal goes to a reaped pid, which the system may since have given to
// another process.
void PtySession::kill(int signal) {
  checkExit();
  if (!exit_) ::kill(pid_, signal);
}

// A negative pid signals the whole group; a failed lookup gives -1 and sends nothing.
void PtySession::killForeground(int signal) {
  pid_t group = foregroundProcessGroup();
  if (group > 0) ::kill(-group, signal);
}

pid_t PtySession::foregroundProcessGroup() const {
  pid_t group = -1;
  if (ioctl(master_.get(), TIOCGPGRP, &group) != 0) return -1;
  return group;
}

const VTermScreen& PtySession::screen() {
  pump(std::chrono::milliseconds(0));
  return screen_;
}

const std::string& PtySession::output() {
  pump(std::chrono::milliseconds(0));
  return output_;
}

// For a File stream the whole file is reread on each call and replaces what is held; a file that
// cannot be read counts as empty.
const std::string& PtySession::capturedOutput() {
  pump(std::chrono::milliseconds(0));
  if (!outputFile_.empty()) capturedOutput_ = readWholeFile(outputFile_).value_or("");
  return capturedOutput_;
}

const std::string& PtySession::capturedErrors() {
  pump(std::chrono::milliseconds(0));
  if (!errorsFile_.empty()) capturedErrors_ = readWholeFile(errorsFile_).value_or("");
  return capturedErrors_;
}

bool PtySession::waitFor(const std::function<bool(const VTermScreen&)>& condition,
                         std::chrono::milliseconds deadline) {
  return waitUntil([&] { return condition(screen_); }, deadline);
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds deadline) {
  return waitFor([&](const VTermScreen& screen) { return screen.contains(text); }, deadline);
}

bool PtySession::waitForOutput(std::string_view bytes, std::chrono::milliseconds deadline) {
  return waitUntil([&] { return output_.find(bytes) != std::string::npos; }, deadline);
}

// The condition calls capturedOutput, so a File stream is reread every round.
bool PtySession::waitForCapturedOutput(std::string_view bytes, std::chrono::milliseconds deadline) {
  return waitUntil([&] { return capturedOutput().find(bytes) != std::string::npos; }, deadline);
}

// False when input is not a pipe or was closed, the reader has gone, or the deadline passes with
// bytes left. True once every byte is written, partial writes advancing through bytes.
bool PtySession::writeInput(std::string_view bytes, std::chrono::milliseconds deadline) {
  if (!inputWriter_.valid()) return false;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!bytes.empty()) {
    ssize_t n = writeWithoutSigpipe(inputWriter_.get(), bytes);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false; // EPIPE: reader gone
    auto rest = left(end);
    if (rest.count() == 0) return false;
    // The pipe is full: keep reading the terminal so that the program is never stuck writing.
    pollfd writable{inputWriter_.get(), POLLOUT, 0};
    // Pumps only while the pipe is still not writable, so a pipe that has space is written again
    // at once; checkExit then notices a program that has ended.
    if (poll(&writable, 1, 0) == 0) pump(std::min(rest, std::chrono::milliseconds(20)));
    checkExit();
  }
  return true;
}

// The write end exists only here, close-on-exec keeping it from the child, so closing it gives the
// program end of file once the pipe is empty.
void PtySession::closeInput() { inputWriter_.reset(); }

// nullopt when the deadline passes; the child is left running.
std::optional<Exit> PtySession::waitExit(std::chrono::milliseconds deadline) {
  waitUntil([&] { return exit_.has_value(); }, deadline);
  return exit_;
}

std::optional<Exit> PtySession::exitStatus() {
  checkExit();
  return exit_;
}

// Read through the test's own slave descriptor, so this works after the child has gone.
termios PtySession::modes() const {
  termios modes{};
  if (tcgetattr(slave_.get(), &modes) != 0) throw systemError("tcgetattr");
  return modes;
}

void PtySession::setModes(const termios& modes) {
  if (tcsetattr(slave_.get(), TCSANOW, &modes) != 0) throw systemError("tcsetattr");
}

std::string PtySession::termiosState() const { return describeTermios(modes()); }

// A failure report with the command, its exit state, the screen, the last 2000 bytes of terminal
// output escaped, and the captured streams for Pipe or File only. With 5000 bytes of output the
// header reads "output (5000 bytes, the last 2000)".
std::string PtySession::describe() {
  pump(std::chrono::milliseconds(0));
  checkExit();
  std::string text = "command:";
  for (const std::string& argument : options_.command)
    text.append(" ").append(argument);
  text += '\n';
  text += exit_ ? exit_->describe() : std::string("still running");
  text += '\n';
  text += screen_.dump();
  constexpr size_t TAIL = 2000;
  std::string_view tail(output_);
  if (tail.size() > TAIL) tail = tail.substr(tail.size() - TAIL);
  text += "output (" + std::to_string(output_.size()) + " bytes" +
          (output_.size() > TAIL ? ", the last " + std::to_string(TAIL) : std::string()) +
          "): " + escapeBytes(tail) + "\n";
  if (options_.output == Stream::Pipe || options_.output == Stream::File)
    text += "captured output: " + escapeBytes(capturedOutput()) + "\n";
  if (options_.errors == Stream::Pipe || options_.errors == Stream::File)
    text += "captured errors: " + escapeBytes(capturedErrors()) + "\n";
  return text;
}

} // namespace termtest
