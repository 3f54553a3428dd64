// Every program in tests/e2e/programs carries its own expected output and input in comments:
//   ' out: <bytes>   appended to the expected standard output
//   ' in: <bytes>    appended to the standard input
// The escapes \r, \n, \t, \\ and \xNN stand for those bytes; nothing else is added, so line
// breaks are written out as \r\n. The run must end by itself with exit status 0.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "harness.h"

namespace {

std::string unescape(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    switch (next) {
    case 'r': bytes.push_back('\r'); break;
    case 'n': bytes.push_back('\n'); break;
    case 't': bytes.push_back('\t'); break;
    case 'x':
      bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
      break;
    default: bytes.push_back(next); break;
    }
  }
  return bytes;
}

struct Expectation {
  std::string output;
  std::string input;
};

Expectation readExpectation(const std::string& path) {
  Expectation expectation;
  std::istringstream lines(e2e::readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("' out: ", 0) == 0) expectation.output += unescape(line.substr(7));
    if (line.rfind("' in: ", 0) == 0) expectation.input += unescape(line.substr(6));
  }
  return expectation;
}

std::vector<std::string> programFiles() {
  std::vector<std::string> files;
  for (auto& entry : std::filesystem::directory_iterator(KORVANE2_TEST_DIR "/e2e/programs")) {
    if (entry.path().extension() == ".krv") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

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
