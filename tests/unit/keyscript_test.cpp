// Key scripts: names and codes both ways, scripts with texts and step numbers, and bad scripts
// that say where they go wrong.
#include "debug/keyscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/usage.h"

namespace korvane2::debug {
namespace {

// Builds the code of a key that comes with a prefix: 255 in the low byte and the key's number
// above it. For example, extended(72) is 255 + 256 * 72 = 18687, the same number that "code:18687"
// names directly further down.
constexpr int32_t extended(int32_t e) { return 255 + 256 * e; }

TEST(KeyScript, NamesGiveTheKeyboardsCodes) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"Up", extended(72)},
      {"up", extended(72)},
      {"F1", extended(59)},
      {"F12", extended(134)},
      {"Shift+F1", extended(84)},
      {"Ctrl+F12", extended(138)},
      {"Alt+F4", extended(107)},
      {"Del", extended(83)},
      {"Delete", extended(83)},
      {"PgUp", extended(73)},
      {"PageDown", extended(81)},
      {"Ctrl+Left", extended(115)},
      {"Alt+Up", extended(152)},
      {"Shift+Up", extended(72)},
      {"Keypad5", extended(76)},
      {"Esc", 27},
      {"Enter", 13},
      {"Tab", 9},
      {"Backspace", 8},
      {"Space", 32},
      {"Shift+Tab", extended(15)},
      {"Ctrl+Tab", extended(148)},
      {"Alt+Esc", extended(1)},
      {"Alt+Enter", extended(28)},
      {"Alt+Backspace", extended(224)},
      {"Ctrl+Enter", 10},
      {"Ctrl+Backspace", 127},
      {"Ctrl+a", 1},
      {"Ctrl+Z", 26},
      {"Ctrl+[", 27},
      {"Ctrl+Space", 0},
      {"Alt+x", extended(45)},
      {"ALT+X", extended(45)},
      {"Alt+1", extended(120)},
      {"Alt+-", extended(130)},
      {"Alt+Ctrl+Del", extended(163)},
      {"Shift+a", 'A'},
      {"a", 'a'},
      {"7", '7'},
      {"+", '+'},
      {"Alt++", '+'},
      {"\"a\"", 'a'},
      {"\"#\"", '#'},
      {"\"\\\"\"", '"'},
      {"\"\\\\\"", '\\'},
      {"\xC3\xA9", 130},
      {"\"\xE2\x95\x94\"", 201},
      {"code:65", 65},
      {"code:18687", extended(72)},
  };
  for (const auto& [name, code] : cases)
    EXPECT_EQ(keyCodeOfName(name), code) << name;
  // Each of these must give -1: an unknown word, an empty name, or a modifier that gives no code
  // ("Ctrl+1", "Shift+1"). The same holds for a code: value that is not a key's code, code: under
  // a modifier, a quoted text of zero or two characters, a control byte, a cut-off UTF-8 sequence,
  // and a character outside code page 437.
  for (const char* none : {"Upp", "", "F13", "Ctrl+1", "Shift+1", "code:256", "code:-1", "code:1.5",
                           "Alt+code:65", "\"ab\"", "\"\"", "ab", "\x01", "\xE2\x82",
                           "\xE2\x82\xAC" /* the euro sign: not in code page 437 */}) {
    EXPECT_EQ(keyCodeOfName(none), -1) << none;
  }
}

// Every code that a key gives has a name that gives that code back.
TEST(KeyScript, EveryKeyCodeHasANameThatReadsBackAsIt) {
  // Every value below 65536 that isKeyCode accepts must survive the round trip: keyName writes it,
  // and keyCodeOfName must read that name back to the same code.
  for (int32_t code = 0; code < 65536; ++code) {
    if (!isKeyCode(code)) continue;
    const std::string name = keyName(code);
    EXPECT_EQ(keyCodeOfName(name), code) << code << " is written " << name;
  }
  // These pin the preferred spellings. A named key keeps its name. A printable character is
  // written quoted. A control byte without a name of its own is written as Ctrl with its capital
  // letter, so 3 is "Ctrl+C".
  EXPECT_EQ(keyName(extended(72)), "Up");
  EXPECT_EQ(keyName(extended(115)), "Ctrl+Left");
  EXPECT_EQ(keyName(extended(45)), "Alt+x");
  EXPECT_EQ(keyName('a'), "\"a\"");
  EXPECT_EQ(keyName(27), "Esc");
  EXPECT_EQ(keyName(3), "Ctrl+C");
}

TEST(KeyScript, ReadsKeysTextsStepNumbersAndComments) {
  // The script mixes a comment line, runs of blanks and tabs, a trailing comment, a CRLF ending
  // and @ step numbers. It also has a quoted text that gives one key for each character.
  const KeyScript keys = parseKeyScript("# the moves\n"
                                        "Right Right  \"go\"\t# and go\r\n"
                                        "@500 Esc @500 F1 Enter\n"
                                        "@600 \"ab\" x\n",
                                        "moves.txt");
  // A step number only applies to the token right after it. "@500 Esc" puts Esc at 500, while the
  // Enter after F1 gets 0. "@600 \"ab\"" puts both a and b at 600.
  const KeyScript expected = {
      {extended(77), 0},   {extended(77), 0}, {'g', 0},   {'o', 0},   {27, 500},
      {extended(59), 500}, {13, 0},           {'a', 600}, {'b', 600}, {'x', 0}};
  ASSERT_EQ(keys.size(), expected.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].code, expected[i].code) << i;
    EXPECT_EQ(keys[i].step, expected[i].step) << i;
  }
  // Neither an empty script nor one made only of comments and blank lines is an error; each parses
  // to no keys.
  EXPECT_TRUE(parseKeyScript("", "empty").empty());
  EXPECT_TRUE(parseKeyScript("# nothing but a comment\n\n", "comment").empty());
}

TEST(KeyScript, BadScriptsSayWhereAndWhat) {
  // Each message begins with the script name, then the 1-based line and column of the fault. A
  // fault inside a text points at the character itself, so "\"\xFF\"" gives column 2. A step that
  // goes back points at the later step number, at column 8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Up Upp", "k:1:4: no key is called 'Upp'"},
      {"Up\n  \"open", "k:2:3: the text has no closing double quote"},
      {"\"a\\nb\"", "k:1:3: only \\\" and \\\\ may follow a backslash in a text"},
      {"\"\"", "k:1:1: the text is empty"},
      {"\"\xFF\"", "k:1:2: the text is not UTF-8"},
      {"\"\x01\"", "k:1:2: no key types this character"},
      {"@x Up", "k:1:1: a step number is @ and a whole number from 1: '@x'"},
      {"@0 Up", "k:1:1: a step number is @ and a whole number from 1: '@0'"},
      {"@20 Up @10 Down",
       "k:1:8: step 10 comes after a key at step 20: step numbers must not go back"},
      {"Up @5", "k:1:4: a step number with no key after it"},
      {"@5\n@6 Up", "k:1:1: a step number with no key after it"},
      {"Ctrl+1", "k:1:1: no key is called 'Ctrl+1'"},
  };
  for (const auto& [script, message] : cases) {
    try {
      parseKeyScript(script, "k");
      ADD_FAILURE() << "no error for " << script;
    } catch (const UsageError& error) {
      // Only the start of the message is compared, so any detail after the expected text may
      // change without failing the test.
      EXPECT_EQ(error.message.substr(0, message.size()), message) << script;
    }
  }
}

} // namespace
} // namespace korvane2::debug
