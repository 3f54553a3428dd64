#include "console/keyboard.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "console/glyphs.h"

namespace korvane2 {

namespace {

constexpr size_t READ_SIZE = 4096;

uint8_t eraseByteOf(const termios& modes, bool haveModes) {
  if (!haveModes) return 127;
  const auto erase = static_cast<uint8_t>(modes.c_cc[VERASE]);
  return erase == 8 || erase == 127 ? erase : 127;
}

termios readModes(int fd, bool& ok) {
  termios modes{};
  ok = tcgetattr(fd, &modes) == 0;
  return modes;
}

} // namespace

bool applyTerminalModes(int fd, const termios& modes, bool dropInput) {
  while (tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  if (dropInput) {
    while (tcflush(fd, TCIFLUSH) != 0 && errno == EINTR) {
    }
  }
  return true;
}

TerminalKeyboard::TerminalKeyboard(int fd, bool utf8, const std::string& terminalName)
    : fd_(fd), utf8_(utf8), original_(readModes(fd, haveModes_)),
      decoder_(utf8, eraseByteOf(original_, haveModes_)) {
  if (const std::string entry = readTerminfoEntry(terminalName); !entry.empty())
    decoder_.addTerminfoKeys(entry);
}

bool TerminalKeyboard::enterRawMode() {
  if (!haveModes_) return false;
  raw_ = original_;
  // Input: CR stays CR (Enter gives 13), no CR/NL translation, no flow control (Ctrl+S and
  // Ctrl+Q are keys), no parity checks, all 8 bits, a break is not an interrupt.
  raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK |
                                         PARMRK | BRKINT);
  // Local: no echo, no line buffering, no literal-next or discard keys; ISIG stays, so Ctrl+C,
  // Ctrl+\ and Ctrl+Z still send their signals.
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // A read returns as soon as one byte is there (reads only follow a poll that found input).
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  // Output modes are left alone: the screen places its cursor itself.
  cooked_ = false;
  return applyTerminalModes(fd_, raw_, false);
}

void TerminalKeyboard::restoreModes() {
  if (haveModes_) applyTerminalModes(fd_, original_, true);
}

void TerminalKeyboard::applyModes() {
  if (haveModes_) applyTerminalModes(fd_, cooked_ ? original_ : raw_, false);
}

void TerminalKeyboard::take(const std::vector<int32_t>& keys) {
  for (int32_t code : keys)
    queue_.push(code);
}

void TerminalKeyboard::expireIfDue() {
  if (!decoder_.pending()) return;
  if (std::chrono::steady_clock::now() - lastByte_ < ESCAPE_TIMEOUT) return;
  decoded_.clear();
  decoder_.expire(decoded_);
  take(decoded_);
}

void TerminalKeyboard::update() {
  if (!ended_) {
    pollfd request{fd_, POLLIN, 0};
    if (::poll(&request, 1, 0) > 0) {
      // No more bytes than the queue has room for: the rest waits in the terminal.
      const size_t room = static_cast<size_t>(KeyQueue::CAPACITY - queue_.size());
      const size_t want = std::clamp<size_t>(room, 16, READ_SIZE);
      char buffer[READ_SIZE];
      const ssize_t n = ::read(fd_, buffer, want);
      decoded_.clear();
      if (n > 0) {
        lastByte_ = std::chrono::steady_clock::now();
        decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)), decoded_);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended_ = true; // the terminal has gone
        decoder_.expire(decoded_);
      }
      take(decoded_);
    }
  }
  expireIfDue();
}

void TerminalKeyboard::waitForInput(std::chrono::milliseconds timeout) {
  if (ended_) return;
  if (decoder_.pending()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ESCAPE_TIMEOUT - (std::chrono::steady_clock::now() - lastByte_));
    timeout =
        std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), timeout);
  }
  pollfd request{fd_, POLLIN, 0};
  ::poll(&request, 1, static_cast<int>(timeout.count()));
  update();
}

void TerminalKeyboard::finishSequence() {
  for (int i = 0; i < 4 && decoder_.pending() && !ended_; ++i)
    waitForInput(ESCAPE_TIMEOUT);
}

std::string TerminalKeyboard::readCookedLine(const std::function<void()>& showPrompt,
                                             const std::function<void()>& whileWaiting) {
  std::string line;
  update();
  // Keys typed ahead begin the line; Enter among them ends it.
  while (!queue_.empty()) {
    const int32_t code = queue_.pop();
    if (code == KEY_ENTER || code == KEY_LINE_FEED) {
      showPrompt();
      return line;
    }
    if (code == KEY_BACKSPACE) {
      if (!line.empty()) line.pop_back();
    } else if (code >= 32 && code <= 255) {
      line += static_cast<char>(code);
    }
  }
  if (ended_ || !haveModes_) {
    showPrompt();
    return line;
  }
  cooked_ = true;
  applyModes();
  showPrompt();
  std::string bytes;
  bool done = false;
  while (!done) {
    pollfd request{fd_, POLLIN, 0};
    const int ready = ::poll(&request, 1, 50);
    if (whileWaiting) whileWaiting();
    if (ready <= 0) continue;
    char buffer[READ_SIZE];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended_ = n < 0; // end of file (Ctrl+D) ends the line; an error ends the terminal
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.back() == '\n') {
      bytes.pop_back();
      done = true;
    }
  }
  cooked_ = false;
  applyModes();
  // The typed characters, as the keys would give them.
  KeyDecoder text(utf8_, eraseByteOf(original_, haveModes_));
  std::vector<int32_t> codes;
  text.feed(bytes, codes);
  text.expire(codes);
  for (int32_t code : codes)
    if (code == KEY_TAB || (code >= 32 && code <= 255)) line += static_cast<char>(code);
  return line;
}

} // namespace korvane2
