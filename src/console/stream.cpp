#include "console/stream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "console/lineinput.h"
#include "program/fatal.h"

namespace korvane2 {

namespace {

constexpr auto STALE_OUTPUT = std::chrono::milliseconds(20);

} // namespace

// --- output ---

void OutputBuffer::append(std::string_view bytes) {
  if (pending_.empty()) pendingSince_ = std::chrono::steady_clock::now();
  pending_.append(bytes);
  if (pending_.size() >= FLUSH_SIZE) flush();
}

void OutputBuffer::flush() {
  size_t done = 0;
  while (done < pending_.size() && !failed_) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed_ = true; // the reader has gone: further output is dropped
    }
  }
  pending_.clear();
}

void OutputBuffer::flushIfStale() {
  if (!pending_.empty() && std::chrono::steady_clock::now() - pendingSince_ >= STALE_OUTPUT) {
    flush();
  }
}

// --- keys ---

int StreamKeyboard::readByte() {
  if (ended_) return -1;
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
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

// --- console ---

int32_t StreamConsole::waitKey() {
  out_.flush();
  int32_t code = keys_.waitKey();
  if (code < 0) throw QuietEnd{}; // no key can come any more: the run ends as a closed console
  return code;
}

void StreamConsole::waitForKeyPress() {
  out_.flush();
  keys_.waitForKeyPress();
}

std::string StreamConsole::readField(std::string_view) {
  out_.flush();
  return keys_.readField();
}

} // namespace korvane2
