/*
 * Tests ProgramFile, which turns a program's bytes into lines, and fileExists, which checks a name
 * or a pattern in its last component. One set of line cases from lineCases runs through both
 * openBytes and openForInput on a temporary file. Each case is read two ways: in a loop that asks
 * atEndOfFile before every readLine, and with exactly the expected number of readLine calls.
 * TempDir gives the tests a private directory, lowestFreeDescriptor finds leaked descriptors, and
 * FailingFile overrides readBlock to cause interrupted and failing reads. Command-line argument
 * lookup is checked last.
 */
#include "support/programfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace korvane2 {
namespace {

using Lines = std::vector<std::string>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the six X characters in place. If it fails, path_ stays empty, and the
    // tests check path().empty() before using the directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "programfile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot escape the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Joins the names as plain text. Since this binds tighter than +, `dir / "a" + s` appends s to
  // the whole path.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string write(std::string_view name, const std::string& bytes) const {
    const std::string file = *this / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete on return. Binary mode writes the bytes unchanged. Writing again to the same name
    // replaces the old contents.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

private:
  std::string path_;
};

// The lowest free descriptor: it comes back unchanged when an operation leaks nothing.
int lowestFreeDescriptor() {
  // dup returns the lowest unused descriptor. Closing it right away leaves the table as it was. If
  // descriptor 0 is closed, dup fails and the function returns -1.
  const int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Reads the way the loader does: readLine as long as atEndOfFile is false.
Lines readWhileNotAtEnd(ProgramFile& file) {
  Lines lines;
  // Each line consumes at least one byte, so more lines than this means a loop that never ends.
  const size_t limit = 1u << 20;
  // The cap of 1048576 lines turns an endless loop into a wrong line count instead of a hung test.
  while (!file.atEndOfFile() && lines.size() < limit)
    lines.push_back(file.readLine());
  return lines;
}

// Reads the expected number of lines with readLine alone, never asking atEndOfFile in between.
Lines readCountedLines(ProgramFile& file, size_t count) {
  Lines lines;
  // Asks readLine for exactly `count` lines. This checks that readLine reaches the end state by
  // itself, without atEndOfFile being called in between.
  for (size_t i = 0; i < count; ++i)
    lines.push_back(file.readLine());
  return lines;
}

struct LineCase {
  std::string name;
  std::string bytes;
  Lines expected;
};

std::string bytes(const char* data, size_t size) { return std::string(data, size); }

// Each case gives the raw bytes and the lines expected from them. In these cases byte 26 ends the
// data, a CR directly before an LF is dropped, a CR at the very end is dropped, and any other byte
// stays in the line.
std::vector<LineCase> lineCases() {
  std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"two lines with LF", "A\nB\n", {"A", "B"}},
      {"last line without terminator", "A\nB", {"A", "B"}},
      {"empty line before the end", "A\n\n", {"A", ""}},
      {"only LF", "\n", {""}},
      {"CR LF pairs", "A\r\nB\r\n", {"A", "B"}},
      {"lone CR inside a line stays", "A\rB\n", {"A\rB"}},
      {"CR at the very end is dropped", "A\r", {"A"}},
      {"only CR", "\r", {""}},
      {"CR CR LF loses both CRs", "A\r\r\nB", {"A", "B"}},
      {"CR CR CR LF keeps one CR", "A\r\r\r\nB", {"A\r", "B"}},
      {"CR CR at the end loses one CR", "A\r\r", {"A\r"}},
      {"CR after the last LF", "A\r\n\r", {"A", ""}},
      {"CR at line start stays", "\rA\n", {"\rA"}},
      {"LF CR LF", "\n\r\n", {"", ""}},
      {"byte 26 ends the data",
       "A\n\x1a"
       "B\n",
       {"A"}},
      {"byte 26 inside a line",
       "AB\x1a"
       "CD\nE\n",
       {"AB"}},
      {"byte 26 first",
       "\x1a"
       "A\n",
       {}},
      {"byte 26 after CR: CR is the last readable byte",
       "A\r\x1a"
       "B\n",
       {"A"}},
      {"byte 26 between CR and LF", "A\r\x1a\nB", {"A"}},
      {"byte 26 after CR LF", "A\r\n\x1a", {"A"}},
      {"byte order mark kept", "\xEF\xBB\xBFSET 1 2\n", {"\xEF\xBB\xBFSET 1 2"}},
      {"0 bytes inside lines", bytes("A\0B\n\0\n", 6), {bytes("A\0B", 3), bytes("\0", 1)}},
      {"0 byte at the end of the data stays", bytes("A\0", 2), {bytes("A\0", 2)}},
      {"0 byte before CR LF stays", bytes("A\0\r\n", 4), {bytes("A\0", 2)}},
      {"high bytes unchanged", "\x80\xff\x7f\n", {"\x80\xff\x7f"}},
  };

  cases.push_back(
      {"1000-byte line", std::string(1000, 'x') + "\nB", {std::string(1000, 'x'), "B"}});
  // A line once came in 511-byte pieces, and a CR or 0 byte ending a piece was lost.
  for (char oddByte : {'\r', '\0'}) {
    // The indices sit around 511 and 1022, twice 511. The odd byte lands just before, on and just
    // after the end of a 511-byte piece.
    for (size_t index : {509, 510, 511, 512, 1020, 1021, 1022}) {
      std::string line(1500, 'y');
      line[index] = oddByte;
      // The name shows the byte as a number, 13 for CR or 0, because the raw byte is unreadable in
      // a trace.
      cases.push_back({"byte " + std::to_string(static_cast<int>(oddByte)) + " at index " +
                           std::to_string(index),
                       line + "\r\nB\n",
                       {line, "B"}});
    }
  }
  // The same around the block boundaries of the file reader (blocks of 64 KiB or less).
  for (size_t k : {65533, 65534, 65535, 65536, 65537}) {
    const std::string x(k, 'x');
    const std::string name = " at offset " + std::to_string(k);
    cases.push_back({"CR LF" + name, x + "\r\nB\r\n", {x, "B"}});
    cases.push_back({"CR CR LF" + name, x + "\r\r\nB", {x, "B"}});
    cases.push_back({"lone CR" + name, x + "\rB\n", {x + "\rB"}});
    cases.push_back({"final CR" + name, x + "\r", {x}});
    cases.push_back({"byte 26" + name, x + "\x1a" + "B\n", {x}});
    cases.push_back({"LF then byte 26" + name, x + "\n\x1a" + "B\n", {x}});
    cases.push_back({"CR then byte 26" + name, x + "\r\x1a" + "B", {x}});
  }
  std::string longLine;
  // The characters cycle through '!' ('!' + 0) to 'z' ('!' + 89). That makes 300000 bytes, more
  // than four 65536-byte blocks. A varying pattern catches pieces that are dropped or repeated.
  for (size_t i = 0; i < 300000; ++i)
    longLine.push_back(static_cast<char>('!' + i % 90));
  cases.push_back({"line of several blocks", longLine + "\n" + longLine, {longLine, longLine}});
  return cases;
}

void expectLines(ProgramFile& file, const LineCase& c, bool countedReads) {
  // After the expected lines, the file must report its end, and a further readLine must give ""
  // and leave it at the end.
  const Lines lines =
      countedReads ? readCountedLines(file, c.expected.size()) : readWhileNotAtEnd(file);
  ASSERT_EQ(lines.size(), c.expected.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], c.expected[i]) << "line " << i;
  EXPECT_TRUE(file.atEndOfFile());
  EXPECT_EQ(file.readLine(), "");
  EXPECT_TRUE(file.atEndOfFile());
}

TEST(ProgramFileLines, BytesBecomeLines) {
  for (const LineCase& c : lineCases()) {
    // Each case runs twice, once per reading style, on a fresh ProgramFile.
    for (bool counted : {false, true}) {
      SCOPED_TRACE(c.name + (counted ? " (readLine only)" : " (atEndOfFile loop)"));
      ProgramFile file;
      file.openBytes(c.bytes);
      ASSERT_TRUE(file.isOpen());
      expectLines(file, c, counted);
    }
  }
}

TEST(ProgramFileLines, FileBytesBecomeLines) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const LineCase& c : lineCases()) {
    for (bool counted : {false, true}) {
      SCOPED_TRACE(c.name + (counted ? " (readLine only)" : " (atEndOfFile loop)"));
      ProgramFile file;
      // Every case writes to the same name, and each write replaces the previous contents.
      ASSERT_TRUE(file.openForInput(dir.write("case.krv", c.bytes)));
      expectLines(file, c, counted);
      // Closing is checked here because the next case opens the same name again.
      file.closeAllFiles();
      EXPECT_FALSE(file.isOpen());
    }
  }
}

TEST(ProgramFileLines, NothingIsReadWhenClosed) {
  ProgramFile file;
  EXPECT_FALSE(file.isOpen());
  // A file that was never opened counts as being at its end and reads as empty lines.
  EXPECT_TRUE(file.atEndOfFile());
  EXPECT_EQ(file.readLine(), "");

  file.openBytes("A\nB\n");
  EXPECT_EQ(file.readLine(), "A");
  // Closing in the middle of the data drops the unread "B", so reading gives nothing more.
  file.closeAllFiles();
  EXPECT_FALSE(file.isOpen());
  EXPECT_TRUE(file.atEndOfFile());
  EXPECT_EQ(file.readLine(), "");
}

TEST(ProgramFileLines, ReopeningStartsAfresh) {
  TempDir dir;
  const std::string first = dir.write("first.krv", "A\nB\n");
  const std::string second = dir.write("second.krv", "C\n");
  ProgramFile file;
  ASSERT_TRUE(file.openForInput(first));
  EXPECT_EQ(file.readLine(), "A");
  // Opening a second file without closing the first drops the first file's unread "B". Only the
  // new file's lines follow.
  ASSERT_TRUE(file.openForInput(second));
  EXPECT_EQ(readWhileNotAtEnd(file), Lines({"C"}));
}

TEST(ProgramFileOpen, FailuresLeaveNothingOpen) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string good = dir.write("good.krv", "A\n");
  dir.write("prog.krv", "A\n");
  std::filesystem::create_directory(dir / "folder.krv");
  ASSERT_EQ(::mkfifo((dir / "pipe.krv").c_str(), 0600), 0);

  // The FIFO has no writer, so this test only finishes if openForInput returns for it instead of
  // waiting. The name with a 0 byte is cut short at that byte only if the zero is not passed on.
  // "good.krv/x" uses a regular file as a directory.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"missing file", dir / "missing.krv"},
      {"directory", dir / "folder.krv"},
      {"FIFO without a writer", dir / "pipe.krv"},
      {"character device", "/dev/null"},
      {"empty name", ""},
      {"wildcard taken literally", dir / "*.krv"},
      {"name with a 0 byte", good + std::string(1, '\0') + "x"},
      {"file used as a directory", good + "/x"},
  };
  for (const auto& [what, name] : failures) {
    SCOPED_TRACE(what);
    // The baseline is taken before the good file is opened, so the check after the failure also
    // covers the good file's descriptor.
    const int freeBefore = lowestFreeDescriptor();
    ProgramFile file;
    ASSERT_TRUE(file.openForInput(good));
    // The failing open also closes the file that was open before it, and keeps nothing open.
    EXPECT_FALSE(file.openForInput(name));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(lowestFreeDescriptor(), freeBefore);
    EXPECT_TRUE(file.atEndOfFile());
    EXPECT_EQ(file.readLine(), "");
  }
  // No file named "*.krv" exists, yet fileExists reports true. It reads the star as a pattern
  // matching good.krv and prog.krv, while openForInput above took the same name literally and
  // failed.
  EXPECT_TRUE(fileExists(dir / "*.krv"));
}

TEST(ProgramFileOpen, CloseAndDestructorReleaseTheFile) {
  TempDir dir;
  const std::string good = dir.write("good.krv", "A\n");
  // The baseline is taken while no ProgramFile exists. The checks below show the open holding a
  // descriptor and closeAllFiles giving it back.
  const int before = lowestFreeDescriptor();
  {
    ProgramFile file;
    ASSERT_TRUE(file.openForInput(good));
    EXPECT_NE(lowestFreeDescriptor(), before);
    file.closeAllFiles();
    EXPECT_EQ(lowestFreeDescriptor(), before);
    // The file is opened again and left open, so leaving the scope tests the destructor.
    ASSERT_TRUE(file.openForInput(good));
  }
  // The destructor closes an open file.
  EXPECT_EQ(lowestFreeDescriptor(), before);
}

TEST(ProgramFileOpen, UnreadableFileExistsButDoesNotOpen) {
  // The superuser ignores permission bits, so the open would succeed and the test would mean
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  TempDir dir;
  const std::string name = dir.write("locked.krv", "A\n");
  // Mode 0 takes away all permissions. fileExists still finds the file, because it checks
  // existence and not readability.
  ASSERT_EQ(::chmod(name.c_str(), 0), 0);
  EXPECT_TRUE(fileExists(name));
  ProgramFile file;
  EXPECT_FALSE(file.openForInput(name));
  EXPECT_FALSE(file.isOpen());
}

// A program file whose reads deliver at most `piece` bytes each and fail with EIO once
// `failAfter` bytes have been delivered (never when failAfter is SIZE_MAX); the first read is
// interrupted (EINTR) once.
class FailingFile : public ProgramFile {
public:
  // SIZE_MAX for failAfter means the reads never fail. Otherwise the read that begins once
  // failAfter bytes have been delivered fails.
  FailingFile(size_t piece, size_t failAfter) : piece_(piece), failAfter_(failAfter) {}
  int reads = 0;

protected:
  // The first call returns EINTR before reading anything, so ProgramFile must try the read again.
  // Otherwise even the SIZE_MAX case would lose its data.
  ssize_t readBlock(int fd, char* buffer, size_t size) override {
    ++reads;
    if (!interrupted_) {
      interrupted_ = true;
      errno = EINTR;
      return -1;
    }
    if (delivered_ >= failAfter_) {
      errno = EIO;
      return -1;
    }
    // Clamps the request to the buffer, to the piece size and to the bytes left before the
    // failure. With piece 3 and failAfter 11, the reads give 3, 6 and 9 bytes, then min(3, 3, 2) =
    // 2 gives 11, and the next call fails.
    size = std::min({size, piece_, failAfter_ - delivered_});
    const ssize_t got = ProgramFile::readBlock(fd, buffer, size);
    // Only bytes actually delivered count toward failAfter. A 0 at the end of the data adds
    // nothing.
    if (got > 0) delivered_ += static_cast<size_t>(got);
    return got;
  }

private:
  size_t piece_;
  size_t failAfter_;
  size_t delivered_ = 0;
  bool interrupted_ = false;
};

TEST(ProgramFileReadError, EndsTheDataAndIsReported) {
  TempDir dir;
  const std::string name = dir.write("prog.krv", "SET 1 5\nWRITE 1\nHALT\n");
  struct Case {
    size_t piece, failAfter;
    Lines lines; // what the loader's loop reads before the data ends
    bool failed;
  };
  // The file is 8 bytes of "SET 1 5\n", 8 bytes of "WRITE 1\n" and then "HALT\n". The offsets 8
  // and 16 end exactly after an LF. The 11 bytes for offset 11 end after "WRI".
  const std::vector<Case> cases = {
      {3, SIZE_MAX, {"SET 1 5", "WRITE 1", "HALT"}, false},
      {3, 0, {}, true},                       // the first read fails
      {3, 8, {"SET 1 5"}, true},              // after a whole line: atEndOfFile meets it
      {3, 11, {"SET 1 5", "WRI"}, true},      // inside a line: the line comes out cut short
      {64, 16, {"SET 1 5", "WRITE 1"}, true}, // after the LF of line 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing after " + std::to_string(c.failAfter));
    FailingFile file(c.piece, c.failAfter);
    ASSERT_TRUE(file.openForInput(name));
    EXPECT_EQ(file.name(), name);
    EXPECT_EQ(readWhileNotAtEnd(file), c.lines);
    EXPECT_EQ(file.readFailed(), c.failed);
    // After the failure the data has ended: nothing more is read, not even another try.
    const int reads = file.reads;
    EXPECT_TRUE(file.atEndOfFile());
    EXPECT_EQ(file.readLine(), "");
    EXPECT_EQ(file.reads, reads);
    file.closeAllFiles();
    // closeAllFiles clears both the failure flag and the remembered name.
    EXPECT_FALSE(file.readFailed());
    EXPECT_EQ(file.name(), "");
  }
}

TEST(ProgramFileReadError, AProcFileThatFailsToReadIsReported) {
  // /proc/self/mem is a regular file whose read at offset 0 fails with EIO: a real read error.
  ProgramFile file;
  if (!file.openForInput("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  // The failure already shows at the first end check, before any line is read.
  EXPECT_TRUE(file.atEndOfFile());
  EXPECT_TRUE(file.readFailed());
}

class FileExistsTest : public ::testing::Test {
protected:
  // Creates entries of every kind: regular, hidden, read-only, a link to a file, a dangling link,
  // a directory, a link to a directory, a file in a subdirectory, a FIFO and a socket.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    dir.write("prog.krv", "HALT\n");
    dir.write(".hidden", "HALT\n");
    const std::string readOnly = dir.write("readonly.krv", "HALT\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    // A relative symlink target is resolved against the link's own directory, so "prog.krv" points
    // to the file next to it.
    std::filesystem::create_symlink("prog.krv", dir / "link.krv");
    std::filesystem::create_symlink("missing.krv", dir / "dangling.krv");
    std::filesystem::create_directory(dir / "folder.d");
    std::filesystem::create_directory_symlink("folder.d", dir / "dirlink");
    std::filesystem::create_directory(dir / "sub");
    dir.write("sub/inner.krv", "HALT\n");
    ASSERT_EQ(::mkfifo((dir / "pipe.fifo").c_str(), 0600), 0);
    // A socket can be left out: the test checks it only if it was made.
    makeSocket(dir / "sock.s");
  }

  void makeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size. A longer path is skipped rather than cut, which leaves socketMade
    // false.
    if (path.size() >= sizeof(address.sun_path)) return;
    // copy writes no terminator. The zero-initialised address supplies it, because the length is
    // below the size of sun_path.
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    // A successful bind creates the socket file in the directory, and it stays there after the
    // descriptor is closed.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
      socketMade = true;
    ::close(fd);
  }

  TempDir dir;
  bool socketMade = false;
};

TEST_F(FileExistsTest, NamesAndPatterns) {
  // Only regular files and links to them count. A pattern counts only if it matches one of those:
  // "lin*" matches the link to a file, while "fold*", "dirl?nk", "pipe*" and "dangl*" match
  // nothing that counts. A star also matches nothing, as in "prog.krv*", and a pattern starting
  // with a dot matches the hidden file.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"prog.krv", true},
      {".hidden", true},
      {"readonly.krv", true},
      {"link.krv", true},
      {"sub/inner.krv", true},
      {"dangling.krv", false},
      {"folder.d", false},
      {"folder.d/", false},
      {"dirlink", false},
      {"pipe.fifo", false},
      {"missing.krv", false},
      {"prog.krv/", false},
      {"prog.krv/x", false},
      {"", false},
      // Patterns in the last component.
      {"*.krv", true},
      {"p?og.krv", true},
      {"?rog.kr?", true},
      {"p??og.krv", false},
      {"prog.krv?", false},
      {"prog.krv*", true},
      {"*", true},
      {"*prog*krv*", true},
      {"*o*g*.*v", true},
      {"*.kr", false},
      {"*.nothing", false},
      {".h*", true},
      {"lin*", true},
      {"fold*", false},
      {"dirl?nk", false},
      {"pipe*", false},
      {"dangl*", false},
      {"sock*", false},
      {"sub/*.krv", true},
      {"sub/i?ner.*", true},
      {"sub/*.txt", false},
      {"nodir/*.krv", false},
      // The directory part is taken literally.
      {"su*/inner.krv", false},
      {"s?b/*.krv", false},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fileExists(dir / name), expected);
  }
  // "prog.krv" followed by a 0 byte must not be found as prog.krv.
  EXPECT_FALSE(fileExists(dir / "prog.krv" + std::string(1, '\0')));
  EXPECT_FALSE(fileExists("/dev/null"));
  // The socket check runs only if makeSocket managed to create the socket.
  if (socketMade) {
    EXPECT_FALSE(fileExists(dir / "sock.s"));
  }
}

TEST_F(FileExistsTest, PatternWithoutDirectoryPart) {
  // The working directory belongs to the whole process. The results are stored and the old
  // directory is restored before any check, so later tests run where they started.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const bool plain = fileExists("prog.krv");
  const bool pattern = fileExists("*.krv");
  // The "./" part is taken literally, and the pattern applies only to "p?og.krv".
  const bool dotPattern = fileExists("./p?og.krv");
  const bool noMatch = fileExists("*.none");
  const bool onlyDirectory = fileExists("fold*");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(plain);
  EXPECT_TRUE(pattern);
  EXPECT_TRUE(dotPattern);
  EXPECT_FALSE(noMatch);
  EXPECT_FALSE(onlyDirectory);
}

TEST(ProgramFileCommandLine, ArgumentsByNumber) {
  ProgramFile file;
  // Before setCommandLine, every argument number gives an empty string.
  EXPECT_EQ(file.commandArgument(1), "");

  const char* const argv[] = {"korvane2", "prog", "", "third", nullptr};
  // argv[0] is the program's own name, so argument 1 is "prog". An argument given as an empty
  // string and a number out of range both give "".
  file.setCommandLine(4, argv);
  EXPECT_EQ(file.commandArgument(1), "prog");
  EXPECT_EQ(file.commandArgument(2), "");
  EXPECT_EQ(file.commandArgument(3), "third");
  EXPECT_EQ(file.commandArgument(4), "");
  EXPECT_EQ(file.commandArgument(0), "");
  EXPECT_EQ(file.commandArgument(-1), "");
  EXPECT_EQ(file.commandArgument(INT32_MAX), "");

  const char* const onlyName[] = {"korvane2", nullptr};
  // With argc 1 there are no arguments, so number 1 is already out of range.
  file.setCommandLine(1, onlyName);
  EXPECT_EQ(file.commandArgument(1), "");
}

} // namespace
} // namespace korvane2
