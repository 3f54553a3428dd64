// The console's output, to a terminal or redirected: one buffer, written out in large pieces.
//
// The buffer is a fixed array and every field that a signal handler reads is a sig_atomic_t, so
// that a handler can still write what is pending and the bytes that put a terminal back
// (writeForSignal).
#pragma once

#include <csignal>
#include <cstddef>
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
  // for the moment (a full pipe or terminal, a non-blocking descriptor) is waited for. Any other
  // failure means that the output has gone (the reader has left, the terminal hung up): what is
  // pending and all later output is dropped.
  void flush();
  bool empty() const { return length_ == 0; }
  // False once the output has gone.
  bool working() const { return !failed_; }
  // True while the buffer is being changed or written out.
  bool writing() const { return busy_ != 0; }

  // The bytes that leave a terminal as a shell expects, should the program end abruptly.
  void setEndBytes(std::string_view bytes);
  // Async-signal-safe: writes what is pending (unless a write was under way) and the end bytes.
  void writeForSignal();

private:
  int fd_;
  char data_[BUFFER_SIZE];
  volatile std::sig_atomic_t length_ = 0;
  volatile std::sig_atomic_t busy_ = 0;
  // Two copies of the end bytes: setEndBytes fills the one not in use, then switches, so that a
  // handler always finds one whole.
  char endBytes_[2][128] = {};
  volatile std::sig_atomic_t endLength_[2] = {0, 0};
  volatile std::sig_atomic_t endCopy_ = 0;
  volatile std::sig_atomic_t failed_ = 0;
};

} // namespace korvane2
