// The whole run in process (runKorvane): a program file that cannot be read to its end.
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fake_console.h"
#include "support/programfile.h"
#include "support/random.h"

namespace korvane2 {
namespace {

const std::string BANNER = "Korvane2 Virtual Machine v.2.1.2\r\n\r\n";

// A program file whose reads fail with EIO once `failAfter` bytes have been delivered (never
// when it is SIZE_MAX).
class FailingFile : public ProgramFile {
public:
  explicit FailingFile(size_t failAfter) : failAfter_(failAfter) {}

protected:
  ssize_t readBlock(int fd, char* buffer, size_t size) override {
    if (delivered_ >= failAfter_) {
      errno = EIO;
      return -1;
    }
    const ssize_t got = ProgramFile::readBlock(fd, buffer, std::min(size, failAfter_ - delivered_));
    if (got > 0) delivered_ += static_cast<size_t>(got);
    return got;
  }

private:
  size_t failAfter_;
  size_t delivered_ = 0;
};

class ReadError : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "startup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs dir/prog.krv, of these bytes, given as dir/name on the command line, with one key to
  // press for the fatal stop.
  int run(const std::string& name, const std::string& bytes, FailingFile& file,
          test::FakeConsole& console) {
    std::ofstream(dir_ + "/prog.krv", std::ios::binary) << bytes;
    const std::string argument = dir_ + "/" + name;
    const char* const argv[] = {"korvane2", argument.c_str(), nullptr};
    file.setCommandLine(2, argv);
    console.pressKeyLater('x');
    RandomGenerator random;
    return runKorvane(file, console, random);
  }

  std::string dir_;
};

// Every instruction of the program writes, so any instruction that ran would show.
const std::string PROGRAM = "SET 1 5\nWRITE 1\nWRITELN\nSET 2 7\nWRITE 2\nHALT\n";

TEST_F(ReadError, EndsWithTheMessageAndRunsNothing) {
  // Failing at the start, after whole lines, inside a line and just before the last byte.
  for (size_t failAfter : {size_t{0}, size_t{8}, size_t{24}, size_t{27}, PROGRAM.size() - 1}) {
    SCOPED_TRACE("failing after " + std::to_string(failAfter) + " bytes");
    FailingFile file(failAfter);
    test::FakeConsole console;
    EXPECT_EQ(run("prog", PROGRAM, file, console), 0);
    EXPECT_EQ(console.output(), BANNER + "Could not read file " + dir_ +
                                    "/prog.krv.\r\n\r\nPress any key to exit.\r\n");
    // The fatal stop waited for its key; nothing else touched the keyboard.
    EXPECT_EQ(std::count(console.calls().begin(), console.calls().end(), "waitForKeyPress()"), 1);
    EXPECT_FALSE(file.isOpen());
  }
}

TEST_F(ReadError, TheNameIsShownAsTyped) {
  FailingFile file(3);
  test::FakeConsole console;
  std::ofstream(dir_ + "/other.txt", std::ios::binary) << PROGRAM;
  const std::string argument = dir_ + "/other.txt";
  const char* const argv[] = {"korvane2", argument.c_str(), nullptr};
  file.setCommandLine(2, argv);
  console.pressKeyLater('x');
  RandomGenerator random;
  EXPECT_EQ(runKorvane(file, console, random), 0);
  EXPECT_EQ(console.output(),
            BANNER + "Could not read file " + argument + ".\r\n\r\nPress any key to exit.\r\n");
}

TEST_F(ReadError, AFileReadToItsEndRuns) {
  FailingFile file(SIZE_MAX);
  test::FakeConsole console;
  EXPECT_EQ(run("prog", PROGRAM, file, console), 0);
  EXPECT_EQ(console.output(), BANNER + " 5\r\n 7");
}

} // namespace
} // namespace korvane2
