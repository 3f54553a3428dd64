// The one program file: command-line argument, existence check, and the bytes-to-lines rules.
//
// Readable data: the file's bytes, with every CR LF pair read as LF and a byte 26 ending the
// data. A line ends at every LF; a CR directly before the LF is dropped, and so is a CR that is
// the very last byte of the readable data. Every other byte, CR and 0 included, stays in the line.
// Lines have no length limit, and a line's bytes never depend on how the file is buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace korvane2 {

class ProgramFile {
public:
  ProgramFile();
  virtual ~ProgramFile();
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;

  // The command line as main received it; argument 0 is the program's own name.
  void setCommandLine(int argc, const char* const* argv);
  // The n-th command-line argument, or the empty text when there are fewer than n arguments.
  std::string commandArgument(int32_t n) const;

  // Opens the named file for reading line by line; false when that is not possible.
  // Nothing stays open after a failure.
  bool openForInput(std::string_view name);
  // For tests: reads the given bytes as if they were the file's content.
  void openBytes(std::string bytes);
  // True when no further line is to be read.
  bool atEndOfFile();
  // The next line, without its terminator; the empty text when no data is left.
  std::string readLine();
  // Closes the program file if it is open.
  void closeAllFiles();
  bool isOpen() const { return fd_ >= 0 || memoryOpen_; }
  // True when a read of the file failed (an error such as EIO, not its end). The data ends
  // there as at the end of the file, so the caller must ask after every atEndOfFile and
  // readLine: the line that readLine returned then may be cut short.
  bool readFailed() const { return readFailed_; }
  // The name that openForInput opened; empty after openBytes.
  const std::string& name() const { return name_; }

protected:
  // One read of the open file, as ::read: the byte count, 0 at its end, -1 with errno set on an
  // error. A seam for tests, which make a read fail midway.
  virtual ssize_t readBlock(int fd, char* buffer, size_t size);

private:
  // Reads the next block of the file into buffer_; false at the end of the file (or when the
  // bytes come from openBytes and are used up) and after a read error (readFailed_ is set).
  bool fill();

  std::vector<std::string> arguments_;
  int fd_ = -1;
  bool memoryOpen_ = false;
  bool endSeen_ = false; // a read has met the end of the readable data
  bool readFailed_ = false;
  std::string name_;
  std::string buffer_;  // raw file bytes; the whole content after openBytes
  size_t position_ = 0; // next unread byte in buffer_
  size_t filled_ = 0;   // bytes of buffer_ that hold data
};

// True for a regular file or a link to one. A name with the wildcards "*" and "?" in its last
// path component is matched as a pattern in its directory: true when a matching entry is a file.
bool fileExists(std::string_view name);

} // namespace korvane2
