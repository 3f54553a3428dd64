#include "console/writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace korvane2 {

namespace {

// Writes all bytes (async-signal-safe): an interrupted write goes on, a reader that takes
// nothing for the moment is waited for. False when the output has gone.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd request{fd, POLLOUT, 0};
      ::poll(&request, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

} // namespace

void OutputWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t length = static_cast<size_t>(length_);
    if (length == BUFFER_SIZE) {
      flush();
      length = 0;
    }
    const size_t n = std::min(bytes.size(), BUFFER_SIZE - length);
    busy_ = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(data_ + length, bytes.data(), n);
    length_ = static_cast<std::sig_atomic_t>(length + n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    busy_ = 0;
    bytes.remove_prefix(n);
  }
}

void OutputWriter::flush() {
  if (length_ == 0) return;
  busy_ = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!failed_ && !writeAll(fd_, data_, static_cast<size_t>(length_))) failed_ = 1;
  length_ = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busy_ = 0;
}

void OutputWriter::setEndBytes(std::string_view bytes) {
  const int copy = 1 - endCopy_;
  const size_t n = std::min(bytes.size(), sizeof endBytes_[copy]);
  std::memcpy(endBytes_[copy], bytes.data(), n);
  endLength_[copy] = static_cast<std::sig_atomic_t>(n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  endCopy_ = copy;
}

void OutputWriter::writeForSignal() {
  if (failed_) return;
  if (!busy_) {
    writeAll(fd_, data_, static_cast<size_t>(length_));
    length_ = 0; // the program may go on after a stop: written once only
  }
  const int copy = endCopy_;
  writeAll(fd_, endBytes_[copy], static_cast<size_t>(endLength_[copy]));
}

} // namespace korvane2
