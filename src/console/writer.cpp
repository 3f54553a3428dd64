#include "console/writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "console/signals.h"

namespace korvane2 {

namespace {

// What a reader that takes nothing is given on the way to an abrupt end, in milliseconds; and,
// on a terminal whose untaken output was then dropped, for the end bytes.
constexpr int64_t END_WAIT = 500;
constexpr int64_t END_BYTES_WAIT = 100;
// Within a time limit, bytes go in pieces no larger than what a terminal that has room at all
// takes without waiting.
constexpr size_t PIECE = 128;

// The monotonic clock in milliseconds (async-signal-safe).
int64_t now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

enum class Written { All, TimedOut, Gone };

// Writes bytes (async-signal-safe); done counts those written. An interrupted write goes on; a
// reader that takes nothing for the moment is waited for, until the deadline when there is one
// (-1: none). Gone when the output has failed.
Written writeAll(int fd, const char* data, size_t size, int64_t deadline, size_t& done) {
  done = 0;
  while (done < size) {
    size_t piece = size - done;
    if (deadline >= 0) {
      const int64_t left = deadline - now();
      if (left <= 0) return Written::TimedOut;
      pollfd request{fd, POLLOUT, 0};
      const int ready = ::poll(&request, 1, static_cast<int>(left));
      if (ready == 0) return Written::TimedOut;
      if (ready < 0) continue;
      piece = std::min(piece, PIECE);
    }
    const ssize_t n = ::write(fd, data + done, piece);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline < 0) {
        pollfd request{fd, POLLOUT, 0};
        ::poll(&request, 1, -1);
      }
    } else {
      return Written::Gone;
    }
  }
  return Written::All;
}

} // namespace

void OutputWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t length = static_cast<size_t>(length_);
    if (length == BUFFER_SIZE) {
      flush();
      length = static_cast<size_t>(length_);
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
  // A signal that came just before is acted on here, while nothing is being written.
  signals::BlockingCall blocking;
  busy_ = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!failed_) {
    size_t done = 0;
    switch (writeAll(fd_, data_, static_cast<size_t>(length_), deadline_, done)) {
    case Written::All: break;
    case Written::Gone: failed_ = 1; break;
    case Written::TimedOut:
      giveUp();
      failed_ = 1; // the run is about to end: nothing more is tried
      break;
    }
  }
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

void OutputWriter::endSoon() { deadline_ = now() + END_WAIT; }

void OutputWriter::giveUp() {
  const int copy = endCopy_;
  if (endLength_[copy] == 0) return; // not a terminal
  while (tcflush(fd_, TCOFLUSH) != 0 && errno == EINTR) {
  }
  size_t done = 0;
  writeAll(fd_, endBytes_[copy], static_cast<size_t>(endLength_[copy]), now() + END_BYTES_WAIT,
           done);
}

void OutputWriter::writeForSignal(bool programEnds) {
  if (failed_) return;
  const int64_t deadline = now() + END_WAIT;
  Written result = Written::All;
  size_t done = 0;
  if (!busy_ && length_ > 0) {
    const size_t length = static_cast<size_t>(length_);
    result = writeAll(fd_, data_, length, deadline, done);
    if (result == Written::TimedOut && !programEnds) {
      // Stopped: the rest is written when the program goes on.
      std::memmove(data_, data_ + done, length - done);
      length_ = static_cast<std::sig_atomic_t>(length - done);
    } else {
      length_ = 0;
    }
  }
  if (result == Written::All) {
    const int copy = endCopy_;
    result = writeAll(fd_, endBytes_[copy], static_cast<size_t>(endLength_[copy]), deadline, done);
  }
  if (result == Written::TimedOut) giveUp();
}

} // namespace korvane2
