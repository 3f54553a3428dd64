/*
 * Gathers report text in a memory buffer and passes it to a file descriptor once 64 KiB has built
 * up, on each flush, and once more when the object is destroyed. The free functions format bytes
 * for the reports: as a JSON string, as a quoted trace text, and as the code part of a source
 * line.
 */
#include "debug/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "debug/usage.h"

namespace korvane2::debug {

ReportOutput::ReportOutput(const std::string& fileName) {
  // With no name, fd_ keeps its default 2 (standard error) and owned_ stays false, so the
  // destructor never closes it.
  if (fileName.empty()) return;
  fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    usageError("cannot write " + fileName + ": " + std::strerror(errno));
  }
  owned_ = true;
}

ReportOutput::~ReportOutput() {
  flush();
  if (owned_) ::close(fd_);
}

void ReportOutput::flush() {
  size_t done = 0;
  // A write of zero bytes, or an error other than EINTR, sets failed_. From then on every flush
  // only empties the buffer.
  while (done < buffer_.size() && !failed_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed_ = true; // the reader has gone: the rest of the report is dropped
    }
  }
  buffer_.clear();
}

std::string jsonString(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string result = "\"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      result.push_back('\\');
      result.push_back(static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7F) {
      result += "\\u00";
      result.push_back(HEX[byte >> 4]);
      result.push_back(HEX[byte & 15]);
    } else if (byte < 0x80) {
      result.push_back(static_cast<char>(byte));
    } else {
      // A well-formed UTF-8 sequence passes as it is.
      size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
      // Lead bytes 0xC2 to 0xDF start two bytes, 0xE0 to 0xEF three and 0xF0 to 0xF4 four. Bytes
      // 0x80 to 0xC1 and anything above 0xF4 get length 0 and are escaped.
      if (byte > 0xF4) length = 0;
      bool wellFormed = length != 0 && i + length <= bytes.size();
      for (size_t k = 1; wellFormed && k < length; ++k) {
        wellFormed = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
      }
      if (wellFormed) {
        result.append(bytes.substr(i, length));
        i += length - 1;
      } else {
        result += "\\u00";
        result.push_back(HEX[byte >> 4]);
        result.push_back(HEX[byte & 15]);
      }
    }
  }
  result.push_back('"');
  return result;
}

std::string quotedText(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string result = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result.push_back('\\');
      result.push_back(c);
    } else if (byte < 32 || byte > 126) {
      result += "\\x";
      result.push_back(HEX[byte >> 4]);
      result.push_back(HEX[byte & 15]);
    } else {
      result.push_back(c);
    }
  }
  result.push_back('"');
  return result;
}

std::string_view codeOf(std::string_view text) {
  // Everything from the first apostrophe on is the comment. With none, find gives npos and the
  // whole text is kept, so "  PRINT A ' show" gives "PRINT A".
  std::string_view code = text.substr(0, text.find('\''));
  while (!code.empty() && (code.back() == ' ' || code.back() == '\t'))
    code.remove_suffix(1);
  while (!code.empty() && (code.front() == ' ' || code.front() == '\t'))
    code.remove_prefix(1);
  return code;
}

} // namespace korvane2::debug
