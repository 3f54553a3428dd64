/* libFuzzer target for the redirected field reader (StreamKeyboard::readField) and
   cutFirstField, each against a plain reference written here from the rules. Built by
   -DKORVANE2_FUZZ=ON (fuzz/README.md).

   The input is a script and a stream: byte 0 is the number k of script bytes that follow, the
   rest is the standard input, handed to a StreamKeyboard through a pipe. Each script
   byte is one keyboard operation (its value mod 5: readField, keyAvailable, pollKey, waitKey,
   waitForKeyPress), done 1 + (value / 5) mod 16 times; then readField is called until the input
   is used up. Every result is compared with the reference keyboard below, and after every
   readField and every script byte's operations the bytes taken from the pipe must be the bytes
   the reference has read: the reader never reads ahead of what it needs.

   The reference keyboard follows the rules for standard input that is not a terminal: each byte
   is one key; the queue holds at most 511 keys and drops the oldest; a key entering
   it sets the key-hit flag, a key taken out clears it; keyAvailable reads one byte only when
   the queue is empty; waitForKeyPress ends at once when the flag is set, otherwise at the next
   byte (which stays queued) or at the end of the input. readField takes the rest of the current
   line (queued keys first, then the stream), up to its LF; a CR before the LF belongs to the
   line end, and so does a CR that is the last byte of the input; the field is cutFirstField of
   that line, and the next field starts after the comma or the line end that closed this one
   (after a closing quote, the rest up to the next comma or line end is skipped).

   cutFirstField is checked against referenceCut, the rule's steps, on the whole stream taken
   as one line and on each of its lines. */
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/lineinput.h"
#include "console/stream.h"

namespace {

[[noreturn]] void fail(const char* what, int64_t detail = 0) {
  std::fprintf(stderr, "fields_fuzz: %s (%lld)\n", what, static_cast<long long>(detail));
  std::abort();
}

constexpr size_t FIELD_LIMIT = 4096; // MAX_FIELD_LENGTH
constexpr size_t QUEUE_LIMIT = 511;  // the key queue

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// cutFirstField, step by step:
// 1. Skip blanks and tab characters at the start. If nothing remains, the field is empty.
// 2. If the next character is a double quote, the field is the characters after it up to the
//    next double quote or the end of the line.
// 3. Otherwise the field runs from there up to the first comma or the end of the line.
// 4. Only the first 4096 characters make up the field.
std::string referenceCut(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i]))
    ++i;
  std::string field;
  if (i == line.size()) return field;
  if (line[i] == '"') {
    for (size_t k = i + 1; k < line.size() && line[k] != '"'; ++k)
      field.push_back(line[k]);
  } else {
    for (size_t k = i; k < line.size() && line[k] != ','; ++k)
      field.push_back(line[k]);
  }
  if (field.size() > FIELD_LIMIT) field.resize(FIELD_LIMIT);
  return field;
}

// The keyboard of redirected input, as the rules describe it.
class ReferenceKeyboard {
public:
  explicit ReferenceKeyboard(std::string_view stream) : stream_(stream) {}

  size_t streamRead() const { return read_; }
  bool usedUp() const { return queue_.empty() && read_ == stream_.size(); }

  bool keyAvailable() {
    if (queue_.empty()) {
      const int byte = readByte();
      if (byte >= 0) push(byte);
    }
    return !queue_.empty();
  }
  std::string pollKey() {
    if (!keyAvailable()) return {};
    return std::string(1, static_cast<char>(pop()));
  }
  // -1 at the end of the input.
  int waitKey() { return keyAvailable() ? pop() : -1; }
  void waitForKeyPress() {
    if (keyHit_) {
      keyHit_ = false;
      return;
    }
    const int byte = readByte();
    if (byte < 0) return;
    push(byte);
    keyHit_ = false; // found set: the wait is over, the key stays queued
  }

  std::string readField() {
    // The rest of the current line: queued keys first, then the stream up to the next LF.
    std::string queued(queue_.begin(), queue_.end());
    const std::string_view rest = stream_.substr(read_);
    size_t lineFeed = queued.find('\n');
    size_t lineEnd = 0; // logical bytes up to the LF, or to the end of the input
    bool closedByLineFeed = true;
    if (lineFeed != std::string::npos) {
      lineEnd = lineFeed;
    } else if ((lineFeed = rest.find('\n')) != std::string_view::npos) {
      lineEnd = queued.size() + lineFeed;
    } else {
      lineEnd = queued.size() + rest.size();
      closedByLineFeed = false;
    }
    std::string lineStorage;
    std::string_view line;
    if (queued.empty()) {
      line = rest.substr(0, lineEnd);
    } else {
      lineStorage = queued;
      if (lineEnd > queued.size()) {
        lineStorage.append(rest.substr(0, lineEnd - queued.size()));
      } else {
        lineStorage.resize(lineEnd);
      }
      line = lineStorage;
    }
    // A CR before the LF belongs to the line end; so does a CR that ends the input.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string field = referenceCut(line);

    // Where the next field starts: after the comma that closed this one, else after the line.
    size_t consumed = closedByLineFeed ? lineEnd + 1 : lineEnd;
    size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
      ++start;
    size_t comma = std::string_view::npos;
    if (start < line.size() && line[start] == '"') {
      const size_t closingQuote = line.find('"', start + 1);
      if (closingQuote != std::string_view::npos) comma = line.find(',', closingQuote + 1);
    } else if (start < line.size()) {
      comma = line.find(',', start);
    }
    if (comma != std::string_view::npos) consumed = comma + 1;
    consume(consumed);
    return field;
  }

private:
  int readByte() {
    if (read_ == stream_.size()) return -1;
    return static_cast<unsigned char>(stream_[read_++]);
  }
  void push(int byte) {
    if (queue_.size() == QUEUE_LIMIT) queue_.pop_front();
    queue_.push_back(byte);
    keyHit_ = true;
  }
  int pop() {
    const int byte = queue_.front();
    queue_.pop_front();
    keyHit_ = false;
    return byte;
  }
  // Takes n logical bytes: queued keys first, then bytes of the stream.
  void consume(size_t n) {
    while (n > 0 && !queue_.empty()) {
      pop();
      --n;
    }
    read_ += n;
    if (read_ > stream_.size()) fail("the reference read past the end", static_cast<int64_t>(n));
  }

  std::string_view stream_;
  size_t read_ = 0;
  std::deque<int> queue_;
  bool keyHit_ = false;
};

// The stream in a pipe whose writing end is closed, so reading it ends at its end. FIONREAD
// tells how many bytes are still unread.
class InputPipe {
public:
  explicit InputPipe(std::string_view bytes) {
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe failed");
    readFd_ = fds[0];
    // A pipe may hold less than 64 KiB (the system gives a user with many pipes one page each):
    // the writing end does not wait, and the input is what fitted.
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) fail("fcntl failed");
    while (written_ < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + written_, bytes.size() - written_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) fail("write to the input pipe failed");
      written_ += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  }
  ~InputPipe() { ::close(readFd_); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  // The bytes that went into the pipe.
  size_t written() const { return written_; }
  int fd() const { return readFd_; }
  size_t unread() const {
    int count = 0;
    if (::ioctl(readFd_, FIONREAD, &count) != 0 || count < 0) fail("FIONREAD failed");
    return static_cast<size_t>(count);
  }

private:
  int readFd_ = -1;
  size_t written_ = 0;
};

void checkCut(std::string_view line) {
  if (korvane2::cutFirstField(line) != referenceCut(line)) {
    fail("cutFirstField differs from the reference", static_cast<int64_t>(line.size()));
  }
}

class Checker {
public:
  Checker(const InputPipe& input, std::string_view stream)
      : input_(input), size_(stream.size()), real_(input.fd(), nullptr), reference_(stream) {}

  void run(int operation) {
    switch (operation) {
    case 0: {
      const std::string got = real_.readField();
      const std::string expected = reference_.readField();
      if (got != expected) fail("readField differs", static_cast<int64_t>(got.size()));
      break;
    }
    case 1:
      if (real_.keyAvailable() != reference_.keyAvailable()) fail("keyAvailable differs");
      break;
    case 2:
      if (real_.pollKey() != reference_.pollKey()) fail("pollKey differs");
      break;
    case 3: {
      const int32_t got = real_.waitKey();
      if (got != reference_.waitKey()) fail("waitKey differs", got);
      break;
    }
    default:
      real_.waitForKeyPress();
      reference_.waitForKeyPress();
      break;
    }
  }
  // The bytes taken from the pipe are those the reference has read (FIONREAD is a system call,
  // so this is done after each group of operations, not after each one).
  void checkPosition(int operation) {
    if (size_ - input_.unread() != reference_.streamRead()) {
      fail("the reader's position in the stream differs (operation)", operation);
    }
  }
  bool usedUp() const { return reference_.usedUp(); }

private:
  const InputPipe& input_;
  size_t size_;
  korvane2::StreamKeyboard real_;
  ReferenceKeyboard reference_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t scriptSize = std::min<size_t>(data[0], size - 1);
  const uint8_t* script = data + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + scriptSize,
                                size - 1 - scriptSize);

  checkCut(stream);
  for (size_t start = 0; start <= stream.size();) {
    const size_t lineFeed = stream.find('\n', start);
    const size_t end = lineFeed == std::string_view::npos ? stream.size() : lineFeed;
    checkCut(stream.substr(start, end - start));
    start = end + 1;
  }

  // The stream is what fitted into the pipe (64 KiB, or less where the system gives less).
  const InputPipe input(stream);
  const std::string_view piped = stream.substr(0, input.written());
  Checker checker(input, piped);
  for (size_t i = 0; i < scriptSize; ++i) {
    const int operation = script[i] % 5;
    const int times = 1 + (script[i] / 5) % 16;
    for (int k = 0; k < times; ++k)
      checker.run(operation);
    checker.checkPosition(operation);
  }
  // The rest as fields: each readField takes at least one byte until the input is used up.
  for (size_t reads = 0; !checker.usedUp(); ++reads) {
    if (reads > piped.size() + QUEUE_LIMIT) fail("readField makes no progress");
    checker.run(0);
    checker.checkPosition(0);
  }
  checker.run(0); // at the end: the empty field
  checker.checkPosition(0);
  return 0;
}
