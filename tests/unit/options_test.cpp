// The command line of korvane2-debug: what each form gives, and what each mistake says.
#include "debug/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/usage.h"

namespace korvane2::debug {
namespace {

// Puts "korvane2-debug" in front as argv[0], so each test lists only the real arguments. The argv
// pointers point into `arguments`, which lives until parseOptions returns.
Options parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "korvane2-debug");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(DebugOptions, ReadsLongOptionsInEveryForm) {
  // Mixes the value forms: "--seed -12" takes the next word even though it starts with a dash,
  // "--max-steps=500" uses "=", and "--profile-f" is taken as --profile-file because no other
  // option starts that way.
  const Options options = parse({"--trace",
                                 "--seed",
                                 "-12",
                                 "--max-steps=500",
                                 "--keys=k.txt",
                                 "--input",
                                 "in",
                                 "--no-banner",
                                 "--lf",
                                 "--echo-input",
                                 "--format=jsonl",
                                 "--lines=3,10-20",
                                 "--watch",
                                 "100,103",
                                 "--watch=7",
                                 "--changes-only",
                                 "--trace-file=t",
                                 "--profile",
                                 "--profile-f",
                                 "p",
                                 "prog"});
  EXPECT_TRUE(options.trace);
  EXPECT_TRUE(options.profile);
  // Both --trace and --profile are given here and --run is not, so run stays false.
  EXPECT_FALSE(options.run);
  EXPECT_EQ(options.seed, -12);
  EXPECT_EQ(options.maxSteps, 500u);
  EXPECT_EQ(options.keysFile, "k.txt");
  EXPECT_EQ(options.inputFile, "in");
  EXPECT_TRUE(options.noBanner && options.lineFeeds && options.echoInput && options.changesOnly);
  // "jsonl" is read as Format::Json, the same as "json".
  EXPECT_EQ(options.format, Format::Json);
  ASSERT_EQ(options.lines.size(), 2u);
  // A single number becomes a range whose first and last are equal, so "3" gives 3-3.
  EXPECT_EQ(options.lines[0].first, 3);
  EXPECT_EQ(options.lines[0].last, 3);
  EXPECT_EQ(options.lines[1].first, 10);
  EXPECT_EQ(options.lines[1].last, 20);
  // Watch addresses add up over repeated --watch options, whether as a comma list after a space or
  // after "=", in the order given.
  EXPECT_EQ(options.watch, (std::vector<int32_t>{100, 103, 7}));
  EXPECT_EQ(options.traceFile, "t");
  EXPECT_EQ(options.profileFile, "p");
  EXPECT_EQ(options.programs, (std::vector<std::string>{"prog"}));

  // --screen with no value gives the text form; "=color" gives Colours.
  EXPECT_EQ(parse({"--run", "--screen", "p"}).screen, ScreenForm::Text);
  EXPECT_EQ(parse({"--run", "--screen=color", "p"}).screen, ScreenForm::Colours);
  // "--" ends the options, so the next word is a program even though it starts with dashes.
  EXPECT_EQ(parse({"--run", "--", "--p"}).programs, (std::vector<std::string>{"--p"}));
  // --check takes several programs, and "-" counts as a program name.
  EXPECT_EQ(parse({"--check", "a", "b", "-"}).programs, (std::vector<std::string>{"a", "b", "-"}));
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"-V"}).version);
  // "--no-h" names only --no-history, while plain "--no" also fits --no-banner and is rejected
  // below.
  EXPECT_TRUE(parse({"--no-h", "p"}).noHistory);
  EXPECT_FALSE(parse({"p"}).noHistory);
}

TEST(DebugOptions, MistakesSayWhatIsWrong) {
  // Each case pairs the arguments with the start of the expected message. Only that start is
  // compared, so the parser may add more text after it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus", "p"}, "there is no option --bogus"},
      {{"-x", "p"}, "there is no option -x (the options are long: --name)"},
      {{"--run", "--seed=1.5", "p"}, "--seed takes a whole number, not '1.5'"},
      {{"--run", "--seed"}, "--seed needs a whole number after it"},
      {{"--run", "--max-steps=-1", "p"}, "--max-steps takes a whole number from 0, not '-1'"},
      {{"--run", "--screen=gray", "p"}, "--screen takes text or color, not 'gray'"},
      {{"--trace", "--format=xml", "p"}, "--format takes text, json or jsonl, not 'xml'"},
      {{"--trace", "--lines=0-3", "p"}, "--lines takes line ranges such as 10-20,35, not '0-3'"},
      {{"--trace", "--lines=3,", "p"}, "--lines takes line ranges such as 10-20,35, not '3,'"},
      {{"--trace", "--watch=64000", "p"},
       "--watch takes cell addresses from 0 to 63999, not '64000'"},
      {{"--run=yes", "p"}, "--run takes no value"},
      {{"--pro", "p"}, "--pro is short for more than one option: --profile, --profile-file"},
      {{"--run", "--record=r", "p"}, "--record goes with the interactive debugger only"},
      {{"--trace", "--no-history", "p"}, "--no-history goes with the interactive debugger only"},
      {{"--no", "p"}, "--no is short for more than one option: --no-banner, --no-history"},
      {{"--replay=r", "--keys=k", "p"}, "--replay takes the seed and the input from the saved run"},
      {{"--lf", "p"}, "--lf goes with --run, --trace and --profile only"},
      {{"--run"}, "no program given"},
      {{}, "no program given"},
      {{"--run", "a", "b"}, "a run takes one program, not 2"},
      {{"--check", "--run", "p"}, "--check loads without running"},
      {{"--check", "--keys=k", "p"}, "--keys goes with --run, --trace and --profile only"},
      {{"--run", "--trace-file=t", "p"}, "--trace-file goes with --trace only"},
      {{"--run", "--format=json", "p"}, "--format goes with --trace and --profile only"},
      {{"--run", "--werror", "p"}, "--werror goes with --check only"},
      {{"--run", "--lf", "--screen", "p"}, "--lf does not go with --screen"},
  };
  // Every case must throw UsageError; a case that parses without throwing is reported with its
  // expected message so it can be found.
  for (const auto& [arguments, message] : cases) {
    try {
      parse(arguments);
      ADD_FAILURE() << "no error for " << message;
    } catch (const UsageError& error) {
      // A message shorter than the expected one gives a shorter substr and so fails the
      // comparison.
      EXPECT_EQ(error.message.substr(0, message.size()), message);
    }
  }
}

} // namespace
} // namespace korvane2::debug
