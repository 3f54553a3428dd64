/*
 * Reads korvane2-debug's command line into one Options and checks it before anything runs.
 * parseOptions walks argv once. Each argument becomes a program operand, a short flag, or a long
 * option that findOption resolves against the OPTIONS table, abbreviations included. Values go
 * through setValue, which converts and range-checks them, and plain flags through setFlag. After
 * the walk, unless help or version was asked for, it checks the mode rules: one mode family at a
 * time, how many programs, and which options belong to which mode. Every problem goes through
 * usageError with a message naming the option.
 */
#include "debug/options.h"

#include <charconv>
#include <string_view>

#include "debug/usage.h"
#include "program/program.h"

namespace korvane2::debug {

namespace {

// Nothing is a plain flag. Value takes its value after '=' or from the next argument. MaybeValue
// takes one only after '='; without it the option is a flag, and the next argument is not
// consumed, so "--screen color" leaves "color" as a program name.
enum class Takes : uint8_t { Nothing, Value, MaybeValue };

struct KnownOption {
  const char* name;
  Takes takes;
  // Null only for Takes::Nothing options. Those never reach setValue, because parseOptions rejects
  // them with '=' first.
  const char* valueName; // for messages
};

// findOption names its candidates in this order. A name that begins only one entry selects it:
// "--se" is --seed, while "--tr" matches both --trace and --trace-file and is ambiguous.
constexpr KnownOption OPTIONS[] = {
    {"help", Takes::Nothing, nullptr},
    {"version", Takes::Nothing, nullptr},
    {"run", Takes::Nothing, nullptr},
    {"trace", Takes::Nothing, nullptr},
    {"profile", Takes::Nothing, nullptr},
    {"check", Takes::Nothing, nullptr},
    {"seed", Takes::Value, "a whole number"},
    {"keys", Takes::Value, "a file"},
    {"input", Takes::Value, "a file"},
    {"max-steps", Takes::Value, "a whole number from 0"},
    {"no-banner", Takes::Nothing, nullptr},
    {"lf", Takes::Nothing, nullptr},
    {"echo-input", Takes::Nothing, nullptr},
    {"screen", Takes::MaybeValue, "text or color"},
    {"format", Takes::Value, "text, json or jsonl"},
    {"trace-file", Takes::Value, "a file"},
    {"lines", Takes::Value, "line ranges such as 10-20,35"},
    {"watch", Takes::Value, "cell addresses such as 100,103"},
    {"changes-only", Takes::Nothing, nullptr},
    {"profile-file", Takes::Value, "a file"},
    {"werror", Takes::Nothing, nullptr},
    {"record", Takes::Value, "a file"},
    {"replay", Takes::Value, "a file"},
    {"no-history", Takes::Nothing, nullptr},
};

// Example: "--seed=x" stops with "--seed takes a whole number, not 'x'".
[[noreturn]] void badValue(std::string_view option, std::string_view value, const char* wanted) {
  usageError("--" + std::string(option) + " takes " + wanted + ", not '" + std::string(value) +
             "'");
}

// The whole text must parse. Empty text, trailing characters and out-of-range values all fail.
// from_chars accepts no '+', and no '-' for unsigned types, so "--max-steps=-1" fails.
template <class Number> bool readNumber(std::string_view text, Number& number) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits at commas; no part may be empty.
std::vector<std::string_view> parts(std::string_view option, std::string_view value,
                                    const char* wanted) {
  // Example: "10-20,35" gives "10-20" and "35". ",5", "5," and "5,,6" each produce an empty part
  // and fail. For the last part, comma is npos, and substr cuts the length down to the end.
  std::vector<std::string_view> result;
  size_t at = 0;
  while (true) {
    const size_t comma = value.find(',', at);
    const std::string_view part = value.substr(at, comma - at);
    if (part.empty()) badValue(option, value, wanted);
    result.push_back(part);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return result;
}

void setValue(Options& options, std::string_view name, std::string_view value) {
  // Finds the description of the value for badValue's message.
  const char* wanted = nullptr;
  for (const KnownOption& known : OPTIONS) {
    if (name == known.name) wanted = known.valueName;
  }
  // A repeated option with a single value overwrites the earlier one, while --lines and --watch
  // add to their lists.
  if (name == "seed") {
    int64_t seed = 0;
    if (!readNumber(value, seed)) badValue(name, value, wanted);
    options.seed = seed;
  } else if (name == "keys") {
    options.keysFile = value;
  } else if (name == "input") {
    options.inputFile = value;
  } else if (name == "max-steps") {
    uint64_t steps = 0;
    if (!readNumber(value, steps)) badValue(name, value, wanted);
    options.maxSteps = steps;
  } else if (name == "screen") {
    if (value == "text") {
      options.screen = ScreenForm::Text;
    } else if (value == "color" || value == "colour") {
      // Both spellings select coloured output.
      options.screen = ScreenForm::Colours;
    } else {
      badValue(name, value, wanted);
    }
  } else if (name == "format") {
    if (value == "text") {
      options.format = Format::Text;
    } else if (value == "json" || value == "jsonl") {
      // "json" and "jsonl" give the same format.
      options.format = Format::Json;
    } else {
      badValue(name, value, wanted);
    }
  } else if (name == "record") {
    options.recordFile = value;
  } else if (name == "replay") {
    options.replayFile = value;
  } else if (name == "trace-file") {
    options.traceFile = value;
  } else if (name == "profile-file") {
    options.profileFile = value;
  } else if (name == "lines") {
    for (std::string_view part : parts(name, value, wanted)) {
      LineRange range;
      const size_t dash = part.find('-');
      // Examples: "35" gives 35 to 35 and "10-20" gives 10 to 20. "20-10" fails last < first, "0"
      // fails first < 1, and "10-" and "-5" fail on their empty side. A number outside int32_t
      // fails to parse.
      const bool read = dash == std::string_view::npos
                            ? readNumber(part, range.first)
                            : readNumber(part.substr(0, dash), range.first) &&
                                  readNumber(part.substr(dash + 1), range.last);
      if (dash == std::string_view::npos) range.last = range.first;
      if (!read || range.first < 1 || range.last < range.first) badValue(name, value, wanted);
      options.lines.push_back(range);
    }
  } else if (name == "watch") {
    for (std::string_view part : parts(name, value, wanted)) {
      int32_t cell = -1;
      // This path uses its own message and names only the bad part, not the whole value.
      if (!readNumber(part, cell) || !isValidAddress(cell)) {
        usageError("--watch takes cell addresses from 0 to 63999, not '" + std::string(part) + "'");
      }
      options.watch.push_back(cell);
    }
  }
}

// Reached for Takes::Nothing options and for --screen given without '=', which means the text
// form. Repeating a flag changes nothing.
void setFlag(Options& options, std::string_view name) {
  if (name == "help") options.help = true;
  if (name == "version") options.version = true;
  if (name == "run") options.run = true;
  if (name == "trace") options.trace = true;
  if (name == "profile") options.profile = true;
  if (name == "check") options.check = true;
  if (name == "no-banner") options.noBanner = true;
  if (name == "lf") options.lineFeeds = true;
  if (name == "echo-input") options.echoInput = true;
  if (name == "screen") options.screen = ScreenForm::Text;
  if (name == "changes-only") options.changesOnly = true;
  if (name == "werror") options.werror = true;
  if (name == "no-history") options.noHistory = true;
}

// The option that a long name (or a unique beginning of one) names.
const KnownOption& findOption(std::string_view name) {
  // An exact name returns at once even when it also begins a longer name, so "--trace" is never
  // ambiguous with --trace-file. An empty name matches nothing and gives "there is no option --".
  const KnownOption* match = nullptr;
  int matches = 0;
  std::string candidates;
  for (const KnownOption& known : OPTIONS) {
    const std::string_view full = known.name;
    if (full == name) return known;
    if (!name.empty() && full.substr(0, name.size()) == name) {
      if (!candidates.empty()) candidates += ", ";
      candidates += "--" + std::string(full);
      // Keeps the first candidate, which is returned only when it is the only one.
      if (match == nullptr) match = &known;
      ++matches;
    }
  }
  if (matches == 0) usageError("there is no option --" + std::string(name));
  if (matches > 1) {
    usageError("--" + std::string(name) + " is short for more than one option: " + candidates);
  }
  return *match;
}

} // namespace

Options parseOptions(int argc, const char* const* argv) {
  Options options;
  bool operandsOnly = false;
  // argv[0] is skipped.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // After "--" every argument is a program. So is "-" alone, or any argument not starting with
    // '-'.
    if (operandsOnly || argument.size() < 2 || argument[0] != '-') {
      options.programs.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      operandsOnly = true;
      continue;
    }
    if (argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "-V") {
      options.version = true;
      continue;
    }
    // Any other single-dash argument is rejected, such as "-x" or "-run".
    if (argument.substr(0, 2) != "--") {
      usageError("there is no option " + std::string(argument) + " (the options are long: --name)");
    }
    const size_t equals = argument.find('=');
    // The name runs up to the first '='. Example: "--seed=5" has '=' at 6, giving "seed" and the
    // value "5". The value may itself hold '=', and "--keys=" gives an empty value, which the
    // later checks treat as not given.
    const std::string_view written =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const KnownOption& known = findOption(written);
    // From here on the full name is used, so an abbreviation such as "--se" reaches setValue as
    // "seed".
    const std::string_view name = known.name;
    if (equals != std::string_view::npos) {
      if (known.takes == Takes::Nothing) usageError("--" + std::string(name) + " takes no value");
      setValue(options, name, argument.substr(equals + 1));
    } else if (known.takes == Takes::Value) {
      if (i + 1 >= argc) {
        usageError("--" + std::string(name) + " needs " + known.valueName + " after it");
      }
      // The next argument is taken as the value even if it begins with '-'.
      setValue(options, name, argv[++i]);
    } else {
      setFlag(options, name);
    }
  }
  // Help and version skip every check below, including the need for a program.
  if (options.help || options.version) return options;

  // What goes with what.
  const bool runs = options.runs();
  // --run, --trace and --profile form one family and --check another; they cannot be mixed.
  if (options.check && runs) {
    usageError("--check loads without running: it does not go with --run, --trace or --profile");
  }
  if (options.programs.empty()) usageError("no program given");
  if (!options.check && options.programs.size() > 1) {
    usageError("a run takes one program, not " + std::to_string(options.programs.size()));
  }
  // Stops when an option was given in a mode that does not allow it; modes names the allowed modes
  // in the message.
  auto onlyWith = [&](bool given, const char* option, bool allowed, const char* modes) {
    if (given && !allowed) usageError(std::string(option) + " goes with " + modes + " only");
  };
  // Only --check excludes these, so they also work in the interactive debugger.
  const bool runOnly = !options.check;
  onlyWith(options.seed.has_value(), "--seed", runOnly, "--run, --trace and --profile");
  onlyWith(!options.keysFile.empty(), "--keys", runOnly, "--run, --trace and --profile");
  onlyWith(!options.inputFile.empty(), "--input", runOnly, "--run, --trace and --profile");
  onlyWith(options.maxSteps != std::numeric_limits<uint64_t>::max(), "--max-steps", runOnly,
           "--run, --trace and --profile");
  onlyWith(options.noBanner, "--no-banner", runOnly, "--run, --trace and --profile");
  // These need a run mode and are refused in --check and in the interactive debugger.
  onlyWith(options.lineFeeds, "--lf", runs, "--run, --trace and --profile");
  onlyWith(options.echoInput, "--echo-input", runs, "--run, --trace and --profile");
  onlyWith(options.screen != ScreenForm::None, "--screen", runs, "--run, --trace and --profile");
  onlyWith(options.maxSteps != std::numeric_limits<uint64_t>::max() && !runs, "--max-steps", false,
           "--run, --trace and --profile");
  onlyWith(!options.recordFile.empty(), "--record", options.interactive(),
           "the interactive debugger");
  onlyWith(!options.replayFile.empty(), "--replay", options.interactive(),
           "the interactive debugger");
  onlyWith(options.noHistory, "--no-history", options.interactive(), "the interactive debugger");
  // seed counts as given when it holds a value, whatever the number.
  if (!options.replayFile.empty() &&
      (options.seed || !options.keysFile.empty() || !options.inputFile.empty())) {
    usageError("--replay takes the seed and the input from the saved run: it does not go with "
               "--seed, --keys or --input");
  }
  // Text is the default, so "--format=text" passes anywhere; only json needs --trace or --profile.
  onlyWith(options.format != Format::Text, "--format", options.trace || options.profile,
           "--trace and --profile");
  onlyWith(!options.traceFile.empty(), "--trace-file", options.trace, "--trace");
  onlyWith(!options.lines.empty(), "--lines", options.trace, "--trace");
  onlyWith(!options.watch.empty(), "--watch", options.trace, "--trace");
  onlyWith(options.changesOnly, "--changes-only", options.trace, "--trace");
  onlyWith(!options.profileFile.empty(), "--profile-file", options.profile, "--profile");
  onlyWith(options.werror, "--werror", options.check, "--check");
  // The two output choices conflict, so asking for both stops here.
  if (options.lineFeeds && options.screen != ScreenForm::None) {
    usageError("--lf does not go with --screen, which writes LF line breaks anyway");
  }
  return options;
}

// main prints this text as it is to standard output and then exits with EXIT_ENDED.
std::string helpText() {
  return R"(Usage: korvane2-debug --run [OPTION]... PROGRAM
       korvane2-debug --trace [OPTION]... PROGRAM
       korvane2-debug --profile [OPTION]... PROGRAM
       korvane2-debug --check [--werror] PROGRAM...
       korvane2-debug [--seed=N] [--keys=FILE] [--input=FILE] [--record=FILE |
                      --replay=FILE] [--no-history] PROGRAM
Run a korvane2 program as korvane2 does and show what it did on its way, or check
programs without running them; with no mode, debug it in the terminal, forward and
back, beside its own screen. PROGRAM is named as for korvane2 (".krv" is added to
a name without a dot).

Modes (--run, --trace and --profile may be given together):
  --run               run the program, with the options below
  --trace             also write a line for each instruction run: its step, line,
                        text and effects (to standard error, or --trace-file)
  --profile           at the end, report how often each line ran, the instructions
                        by count and the cells used most (to standard error, or
                        --profile-file)
  --check             load each PROGRAM without running it and report its error
                        as FILE:LINE:COLUMN: error: MESSAGE, and warnings

Runs:
      --seed=N        seed RAND with N instead of the clock
      --keys=FILE     the program's keys from a key script (see below)
      --input=FILE    the fields of READ and READC from FILE (split at commas and
                        line ends, as from redirected input)
      --max-steps=N   stop after N instructions
      --no-banner     leave out the banner and the empty line after it
      --lf            write line breaks as LF instead of CR LF
      --echo-input    show each field taken after its prompt, as a terminal does
      --screen[=text|color]  print the final screen (in text, or with colours as
                        escape sequences) instead of the output as it was written
      --format=text|json     the form of the trace (json: one object a line) and of
                        the profile
Trace:
      --trace-file=FILE  write the trace to FILE
      --lines=A-B[,C...]  only instructions on these lines
      --watch=CELL[,CELL...]  only instructions that read or write these cells
      --changes-only  only instructions that change a cell or Z
Profile:
      --profile-file=FILE  write the profile to FILE
Check:
      --werror        treat warnings as errors (exit status 1)
The interactive debugger (--seed, --keys, --input and --no-banner too):
      --record=FILE   save the run (its seed, keys, fields and changes) at the end
      --replay=FILE   load a saved run, to be replayed exactly
      --no-history    keep no history while the program runs: it runs as fast as
                        under korvane2, and a step back runs it again from the start
  In it, ? shows the keys; F6 or Ctrl+C pauses the running program.

  -h, --help          show this help and exit
  -V, --version       show the version and exit

A key script holds key names separated by blanks: Up, F1, Alt+x, Ctrl+Left, Esc,
Enter, text in double quotes, a single character, code:N; @N before a key means
"not before step N"; # begins a comment.

Exit status: 0 the program ended by HALT or after its last line (--check: no
errors); 1 a run-time error (--check --werror: warnings); 2 a bad command line, or
the program does not load; 3 the step limit; 4 the input ran out; 5 the output
could not be written.
)";
}

std::string versionText() {
  return "korvane2-debug 2.1.2\n"
         "Runs programs as Korvane2 Virtual Machine v.2.1.2 does.\n";
}

} // namespace korvane2::debug
