// Hostile program files: each loads and runs, or stops with the loader's own message, without a
// crash or a hang, in time and memory that grow with its size. The sizes here keep the suite
// fast (a fraction of a second each in a release build); the full sizes (1 GB of comments, a
// 100 MB line, 10 million labels, ...) were measured once by hand: fuzz/README.md, "Long runs".
//
// Memory: outside the sanitizer builds each run gets an address-space limit (RLIMIT_AS) that
// grows with the file, 128 MB plus a number of bytes for each byte of the file; beyond it an
// allocation fails and the run stops with "Out of memory." instead of its output. A loader
// whose memory grew faster than the file would fail here, or run into the time-out.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "harness.h"

namespace {

using e2e::BANNER;
using e2e::fatalText;

constexpr size_t MB = size_t{1} << 20;

e2e::RunOptions hostileOptions() {
  e2e::RunOptions options;
  options.timeoutSeconds = 60;
  return options;
}

// Runs the file; it must end by itself with status 0 within its address-space limit, which
// allows bytesPerByte bytes of memory for each byte of the file.
e2e::RunResult runFile(const e2e::TempDir& dir, const std::string& bytes,
                       [[maybe_unused]] size_t bytesPerByte = 8) {
  auto options = hostileOptions();
#ifndef KORVANE2_SANITIZED
  options.addressSpaceLimit = 128 * MB + bytesPerByte * bytes.size();
#endif
  auto result = e2e::runKorvane({dir.write("hostile.krv", bytes)}, options);
  EXPECT_TRUE(result.exited) << "timed out: " << result.timedOut << ", signal " << result.signal;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.find("Out of memory."), std::string::npos)
      << "a file of " << bytes.size() << " bytes took more than its address-space limit";
  return result;
}

TEST(HostileFiles, ManyMegabytesOfComments) {
  std::string bytes;
  const std::string line = "' a comment line as a long program might hold it, 0123456789abc\n";
  const std::string blank = "   \t\n\n";
  while (bytes.size() < 32 * MB)
    bytes += line + blank;
  bytes += "SET 1 5\nWRITE 1\nHALT\n";
  e2e::TempDir dir;
  auto result = runFile(dir, bytes);
  EXPECT_EQ(result.output, BANNER + " 5");
}

// Bytes from a fixed generator, so a failure can be repeated.
std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

TEST(HostileFiles, RandomBytesStopWithTheLoadersMessage) {
  e2e::TempDir dir;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string bytes = randomBytes(4 * MB, seed);
    auto result = runFile(dir, bytes);
    // The first line that holds anything is no instruction.
    ASSERT_EQ(result.output.rfind(BANNER + "Expected opcode in line ", 0), 0u);
    const std::string prompt = "\r\n\r\nPress any key to exit.\r\n";
    ASSERT_GE(result.output.size(), prompt.size());
    EXPECT_EQ(result.output.substr(result.output.size() - prompt.size()), prompt);
  }
}

TEST(HostileFiles, RandomBytesInCommentsLoad) {
  // Every byte value but LF and 26 inside comment lines, lines of random length.
  std::string bytes;
  std::mt19937 generator(7);
  const std::string noise = randomBytes(8 * MB, 8);
  for (size_t i = 0; i < noise.size();) {
    const size_t length = generator() % 4000;
    bytes += "'";
    for (size_t k = 0; k < length && i < noise.size(); ++k, ++i) {
      const char c = noise[i];
      bytes.push_back(c == '\n' || c == 26 ? 'x' : c);
    }
    bytes += "\n";
  }
  bytes += "SET 1 5\nWRITE 1\nHALT\n";
  e2e::TempDir dir;
  auto result = runFile(dir, bytes);
  EXPECT_EQ(result.output, BANNER + " 5");
}

TEST(HostileFiles, OneVeryLongLine) {
  const size_t n = 16 * MB;
  e2e::TempDir dir;
  {
    SCOPED_TRACE("a long comment");
    auto result = runFile(dir, "SET 1 5 '" + std::string(n, 'x') + "\nWRITE 1\nHALT\n");
    EXPECT_EQ(result.output, BANNER + " 5");
  }
  {
    SCOPED_TRACE("a long number: 16 million ones times ten to the minus 16 million and one");
    auto result = runFile(dir, "SET 1 " + std::string(n, '1') + "e-" + std::to_string(n - 1) +
                                   "\nWRITE 1\nHALT\n");
    EXPECT_EQ(result.output, BANNER + " 1");
  }
  {
    SCOPED_TRACE("millions of tokens");
    std::string tokens;
    while (tokens.size() < n)
      tokens += " 7\t\"";
    auto result = runFile(dir, "SET 1 5" + tokens + "\nWRITE 1\nHALT\n");
    EXPECT_EQ(result.output, BANNER + " 5");
  }
  {
    SCOPED_TRACE("a long mnemonic: the message quotes the whole line");
    const std::string line(n, 'S');
    auto result = runFile(dir, "\t" + line + " \nHALT\n");
    EXPECT_TRUE(result.output == BANNER + fatalText("Expected opcode in line 1: " + line + "."));
  }
}

TEST(HostileFiles, ManyLabels) {
  // 500 000 LABEL lines; the first instruction jumps to the last of them.
  const int count = 500000;
  std::string bytes = "SET 1 5\nBRA " + std::to_string(count) + "\n";
  for (int id = 1; id <= count; ++id)
    bytes += "LABEL " + std::to_string(id) + "\n";
  bytes += "WRITE 1\nHALT\n";
  e2e::TempDir dir;
  // Each line of 9 to 14 bytes becomes an instruction, a label entry and a table slot.
  auto result = runFile(dir, bytes, 40);
  EXPECT_EQ(result.output, BANNER + " 5");
}

TEST(HostileFiles, ManyBranchesToOneLabel) {
  // 300 000 branches to one label: the first one is taken.
  std::string bytes = "SET 1 5\n";
  for (int i = 0; i < 100000; ++i)
    bytes += "BRA 1\nBRZ 1\nLBR 2 1 1\n";
  bytes += "LABEL 1\nWRITE 1\nHALT\n";
  e2e::TempDir dir;
  // Each line of 6 to 10 bytes becomes an instruction and a decoded record.
  auto result = runFile(dir, bytes, 40);
  EXPECT_EQ(result.output, BANNER + " 5");
}

TEST(HostileFiles, StoreIntoEveryCellThenDump) {
  // Cell p gets p, from 63999 down to 0; the control cells 0 to 2 last, with their own values.
  const std::string program = "SET 0 63999\n" // p
                              "SET 1 1\n"     // step
                              "SET 2 2\n"     // the loop runs while 2 < p
                              "LABEL 1\n"
                              "STORE 0 0\n"
                              "SUB 0 1 0\n"
                              "LBR 2 0 1\n"
                              "STORE 0 0\n" // cell 2
                              "SUB 0 1 0\n"
                              "STORE 0 0\n" // cell 1
                              "SUB 0 1 0\n"
                              "STORE 0 0\n" // cell 0
                              "DUMP\n"
                              "HALT\n";
  std::string expected = BANNER + "\r\nZ Register: 0\r\nInstruction Pointer: 13\r\n\r\nMemory\r\n"
                                  "------\r\n\r\n0: 0\r\n1: 1\r\n2: 2\r\n";
  for (int cell = 63999; cell >= 3; --cell)
    expected += std::to_string(cell) + ": " + std::to_string(cell) + "\r\n";
  e2e::TempDir dir;
  auto result = runFile(dir, program);
  EXPECT_EQ(result.output.size(), expected.size());
  EXPECT_TRUE(result.output == expected);
}

} // namespace
