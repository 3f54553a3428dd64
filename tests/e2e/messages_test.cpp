// Every load-time and run-time message, with the line number and the quoted line.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::BANNER;
using e2e::fatalText;

// One row of the parameter table. The name field names the case through caseName, source is
// written to case.krv, and the expected output is the banner, then output, then the fatal text
// built from message.
struct MessageCase {
  const char* name;
  std::string source;
  std::string message;     // the fatal line
  std::string output = {}; // what the program writes before it (run-time errors only)
};

// gtest calls PrintTo to show a parameter in failure messages, so a failing case is reported by
// its name instead of a byte dump of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture. The three INSTANTIATE_TEST_SUITE_P calls attach to it, so each case runs as
// Prefix/Messages.AreShownWithTheirLine/name, for example
// Missing/Messages.AreShownWithTheirLine/SetWithoutValue.
class Messages : public testing::TestWithParam<MessageCase> {};

// A fatal stop still exits with status 0. Status alone never tells an error from a normal end, so
// only the output decides the case.
TEST_P(Messages, AreShownWithTheirLine) {
  const MessageCase& c = GetParam();
  e2e::TempDir dir;
  auto result = e2e::runKorvane({dir.write("case.krv", c.source)});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, BANNER + c.output + fatalText(c.message));
}

// The case names must be made only of letters, digits and underscores, and must be unique within
// one instantiation, or gtest rejects them.
std::string caseName(const testing::TestParamInfo<MessageCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Missing, Messages,
    testing::Values(
        MessageCase{"SetWithoutValue", "SET 10",
                    "Expected memory location and value in line 1: SET 10."},
        MessageCase{"CommaIsNoSeparator", "SET 10,5",
                    "Expected memory location and value in line 1: SET 10,5."},
        MessageCase{"SetcWithoutCharacter", "\nSETC 1",
                    "Expected memory location and value in line 2: SETC 1."},
        MessageCase{"RandWithoutMaximum", "RAND 1",
                    "Expected memory location and value in line 1: RAND 1."},
        MessageCase{"WriteWithoutAddress", "WRITE", "Expected memory location in line 1: WRITE."},
        MessageCase{"BrrWithoutAddress", "BRR ' where",
                    "Expected memory location in line 1: BRR ' where."},
        MessageCase{"MoveWithOneAddress", "' a\n' b\n\n\n\n\nMOVE 1",
                    "Expected memory locations in line 7: MOVE 1."},
        MessageCase{"AddWithTwoAddresses", "ADD 1 2",
                    "Expected memory locations in line 1: ADD 1 2."},
        MessageCase{"IkeyWithTwoAddresses", "IKEY 1 2",
                    "Expected memory locations and value in line 1: IKEY 1 2."},
        MessageCase{"LbrWithoutLabel", "LBR 1 2",
                    "Expected memory location and label in line 1: LBR 1 2."},
        MessageCase{"LabelWithoutId", "LABEL", "Expected label id in line 1: LABEL."},
        MessageCase{"BraWithoutId", "bra", "Expected label id in line 1: bra."},
        MessageCase{"ScrWithOneSize", "SCR 40", "Expected rows and columns in line 1: SCR 40."},
        MessageCase{"LocWithOneAddress", "LOC 1", "Expected row and column in line 1: LOC 1."},
        MessageCase{"ClrWithoutColour", "CLR", "Expected color number in line 1: CLR."},
        MessageCase{"ClrmWithoutAddress", "CLRM", "Expected color number in line 1: CLRM."}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Invalid, Messages,
    testing::Values(
        MessageCase{"AddressAboveTheLast", "SET 64000 1",
                    "Invalid memory address in line 1: SET 64000 1."},
        MessageCase{"NegativeAddress", "SET -1 1", "Invalid memory address in line 1: SET -1 1."},
        MessageCase{"RoundedUpToTheLimit", "SET 63999.5 1",
                    "Invalid memory address in line 1: SET 63999.5 1."},
        MessageCase{"CommentIsQuoted", "HALT\n\nSET 70000 1 ' too far",
                    "Invalid memory address in line 3: SET 70000 1 ' too far."},
        MessageCase{"ThirdAddressOfAdd", "ADD 1 2 99999",
                    "Invalid memory address in line 1: ADD 1 2 99999."},
        MessageCase{"FirstFailingOperandWins", "CMP 64000 -1",
                    "Invalid memory address in line 1: CMP 64000 -1."},
        MessageCase{"HugeNumber", "INC 1e400", "Invalid memory address in line 1: INC 1e400."},
        MessageCase{"LocRow", "LOC 64000 1", "Invalid memory location in line 1: LOC 64000 1."},
        MessageCase{"LocColumn", "LOC 1 -2", "Invalid memory location in line 1: LOC 1 -2."},
        MessageCase{"ClrmForeground", "CLRM 64000", "Invalid mem location in line 1: CLRM 64000."},
        MessageCase{"ClrmBackground", "CLRM 5 64000",
                    "Invalid memory location in line 1: CLRM 5 64000."},
        MessageCase{"ClrForeground", "CLR 16", "Invalid color number in line 1: CLR 16."},
        MessageCase{"ClrBackground", "CLR 1 -1", "Invalid color number in line 1: CLR 1 -1."},
        MessageCase{"DuplicateLabel", "HALT\nLABEL 5\n\n\n\n\n\nLABEL 2\nLABEL 5.2 ' again\nBOGUS",
                    "Duplicate label id in line 9: LABEL 5.2 ' again."},
        MessageCase{"UnknownLabel", "HALT\nBRA 7", "Unknown label reference in line 2: BRA 7."},
        MessageCase{"FirstUnknownInProgramOrder", "LBR 1 2 8\nBRZ 9\nLABEL 1",
                    "Unknown label reference in line 1: LBR 1 2 8."},
        MessageCase{"NothingToRun", "' only a comment\n\n", "Nothing to run."}),
    caseName);

// Errors that only the running program can find, because they depend on cell values. SET 2 64000
// loads without complaint but STORE through it fails. LOC with cells never set gives row 0, which
// is rejected. SCR changes the limits that LOC checks, and after SCR 0 0 even row 1 fails.
INSTANTIATE_TEST_SUITE_P(
    RunTime, Messages,
    testing::Values(MessageCase{"DivideByZero", "SET 1 7\nWRITE 1\n\nDIV 1 2 3 ' zero",
                                "Divide by 0 in line 4: DIV 1 2 3 ' zero.", " 7"},
                    MessageCase{"ModByZero", "MOD 1 2 3", "Divide by 0 in line 1: MOD 1 2 3."},
                    MessageCase{"StoreAboveTheLast", "SET 2 64000\nSTORE 1 2",
                                "Invalid memory address in line 2: STORE 1 2."},
                    MessageCase{"LoadBelowTheFirst", "SET 2 -1\nLOAD 1 2",
                                "Invalid memory address in line 2: LOAD 1 2."},
                    MessageCase{"BrrToNoLabel", "SET 1 4\nLABEL 3\nBRR 1",
                                "Invalid label id in line 3: BRR 1."},
                    MessageCase{"BrrBeforeAnyLabel", "BRR 1", "Invalid label id in line 1: BRR 1."},
                    MessageCase{"LocRowZero", "LOC 1 2", "Invalid row in line 1: LOC 1 2."},
                    MessageCase{"LocRowBelowTheScreen", "SET 1 26\nSET 2 1\nLOC 1 2",
                                "Invalid row in line 3: LOC 1 2."},
                    MessageCase{"LocColumnAfterScr", "SCR 40 20\nSET 1 20\nSET 2 41\nLOC 1 2",
                                "Invalid column in line 4: LOC 1 2."},
                    MessageCase{"LocAfterScrZero", "SCR 0 0\nSET 1 1\nSET 2 1\nLOC 1 2",
                                "Invalid row in line 4: LOC 1 2."},
                    MessageCase{"ClrmForegroundCell", "SET 1 16\nCLRM 1",
                                "Invalid color number in line 2: CLRM 1."},
                    MessageCase{"ClrmBackgroundCell", "SET 1 15\nSET 2 -1\nCLRM 1 2",
                                "Invalid color number in line 3: CLRM 1 2."}),
    caseName);

} // namespace
