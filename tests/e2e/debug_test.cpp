// korvane2-debug as a user runs it: runs that give what korvane2 gives, the exit statuses, the
// options that change a run's output, the reports, --check on fixtures, and bad command lines.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::BANNER;

const std::string DEBUG = KORVANE2_DEBUG_BINARY;
const std::string EXAMPLES = KORVANE2_EXAMPLES_DIR;

// Runs korvane2-debug instead of korvane2 through the shared harness. directory is passed on
// unchanged; the --check fixtures use it to run inside their own folder.
e2e::RunResult debug(const std::vector<std::string>& arguments, const std::string& input = "",
                     const std::string& directory = "") {
  e2e::RunOptions options;
  options.program = DEBUG;
  options.input = input;
  options.directory = directory;
  return e2e::runKorvane(arguments, options);
}

// " N": an operand of a source line.
std::string operand(int value) {
  // The leading blank lets operands be appended straight after an instruction name: "SET" +
  // operand(1) + operand(-1) gives "SET 1 -1".
  std::string text(1, ' ');
  text += std::to_string(value);
  return text;
}

// Only whole seconds are returned, because RandomGenerator::seedRandom keeps only the whole
// seconds of its seed, so two readings within one second seed alike.
int64_t monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// korvane2 and korvane2-debug --run on one program and input, korvane2-debug seeded as
// korvane2 seeded itself (the whole seconds of the monotonic clock, the same before and after
// its run), so that RAND draws the same numbers.
void expectSameRun(const std::string& program, const std::string& input) {
  SCOPED_TRACE(program + " with input \"" + input + "\"");
  e2e::RunOptions options;
  options.input = input;
  options.timeoutSeconds = 10;
  e2e::RunResult expected;
  int64_t seed = 0;
  // The korvane2 run is repeated, up to five times, until the monotonic second is the same before
  // and after it; only then is seed surely the second korvane2 read. If all five runs cross a
  // second boundary, the last seed is used. A run that did not exit stops the retries and fails
  // the assertion below.
  for (int attempt = 0; attempt < 5; ++attempt) {
    seed = monotonicSeconds();
    expected = e2e::runKorvane({program}, options);
    if (monotonicSeconds() == seed || !expected.exited) break;
  }
  ASSERT_TRUE(expected.exited);
  // --seed gets the same whole seconds, so RAND draws the same sequence in both runs.
  const e2e::RunResult result = debug({"--run", "--seed=" + std::to_string(seed), program}, input);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.output, expected.output);
  // Standard error is compared only for status 0. The other statuses come with a report there,
  // such as "the input ran out" for status 4.
  if (result.status == 0) {
    EXPECT_EQ(result.errors, "");
  }
  // In ExitStatusSaysHowTheRunEnded, status 3 comes with --max-steps, which these runs never pass.
  EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2 || result.status == 4)
      << result.status;
}

TEST(DebugRun, GivesWhatKorvane2GivesForEveryFixtureProgram) {
  for (const std::string& program : e2e::programFiles())
    expectSameRun(program, e2e::readExpectation(program).input);
}

TEST(DebugRun, GivesWhatKorvane2GivesForEveryExample) {
  // Every .krv file in the examples folder needs an entry here, or the assertion below stops the
  // test. Each input string gives one more compared run, so a new example needs its inputs listed
  // too.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"hello.krv", {""}},
      {"guess.krv", {"0\n", "7\n\n", "100\n50\n", "50\n25\n12\n6\n3\n1\n75\n88\n94\n97\n99\n"}},
      {"sieve.krv", {"100\n", "1\n", "-5\n", ""}},
      {"dump.krv", {""}},
      {"colours.krv", {"", "x"}},
      {"box.krv", {""}},
      {"keys.krv", {"a1 \t\x1bzz", "\xE9"}},
      {"catch.krv", {"q", "dddq", "axyzD\x1b"}},
  };
  std::vector<std::string> examples;
  for (auto& entry : std::filesystem::directory_iterator(EXAMPLES)) {
    // Only the file name is kept, so that it matches the names in runs; the full path is rebuilt
    // for each run.
    if (entry.path().extension() == ".krv") examples.push_back(entry.path().filename());
  }
  for (const std::string& example : examples) {
    const auto found = std::find_if(runs.begin(), runs.end(),
                                    [&](const auto& run) { return run.first == example; });
    ASSERT_NE(found, runs.end()) << example << " has no runs in " << __FILE__;
    for (const std::string& input : found->second)
      expectSameRun(EXAMPLES + "/" + example, input);
  }
}

// Random programs that end by themselves (their branches go forward), with the instructions
// that talk to the user and random input: korvane2 and korvane2-debug must write the same.
TEST(DebugRun, RandomProgramsGiveWhatKorvane2Gives) {
  // The fixed seed makes the 60 programs and their inputs the same on every run. Adding a kind or
  // changing the order of the pick calls changes all of them.
  std::mt19937 random(2027);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::vector<std::string> kinds = {"SET",      "ADD",  "DIV",   "MOD",  "STORE", "LOAD",
                                          "CMP",      "BRZ",  "BRN",   "LBR",  "WRITE", "WRITELN",
                                          "WRITEASC", "READ", "READC", "IKEY", "GKEY",  "PAUSE",
                                          "LOC",      "CLRM", "DUMP",  "INC",  "HALT"};
  e2e::TempDir directory;
  for (int program = 0; program < 60; ++program) {
    std::string source;
    // Each of the 4 to 16 instructions is followed by its own LABEL k+1, so every instruction has
    // a label right after it.
    const int length = pick(4, 16);
    for (int k = 0; k < length; ++k) {
      const std::string kind =
          kinds[static_cast<size_t>(pick(0, static_cast<int>(kinds.size()) - 1))];
      auto cell = [&] { return operand(pick(0, 3)); };
      std::string line = kind;
      if (kind == "SET") {
        line += cell() + operand(pick(-1, 5));
      } else if (kind == "BRZ" || kind == "BRN") {
        // A branch targets the label just after it, so jumps only go forward and every program
        // ends. For example, at k = 2 the line is "BRZ 3", followed by "LABEL 3".
        line += operand(k + 1);
      } else if (kind == "LBR") {
        line += cell() + cell() + operand(k + 1);
      } else if (kind == "ADD" || kind == "DIV" || kind == "MOD" || kind == "IKEY" ||
                 kind == "GKEY") {
        line += cell() + cell() + cell();
      } else if (kind == "STORE" || kind == "LOAD" || kind == "CMP" || kind == "LOC") {
        line += cell() + cell();
      } else if (kind != "WRITELN" && kind != "PAUSE" && kind != "DUMP" && kind != "HALT") {
        line += cell();
      }
      source += line + "\nLABEL" + operand(k + 1) + "\n";
    }
    std::string input;
    // Up to 12 input bytes are drawn from the literal: digits mixed with comma, line feed, blank
    // and x.
    for (int k = pick(0, 12); k > 0; --k)
      input.push_back("0123456789,\n x"[pick(0, 14)]);
    // Each program replaces program.krv in the same directory.
    const std::string path = directory.write("program.krv", source);
    expectSameRun(path, input);
    // HasFailure also counts the failures of earlier programs in this test, so the first failing
    // program stops the loop and its source is printed so it can be run again by hand.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << source;
      return;
    }
  }
}

// ---- exit statuses ----

TEST(DebugRun, ExitStatusSaysHowTheRunEnded) {
  e2e::TempDir directory;
  struct Case {
    std::string source;
    std::vector<std::string> options;
    std::string input;
    int status;
    std::string errors; // a piece of what standard error holds; "" for nothing at all
  };
  // There is one case for each way a run ends. HALT, or running off the last line, gives 0;
  // division by zero gives 1; SET 64000 gives 2; the step limit gives 3; an input that runs out
  // gives 4. The messages name the step count and the line.
  const std::vector<Case> cases = {
      {"SET 1 1\nHALT\nSET 1 2\n", {}, "", 0, ""},
      {"SET 1 1\n", {}, "", 0, ""},
      {"SET 1 0\nDIV 1 1 1\n", {}, "", 1, ""},
      {"SET 64000 1\n", {}, "", 2, ""},
      {"LABEL 1\nBRA 1\n",
       {"--max-steps=1000"},
       "",
       3,
       "korvane2-debug: stopped at the step limit after 1000 steps, at line 1: LABEL 1\n"},
      {"GKEY 1 2 3\n",
       {},
       "",
       4,
       "korvane2-debug: the input ran out after 0 steps, at line 1: GKEY 1 2 3\n"},
      {"SET 1 1\nREAD 2\n", {"--input=/dev/null"}, "", 4, "the input ran out after 1 steps"},
      {"GKEY 1 2 3\nGKEY 1 2 3\n", {"--keys=KEYS"}, "", 4, "at line 2: GKEY 1 2 3"},
  };
  const std::string keys = directory.write("keys", "Up\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string program = directory.write("program.krv", c.source);
    std::vector<std::string> arguments = {"--run"};
    for (std::string option : c.options) {
      if (option == "--keys=KEYS") option = "--keys=" + keys;
      arguments.push_back(option);
    }
    arguments.push_back(program);
    const e2e::RunResult result = debug(arguments, c.input);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status);
    if (c.errors.empty()) {
      EXPECT_EQ(result.errors, "");
    } else {
      // A nonempty errors only has to occur somewhere in standard error, so the message may be
      // followed by more text.
      EXPECT_NE(result.errors.find(c.errors), std::string::npos) << result.errors;
    }
  }
}

// ---- scripted runs ----

TEST(DebugRun, KeyScriptsDriveAProgram) {
  e2e::TempDir directory;
  // One script line holds five keys: two named keys, a modifier combination, a quoted character
  // and Esc. The assertions below show each one as kind, code and extended code.
  const std::string keys = directory.write("keys", "Up F1 Alt+x \"a\" Esc\n");
  const e2e::RunResult result =
      debug({"--run", "--no-banner", "--keys", keys, EXAMPLES + "/keys.krv"});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  // The example writes the three numbers of each key.
  for (const char* shown :
       {"kind 2  code 255  extended 72\r\n", "kind 2  code 255  extended 59\r\n",
        "kind 2  code 255  extended 45\r\n", "kind 1  code 97  extended 0  a\r\n",
        "kind 1  code 27  extended 0\r\n"}) {
    EXPECT_NE(result.output.find(shown), std::string::npos) << shown << " in " << result.output;
  }
  EXPECT_EQ(result.output.find("Korvane2"), std::string::npos);
}

TEST(DebugRun, StepNumbersHoldKeysBackFromAProgramThatOnlyLooks) {
  e2e::TempDir directory;
  // Counts the IKEYs that found nothing until a key comes.
  // IKEY runs at steps 4, 8, 12 and so on, until it finds a key.
  const std::string program = directory.write("poll.krv", "SET 4 0\n"
                                                          "SET 5 1\n"
                                                          "LABEL 1\n"
                                                          "IKEY 1 2 3\n"
                                                          "INC 4\n"
                                                          "LBR 1 5 1\n" // again while no key came
                                                          "WRITE 4\n"
                                                          "WRITE 2\n");
  // IKEY runs at steps 4, 8, 12 and so on: two SETs first, then LABEL, IKEY, INC and LBR in each
  // round. A key after @N is first seen by an IKEY at step N or later. For @100 that is the 25th
  // IKEY, at step 100; for @101 it is the 26th, at step 104. The second number is the byte code:
  // 97, 98 or 99.
  for (const auto& [script, output] : std::vector<std::pair<std::string, std::string>>{
           {"a", " 1 97"}, {"@100 b", " 25 98"}, {"@101 c", " 26 99"}}) {
    const std::string keys = directory.write("keys", script);
    const e2e::RunResult result = debug({"--run", "--no-banner", "--keys", keys, program});
    EXPECT_EQ(result.output, output) << script;
    EXPECT_EQ(result.status, 0);
  }
}

TEST(DebugRun, InputFieldsEchoAndLineFeedsMakeTranscripts) {
  e2e::TempDir directory;
  const std::string input = directory.write("input", "50\n25\n");
  const std::string program = directory.write("echo.krv", "READ 1\nWRITE 1\nWRITELN\nREAD 1\n");
  // Without options, the banner comes first and the values read are not shown.
  const e2e::RunResult plain = debug({"--run", "--input", input, program});
  EXPECT_EQ(plain.output, BANNER + "\r\n 50\r\n\r\n");
  const e2e::RunResult transcript =
      debug({"--run", "--no-banner", "--echo-input", "--lf", "--input", input, program});
  EXPECT_EQ(transcript.output, "# 50\n\n 50\n# 25\n\n");
  EXPECT_EQ(transcript.status, 0);
  // Redirected standard input is echoed too; --lf leaves a CR that no LF follows.
  const std::string bare =
      directory.write("bare.krv", "SET 1 13\nWRITEASC 1\nSET 1 65\nWRITEASC 1\n"
                                  "READC 1\n");
  const e2e::RunResult stdinRun =
      debug({"--run", "--no-banner", "--echo-input", "--lf", bare}, "xy\n");
  // The CR written by WRITEASC 13 stays because A follows it, and the echo of standard input is
  // shown after "$ ".
  EXPECT_EQ(stdinRun.output, "\rA$ xy\n\n");
}

TEST(DebugRun, ScreenPrintsWhatAProgramDrew) {
  e2e::TempDir directory;
  const std::string program = directory.write("draw.krv", "SCR 20 4\n"
                                                          "SET 1 3\n"
                                                          "SET 2 5\n"
                                                          "LOC 1 2\n"
                                                          "SET 3 201\n"
                                                          "WRITEASC 3\n"
                                                          "SET 1 1\n"
                                                          "LOC 1 1\n"
                                                          "WRITE 1\n");
  // --screen prints each screen row after the run, with trailing blanks dropped. Row 1 holds " 1",
  // and row 3 holds byte 201 at column 5, printed as U+2554.
  const e2e::RunResult result = debug({"--run", "--screen", "--no-banner", program});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, " 1\n\n    \u2554\n\n");
  // The banner was written on the screen of 80 by 25; SCR keeps what fits on 20 by 4.
  EXPECT_EQ(debug({"--run", "--screen", program}).output, " 1rvane2 Virtual Mac\n\n    \u2554\n\n");
}

// ---- the reports ----

TEST(DebugTrace, WritesALinePerInstructionToItsFile) {
  e2e::TempDir directory;
  const std::string program = directory.write("t.krv", "SET 1 2   ' two\n"
                                                       "LABEL 5\n"
                                                       "DEC 1\n"
                                                       "LBR 2 1 5\n"
                                                       "WRITE 1\n");
  // The trace goes to this file; standard output keeps only the program's own output, and standard
  // error stays empty.
  const std::string trace = directory.file("trace");
  const e2e::RunResult result = debug({"--trace", "--trace-file", trace, "--no-banner", program});
  EXPECT_EQ(result.output, " 0");
  EXPECT_EQ(result.errors, "");
  // Each line gives #step, the source line and its text without the comment, padded to a column.
  // Then come the cells read as c[n]=value, the cells written as c[n] old -> new, and whether LBR
  // jumped. DEC 1 takes cell 1 from 2 to 0, so the loop runs twice and WRITE shows 0.
  EXPECT_EQ(e2e::readFile(trace), "#1 1: SET 1 2                c[1] 0 -> 2\n"
                                  "#2 2: LABEL 5\n"
                                  "#3 3: DEC 1                  c[1]=2, c[1] 2 -> 1\n"
                                  "#4 4: LBR 2 1 5              c[2]=0, c[1]=1, -> line 2\n"
                                  "#5 2: LABEL 5\n"
                                  "#6 3: DEC 1                  c[1]=1, c[1] 1 -> 0\n"
                                  "#7 4: LBR 2 1 5              c[2]=0, c[1]=0, no jump\n"
                                  "#8 5: WRITE 1                c[1]=0\n");
  // The same as JSON, one object a line, filtered to the changes of cell 1.
  const e2e::RunResult json =
      debug({"--trace", "--format=jsonl", "--watch=1", "--changes-only", "--no-banner", program});
  // Without --trace-file the JSON lines go to standard error. --watch=1 with --changes-only keeps
  // only the steps that write cell 1, which are steps 1, 3 and 6.
  EXPECT_EQ(json.errors, "{\"step\":1,\"line\":1,\"text\":\"SET 1 2\",\"writes\":[{\"cell\":1,"
                         "\"old\":0,\"new\":2}]}\n"
                         "{\"step\":3,\"line\":3,\"text\":\"DEC 1\",\"reads\":[{\"cell\":1,"
                         "\"value\":2}],\"writes\":[{\"cell\":1,\"old\":2,\"new\":1}]}\n"
                         "{\"step\":6,\"line\":3,\"text\":\"DEC 1\",\"reads\":[{\"cell\":1,"
                         "\"value\":1}],\"writes\":[{\"cell\":1,\"old\":1,\"new\":0}]}\n");
}

TEST(DebugProfile, CountsLinesInstructionsAndCells) {
  e2e::TempDir directory;
  const std::string program = directory.write("p.krv", "' count to three\n"
                                                       "SET 1 0\n"
                                                       "SET 2 3\n"
                                                       "LABEL 1\n"
                                                       "INC 1\n"
                                                       "LBR 1 2 1\n"
                                                       "HALT\n"
                                                       "WRITE 1\n");
  // The 12 steps are 2 SETs, three rounds of LABEL, INC and LBR, and HALT. 3 of 12 is 25.0%, 2 is
  // 16.7% and 1 is 8.3%. The comment line has no count, and WRITE after HALT counts 0. Cell 1 is
  // read 6 times (3 INCs and 3 LBRs) and written 4 times (SET and 3 INCs). Equal counts are listed
  // by name.
  const e2e::RunResult result = debug({"--profile", "--no-banner", program});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "Profile of " + program +
                               ": 12 steps; the program ended by HALT\n"
                               "\n"
                               "count  line  source\n"
                               "          1  ' count to three\n"
                               "    1     2  SET 1 0\n"
                               "    1     3  SET 2 3\n"
                               "    3     4  LABEL 1\n"
                               "    3     5  INC 1\n"
                               "    3     6  LBR 1 2 1\n"
                               "    1     7  HALT\n"
                               "    0     8  WRITE 1\n"
                               "\n"
                               "Instructions by count\n"
                               "  INC                 3   25.0%\n"
                               "  LABEL               3   25.0%\n"
                               "  LBR                 3   25.0%\n"
                               "  SET                 2   16.7%\n"
                               "  HALT                1    8.3%\n"
                               "\n"
                               "Cells read most\n"
                               "  c[1]                6\n"
                               "  c[2]                3\n"
                               "\n"
                               "Cells written most\n"
                               "  c[1]                4\n"
                               "  c[2]                1\n");
  const std::string json = directory.file("profile.json");
  // The JSON report goes to the --profile-file path, and only pieces of it are checked.
  debug({"--profile", "--format=json", "--profile-file", json, program});
  const std::string report = e2e::readFile(json);
  EXPECT_NE(report.find("\"steps\":12,\"end\":\"the program ended by HALT\""), std::string::npos)
      << report;
  EXPECT_NE(report.find("{\"line\":5,\"count\":3,\"text\":\"INC 1\"}"), std::string::npos);
  EXPECT_NE(report.find("\"cellsWritten\":[{\"cell\":1,\"count\":4},{\"cell\":2,\"count\":1}]"),
            std::string::npos);
}

// ---- --check ----

// Each fixture in tests/e2e/check says in comments what --check reports for it:
//   ' expect: LINE:COLUMN: warning: MESSAGE      (or error:, or ' expect: error: MESSAGE)
// and its exit status as ' status: N (0 when not given).
TEST(DebugCheck, ReportsWhatEachFixtureExpects) {
  std::vector<std::string> fixtures;
  for (auto& entry : std::filesystem::directory_iterator(KORVANE2_TEST_DIR "/e2e/check")) {
    if (entry.path().extension() == ".krv") fixtures.push_back(entry.path().filename());
  }
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_FALSE(fixtures.empty());
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string text = e2e::readFile(KORVANE2_TEST_DIR "/e2e/check/" + fixture);
    std::string expected;
    int status = 0;
    // Each expect comment becomes one output line that starts with the fixture name. "3:5:
    // warning: x" in a.krv gives "a.krv:3:5: warning: x", and "error: y", which has no position,
    // gives "a.krv: error: y". Only the first status comment counts.
    static const std::regex EXPECT("' expect: ([^\\r\\n]*)");
    static const std::regex STATUS("' status: ([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), EXPECT);
         it != std::sregex_iterator(); ++it) {
      const std::string what = (*it)[1];
      expected += fixture + (what.rfind("error:", 0) == 0 ? ": " : ":") + what + "\n";
    }
    std::smatch match;
    if (std::regex_search(text, match, STATUS)) status = std::stoi(match[1]);
    // The run happens inside the check folder with the bare file name, so the reported names start
    // exactly as the expected lines built above.
    const e2e::RunResult result =
        debug({"--check", "--werror", fixture}, "", KORVANE2_TEST_DIR "/e2e/check");
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, status);
  }
}

// Every .krv file in the examples and bench folders is checked in a single run, which must write
// nothing and end with status 0.
TEST(DebugCheck, TheExamplesAndBenchmarksHaveNothingToWarnAbout) {
  // (The fixture programs of tests/e2e/programs try the loader's edge cases on purpose.)
  std::vector<std::string> programs;
  for (const char* folder : {KORVANE2_EXAMPLES_DIR, KORVANE2_SOURCE_DIR "/bench"}) {
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".krv") programs.push_back(entry.path());
    }
  }
  std::vector<std::string> arguments = {"--check", "--werror"};
  arguments.insert(arguments.end(), programs.begin(), programs.end());
  const e2e::RunResult result = debug(arguments);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.status, 0);
}

// ---- the command line ----

TEST(DebugOptions, BadCommandLinesSayWhatIsWrongAndEndWithStatus2) {
  e2e::TempDir directory;
  const std::string program = directory.write("p.krv", "HALT\n");
  const std::string badKeys = directory.write("keys", "Up\n  Upp\n");
  // Each case must end with status 2, an empty standard output, the message after "korvane2-debug:
  // ", and the --help hint. The bad key file fails at 2:3 because its second line starts with two
  // blanks. --p matches two options by prefix.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate", program}, "there is no option --frobnicate"},
      {{"--run", "--seed", "x1", program}, "--seed takes a whole number, not 'x1'"},
      {{"--run", "--max-steps"}, "--max-steps needs a whole number from 0 after it"},
      {{"--run", "--keys", badKeys, program}, badKeys + ":2:3: no key is called 'Upp'"},
      {{"--run", "--keys", directory.file("none"), program}, "--keys: cannot read"},
      {{program}, "the interactive debugger needs a terminal"},
      {{"--run"}, "no program given"},
      {{"--check", "--seed=1", program}, "--seed goes with --run, --trace and --profile only"},
      {{"--p", program}, "--p is short for more than one option: --profile, --profile-file"},
      {{"--run", "--lines=5-2", "--trace", program}, "--lines takes line ranges"},
  };
  for (const auto& [arguments, message] : cases) {
    const e2e::RunResult result = debug(arguments);
    EXPECT_EQ(result.status, 2) << message;
    EXPECT_EQ(result.output, "") << message;
    EXPECT_NE(result.errors.find("korvane2-debug: " + message), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("Try 'korvane2-debug --help'"), std::string::npos);
  }
  // Asking for help or the version is not a bad command line: --help ends with status 0.
  EXPECT_EQ(debug({"--help"}).status, 0);
  EXPECT_EQ(debug({"--version"}).output.rfind("korvane2-debug ", 0), 0u);
}

} // namespace
