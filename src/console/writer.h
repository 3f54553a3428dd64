// The console's output, to a terminal or redirected: one buffer, written out in large pieces.
//
// The buffer is a fixed array and every field that a signal handler reads is a sig_atomic_t, so
// that a handler can still write what is pending and the bytes that put a terminal back
// (writeForSignal).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane2 {

class OutputWriter {
public:
  static constexpr size_t BUFFER_SIZE = 1 << 16;

  explicit OutputWriter(int fd) : fd_(fd) {}
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Adds bytes; a full buffer is written out first.
  void append(std::string_view bytes);
  // Writes out what is pending. An interrupted write goes on, and a reader that takes nothing
  // for the moment (a full pipe or terminal, a non-blocking descriptor) is waited for, as a
  // blocking call (signals.h). Any other failure means that the output has gone (the reader has
  // left, the terminal hung up): what is pending and all later output is dropped.
  void flush();
  // False once the output has gone.
  bool working() const { return !failed_; }

  // The bytes that leave a terminal as a shell expects, should the program end or stop abruptly;
  // none for redirected output.
  void setEndBytes(std::string_view bytes);
  // The program is about to end by a signal: from now on writes give a reader that takes nothing
  // a short while in all (see giveUp).
  void endSoon();
  // Async-signal-safe: writes what is pending (unless the main flow was changing or writing it)
  // and the end bytes, giving a reader that takes nothing a short while. When the program ends,
  // what was not taken is dropped; when it only stops, it stays pending.
  void writeForSignal(bool programEnds);

private:
  // The reader took nothing in the time it had: on a terminal, the output it has not taken yet is
  // dropped, so that the end bytes still reach it.
  void giveUp();

  int fd_;
  char data_[BUFFER_SIZE];
  volatile std::sig_atomic_t length_ = 0;
  volatile std::sig_atomic_t busy_ = 0;
  volatile std::sig_atomic_t failed_ = 0;
  // Two copies of the end bytes: setEndBytes fills the one not in use, then switches, so that a
  // handler always finds one whole.
  char endBytes_[2][128] = {};
  volatile std::sig_atomic_t endLength_[2] = {0, 0};
  volatile std::sig_atomic_t endCopy_ = 0;
  // When writes give up (milliseconds of the monotonic clock); -1 while they wait as long as the
  // reader needs.
  int64_t deadline_ = -1;
};

} // namespace korvane2
