// The command line of korvane2-debug: GNU-style long options (--name VALUE, --name=VALUE, a
// unique beginning of a name, -- before operands), checked whole before anything runs. Bad
// input stops with a usage error that names the option.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvane2::debug {

// The exit statuses of korvane2-debug.
inline constexpr int EXIT_ENDED = 0; // the program ended by HALT or past its end
inline constexpr int EXIT_RUNTIME_ERROR =
    1;                                    // a run-time error stopped it; --check --werror: warnings
inline constexpr int EXIT_USAGE = 2;      // bad command line, or the program does not load
inline constexpr int EXIT_STEP_LIMIT = 3; // --max-steps stopped it
inline constexpr int EXIT_INPUT_RAN_OUT = 4; // it waited for input that was not there
inline constexpr int EXIT_OUTPUT_GONE = 5;   // its output could no longer be written

enum class Format : uint8_t { Text, Json };
enum class ScreenForm : uint8_t { None, Text, Colours };

struct LineRange {
  int32_t first = 0;
  int32_t last = 0;
};

struct Options {
  bool help = false;
  bool version = false;
  // Modes: a run (--run, --trace and --profile, which may be given together) or --check.
  bool run = false;
  bool trace = false;
  bool profile = false;
  bool check = false;
  std::vector<std::string> programs;

  // Runs.
  std::optional<int64_t> seed;
  std::string keysFile;
  std::string inputFile;
  uint64_t maxSteps = std::numeric_limits<uint64_t>::max();
  bool noBanner = false;
  bool lineFeeds = false;
  bool echoInput = false;
  ScreenForm screen = ScreenForm::None;
  Format format = Format::Text;
  // --trace
  std::string traceFile;
  std::vector<LineRange> lines;
  std::vector<int32_t> watch;
  bool changesOnly = false;
  // --profile
  std::string profileFile;
  // --check
  bool werror = false;
  // The interactive debugger (no mode given).
  std::string recordFile;
  std::string replayFile;
  bool noHistory = false; // keep no keyframes: full speed, a step back runs again from the start

  bool runs() const { return run || trace || profile; }
  bool interactive() const { return !runs() && !check; }
};

// The options of a command line (argv[0] is the program's own name).
Options parseOptions(int argc, const char* const* argv);

// The text of --help and of --version.
std::string helpText();
std::string versionText();

} // namespace korvane2::debug
