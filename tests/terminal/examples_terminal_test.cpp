// The example programs in examples/ on a terminal: each runs in a pseudo-terminal of 80 by 25
// with scripted keys, and what it shows is checked on the terminal emulator's screen.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pty_session.h"

namespace {

using namespace std::chrono_literals;
using termtest::Exit;
using termtest::PtyOptions;
using termtest::PtySession;

const std::string EXAMPLES = KORVANE2_TEST_DIR "/../examples";

PtyOptions exampleOptions(const std::string& name) {
  PtyOptions options;
  options.command = {KORVANE2_BINARY, name};
  options.directory = EXAMPLES;
  options.rows = 25;
  options.columns = 80;
  return options;
}

// Ends with exit status 0 and leaves the terminal as it found it, with the cursor shown.
void expectCleanEnd(PtySession& session) {
  EXPECT_EQ(session.waitExit(20s), Exit::exitedWith(0)) << session.describe();
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
  EXPECT_TRUE(session.screen().cursorVisible());
}

TEST(ExamplesOnATerminal, HelloGreetsAndCounts) {
  PtySession session(exampleOptions("hello"));
  expectCleanEnd(session);
  const auto& screen = session.screen();
  EXPECT_EQ(screen.rowText(1), "Korvane2 Virtual Machine v.2.1.2");
  EXPECT_EQ(screen.rowText(2), "");
  EXPECT_EQ(screen.rowText(3), "Hello, World!");
  EXPECT_EQ(screen.rowText(4), " 1 2 3 4 5") << screen;
}

// READ shows its prompt, echoes what is typed, and leaves an empty row below the typed line.
TEST(ExamplesOnATerminal, GuessShowsThePromptAndTheAnswers) {
  PtySession session(exampleOptions("guess.krv"));
  ASSERT_TRUE(session.waitForText("# ")) << session.describe();
  EXPECT_EQ(session.screen().rowText(3), "Guess my number from 1 to 100 (0 gives up).");
  session.send("50");
  ASSERT_TRUE(session.waitForText("# 50")) << session.describe();
  session.send("\r");
  ASSERT_TRUE(session.waitFor([](const termtest::VTermScreen& screen) {
    return screen.rowText(6).rfind("Too ", 0) == 0 || screen.rowText(6).rfind("Right", 0) == 0;
  })) << session.describe();
  EXPECT_EQ(session.screen().rowText(4), "# 50");
  EXPECT_EQ(session.screen().rowText(5), "");
  if (session.screen().rowText(6).rfind("Right", 0) == 0) {
    EXPECT_EQ(session.screen().rowText(6), "Right in 1 guesses.");
  } else {
    // Give up: the number is shown, and it lies on the side the answer said.
    ASSERT_TRUE(session.waitForText("# ")) << session.describe();
    session.send("0\r");
    ASSERT_TRUE(session.waitForText("The number was")) << session.describe();
    const std::string shown = session.screen().rowText(9);
    ASSERT_EQ(shown.rfind("The number was ", 0), 0u) << session.screen();
    const int number = std::stoi(shown.substr(15));
    if (session.screen().rowText(6) == "Too low.") {
      EXPECT_GT(number, 50);
    } else {
      EXPECT_LT(number, 50);
    }
  }
  expectCleanEnd(session);
}

TEST(ExamplesOnATerminal, SieveReadsItsLimitAndPrintsTenPrimesARow) {
  PtySession session(exampleOptions("sieve.krv"));
  ASSERT_TRUE(session.waitForText("# ")) << session.describe();
  session.send("30\r");
  expectCleanEnd(session);
  const auto& screen = session.screen();
  EXPECT_EQ(screen.rowText(3), "Primes up to");
  EXPECT_EQ(screen.rowText(4), "# 30");
  EXPECT_EQ(screen.rowText(5), "");
  EXPECT_EQ(screen.rowText(6), " 2 3 5 7 11 13 17 19 23 29");
  EXPECT_EQ(screen.rowText(7), " 10 primes.") << screen;
}

// The two listings are longer than the screen: the first lines scroll off the top.
TEST(ExamplesOnATerminal, DumpListsTheCellsAndScrolls) {
  PtySession session(exampleOptions("dump.krv"));
  expectCleanEnd(session);
  const auto& screen = session.screen();
  std::vector<std::string> lines = screen.scrollback();
  for (int row = 1; row <= screen.rows(); ++row)
    lines.push_back(screen.rowText(row));
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  const std::vector<std::string> expected = {"Korvane2 Virtual Machine v.2.1.2",
                                             "",
                                             " 7",
                                             "Z Register: -1",
                                             "Instruction Pointer: 8",
                                             "",
                                             "Memory",
                                             "------",
                                             "",
                                             "10: 3",
                                             "11: 4",
                                             "12: 7",
                                             "20: 500",
                                             "13: 0",
                                             "500: 0",
                                             "",
                                             "Z Register: 1",
                                             "Instruction Pointer: 13",
                                             "",
                                             "Memory",
                                             "------",
                                             "",
                                             "10: 3",
                                             "11: 4",
                                             "12: 7",
                                             "20: 600",
                                             "13: 0",
                                             "500: 7",
                                             "600: 4"};
  EXPECT_EQ(lines, expected) << screen;
}

// Every field of the chart shows its foreground number on its background.
TEST(ExamplesOnATerminal, ColoursShowsEveryForegroundOnEveryBackground) {
  PtySession session(exampleOptions("colours.krv"));
  ASSERT_TRUE(session.waitForText("Press a key.")) << session.describe();
  const auto& screen = session.screen();
  EXPECT_EQ(screen.rowText(1), "Foreground across, background down");
  for (int background = 0; background < 16; ++background) {
    const int row = 4 + background;
    std::string label(3, ' '); // the number as WRITE writes it, with a blank before it
    const std::string digits = std::to_string(background);
    label.replace(1, digits.size(), digits);
    EXPECT_EQ(screen.rowText(row).substr(0, 3), label);
    for (int foreground = 0; foreground < 16; ++foreground) {
      const int column = 4 * foreground + 6; // the field's four cells end in its last digit
      const auto digit = screen.cell(row, column + 3);
      EXPECT_EQ(digit.glyph, static_cast<char32_t>('0' + foreground % 10));
      EXPECT_EQ(digit.foreground, foreground) << "row " << row << ", column " << column + 3;
      EXPECT_EQ(digit.background, background) << "row " << row << ", column " << column + 3;
      EXPECT_EQ(screen.cell(row, column).background, background);
    }
  }
  EXPECT_EQ(screen.rowText(21), "Press a key.");
  session.send("x");
  expectCleanEnd(session);
}

// The box's characters are the code page's line characters in a UTF-8 locale, and "?" where
// the locale is not UTF-8.
TEST(ExamplesOnATerminal, BoxDrawsCodePage437LineCharacters) {
  struct Place {
    int row;
    int column;
    char32_t glyph;
  };
  const Place places[] = {{3, 10, U'╔'},  {3, 11, U'═'},  {3, 69, U'═'},  {3, 70, U'╗'},
                          {4, 10, U'║'},  {20, 70, U'║'}, {21, 10, U'╚'}, {21, 70, U'╝'},
                          {8, 20, U'┌'},  {8, 21, U'─'},  {8, 60, U'┐'},  {9, 20, U'│'},
                          {16, 20, U'└'}, {16, 60, U'┘'}, {12, 32, U'░'}, {12, 36, U'▒'},
                          {12, 40, U'▓'}, {12, 44, U'█'}, {12, 47, U'█'}, {12, 48, U' '}};
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    PtyOptions options = exampleOptions("box.krv");
    options.environment["LANG"] = locale;
    PtySession session(options);
    expectCleanEnd(session);
    const bool utf8 = std::string(locale) == "C.UTF-8";
    for (const Place& place : places) {
      const char32_t expected = utf8 || place.glyph == U' ' ? place.glyph : U'?';
      EXPECT_EQ(session.screen().cell(place.row, place.column).glyph, expected)
          << "row " << place.row << ", column " << place.column << "\n"
          << session.screen();
    }
    const std::string side = utf8 ? "║" : "?";
    EXPECT_EQ(session.screen().rowText(5), "         " + side +
                                               "                 Boxes from code page 437"
                                               "                  " +
                                               side);
  }
}

// What the terminal sends for a key becomes the key's codes; Esc ends the program.
TEST(ExamplesOnATerminal, KeysShowsTheCodesOfTheKeysPressed) {
  PtySession session(exampleOptions("keys.krv"));
  ASSERT_TRUE(session.waitForText("Esc ends.")) << session.describe();
  const struct {
    const char* bytes;
    const char* shown;
  } keys[] = {
      {"a", "kind 1  code 97  extended 0  a"},     {"\x1b[A", "kind 2  code 255  extended 72"},
      {"\x1bOP", "kind 2  code 255  extended 59"}, {"\x1b[1;5C", "kind 2  code 255  extended 116"},
      {"\x1bx", "kind 2  code 255  extended 45"},  {"\xc3\xa9", "kind 1  code 130  extended 0  é"},
      {"\x7f", "kind 1  code 8  extended 0"},      {"\x1b", "kind 1  code 27  extended 0"},
  };
  int row = 4;
  for (const auto& key : keys) {
    session.send(key.bytes);
    ASSERT_TRUE(session.waitFor([&](const termtest::VTermScreen& screen) {
      return !screen.rowText(row).empty();
    })) << session.describe();
    EXPECT_EQ(session.screen().rowText(row), key.shown);
    ++row;
  }
  expectCleanEnd(session);
}

// The real-time game: the basket follows the arrow keys, the star falls while no key is pressed,
// each frame writes only what changes, and Q ends the game with its score on a clear screen.
// A frame is a counting loop, slow under the sanitizers: the waits allow for several seconds.
TEST(ExamplesOnATerminal, CatchMovesTheBasketAndTheStarAndEndsWithQ) {
  const auto frames = 60s;
  PtySession session(exampleOptions("catch.krv"));
  auto basketAt = [](int column) {
    return [column](const termtest::VTermScreen& screen) {
      return screen.rowText(24) == std::string(static_cast<size_t>(column - 1), ' ') + "\\___/";
    };
  };
  ASSERT_TRUE(session.waitFor(basketAt(38), frames)) << session.describe();
  EXPECT_EQ(session.screen().rowText(1),
            "Score 0   Missed 0 of 3     Left/Right or A/D: move     Q or Esc: quit");

  session.send("\x1b[C\x1b[C\x1b[C"); // Right three times: two columns each
  ASSERT_TRUE(session.waitFor(basketAt(44), frames)) << session.describe();
  session.send("a");
  ASSERT_TRUE(session.waitFor(basketAt(42), frames)) << session.describe();

  // The star's row now, then another one (a row down, or a new star), with no key pressed.
  auto starRow = [](const termtest::VTermScreen& screen) {
    for (int row = 3; row <= 23; ++row) {
      if (screen.rowText(row).find('*') != std::string::npos) return row;
    }
    return 0;
  };
  ASSERT_TRUE(session.waitFor([&](const auto& screen) { return starRow(screen) != 0; }, frames))
      << session.describe();
  const int firstRow = starRow(session.screen());
  const size_t bytesBefore = session.output().size();
  ASSERT_TRUE(session.waitFor(
      [&](const auto& screen) { return starRow(screen) != 0 && starRow(screen) != firstRow; },
      frames))
      << session.describe();
  // A frame writes a handful of cells, far less than a screen.
  EXPECT_LT(session.output().size() - bytesBefore, 1000u);

  session.send("q");
  ASSERT_TRUE(session.waitForText("Game over. Your score: 0", frames)) << session.describe();
  expectCleanEnd(session);
  EXPECT_EQ(session.screen().text().find('*'), std::string::npos) << session.screen();
}

} // namespace
