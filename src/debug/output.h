// Text for the companion's reports (trace, profile, check): written to a file descriptor in large
// pieces, and the small forms they share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane2::debug {

class ReportOutput {
public:
  // Standard error, or the named file (created or emptied); a file that cannot be opened stops
  // with a usage error that names it.
  explicit ReportOutput(const std::string& fileName);
  ~ReportOutput();
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  void write(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= FLUSH_SIZE) flush();
  }
  void flush();

private:
  static constexpr size_t FLUSH_SIZE = 1 << 16;
  int fd_ = 2;
  bool owned_ = false;
  bool failed_ = false;
  std::string buffer_;
};

// A string in JSON: quotes and backslashes escaped, control bytes as \u00XX; UTF-8 sequences
// pass, any other byte above 127 is taken as the character of that number.
std::string jsonString(std::string_view bytes);

// A text shown in a line of the trace: in double quotes, with \" \\ and \xNN for bytes outside
// 32 to 126.
std::string quotedText(std::string_view bytes);

// The code of a source line: the part before its comment, without blanks at its ends.
std::string_view codeOf(std::string_view text);

} // namespace korvane2::debug
