#include "console/stream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "console/lineinput.h"
#include "console/signals.h"

namespace korvane2 {

int StreamKeyboard::readByte() {
  if (ended_) return -1;
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = 0;
    int error = 0;
    {
      signals::BlockingCall blocking;
      n = ::read(fd_, &byte, 1);
      error = n < 0 ? errno : 0;
      if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        // A non-blocking input with nothing in it yet: the next byte is still to come.
        pollfd request{fd_, POLLIN, 0};
        if (::poll(&request, 1, -1) < 0) error = errno;
      }
    }
    if (n == 1) return byte;
    if (error == EINTR) {
      if (whileWaiting_) whileWaiting_();
      continue;
    }
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) continue;
    ended_ = true;
    return -1;
  }
}

bool StreamKeyboard::inputReady() {
  if (ended_) return false;
  pollfd request{fd_, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&request, 1, 0);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

int StreamKeyboard::readByteFlushingFirst() {
  if (!inputReady() && !ended_ && beforeWait_) beforeWait_();
  return readByte();
}

bool StreamKeyboard::keyAvailable() {
  if (!queue_.empty()) return true;
  const int byte = readByteFlushingFirst();
  if (byte >= 0) queue_.push(byte);
  return !queue_.empty();
}

std::string StreamKeyboard::pollKey() {
  if (!keyAvailable()) return {};
  return std::string(1, static_cast<char>(queue_.pop()));
}

int32_t StreamKeyboard::waitKey() {
  if (!queue_.empty()) return queue_.pop();
  int byte = readByte();
  return byte;
}

void StreamKeyboard::waitForKeyPress() {
  if (queue_.takeKeyHit()) return;
  int byte = readByte();
  if (byte < 0) return;
  queue_.push(byte);
  queue_.takeKeyHit(); // found set: the wait is over, the key stays queued
}

int StreamKeyboard::nextFieldByte() {
  if (!queue_.empty()) return queue_.pop();
  return readByte();
}

std::string StreamKeyboard::readField() {
  std::string field;
  auto keep = [&field](int byte) {
    if (field.size() < MAX_FIELD_LENGTH) field.push_back(static_cast<char>(byte));
  };
  // A line ends at LF, or at CR LF; a CR that no LF follows is an ordinary character.
  auto isLineEnd = [this](int byte) {
    if (byte == '\n') return true;
    if (byte != '\r') return false;
    int after = nextFieldByte();
    if (after == '\n' || after < 0) return true;
    queue_.pushFront(after);
    return false;
  };

  int byte = nextFieldByte();
  while (byte == ' ' || byte == '\t')
    byte = nextFieldByte();
  if (byte < 0 || byte == ',' || isLineEnd(byte)) return field;

  if (byte == '"') {
    for (byte = nextFieldByte(); byte >= 0 && byte != '"'; byte = nextFieldByte()) {
      if (isLineEnd(byte)) return field;
      keep(byte);
    }
    if (byte < 0) return field;
    // After the closing quote, the rest up to the next comma or line end is skipped.
    for (byte = nextFieldByte(); byte >= 0 && byte != ',' && !isLineEnd(byte);
         byte = nextFieldByte()) {
    }
    return field;
  }
  for (; byte >= 0 && byte != ',' && !isLineEnd(byte); byte = nextFieldByte())
    keep(byte);
  return field;
}

} // namespace korvane2
