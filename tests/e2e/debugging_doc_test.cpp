// docs/debugging.md against the built korvane2-debug: each ```console block's commands run in a
// folder that holds the examples and the files that the page writes (```krv file=NAME and
// ```text file=NAME blocks), and each must write what the page shows below it (standard output
// and standard error together, CR left out).
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "harness.h"

namespace {

const std::string PAGE = KORVANE2_SOURCE_DIR "/docs/debugging.md";

// One "$ " line of a console block, with the lines after it up to the next "$ " as its expected
// output; line is the line of the block's closing fence.
struct Command {
  int line = 0;
  std::string command;
  std::string output;
};

TEST(DebuggingPage, EveryCommandWritesWhatThePageShows) {
  e2e::TempDir directory;
  // The examples are copied in so that commands can name them by their bare file names.
  for (auto& entry : std::filesystem::directory_iterator(KORVANE2_EXAMPLES_DIR)) {
    if (entry.path().extension() == ".krv") {
      std::filesystem::copy_file(entry.path(), directory.file(entry.path().filename()));
    }
  }
  // This folder is put first on PATH, so the page's commands can call korvane2-debug by name.
  const std::string binaries = std::filesystem::path(KORVANE2_DEBUG_BINARY).parent_path();

  std::istringstream lines(e2e::readFile(PAGE));
  std::string line;
  int number = 0;
  int commands = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Only opening fences, which carry an info string after the backticks, start a block; a bare
    // fence closes one.
    if (line.rfind("```", 0) != 0 || line == "```") continue;
    const std::string info = line.substr(3);
    std::vector<std::string> body;
    while (std::getline(lines, line) && line != "```") {
      ++number;
      body.push_back(line);
    }
    // Counts the closing fence, so number is its line.
    ++number;
    // For example "krv file=loop.krv" writes the block's lines to loop.krv, each ended by a
    // newline.
    const size_t file = info.find(" file=");
    if (file != std::string::npos) {
      std::string text;
      for (const std::string& bodyLine : body)
        text += bodyLine + "\n";
      directory.write(info.substr(file + 6), text);
      continue;
    }
    if (info != "console") continue;
    std::vector<Command> session;
    for (const std::string& bodyLine : body) {
      if (bodyLine.rfind("$ ", 0) == 0) {
        session.push_back({number, bodyLine.substr(2), ""});
      } else {
        ASSERT_FALSE(session.empty()) << "output before a command, line " << number;
        session.back().output += bodyLine + "\n";
      }
    }
    for (const Command& command : session) {
      SCOPED_TRACE("docs/debugging.md, the block ending in line " + std::to_string(command.line) +
                   ": " + command.command);
      e2e::RunOptions options;
      options.program = "/bin/sh";
      options.directory = directory.path();
      // The subshell with 2>&1 merges standard error into standard output, so the page's text is
      // compared with both.
      const e2e::RunResult result =
          e2e::runKorvane({"-c", "export PATH='" + binaries + "':\"$PATH\" LC_ALL=C.UTF-8; ( " +
                                     command.command + " ) 2>&1"},
                          options);
      std::string output;
      for (char c : result.output) {
        if (c != '\r') output += c;
      }
      // Each expected line ends in "\n", so output whose last line has no newline gets one.
      if (!output.empty() && output.back() != '\n') output += '\n';
      EXPECT_EQ(output, command.output);
      ++commands;
    }
  }
  // Guards against a page whose blocks are no longer recognised, which would otherwise pass with
  // nothing checked.
  EXPECT_GE(commands, 10) << "the page's commands were not found";
}

} // namespace
