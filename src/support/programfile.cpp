#include "support/programfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvane2 {

namespace {

// The file is read in blocks of this size; a line may span any number of blocks.
constexpr size_t BLOCK_SIZE = 64 * 1024;
constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';
// Ctrl-Z: the readable data ends before it.
constexpr char END_OF_DATA = 26;

// line holds the bytes of the file line up to its LF. A CR LF pair of the file reads as LF, and a
// CR directly before that LF is dropped too, so up to two CRs before the LF go.
void dropCarriageReturnsBeforeLineFeed(std::string& line) {
  for (int i = 0; i < 2 && !line.empty() && line.back() == CARRIAGE_RETURN; ++i)
    line.pop_back();
}

// line ends with the last byte of the readable data; a CR there is dropped.
void dropFinalCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == CARRIAGE_RETURN) line.pop_back();
}

// "*" matches any run of bytes (the empty one too), "?" exactly one byte; every other byte
// matches only itself. Backtracks only to the latest "*", so the work stays small.
bool matchesPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starPattern = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool isRegularFile(const struct stat& st) { return S_ISREG(st.st_mode); }

// A name with a 0 byte cannot be handed to the system without naming a different file.
bool isUsableName(std::string_view name) { return name.find('\0') == std::string_view::npos; }

} // namespace

ProgramFile::ProgramFile() = default;

ProgramFile::~ProgramFile() { closeAllFiles(); }

void ProgramFile::setCommandLine(int argc, const char* const* argv) {
  arguments_.clear();
  if (argv == nullptr) return;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i)
    arguments_.emplace_back(argv[i]);
}

std::string ProgramFile::commandArgument(int32_t n) const {
  if (n < 1 || static_cast<size_t>(n) >= arguments_.size()) return {};
  return arguments_[static_cast<size_t>(n)];
}

bool ProgramFile::openForInput(std::string_view name) {
  closeAllFiles();
  if (!isUsableName(name)) return false;
  const std::string path(name);
  // O_NONBLOCK keeps the open of a FIFO or a device from waiting; such files are rejected below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !isRegularFile(st) || st.st_size < 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  name_ = path;
  buffer_.assign(BLOCK_SIZE, '\0');
  position_ = 0;
  filled_ = 0;
  endSeen_ = false;
  return true;
}

void ProgramFile::openBytes(std::string bytes) {
  closeAllFiles();
  buffer_ = std::move(bytes);
  position_ = 0;
  filled_ = buffer_.size();
  memoryOpen_ = true;
  endSeen_ = false;
}

ssize_t ProgramFile::readBlock(int fd, char* buffer, size_t size) {
  return ::read(fd, buffer, size);
}

bool ProgramFile::fill() {
  if (fd_ < 0 || readFailed_) return false;
  position_ = 0;
  filled_ = 0;
  for (;;) {
    const ssize_t got = readBlock(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      filled_ = std::min(static_cast<size_t>(got), buffer_.size());
      return true;
    }
    if (got == 0) return false; // the end of the file
    if (errno == EINTR) continue;
    readFailed_ = true;
    return false;
  }
}

bool ProgramFile::atEndOfFile() {
  if (!isOpen() || endSeen_) return true;
  if (position_ == filled_ && !fill()) {
    endSeen_ = true;
    return true;
  }
  if (buffer_[position_] == END_OF_DATA) {
    endSeen_ = true;
    return true;
  }
  return false;
}

std::string ProgramFile::readLine() {
  std::string line;
  if (!isOpen() || endSeen_) {
    endSeen_ = true;
    return line;
  }
  for (;;) {
    if (position_ == filled_ && !fill()) {
      endSeen_ = true;
      dropFinalCarriageReturn(line);
      return line;
    }
    const char* start = buffer_.data() + position_;
    const size_t available = filled_ - position_;
    const auto* lineFeed = static_cast<const char*>(std::memchr(start, LINE_FEED, available));
    const size_t span = lineFeed != nullptr ? static_cast<size_t>(lineFeed - start) : available;
    const auto* endOfData = static_cast<const char*>(std::memchr(start, END_OF_DATA, span));
    if (endOfData != nullptr) {
      line.append(start, static_cast<size_t>(endOfData - start));
      position_ = filled_;
      endSeen_ = true;
      dropFinalCarriageReturn(line);
      return line;
    }
    line.append(start, span);
    if (lineFeed != nullptr) {
      position_ += span + 1;
      dropCarriageReturnsBeforeLineFeed(line);
      return line;
    }
    position_ = filled_;
  }
}

void ProgramFile::closeAllFiles() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memoryOpen_ = false;
  endSeen_ = false;
  readFailed_ = false;
  name_.clear();
  std::string().swap(buffer_);
  position_ = 0;
  filled_ = 0;
}

bool fileExists(std::string_view name) {
  if (!isUsableName(name)) return false;
  const size_t slash = name.rfind('/');
  const size_t lastStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view lastComponent = name.substr(lastStart);
  struct stat st {};
  if (lastComponent.find_first_of("*?") == std::string_view::npos) {
    return ::stat(std::string(name).c_str(), &st) == 0 && isRegularFile(st);
  }
  // The directory part is taken literally; only the last component is a pattern.
  const std::string directory =
      lastStart == 0 ? std::string(".") : std::string(name.substr(0, lastStart));
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    found = matchesPattern(lastComponent, entry->d_name) &&
            ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && isRegularFile(st);
  }
  ::closedir(dir);
  return found;
}

} // namespace korvane2
