// Every program in tests/e2e/programs carries its own expected output and input in comments:
//   ' out: <bytes>   appended to the expected standard output
//   ' in: <bytes>    appended to the standard input
// The escapes \r, \n, \t, \\ and \xNN stand for those bytes; nothing else is added, so line
// breaks are written out as \r\n. The run must end by itself with exit status 0.
#include <filesystem>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::Expectation;
using e2e::programFiles;
using e2e::readExpectation;

class ProgramTest : public testing::TestWithParam<std::string> {};

TEST_P(ProgramTest, WritesWhatItsCommentsExpect) {
  const std::string path = GetParam();
  Expectation expectation = readExpectation(path);
  ASSERT_FALSE(expectation.output.empty()) << path << " states no expected output";
  e2e::RunOptions options;
  options.input = expectation.input;
  e2e::RunResult result = e2e::runKorvane({path}, options);
  EXPECT_TRUE(result.exited) << "did not end by itself";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, expectation.output);
  EXPECT_EQ(result.errors, "");
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::ValuesIn(programFiles()), testName);

} // namespace
