/*
 * Tests the line editor against ModelConsole, a console whose output lands in a ScreenModel and
 * whose keys come from a deque that the test fills beforehand. editLine and readFieldByEditor take
 * keys through the console and draw through its write and cursor calls. Each test then checks the
 * returned line, the rows the model shows, the cursor, the beep count and the keys left over. The
 * cases cover editing keys, wrapping and scrolling on small screens, the advance held back at the
 * bottom-right cell, and the number of bytes written for a long line. cutFirstField's rules for
 * the first field of a line are checked at the end.
 */
#include "console/lineinput.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "console/screen.h"

namespace korvane2 {
namespace {

constexpr int32_t ENTER = 13;
constexpr int32_t BACKSPACE = 8;
constexpr int32_t TAB = 9;
constexpr int32_t ESC = 27;
// The editing keys that are not single bytes are built with extendedKeyCode. pollKey below splits
// such a code into the two bytes a console reports.
constexpr int32_t HOME = extendedKeyCode(71);
constexpr int32_t END = extendedKeyCode(79);
constexpr int32_t LEFT = extendedKeyCode(75);
constexpr int32_t RIGHT = extendedKeyCode(77);
constexpr int32_t UP = extendedKeyCode(72);
constexpr int32_t DOWN = extendedKeyCode(80);
constexpr int32_t DEL = extendedKeyCode(83);
constexpr int32_t F1 = extendedKeyCode(59);

// A console whose output is a screen model and whose keys come from a script. When the script
// runs out, no key can come any more.
class ModelConsole : public Console {
public:
  ModelConsole(int32_t columns, int32_t rows) : screen(columns, rows) {}

  // Each byte is cast through uint8_t so that bytes above 127 queue as codes 128..255, not as
  // negative numbers.
  void type(const std::string& text) {
    for (char c : text)
      keys.push_back(static_cast<uint8_t>(c));
  }

  // The byte count is kept before the model draws, so the cost test at the end can bound the
  // editor's output.
  void writeText(std::string_view bytes) override {
    bytesWritten += bytes.size();
    screen.writeText(bytes);
  }
  void clearScreen() override { screen.clearScreen(); }
  void setColor(int32_t foreground, int32_t background) override {
    screen.setColor(foreground, background);
  }
  void setColor(int32_t foreground) override { screen.setColor(foreground); }
  void moveCursor(int32_t row, int32_t column) override { screen.moveCursor(row, column); }
  void setConsoleSize(int32_t columns, int32_t rows) override {
    screen.setConsoleSize(columns, rows);
  }
  void completePendingAdvance() override { screen.completePendingAdvance(); }
  CursorPosition cursorPosition() const override { return screen.cursorPosition(); }
  bool setCursorVisible(bool visible) override { return screen.setCursorVisible(visible); }
  // A beep only counts, which lets a case tell a refused edit, such as Del at the end, from one
  // that worked.
  void beep() override { ++beeps; }
  ScreenSize screenSize() const override { return {screen.columns(), screen.rows()}; }
  bool pendingAdvance() const override { return screen.pendingAdvance(); }
  void flush() override {}
  void idle() override {}
  // Both keyAvailable and awaitKey turn false once the deque is empty.
  // EndsWithTheLineSoFarWhenNoKeyCanCome depends on this to end editing without Enter.
  bool keyAvailable() override { return !keys.empty(); }
  // A code below 256 comes out as one byte. Any other code comes out as byte 255 followed by code
  // / 256, so 18687 (255 + 256 * 72) comes out as 255 then 72. An empty deque gives an empty
  // string.
  std::string pollKey() override {
    if (keys.empty()) return {};
    const int32_t code = keys.front();
    keys.pop_front();
    if (code < 256) return std::string(1, static_cast<char>(code));
    return std::string{static_cast<char>(255), static_cast<char>(code / 256)};
  }
  // Returns 0 and takes nothing from the deque, so a key queued by a test is never used up here.
  int32_t waitKey() override { return 0; }
  void waitForKeyPress() override {}
  bool awaitKey() override { return !keys.empty(); }
  // readField is sent to readFieldByEditor with this console, so the readField tests run the same
  // editor that editLine tests.
  std::string readField(std::string_view prompt) override {
    return readFieldByEditor(*this, prompt);
  }

  // Rows are numbered from 1. Trailing blanks are cut so that expected rows need no padding. An
  // all-blank row becomes "" because find_last_not_of returns npos, and npos + 1 wraps to 0.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int32_t row = 1; row <= screen.rows(); ++row) {
      std::string text(reinterpret_cast<const char*>(screen.rowCharacters(row)),
                       static_cast<size_t>(screen.columns()));
      text.erase(text.find_last_not_of(' ') + 1);
      out.push_back(text);
    }
    return out;
  }

  ScreenModel screen;
  std::deque<int32_t> keys;
  int beeps = 0;
  size_t bytesWritten = 0;
};

// One editing case. The cursor row and column are 1-based, as cursorPosition reports them. A case
// that leaves beeps out expects none.
struct EditCase {
  const char* name;
  std::vector<int32_t> keys;
  std::string line;     // what editLine returns
  std::string shownRow; // row 1 afterwards, after the prompt "# "
  int32_t row, column;  // cursor when editLine returns
  int beeps = 0;
};

std::vector<int32_t> keysOf(const std::string& text) {
  std::vector<int32_t> keys;
  for (char c : text)
    keys.push_back(static_cast<uint8_t>(c));
  return keys;
}

// Joins key lists, so a case can write keysOf("abc") + std::vector<int32_t>{TAB, ENTER}.
std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In every case the prompt "# " fills columns 1 and 2, so the cursor ends at column 3 + the line's
// length: "hello" ends at 8. Tab pads the line to the next multiple of 8 characters: "abc" gets 5
// blanks and "a" gets 7. F1 and code 1 are dropped, while 127 and 200 go into the line as bytes.
TEST(LineEditor, EditsOneLine) {
  const std::vector<EditCase> cases = {
      {"typing", keysOf("hello") + std::vector<int32_t>{ENTER}, "hello", "# hello", 1, 8},
      {"1 2 Left Backspace 3", {'1', '2', LEFT, BACKSPACE, '3', ENTER}, "32", "# 32", 1, 5},
      {"Esc clears the line on the screen", keysOf("abc") + std::vector<int32_t>{ESC, 'd', ENTER},
       "d", "# d", 1, 4},
      {"Tab after three characters inserts five blanks",
       keysOf("abc") + std::vector<int32_t>{TAB, 'x', ENTER}, "abc     x", "# abc     x", 1, 12},
      {"Tab in the middle", keysOf("ab") + std::vector<int32_t>{LEFT, TAB, ENTER}, "a       b",
       "# a       b", 1, 12},
      {"Del at the end beeps and changes nothing", keysOf("ab") + std::vector<int32_t>{DEL, ENTER},
       "ab", "# ab", 1, 5, 1},
      {"Del in the middle", keysOf("abc") + std::vector<int32_t>{HOME, DEL, ENTER}, "bc", "# bc", 1,
       5},
      {"Backspace at the start changes nothing",
       keysOf("ab") + std::vector<int32_t>{HOME, BACKSPACE, ENTER}, "ab", "# ab", 1, 5},
      {"Home, End and inserting",
       keysOf("bd") + std::vector<int32_t>{HOME, 'a', RIGHT, 'c', END, 'e', ENTER}, "abcde",
       "# abcde", 1, 8},
      {"Right at the end and Left at the start stay",
       std::vector<int32_t>{LEFT, 'a', RIGHT, RIGHT, 'b', ENTER}, "ab", "# ab", 1, 5},
      {"Ctrl+J ends the line too", keysOf("x") + std::vector<int32_t>{10}, "x", "# x", 1, 4},
      {"other keys are ignored", std::vector<int32_t>{F1, 1, 'a', 127, 200, ENTER}, "a\x7f\xc8",
       "# a\x7f\xc8", 1, 6},
      {"the cursor goes after the line whatever the position",
       keysOf("abcd") + std::vector<int32_t>{HOME, RIGHT, ENTER}, "abcd", "# abcd", 1, 7},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh 40 by 5 console with the prompt printed and no line break, so the
    // line starts at row 1, column 3.
    ModelConsole console(40, 5);
    console.printText("# ", false);
    console.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(editLine(console), c.line);
    EXPECT_EQ(console.rows()[0], c.shownRow);
    EXPECT_EQ(console.cursorPosition().row, c.row);
    EXPECT_EQ(console.cursorPosition().column, c.column);
    EXPECT_EQ(console.beeps, c.beeps);
    // Enter is always the last key of a case, and the editor must take every key up to it and none
    // after.
    EXPECT_TRUE(console.keys.empty());
  }
}

// The first field "12 " comes back, blank before the comma included, while the row still shows the
// whole typed line. After Enter the cursor is at the start of the next row.
TEST(LineEditor, ReadFieldShowsThePromptAndEndsTheLineBelow) {
  ModelConsole console(40, 5);
  console.type("  12 , 7\r");
  EXPECT_EQ(console.readField("# "), "12 ");
  EXPECT_EQ(console.rows()[0], "#   12 , 7");
  EXPECT_EQ(console.cursorPosition().row, 2);
  EXPECT_EQ(console.cursorPosition().column, 1);
}

// Only the putting back is checked: a cursor hidden before editLine is hidden again after it.
TEST(LineEditor, TheCursorIsShownWhileEditingAndItsVisibilityPutBack) {
  ModelConsole console(40, 5);
  console.screen.setCursorVisible(false);
  console.keys = {'a', ENTER};
  editLine(console);
  EXPECT_FALSE(console.screen.cursorVisible());
}

TEST(LineEditor, AKeyLeftInTheQueueIsTheLinesFirstKey) {
  // A key that ended a PAUSE stays queued: a letter starts the line, Enter ends it at once.
  ModelConsole console(40, 5);
  console.keys = {'q', 'r', ENTER};
  EXPECT_EQ(console.readField("$ "), "qr");
  // Enter as the first queued key ends the field at once with "". The 'z' and Enter behind it stay
  // queued.
  console.keys = {ENTER, 'z', ENTER};
  EXPECT_EQ(console.readField("$ "), "");
  EXPECT_EQ(console.keys.size(), 2u);
}

TEST(LineEditor, ALongLineWrapsAndUpAndDownMoveByOneScreenWidth) {
  ModelConsole console(10, 5);
  console.printText("# ", false);
  // 15 characters from column 3: the line ends on row 2, column 8.
  console.keys.clear();
  for (int32_t k : keysOf("abcdefghijklmno"))
    console.keys.push_back(k);
  // Up from position 15 goes to 5 (one width back), where X is inserted; Down from 6 goes to 16,
  // the end of the 16 characters now; Up goes back to 6, where Y is inserted.
  for (int32_t k : {UP, static_cast<int32_t>('X'), DOWN, UP, static_cast<int32_t>('Y'), ENTER})
    console.keys.push_back(k);
  // The prompt takes 2 cells of each 10-cell row, so row 1 holds the first 8 characters. The 17
  // characters end at cell 2 + 17 = 19, so the cursor after them is at cell 20: row 2, column 10.
  EXPECT_EQ(editLine(console), "abcdeXYfghijklmno");
  EXPECT_EQ(console.rows()[0], "# abcdeXYf");
  EXPECT_EQ(console.rows()[1], "ghijklmno");
  EXPECT_EQ(console.cursorPosition().row, 2);
  EXPECT_EQ(console.cursorPosition().column, 10);
}

// There is no prompt here, so positions move in steps of 10. Home goes to 0 and two Downs go to
// 20, so '#' goes in before 'u', the 21st character.
TEST(LineEditor, DownMovesWhenTheLineIsLongEnough) {
  ModelConsole console(10, 5);
  console.keys.clear();
  for (int32_t k : keysOf("abcdefghijklmnopqrstuvwxy"))
    console.keys.push_back(k);
  for (int32_t k : {HOME, DOWN, DOWN, static_cast<int32_t>('#'), ENTER})
    console.keys.push_back(k);
  EXPECT_EQ(editLine(console), "abcdefghijklmnopqrst#uvwxy");
}

// The line starts on the bottom row and needs three rows, so the screen scrolls twice and Home
// must find the start of the line on row 1. The final 25 characters plus the prompt take 27 cells,
// which puts the cursor at cell 28: row 3, column 8.
TEST(LineEditor, ALineThatPassesTheBottomRowScrollsWithTheCursorFollowing) {
  ModelConsole console(10, 3);
  console.moveCursor(3, 1);
  console.printText("# ", false);
  console.type("abcdefghijklmnopqrstuvw"); // 25 cells from the prompt: three rows
  console.keys.push_back(HOME);
  console.keys.push_back('<');
  console.keys.push_back(END);
  console.keys.push_back('>');
  console.keys.push_back(ENTER);
  EXPECT_EQ(editLine(console), "<abcdefghijklmnopqrstuvw>");
  EXPECT_EQ(console.rows(), (std::vector<std::string>{"# <abcdefg", "hijklmnopq", "rstuvw>"}));
  EXPECT_EQ(console.cursorPosition().row, 3);
  EXPECT_EQ(console.cursorPosition().column, 8);
}

TEST(LineEditor, ALineEndingInTheBottomRightCellKeepsTheAdvanceHeldBack) {
  ModelConsole console(10, 3);
  console.moveCursor(3, 1);
  console.printText("# ", false);
  console.type("abcdefgh"); // fills row 3 exactly
  console.keys.push_back(LEFT);
  console.keys.push_back(END);
  console.keys.push_back(ENTER);
  EXPECT_EQ(editLine(console), "abcdefgh");
  // The prompt and the 8 characters fill exactly the 10 cells of row 3, yet nothing scrolls. The
  // cursor stays on the last cell with the advance pending.
  EXPECT_EQ(console.rows(), (std::vector<std::string>{"", "", "# abcdefgh"}));
  // The cursor is after the line's last character, which fills the bottom-right cell.
  EXPECT_TRUE(console.pendingAdvance());
  // printNewline first does the pending advance, which scrolls once, and then the line break,
  // which scrolls again. That leaves the line at the top with two empty rows below it.
  console.printNewline(); // the held-back advance, then the line break: one empty row between
  EXPECT_EQ(console.rows(), (std::vector<std::string>{"# abcdefgh", "", ""}));
}

TEST(LineEditor, TypingPastTheBottomRightCellScrollsOntoANewRow) {
  ModelConsole console(10, 3);
  console.moveCursor(3, 1);
  console.printText("# ", false);
  console.type("abcdefgh"); // fills row 3 exactly
  console.keys.push_back(LEFT);
  console.keys.push_back(END);
  // 'i' needs an 11th cell, so the screen scrolls once. Deleting 'h' brings the line back to 10
  // cells on row 2. The cursor then stands at the start of row 3 with no advance pending.
  console.keys.push_back('i');
  console.keys.push_back(LEFT);
  console.keys.push_back(BACKSPACE);
  console.keys.push_back(ENTER);
  EXPECT_EQ(editLine(console), "abcdefgi");
  EXPECT_EQ(console.rows(), (std::vector<std::string>{"", "# abcdefgi", ""}));
  EXPECT_FALSE(console.pendingAdvance());
  EXPECT_EQ(console.cursorPosition().row, 3);
  EXPECT_EQ(console.cursorPosition().column, 1);
}

TEST(LineEditor, APromptAfterAHeldBackAdvanceStartsOnANewRow) {
  ModelConsole console(10, 3);
  console.moveCursor(3, 1);
  // Ten characters on the bottom row leave the advance held back. readField must carry it out
  // first, scrolling once, so the prompt starts at the left of row 2.
  console.printText("0123456789", false);
  ASSERT_TRUE(console.pendingAdvance());
  console.type("ab\r");
  EXPECT_EQ(console.readField("# "), "ab");
  EXPECT_EQ(console.rows(), (std::vector<std::string>{"0123456789", "# ab", ""}));
}

// "top", the prompt and 40 x's need more than the 3 rows, so the start of the line scrolls off.
// Esc can blank only the cells still on screen.
TEST(LineEditor, EscOnALineLongerThanTheScreenBlanksOnlyWhatIsShown) {
  ModelConsole console(10, 3);
  console.printText("top", true);
  console.printText("# ", false);
  std::string text(40, 'x');
  console.type(text);
  console.keys.push_back(ESC);
  console.keys.push_back('k');
  console.keys.push_back(ENTER);
  EXPECT_EQ(editLine(console), "k");
  // The start of the line scrolled off the top; whatever the screen still shows of it is blank.
  for (const std::string& row : console.rows())
    EXPECT_EQ(row.find('x'), std::string::npos) << row;
}

// If the whole line were redrawn after each key, 10000 keys would write about 50 million bytes.
// The bound of fewer than 20000 bytes allows only a small constant amount of output for each
// character.
TEST(LineEditor, TypingALongLineCostsWhatItsCharactersCost) {
  ModelConsole console(80, 25);
  const std::string text(10000, 'a');
  console.type(text);
  console.keys.push_back(ENTER);
  EXPECT_EQ(editLine(console), text);
  EXPECT_LT(console.bytesWritten, 2 * text.size());
}

// No Enter is queued. Once "abc" is read no key can come, and the line so far is returned.
TEST(LineEditor, EndsWithTheLineSoFarWhenNoKeyCanCome) {
  ModelConsole console(40, 5);
  console.type("abc");
  EXPECT_EQ(editLine(console), "abc");
}

// ---- fields ----

TEST(CutFirstField, TakesTheFirstFieldOfALine) {
  struct Case {
    std::string line, field;
  };
  // Blanks and tabs before the field are skipped, and the field ends at a comma, keeping a blank
  // before it ("12 "). A leading quote lets the field hold commas, and an unclosed one runs to the
  // end of the line. A quote later in the field is kept as it is.
  const std::vector<Case> cases = {
      {"  12 , 7", "12 "}, {"\"a,b\" x", "a,b"}, {"", ""},       {"   \t ", ""}, {"\"open", "open"},
      {"a\"b,c", "a\"b"},  {",x", ""},           {"\t-5", "-5"}, {"'A", "'A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cutFirstField(c.line), c.field) << c.line;
  // Both a plain field and a quoted field are cut to MAX_FIELD_LENGTH characters.
  EXPECT_EQ(cutFirstField(std::string(5000, 'z')).size(), MAX_FIELD_LENGTH);
  EXPECT_EQ(cutFirstField("\"" + std::string(5000, 'q')).size(), MAX_FIELD_LENGTH);
}

} // namespace
} // namespace korvane2
