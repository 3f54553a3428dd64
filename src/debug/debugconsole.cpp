#include "debug/debugconsole.h"

#include <cstdio>
#include <unistd.h>

#include "console/lineinput.h"
#include "console/stream.h"
#include "machine/stepper.h"
#include "program/fatal.h"

namespace korvane2::debug {

namespace {

std::string keyText(int32_t code) {
  if (code < 256) return std::string(1, static_cast<char>(code));
  return std::string{static_cast<char>(255), static_cast<char>(code >> 8)};
}

int32_t keyCode(const std::string& text) {
  if (text.size() == 1) return static_cast<unsigned char>(text[0]);
  return 255 + 256 * static_cast<unsigned char>(text[1]);
}

} // namespace

DebugConsole::DebugConsole(Console& inner) : inner_(inner) {}

DebugConsole::~DebugConsole() {
  fields_.reset();
  if (fieldFd_ >= 0) ::close(fieldFd_);
}

void DebugConsole::setKeyScript(KeyScript keys) {
  scripted_ = true;
  script_ = std::move(keys);
  nextKey_ = 0;
}

void DebugConsole::setFieldInput(std::string bytes) {
  // The fields are read by the rules of redirected input, from a file of their own.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) fatalStop("Out of memory.");
  fieldFd_ = ::dup(::fileno(file));
  std::fclose(file);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fieldFd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fatalStop("Out of memory.");
    done += static_cast<size_t>(n);
  }
  ::lseek(fieldFd_, 0, SEEK_SET);
  fieldBytes_ = static_cast<int64_t>(bytes.size());
  fields_ = std::make_unique<StreamKeyboard>(fieldFd_, nullptr);
}

uint64_t DebugConsole::step() const { return stepper_ ? stepper_->steps() + 1 : 0; }

void DebugConsole::tell(InputKind kind, int32_t code, std::string text) {
  if (listener_ == nullptr) return;
  listener_->input({step(), kind, code, std::move(text)});
}

void DebugConsole::ranOut() {
  ranOut_ = true;
  tell(InputKind::RanOut);
  inner_.flush();
  throw QuietEnd{};
}

// ---- output ----

void DebugConsole::writeText(std::string_view bytes) {
  if (!lineFeeds_) {
    inner_.writeText(bytes);
    return;
  }
  // CR LF becomes LF, also when the CR ends one write and the LF begins the next.
  std::string text;
  text.reserve(bytes.size() + 1);
  if (heldReturn_) {
    heldReturn_ = false;
    if (bytes.empty() || bytes.front() != '\n') text.push_back('\r');
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      if (i + 1 == bytes.size()) {
        heldReturn_ = true;
        continue;
      }
      if (bytes[i + 1] == '\n') continue;
    }
    text.push_back(bytes[i]);
  }
  if (!text.empty()) inner_.writeText(text);
}

void DebugConsole::finish() {
  if (heldReturn_) {
    heldReturn_ = false;
    inner_.writeText("\r");
  }
  inner_.flush();
}

// ---- keys ----

bool DebugConsole::scriptKeyAvailable(bool waiting) {
  if (!queue_.empty()) return true;
  if (nextKey_ < script_.size() && (waiting || script_[nextKey_].step <= step())) {
    queue_.push(script_[nextKey_++].code);
  }
  return !queue_.empty();
}

bool DebugConsole::keyAvailable() {
  if (!scripted_) return inner_.keyAvailable();
  return scriptKeyAvailable(false);
}

std::string DebugConsole::pollKey() {
  std::string key;
  if (!scripted_) {
    key = inner_.pollKey();
  } else if (scriptKeyAvailable(false)) {
    key = keyText(queue_.pop());
  }
  if (key.empty()) {
    tell(InputKind::NoKey);
  } else {
    tell(InputKind::Key, keyCode(key));
  }
  return key;
}

int32_t DebugConsole::waitKey() {
  int32_t code = 0;
  if (!scripted_) {
    try {
      code = inner_.waitKey();
    } catch (const QuietEnd&) {
      // No key can come any more: noted for the exit status, and the run ends as it would.
      ranOut_ = true;
      tell(InputKind::RanOut);
      throw;
    }
  } else {
    inner_.flush();
    if (!scriptKeyAvailable(true)) ranOut();
    code = queue_.pop();
  }
  tell(InputKind::Key, code);
  return code;
}

void DebugConsole::waitForKeyPress() {
  if (!scripted_) {
    inner_.waitForKeyPress();
  } else {
    inner_.flush();
    if (!queue_.takeKeyHit() && nextKey_ < script_.size()) {
      queue_.push(script_[nextKey_++].code);
      queue_.takeKeyHit(); // found set: the wait is over, the key stays queued
    }
  }
  tell(InputKind::KeyPress);
}

bool DebugConsole::awaitKey() {
  if (!scripted_) return inner_.awaitKey();
  inner_.flush();
  return scriptKeyAvailable(true);
}

// ---- fields ----

std::string DebugConsole::fieldFromKeys() {
  // A line typed with the script's keys, up to Enter; Backspace takes back the character
  // before it and keys without a character are left out. Its first field, as on a terminal.
  if (!scriptKeyAvailable(true)) ranOut();
  std::string line;
  while (scriptKeyAvailable(true)) {
    const int32_t code = queue_.pop();
    if (code == 13 || code == 10) break;
    if (code == 8) {
      if (!line.empty()) line.pop_back();
    } else if (code < 256) {
      line.push_back(static_cast<char>(code));
    }
  }
  return cutFirstField(line);
}

std::string DebugConsole::fieldFromInput() {
  // Between two fields nothing is queued in the reader, so the file's position says what is
  // left.
  if (::lseek(fieldFd_, 0, SEEK_CUR) >= fieldBytes_) ranOut();
  return fields_->readField();
}

std::string DebugConsole::readField(std::string_view prompt) {
  std::string field;
  if (fields_ != nullptr) {
    inner_.flush();
    field = fieldFromInput();
  } else if (scripted_) {
    inner_.flush();
    field = fieldFromKeys();
  } else {
    field = inner_.readField(prompt);
  }
  tell(InputKind::Field, 0, field);
  if (echoFields_) {
    writeText(prompt);
    writeText(field);
    writeText("\r\n");
  }
  return field;
}

} // namespace korvane2::debug
