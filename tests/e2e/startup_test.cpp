// The command line, the default extension, the fatal stop and the file-reading rules, seen from
// outside: the built binary with input and output redirected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

using e2e::BANNER;
using e2e::fatalText;
using e2e::runKorvane;
using e2e::TempDir;

// The leading blank in " 5" comes from WRITE. WRITELN ends the line with \r\n even on this
// platform, as HELLO_OUTPUT shows.
const std::string HELLO = "SET 1 5\nWRITE 1\nWRITELN\nHALT\n";
const std::string HELLO_OUTPUT = BANNER + " 5\r\n";

// With no argument, the usage text goes through the same fatal stop as any error, and it is
// compared byte for byte.
TEST(StartUp, NoArgumentShowsTheUsage) {
  auto result = runKorvane({});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, BANNER + fatalText("Useage: korvane2 progfile.krv"));
}

// An empty string is treated like no argument at all. It does not name a file "" or ".krv".
TEST(StartUp, AnEmptyArgumentShowsTheUsage) {
  auto result = runKorvane({""});
  EXPECT_EQ(result.output, BANNER + fatalText("Useage: korvane2 progfile.krv"));
}

TEST(StartUp, EndsWithoutStandardInput) {
  // The fatal stop waits for a key; with standard input closed it must end at once.
  e2e::RunOptions options;
  options.noInput = true;
  auto result = runKorvane({}, options);
  // exited is false when the harness had to stop the run, so this catches a wait for a key that
  // never returns.
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, BANNER + fatalText("Useage: korvane2 progfile.krv"));
}

// One row of the extension table. shownName is the name actually looked for, which is the argument
// with ".krv" appended when an append happens.
struct ExtensionCase {
  const char* argument;   // what the user types
  const char* fileOnDisk; // the file that exists
  bool runs;              // true: the program runs; false: "File <argument + ext> not found."
  const char* shownName;  // the name in the message when it does not run
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.argument; }

class DefaultExtension : public testing::TestWithParam<ExtensionCase> {};

// The fresh directory becomes the working directory, so the relative argument resolves inside it.
// The table shows that any dot in the argument prevents the append, even one in a directory name
// or a leading "./".
TEST_P(DefaultExtension, IsAppendedOnlyToANameWithoutADot) {
  const ExtensionCase& c = GetParam();
  TempDir dir;
  dir.write(c.fileOnDisk, HELLO);
  e2e::RunOptions options;
  options.directory = dir.path();
  auto result = runKorvane({c.argument}, options);
  EXPECT_EQ(result.status, 0);
  if (c.runs) {
    EXPECT_EQ(result.output, HELLO_OUTPUT);
  } else {
    // There is no second try under the other name. Argument "prog" with only "prog" on disk gives
    // "File prog.krv not found.".
    EXPECT_EQ(result.output,
              BANNER + fatalText(std::string("File ") + c.shownName + " not found."));
  }
}

// No name generator is given, so gtest numbers these cases 0 to 11 in this order; PrintTo shows
// the argument in failures.
INSTANTIATE_TEST_SUITE_P(
    Names, DefaultExtension,
    testing::Values(ExtensionCase{"prog", "prog.krv", true, ""},
                    ExtensionCase{"prog", "prog", false, "prog.krv"},
                    ExtensionCase{"prog.txt", "prog.txt", true, ""},
                    ExtensionCase{"prog.", "prog.", true, ""},
                    ExtensionCase{"prog.", "prog.krv", false, "prog."},
                    ExtensionCase{"./prog", "prog", true, ""},
                    ExtensionCase{"./prog", "prog.krv", false, "./prog"},
                    ExtensionCase{"my.dir/prog", "my.dir/prog", true, ""},
                    ExtensionCase{"my.dir/prog", "my.dir/prog.krv", false, "my.dir/prog"},
                    ExtensionCase{"sub/prog", "sub/prog.krv", true, ""},
                    ExtensionCase{".hidden", ".hidden", true, ""},
                    ExtensionCase{"missing", "other.krv", false, "missing.krv"}));

// Only the first argument is used. Later ones, even ones shaped like options, are not read as
// files.
TEST(StartUp, ASecondArgumentHasNoEffect) {
  TempDir dir;
  std::string path = dir.write("prog.krv", HELLO);
  auto result = runKorvane({path, "extra", "--help"});
  EXPECT_EQ(result.output, HELLO_OUTPUT);
}

// folder.krv exists but is a directory, and it is reported exactly like a missing file. "."
// contains a dot, so nothing is appended to it.
TEST(StartUp, ADirectoryIsNotAFile) {
  TempDir dir;
  dir.write("folder.krv/inside", "HALT\n");
  e2e::RunOptions options;
  options.directory = dir.path();
  auto result = runKorvane({"folder"}, options);
  EXPECT_EQ(result.output, BANNER + fatalText("File folder.krv not found."));
  result = runKorvane({"."}, options);
  EXPECT_EQ(result.output, BANNER + fatalText("File . not found."));
}

// The name already has a dot, so it is used as written. The message is the open failure, not "not
// found", and it quotes the literal "*.krv".
TEST(StartUp, AWildcardThatMatchesAFileCannotBeOpened) {
  TempDir dir;
  dir.write("prog.krv", HELLO);
  e2e::RunOptions options;
  options.directory = dir.path();
  auto result = runKorvane({"*.krv"}, options);
  EXPECT_EQ(result.output, BANNER + fatalText("Could not open file *.krv for reading."));
}

TEST(StartUp, AnUnreadableFileCannotBeOpened) {
  // Root can read a file with mode 0, so the open would succeed and the message would never
  // appear.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  std::string path = dir.write("locked.krv", HELLO);
  chmod(path.c_str(), 0);
  auto result = runKorvane({path});
  EXPECT_EQ(result.output, BANNER + fatalText("Could not open file " + path + " for reading."));
}

TEST(StartUp, AReadErrorIsAFatalStop) {
  // /proc/self/mem is a regular file whose first read fails with EIO (the page at address 0 is
  // never mapped). The dot in the name keeps ".krv" from being appended.
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  auto result = runKorvane({"/proc/self/./mem"});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  // A read that fails after a successful open has its own message, separate from the open failure.
  EXPECT_EQ(result.output, BANNER + fatalText("Could not read file /proc/self/./mem."));
}

TEST(StartUp, AFatalStopTakesOneKeyAndLeavesTheRest) {
  // The key that ends the wait is read; nothing else of the input is touched.
  TempDir dir;
  std::string path = dir.write("bad.krv", "NOPE\n");
  e2e::RunOptions options;
  options.input = "xyz";
  auto result = runKorvane({path}, options);
  EXPECT_EQ(result.output, BANNER + fatalText("Expected opcode in line 1: NOPE."));
}

struct SourceCase {
  const char* name;
  std::string source;  // the bytes of the program file
  std::string message; // the fatal message, or empty when the program runs
  std::string output;  // what the run writes after the banner when it runs
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceReading : public testing::TestWithParam<SourceCase> {};

// An empty message means the program must run to its end, with nothing after its output. Otherwise
// whatever it wrote comes before the fatal text.
TEST_P(SourceReading, GivesTheProgramItsMeaning) {
  const SourceCase& c = GetParam();
  TempDir dir;
  std::string path = dir.write("case.krv", c.source);
  auto result = runKorvane({path});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  if (c.message.empty()) {
    EXPECT_EQ(result.output, BANNER + c.output);
  } else {
    EXPECT_EQ(result.output, BANNER + c.output + fatalText(c.message));
  }
}

// The length shows that lines are not cut at a fixed size, and that a quoted line keeps every
// byte.
const std::string LONG_COMMENT(100000, 'c');

// Lines end at LF, and a CR just before LF or at the very end is dropped. A lone CR stays inside
// the line, so "SET 1 7\rWRITE 1" is one line and nothing is written. Byte 26 ends the file, so
// BAD after it is never read. A byte order mark and other binary bytes are not stripped, and they
// appear in the quote. Double quotes around a mnemonic are skipped, but a digit glued to one is
// not split off.
INSTANTIATE_TEST_SUITE_P(
    Lines, SourceReading,
    testing::Values(
        SourceCase{"CountsEveryPhysicalLine", "\n' comment\n   \n\t' indented\nHALT\nBOGUS 1\n",
                   "Expected opcode in line 6: BOGUS 1.", ""},
        SourceCase{"QuotesTheTrimmedLineWithItsComment", "SET 1 2\n \t frob 1 2 ' why \t \n",
                   "Expected opcode in line 2: frob 1 2 ' why.", ""},
        SourceCase{"MnemonicsIgnoreCase", "set 1 5\nWrItE 1\nhalt\n", "", " 5"},
        SourceCase{"ADigitGluedToAMnemonic", "SET10 5\n", "Expected opcode in line 1: SET10 5.",
                   ""},
        SourceCase{"AQuotedMnemonic", "\"WRITELN\"\nHALT\n", "", "\r\n"},
        SourceCase{"ALoneQuote", "\"\n", "Expected opcode in line 1: \".", ""},
        SourceCase{"OnlyCommentsAndBlankLines", "' nothing\n\n   \n", "Nothing to run.", ""},
        SourceCase{"AnEmptyFile", "", "Nothing to run.", ""},
        SourceCase{"CrLfLineEnds", "SET 1 7\r\nWRITE 1\r\nBAD\r\n",
                   "Expected opcode in line 3: BAD.", ""},
        SourceCase{"ALoneCrStaysInTheLine", "SET 1 7\rWRITE 1\nHALT\n", "", ""},
        SourceCase{"ACrAtTheVeryEndIsDropped", "SET 1 7\nWRITE 1\r", "", " 7"},
        SourceCase{"Byte26EndsTheProgram",
                   "SET 1 7\nWRITE 1\n\x1a"
                   "BAD\n",
                   "", " 7"},
        SourceCase{"AZeroByteIsPartOfTheToken", std::string("SET 1 7\nWRITE 1\0\nHALT\n", 21), "",
                   " 7"},
        SourceCase{"AZeroByteMakesAnUnknownMnemonic", std::string("HA\0LT\n", 6),
                   std::string("Expected opcode in line 1: HA\0LT.", 33), ""},
        SourceCase{"AByteOrderMarkIsPartOfTheFirstLine", "\xEF\xBB\xBFHALT\n",
                   "Expected opcode in line 1: \xEF\xBB\xBFHALT.", ""},
        SourceCase{"ALongLineStaysWhole", "SET 1 3 '" + LONG_COMMENT + "\nWRITE 1\n", "", " 3"},
        SourceCase{"ALongBadLineIsQuotedWhole", "BAD" + LONG_COMMENT + "\n",
                   "Expected opcode in line 1: BAD" + LONG_COMMENT + ".", ""},
        SourceCase{"BinaryBytes", std::string("\x01\x02\xff\xfe\x7f\n\x80 1 2\n", 11),
                   "Expected opcode in line 1: \x01\x02\xff\xfe\x7f.", ""}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

} // namespace
