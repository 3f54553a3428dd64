// Keys from redirected input, and the fields that READ and READC take from it.
#pragma once

#include <functional>
#include <string>

#include "console/keyqueue.h"

namespace korvane2 {

// Key presses from a byte stream: each byte one key with that character code. The bytes are keys
// typed ahead: when none is queued, looking for one waits for the next byte or the end of the
// input, so a slow pipe gives the same keys as a file. beforeWait runs before a read that may
// wait (it flushes the output); whileWaiting each time a signal interrupts the wait (it acts on
// a resize or a continue). The wait is a blocking call (signals.h): a terminating or stopping
// signal is acted on at once.
class StreamKeyboard {
public:
  StreamKeyboard(int fd, std::function<void()> beforeWait,
                 std::function<void()> whileWaiting = nullptr)
      : fd_(fd), beforeWait_(std::move(beforeWait)), whileWaiting_(std::move(whileWaiting)) {}
  bool keyAvailable();
  std::string pollKey();
  // The next key's code, or -1 at the end of the input.
  int32_t waitKey();
  void waitForKeyPress();
  // The next input field; the stream is left after the comma or line end that closed it.
  std::string readField();

private:
  // One byte of input, waiting for it; -1 at the end (or on a read error).
  int readByte();
  // True when a byte can be read without waiting.
  bool inputReady();
  // One byte of input; the output is flushed first when the read would wait.
  int readByteFlushingFirst();
  // The next byte for the field reader: keys already queued first, then the stream.
  int nextFieldByte();

  int fd_;
  std::function<void()> beforeWait_;
  std::function<void()> whileWaiting_;
  bool ended_ = false;
  KeyQueue queue_;
};

} // namespace korvane2
