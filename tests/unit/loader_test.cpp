// The loader in process: program text in, program image (records, dumpList, labels) or the fatal
// message out.
#include "loader/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "program/fatal.h"
#include "support/programfile.h"
#include "support/text.h"

namespace korvane2 {
namespace {

using namespace std::string_literals;

// The image is kept even when loading fails, so a test can still see what was registered and read
// before the stop.
struct Loaded {
  ProgramImage image;
  std::string error; // the fatal message; empty when loading succeeded
};

// Reads the source as the program file and, when resolve is set, resolves the branches.
Loaded load(const std::string& source, bool resolve = true) {
  Loaded loaded;
  ProgramFile file;
  file.openBytes(source);
  // A failed load ends in FatalStop, and only its message is kept. Passing resolve as false leaves
  // branch targets unset, which lets label tests look at the label table by itself.
  try {
    loadLines(loaded.image, file);
    if (resolve) resolveBranches(loaded.image);
  } catch (const FatalStop& stop) {
    loaded.error = stop.message;
  }
  return loaded;
}

// Instructions are numbered from 1, as scanForLabel's loop shows. at() throws for an index past
// the end, so a missing record fails the test.
const Instruction& record(const Loaded& loaded, size_t index) {
  return loaded.image.program.at(index);
}

// Gives the addresses registered for DUMP, in the order they were registered.
std::vector<int32_t> dumped(const Loaded& loaded) { return loaded.image.dumpList.entries(); }

// ---- records ----

TEST(Loader, EncodesSampleLines) {
  struct Case {
    std::string line;
    int32_t opcode, a, b, c, target;
  };
  // LABEL 3 follows every line as instruction 2, for the LBR.
  const std::vector<Case> cases = {
      {"SET 5 -12", 1, 5, -12, 0, 0},  {"SETC 6 x", 2, 6, 120, 0, 0},
      {"ADD 1 2 3", 11, 1, 2, 3, 0},   {"LBR 10 11 3", 24, 10, 11, 3, 2},
      {"SCR 40 20", 28, 40, 20, 0, 0}, {"CLR 14", 31, 14, -1, 0, 0},
      {"CLRM 7 8", 32, 7, 8, 0, 0},    {"HALT", 36, 0, 0, 0, 0},
      {"WRITELN 5 7", 6, 0, 0, 0, 0},  {"SCR -5 0", 28, -5, 0, 0, 0},
      {"BRR 100", 23, 100, 0, 0, 0},   {"LABEL -3", 18, -3, 0, 0, 0},
  };
  // Each line is followed by LABEL 3, which lands at index 2, so LBR's label 3 resolves to target
  // 2. "SETC 6 x" stores 120, the code of 'x'. CLR without a colour stores -1 in b, and WRITELN
  // keeps none of its operands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Loaded loaded = load(c.line + "\nLABEL 3");
    ASSERT_EQ(loaded.error, "");
    const Instruction& got = record(loaded, 1);
    EXPECT_EQ(got.opcode, c.opcode);
    EXPECT_EQ(got.operandA, c.a);
    EXPECT_EQ(got.operandB, c.b);
    EXPECT_EQ(got.operandC, c.c);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.text, c.line);
    EXPECT_EQ(got.lineNumber, 1);
  }
}

// Every mnemonic on the line "<mnemonic> 9 8 7 6": its opcode, its fields (unused ones 0), its
// target, and which of the addresses 9, 8, 7 (in this order) it registers for DUMP. Written out
// by hand so that a wrong row of the instruction table shows here.
TEST(Loader, EncodesEveryOpcodeFromItsOwnOperandsOnly) {
  struct Case {
    const char* mnemonic;
    int32_t opcode, a, b, c, target;
    size_t registered; // the first n of 9, 8, 7
  };
  // The program is the line, then LABEL 9 (index 2) and LABEL 7 (index 3); for LABEL itself the
  // line alone.
  const std::vector<Case> cases = {
      {"SET", 1, 9, 8, 0, 0, 1},      {"SETC", 2, 9, '8', 0, 0, 1}, {"READ", 3, 9, 0, 0, 0, 1},
      {"READC", 4, 9, 0, 0, 0, 1},    {"WRITE", 5, 9, 0, 0, 0, 1},  {"WRITELN", 6, 0, 0, 0, 0, 0},
      {"WRITEASC", 7, 9, 0, 0, 0, 1}, {"MOVE", 8, 9, 8, 0, 0, 2},   {"STORE", 9, 9, 8, 0, 0, 2},
      {"LOAD", 10, 9, 8, 0, 0, 2},    {"ADD", 11, 9, 8, 7, 0, 3},   {"SUB", 12, 9, 8, 7, 0, 3},
      {"DIV", 13, 9, 8, 7, 0, 3},     {"MUL", 14, 9, 8, 7, 0, 3},   {"MOD", 15, 9, 8, 7, 0, 3},
      {"INC", 16, 9, 0, 0, 0, 1},     {"DEC", 17, 9, 0, 0, 0, 1},   {"LABEL", 18, 9, 0, 0, 0, 0},
      {"CMP", 19, 9, 8, 0, 0, 2},     {"BRA", 20, 9, 0, 0, 2, 0},   {"BRN", 21, 9, 0, 0, 2, 0},
      {"BRZ", 22, 9, 0, 0, 2, 0},     {"BRR", 23, 9, 0, 0, 0, 1},   {"LBR", 24, 9, 8, 7, 3, 2},
      {"PAUSE", 25, 0, 0, 0, 0, 0},   {"DUMP", 26, 0, 0, 0, 0, 0},  {"MMAX", 27, 9, 0, 0, 0, 1},
      {"SCR", 28, 9, 8, 0, 0, 0},     {"LOC", 29, 9, 8, 0, 0, 0},   {"CLS", 30, 0, 0, 0, 0, 0},
      {"CLR", 31, 9, -1, 0, 0, 0},    {"CLRM", 32, 9, -1, 0, 0, 0}, {"RAND", 33, 9, 8, 0, 0, 1},
      {"IKEY", 34, 9, 8, 7, 0, 3},    {"GKEY", 35, 9, 8, 7, 0, 3},  {"HALT", 36, 0, 0, 0, 0, 0},
  };
  // There are 36 mnemonics, and the check on the opcode inside the loop makes them opcodes 1 to 36
  // in list order.
  ASSERT_EQ(cases.size(), 36u);
  const std::vector<int32_t> addresses = {9, 8, 7};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(c.opcode, static_cast<int32_t>(i) + 1) << "the hand-written list is in order";
    std::string mnemonic = c.mnemonic;
    // The second pass writes the mnemonic in lower case, so each row is checked both ways.
    for (int lower = 0; lower < 2; ++lower) {
      if (lower) std::transform(mnemonic.begin(), mnemonic.end(), mnemonic.begin(), ::tolower);
      const std::string line = mnemonic + " 9 8 7 6";
      SCOPED_TRACE(line);
      // LABEL 9 lands at index 2 and LABEL 7 at index 3. So BRA, BRN and BRZ with 9 get target 2,
      // and LBR with its third operand 7 gets target 3. LABEL itself gets no extra labels, since
      // LABEL 9 would repeat its id.
      const std::string labels = c.opcode == 18 ? "" : "\nLABEL 9\nLABEL 7";
      Loaded loaded = load(line + labels);
      ASSERT_EQ(loaded.error, "");
      const Instruction& got = record(loaded, 1);
      EXPECT_EQ(got.opcode, c.opcode);
      EXPECT_EQ(got.operandA, c.a);
      EXPECT_EQ(got.operandB, c.b);
      EXPECT_EQ(got.operandC, c.c);
      EXPECT_EQ(got.target, c.target);
      // The expected list is the first `registered` of 9, 8, 7. For example, LBR registers 9 and 8
      // but not its label 7, and SCR, LOC, CLR and CLRM register none.
      EXPECT_EQ(dumped(loaded),
                std::vector<int32_t>(addresses.begin(), addresses.begin() + c.registered));
    }
  }
}

TEST(Loader, RegistersAddressesInOrderOfFirstAppearance) {
  struct Case {
    std::string source;
    std::vector<int32_t> dumpList;
  };
  // Each address is registered once, at its first use. "SET 3 1" adds 3 only because LOC, CLRM,
  // CLR and SCR register nothing. Branch labels are not registered, but BRR's operand is. RAND
  // registers only its first operand; its 70000 is a value.
  const std::vector<Case> cases = {
      {"SET 7 1\nADD 7 8 9\nLOC 3 4", {7, 8, 9}},
      {"LOC 3 4\nCLRM 5 6\nCLR 1 2\nSCR 11 12\nSET 3 1", {3}},
      {"IKEY 1 2 1\nGKEY 2 3 4\nCMP 4 0", {1, 2, 3, 4, 0}},
      {"LABEL 5\nBRA 5\nLBR 6 6 5\nBRR 5", {6, 5}},
      {"MMAX 63999\nRAND 0 70000", {63999, 0}},
  };
  for (const Case& c : cases) {
    Loaded loaded = load(c.source);
    ASSERT_EQ(loaded.error, "") << c.source;
    EXPECT_EQ(dumped(loaded), c.dumpList) << c.source;
  }
}

// ---- lines ----

TEST(Loader, KeepsTheTrimmedLineAndItsPhysicalNumber) {
  Loaded loaded = load("\n' comment\n\t  set 1 5 ' note \t\n   \n\"HALT\"\r\nDUMP");
  ASSERT_EQ(loaded.error, "");
  ASSERT_EQ(loaded.image.instructionCount(), 3);
  EXPECT_EQ(record(loaded, 1).text, "set 1 5 ' note");
  EXPECT_EQ(record(loaded, 1).lineNumber, 3);
  EXPECT_EQ(record(loaded, 2).text, "\"HALT\"");
  EXPECT_EQ(record(loaded, 2).opcode, 36);
  EXPECT_EQ(record(loaded, 2).lineNumber, 5);
  EXPECT_EQ(record(loaded, 3).lineNumber, 6);
}

TEST(Loader, RejectsALineWithoutAMnemonic) {
  struct Case {
    std::string source, error;
  };
  // A mnemonic must be followed by a blank, a tab or the end of the line. Quotes are removed
  // before matching, so "S\"E\"T\"" loads as SET.
  const std::vector<Case> cases = {
      {"SET10 5", "Expected opcode in line 1: SET10 5."},
      {"HALT\n\"", "Expected opcode in line 2: \"."},
      {"\"\" HALT", "Expected opcode in line 1: \"\" HALT."},
      {"HALT,", "Expected opcode in line 1: HALT,."},
      {"\n\n  1 SET ' x", "Expected opcode in line 3: 1 SET ' x."},
      {"S\xc9T 1 2", "Expected opcode in line 1: S\xc9T 1 2."},
      // Mnemonics are matched whole: no prefix, no longer word, no byte after them.
      {"SETCX 1 2", "Expected opcode in line 1: SETCX 1 2."},
      {"WRITEASCI 1", "Expected opcode in line 1: WRITEASCI 1."},
      {"SE 1 2", "Expected opcode in line 1: SE 1 2."},
      {"SET\0 1 2"s, "Expected opcode in line 1: SET\0 1 2."s},
      {"\0SET 1 2"s, "Expected opcode in line 1: \0SET 1 2."s},
      {"S\"E\"T\" 1 2", ""},
      {"wRiTeAsC 1\nhalt", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.source).error, c.error) << c.source;
  }
}

// ---- operands ----

TEST(Loader, TakesTheOptionalColourOnlyFromExactlyTwoOperands) {
  struct Case {
    std::string line;
    int32_t b;
    std::string error = {};
  };
  // CLR and CLRM take a second operand only from a line of exactly three tokens. With more tokens
  // b stays -1 and the value is not checked. A colour must be 0 to 15, and CLRM's second operand
  // must be a memory address. The two wordings "mem location" and "memory location" are pinned as
  // they stand.
  const std::vector<Case> cases = {
      {"CLR 14", -1},
      {"CLR 14 1", 1},
      {"CLR 15 0", 0},
      {"CLR 14 1 9", -1},
      {"CLR 14 99 9", -1}, // the second colour is not looked at
      {"CLR 14 16", 0, "Invalid color number in line 1: CLR 14 16."},
      {"CLR 16", 0, "Invalid color number in line 1: CLR 16."},
      {"CLR -1 3 5", 0, "Invalid color number in line 1: CLR -1 3 5."},
      {"CLRM 7", -1},
      {"CLRM 7 8", 8},
      {"CLRM 7 64000 9", -1},
      {"CLRM 7 64000", 0, "Invalid memory location in line 1: CLRM 7 64000."},
      {"CLRM 64000 1", 0, "Invalid mem location in line 1: CLRM 64000 1."},
      {"CLRM -1 1 2", 0, "Invalid mem location in line 1: CLRM -1 1 2."},
      {"LOC 1 64000", 0, "Invalid memory location in line 1: LOC 1 64000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Loaded loaded = load(c.line);
    EXPECT_EQ(loaded.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(record(loaded, 1).operandB, c.b);
      EXPECT_EQ(record(loaded, 1).operandC, 0);
      // Neither colours nor CLRM's operands are registered for DUMP.
      EXPECT_TRUE(dumped(loaded).empty());
    }
  }
}

TEST(Loader, SetcStoresTheCodeOfTheFirstCharacter) {
  struct Case {
    std::string line;
    int32_t code;
  };
  // The first byte after quote removal is stored, not a number, so "65" gives '6' and "&H41" gives
  // '&'. Bytes above 127 give 128 to 255. An empty token gives 0, and so does one that is just an
  // apostrophe. Only the first operand is used.
  const std::vector<Case> cases = {
      {"SETC 1 65", '6'},   {"SETC 1 A", 'A'},        {"SETC 1 a", 'a'},    {"SETC 1 \"AB\"", 'A'},
      {"SETC 1 \"\"", 0},   {"SETC 1 \"'\"", 0},      {"SETC 1 -5", '-'},   {"SETC 1 \"x", 'x'},
      {"SETC 1 \xe9", 233}, {"SETC 1 \xff\x41", 255}, {"SETC 1 &H41", '&'}, {"SETC 1 A B", 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Loaded loaded = load(c.line);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(record(loaded, 1).operandB, c.code);
    EXPECT_EQ(record(loaded, 1).text, c.line);
  }
}

TEST(Loader, ReadsNumbersByTheOperandRule) {
  struct Case {
    std::string token;
    int32_t value;
  };
  // & prefixes take H, O or B, and a bare & reads octal, so "&17" is 15. Exponents use e or D.
  // Halves round to the even neighbour (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Reading stops at
  // the first byte that does not fit ("12abc" gives 12). Values out of range, inf and nan give
  // INT_MIN.
  const std::vector<Case> cases = {
      {"42", 42},
      {"+5", 5},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&O17", 15},
      {"&17", 15},
      {"&B101", 5},
      {"&H", 0},
      {"0x10", 16},
      {"1e3", 1000},
      {"1D3", 1000},
      {"2.5", 2},
      {"3.5", 4},
      {"-1.5", -2},
      {"-2.5", -2},
      {"2.7", 3},
      {"x", 0},
      {"12abc", 12},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"&HFFFFFFFF", INT_MIN},
      {"&HFFFFFFFFFFFFFFFF", -1},
      {"1e400", INT_MIN},
      {"inf", INT_MIN},
      {"nan", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // The value operand of SET and RAND, a size of SCR, and a label id of LABEL.
    Loaded loaded = load("SET 1 " + c.token + "\nRAND 2 " + c.token + "\nSCR " + c.token + " " +
                         c.token + "\nLABEL " + c.token);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(record(loaded, 1).operandB, c.value);
    EXPECT_EQ(record(loaded, 2).operandB, c.value);
    EXPECT_EQ(record(loaded, 3).operandA, c.value);
    EXPECT_EQ(record(loaded, 3).operandB, c.value);
    EXPECT_EQ(record(loaded, 4).operandA, c.value);
  }
}

// Plain decimal tokens, the most common ones, read exactly as the operand rule reads them, at the
// edges of their length and with a stray byte anywhere.
TEST(Loader, ReadsDecimalTokensAsTheOperandRuleDoes) {
  std::vector<std::string> tokens = {"0",          "-0",         "007",         "-007",
                                     "999999999",  "-999999999", "1000000000",  "-1000000000",
                                     "0000000001", "2147483647", "-2147483648", "2147483648",
                                     "-",          "--5",        "5-",          "-+5",
                                     "+-5",        "1.",         "1.5",         "0009999999999"};
  // The seed is fixed, so the 300 random tokens are the same on every run. Each has an optional
  // minus and 1 to 11 digits.
  std::mt19937 generator(99);
  for (int k = 0; k < 300; ++k) {
    std::string token = generator() % 2 != 0 ? "-" : "";
    const size_t digits = 1 + generator() % 11;
    for (size_t d = 0; d < digits; ++d)
      token += static_cast<char>('0' + generator() % 10);
    // In about a quarter of the tokens, one of x . e & is put at a random place, chosen in turn by
    // k % 4.
    if (generator() % 4 == 0) token.insert(generator() % (token.size() + 1), 1, "x.e&"[k % 4]);
    tokens.push_back(token);
  }
  for (const std::string& token : tokens) {
    Loaded loaded = load("SET 1 " + token);
    ASSERT_EQ(loaded.error, "") << token;
    // The expected value is nearestInt32(parseNumber(token)), so the loader must agree with those
    // two functions on every token.
    EXPECT_EQ(record(loaded, 1).operandB, nearestInt32(parseNumber(token))) << token;
  }
}

TEST(Loader, ChecksAddressesAfterRounding) {
  struct Case {
    std::string token;
    int32_t address; // -1: rejected
  };
  // An address is checked after rounding and must be 0 to 63999. 63998.5 rounds to 63998 and
  // passes, while 63999.5 rounds to 64000 and fails. -0.5 rounds to 0 and passes, -0.6 becomes -1
  // and fails, and "x" reads as 0.
  const std::vector<Case> cases = {
      {"0", 0},        {"63999", 63999}, {"&HF9FF", 63999},  {"0.5", 0},
      {"1.5", 2},      {"-0.5", 0},      {"x", 0},           {"63998.5", 63998},
      {"63999.5", -1}, {"64000", -1},    {"-1", -1},         {"&HFA00", -1},
      {"6.4e4", -1},   {"nan", -1},      {"4294967296", -1}, {"-0.6", -1},
  };
  for (const Case& c : cases) {
    const std::string line = "SET " + c.token + " 1";
    SCOPED_TRACE(line);
    Loaded loaded = load(line);
    if (c.address < 0) {
      EXPECT_EQ(loaded.error, "Invalid memory address in line 1: " + line + ".");
      // A rejected address is not registered for DUMP.
      EXPECT_TRUE(dumped(loaded).empty());
    } else {
      ASSERT_EQ(loaded.error, "");
      EXPECT_EQ(record(loaded, 1).operandA, c.address);
      EXPECT_EQ(dumped(loaded), std::vector<int32_t>{c.address});
    }
  }
}

TEST(Loader, StopsAtTheFirstFailingOperandAfterRegisteringTheOnesBefore) {
  Loaded loaded = load("SET 4 0\nADD 5 6 64000\nSET 7 0");
  EXPECT_EQ(loaded.error, "Invalid memory address in line 2: ADD 5 6 64000.");
  // Operands are registered one by one, so 5 and 6 are in before 64000 fails. The image holds two
  // instructions, the failing ADD among them, and SET 7 0 is never read.
  EXPECT_EQ(dumped(loaded), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(loaded.image.instructionCount(), 2);
}

// ---- tokens ----

TEST(SplitOperands, SplitsAtRunsOfBlanksAndTabsAndDeletesQuotes) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  // Only blanks and tabs split tokens. \r, \0, \xa0 and \x0b stay inside a token. Quotes are
  // removed after splitting, so "\"a b\"" still gives two tokens and "\"\"" gives one empty token.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t  \t", {}},
      {"HALT", {"HALT"}},
      {"SET\t\t1   5", {"SET", "1", "5"}},
      {"  SET 1 5  ", {"SET", "1", "5"}},
      {"SET 10,5", {"SET", "10,5"}},
      {"\"SET\" 1 5", {"SET", "1", "5"}},
      {"SETC 1 \"a b\"", {"SETC", "1", "a", "b"}},
      {"\"\"", {""}},
      {"x \"\" y", {"x", "", "y"}},
      {"a\"\"\"b", {"ab"}},
      {"a\rb\0c d"s, {"a\rb\0c"s, "d"}},
      {"\xa0x\x0by", {"\xa0x\x0by"}},
  };
  // The vector starts with leftovers, and the first case expects it empty, so splitOperands must
  // clear it before filling.
  Tokens tokens = {"left", "over"};
  for (const Case& c : cases) {
    EXPECT_EQ(splitOperands(c.text, tokens), static_cast<int32_t>(c.tokens.size())) << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST(SplitOperands, CountsEveryTokenButKeepsOnlyTheFirstFour) {
  Tokens tokens;
  EXPECT_EQ(splitOperands("CLR 14 1 9 \"x\" 7", tokens), 6);
  EXPECT_EQ(tokens, (Tokens{"CLR", "14", "1", "9"}));
  // CLR and CLRM take their second operand only with exactly three tokens: a fourth one counts.
  Loaded loaded = load("CLR 14 1 9 8 7\nCLRM 3 4 5 6 7 8");
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(record(loaded, 1).operandB, -1);
  EXPECT_EQ(record(loaded, 2).operandB, -1);
}

// Every double quote is removed, while apostrophes and \0 bytes stay.
TEST(RemoveQuotes, DeletesEveryDoubleQuoteAndKeepsTheRest) {
  EXPECT_EQ(removeQuotes(""), "");
  EXPECT_EQ(removeQuotes("\"\"\""), "");
  EXPECT_EQ(removeQuotes("a\"b\"\"c\""), "abc");
  EXPECT_EQ(removeQuotes("'\0\"x"s), "'\0x"s);
  EXPECT_EQ(removeQuotes("no quotes"), "no quotes");
}

// ---- labels ----

// The reference: the first LABEL in program order with the id, 0 when none.
int32_t scanForLabel(const ProgramImage& image, int32_t id) {
  // Opcode 18 is LABEL, as the opcode table above has it, and the scan starts at index 1, where
  // instructions begin.
  for (size_t i = 1; i < image.program.size(); ++i) {
    if (image.program[i].opcode == 18 && image.program[i].operandA == id) {
      return static_cast<int32_t>(i);
    }
  }
  return 0;
}

TEST(Labels, FindLabelAgreesWithAScanOfTheProgram) {
  const std::vector<int32_t> pool = {0, 1, -1, 2, 7, -3, 1000000, INT_MIN, INT_MAX, 63999};
  const std::vector<int32_t> absent = {3, -2, 5, INT_MIN + 1, INT_MAX - 1, 999999};
  std::mt19937 generator(20240611);
  for (int round = 0; round < 200; ++round) {
    std::string source;
    std::vector<int32_t> declared;
    std::vector<LabelEntry> expectedTable(1);
    const int lines = 1 + static_cast<int>(generator() % 30);
    // index counts instructions only: empty lines skip the ++index. A new LABEL's index is taken
    // when it is added, so the first instruction is 1.
    for (int line = 0, index = 0; line < lines; ++line) {
      const int32_t id = pool[generator() % pool.size()];
      switch (generator() % 4) {
      case 0: source += "\n"; continue; // an empty line: no instruction
      case 1:
        // An id already declared would be a duplicate and end loading. In that case the switch
        // falls through to a SET that uses the id as a value.
        if (std::find(declared.begin(), declared.end(), id) == declared.end()) {
          declared.push_back(id);
          source += "LABEL " + std::to_string(id) + "\n";
          expectedTable.push_back({id, ++index});
          continue;
        }
        [[fallthrough]];
      case 2: source += "SET 1 " + std::to_string(id) + "\n"; break;
      default: source += "HALT\n"; break;
      }
      ++index;
    }
    // Branches are not resolved here. There are none, and the table is compared as reading left
    // it.
    Loaded loaded = load(source, false);
    ASSERT_EQ(loaded.error, "") << source;
    ASSERT_EQ(loaded.image.labelTable.size(), expectedTable.size()) << source;
    for (size_t k = 1; k < expectedTable.size(); ++k) {
      EXPECT_EQ(loaded.image.labelTable[k].id, expectedTable[k].id);
      EXPECT_EQ(loaded.image.labelTable[k].index, expectedTable[k].index);
    }
    // The program's ids and ids never declared are both looked up, and findLabel must give 0 for
    // any id it does not hold.
    for (const std::vector<int32_t>* ids : {&pool, &absent}) {
      for (int32_t id : *ids) {
        EXPECT_EQ(findLabel(loaded.image, id), scanForLabel(loaded.image, id))
            << "id " << id << " in\n"
            << source;
      }
    }
  }
}

// Many labels, with ids that share their low bits or their high bits, spread or close together.
TEST(Labels, FindsEachOfManyLabels) {
  std::vector<int32_t> ids;
  // k * 65536 gives ids whose low 16 bits are all zero, -k - 1 gives close neighbours, and the
  // third formula spreads ids widely. Sorting and unique drop repeats, and the fixed seed makes
  // the shuffled order the same on every run.
  for (int32_t k = 0; k < 3000; ++k) {
    ids.push_back(k * 65536);
    ids.push_back(-k - 1);
    ids.push_back(k * 7919 % 1000003 - 500000);
  }
  ids.push_back(INT_MIN);
  ids.push_back(INT_MAX);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  ProgramImage image;
  for (size_t k = 0; k < ids.size(); ++k) {
    // registerLabel returns false for a new id and true for one it already holds.
    ASSERT_FALSE(registerLabel(image, ids[k], static_cast<int32_t>(k + 1)));
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    // Registering a known id again with index 1 must not replace its first index, which findLabel
    // must still give as k + 1.
    EXPECT_TRUE(registerLabel(image, ids[k], 1));
    EXPECT_EQ(findLabel(image, ids[k]), static_cast<int32_t>(k + 1)) << ids[k];
  }
  for (int32_t absent : {1, 65537, -3001, INT_MIN + 1, INT_MAX - 1}) {
    EXPECT_EQ(findLabel(image, absent), 0) << absent;
  }
  // The table holds one entry for each distinct id, plus the entry at 0 that is not a label.
  EXPECT_EQ(image.labelTable.size(), ids.size() + 1);
}

TEST(Labels, RegisterLabelRefusesAnIdItHasAlready) {
  ProgramImage image;
  std::vector<LabelEntry> model(1);
  std::mt19937 generator(7);
  const std::vector<int32_t> pool = {0, -1, 1, INT_MIN, INT_MAX, 42, -42};
  for (int32_t index = 1; index <= 100; ++index) {
    const int32_t id = pool[generator() % pool.size()];
    const bool known = std::any_of(model.begin() + 1, model.end(),
                                   [id](const LabelEntry& entry) { return entry.id == id; });
    // The model holds only first registrations, so a repeated id must return true and leave the
    // table unchanged.
    EXPECT_EQ(registerLabel(image, id, index), known) << "id " << id;
    if (!known) model.push_back({id, index});
  }
  ASSERT_EQ(image.labelTable.size(), model.size());
  for (size_t k = 1; k < model.size(); ++k) {
    EXPECT_EQ(image.labelTable[k].id, model[k].id);
    EXPECT_EQ(image.labelTable[k].index, model[k].index);
    EXPECT_EQ(findLabel(image, model[k].id), model[k].index);
  }
}

TEST(Labels, ADuplicateIsReportedAtTheSecondLabelAndEndsReading) {
  const std::string source = "SET 1 1\n\nLABEL 5\nHALT\n\n\n\n\n  LABEL 5.0 ' again\nBOGUS\n";
  EXPECT_EQ(load(source).error, "Duplicate label id in line 9: LABEL 5.0 ' again.");

  struct Case {
    std::string first, second;
    bool duplicate;
  };
  // Ids are compared after the operand rule has made numbers of them.
  const std::vector<Case> cases = {
      {"5", "&H5", true},
      {"4", "4.5", true},
      {"5", "4.5", false},
      {"0", "x", true},
      {"0", "-0", true},
      {"-2147483648", "2147483648", true},
      {"-3", "3", false},
      {"-2147483648", "nan", true},
      {"2147483647", "-2147483648", false},
  };
  // 4.5 rounds to 4, "x" and "-0" read as 0, and both 2147483648 and nan become INT_MIN, so each
  // of these repeats the first id.
  for (const Case& c : cases) {
    const std::string second = "LABEL " + c.second;
    Loaded loaded = load("LABEL " + c.first + "\n" + second);
    EXPECT_EQ(loaded.error, c.duplicate ? "Duplicate label id in line 2: " + second + "." : "")
        << c.first << " then " << c.second;
  }
}

TEST(Labels, ResolvesForwardAndBackwardReferencesToTheLabelItself) {
  Loaded loaded = load("BRA 2\nLABEL 1\nBRZ 1\n' x\nLABEL 2\nLBR 1 2 1\nBRN 2\nLBR 3 4 2.5\n"
                       "LABEL -3\nBRZ -3\nLABEL 0\nBRA 0");
  ASSERT_EQ(loaded.error, "");
  const std::vector<int32_t> targets = {0, 4, 0, 2, 0, 2, 4, 4, 0, 8, 0, 10};
  for (size_t i = 1; i < targets.size(); ++i) {
    EXPECT_EQ(record(loaded, i).target, targets[i]) << "instruction " << i;
  }
  EXPECT_EQ(record(loaded, 7).operandC, 2);
}

TEST(Labels, ReportsTheFirstUnresolvedBranchInProgramOrder) {
  struct Case {
    std::string source, error;
  };
  // Only the first failing branch is reported, even when a later one fails as well. A branch that
  // can never run is still checked. BRN 2.6 looks for label 3, which is not there.
  const std::vector<Case> cases = {
      {"BRA 1\nBRZ 7\nLBR 1 2 8\nLABEL 1", "Unknown label reference in line 2: BRZ 7."},
      {"HALT\n\nLBR 5 6 9 ' never runs\nBRA 9",
       "Unknown label reference in line 3: LBR 5 6 9 ' never runs."},
      {"LABEL 1\nLABEL 2\nLBR 1 2 3", "Unknown label reference in line 3: LBR 1 2 3."},
      {"LABEL 2\nBRN 2.6", "Unknown label reference in line 2: BRN 2.6."},
      // Reading ends at a duplicate before any branch is resolved.
      {"BRA 9\nLABEL 1\nLABEL 1", "Duplicate label id in line 3: LABEL 1."},
      // BRR names a cell; its label is looked up only when it runs.
      {"BRR 100", ""},
      {"LABEL 7", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.source).error, c.error) << c.source;
  }
}

TEST(Labels, NothingToRunWithoutAnInstruction) {
  // None of these sources yields an instruction, which includes "\x1aHALT" and a line whose HALT
  // is inside a comment. Each must end in "Nothing to run."
  for (const std::string source : {"", "\n\n", "' only\n  \t\n' x\n", "\x1aHALT", "\t' HALT"}) {
    Loaded loaded = load(source);
    EXPECT_EQ(loaded.error, "Nothing to run.") << source;
    EXPECT_EQ(loaded.image.instructionCount(), 0);
  }
}

} // namespace
} // namespace korvane2
