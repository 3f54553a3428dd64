// The example programs in examples/, run with redirected input and output: scripted input
// where they read, their output checked. (On a terminal they are checked in tests/terminal.)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "conversation.h"
#include "harness.h"

namespace {

using e2e::BANNER;

const std::string EXAMPLES = KORVANE2_EXAMPLES_DIR;

std::string example(const std::string& name) { return EXAMPLES + "/" + name; }

std::string repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i)
    result += text;
  return result;
}

// What WRITE prints for a value: a blank before 0 and positive values.
std::string written(int value) {
  std::string text = value >= 0 ? " " : "";
  text += std::to_string(value);
  return text;
}

e2e::RunResult run(const std::string& name, const std::string& input) {
  e2e::RunOptions options;
  options.input = input;
  auto result = e2e::runKorvane({example(name)}, options);
  EXPECT_TRUE(result.exited) << name << " did not end by itself";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  return result;
}

// Every example, each with the runs below; a new example needs a test here.
const std::set<std::string> TESTED = {"hello.krv",   "guess.krv", "sieve.krv", "dump.krv",
                                      "colours.krv", "box.krv",   "keys.krv",  "catch.krv"};

TEST(Examples, EveryExampleIsTestedHere) {
  for (auto& entry : std::filesystem::directory_iterator(EXAMPLES)) {
    if (entry.path().extension() != ".krv") continue;
    EXPECT_TRUE(TESTED.count(entry.path().filename().string()))
        << entry.path() << " has no test in " << __FILE__;
  }
}

TEST(Examples, HelloGreetsAndCounts) {
  EXPECT_EQ(run("hello.krv", "").output, BANNER + "Hello, World!\r\n 1 2 3 4 5\r\n");
}

// The game draws its number at random; a player who halves the range each time finds it in
// at most seven guesses, and hears "Too low." and "Too high." on the way.
TEST(Examples, GuessIsWonByHalvingTheRange) {
  const std::string greeting = "Guess my number from 1 to 100 (0 gives up).\r\n";
  e2e::Conversation game({example("guess.krv")});
  ASSERT_EQ(game.waitForAny({greeting}, 0), 0) << game.output();
  EXPECT_EQ(game.output(), BANNER + greeting);

  int low = 1;
  int high = 100;
  int guesses = 0;
  for (;;) {
    ASSERT_LT(guesses, 7) << game.output();
    const int guess = (low + high) / 2;
    ++guesses;
    const size_t before = game.output().size();
    game.send(std::to_string(guess) + "\n");
    // READ ends its line (nothing is echoed when the input is not a terminal), then the answer.
    int answer =
        game.waitForAny({"\r\nToo low.\r\n", "\r\nToo high.\r\n", " guesses.\r\n"}, before);
    ASSERT_GE(answer, 0) << "no answer to " << guess << " in:\n" << game.output();
    if (answer == 0) low = guess + 1;
    if (answer == 1) high = guess - 1;
    if (answer == 2) {
      EXPECT_EQ(game.output().substr(before), "\r\nRight in" + written(guesses) + " guesses.\r\n");
      break;
    }
    ASSERT_LE(low, high) << "the answers contradict each other:\n" << game.output();
  }
  game.closeInput();
  EXPECT_TRUE(game.endsWithStatusZero());
}

// 0, an empty line and the end of the input all give up and show the number.
TEST(Examples, GuessShowsTheNumberWhenGivenUp) {
  auto consume = [](std::string& text, const std::string& prefix) {
    if (text.rfind(prefix, 0) != 0) return false;
    text.erase(0, prefix.size());
    return true;
  };
  for (std::string input : {"0\n", "7\n\n", "100\n50\n"}) {
    std::string rest = run("guess.krv", input).output;
    ASSERT_TRUE(consume(rest, BANNER + "Guess my number from 1 to 100 (0 gives up).\r\n")) << rest;
    while (consume(rest, "\r\nToo low.\r\n") || consume(rest, "\r\nToo high.\r\n")) {
    }
    // Now and then the random number is one of the guesses: then the game is won instead.
    if (consume(rest, "\r\nRight in")) continue;
    ASSERT_TRUE(consume(rest, "\r\nThe number was ")) << "for input " << input << ": " << rest;
    size_t digits = rest.find_first_not_of("0123456789");
    ASSERT_EQ(rest.substr(digits), ".\r\n") << "for input " << input;
    int number = std::stoi(rest.substr(0, digits));
    EXPECT_GE(number, 1);
    EXPECT_LE(number, 100);
  }
}

// The primes up to a limit as the sieve must print them: ten a line, then their count.
std::string primeListing(int limit) {
  std::vector<bool> composite(static_cast<size_t>(limit) + 1);
  std::string text;
  int count = 0;
  for (int n = 2; n <= limit; ++n) {
    if (composite[static_cast<size_t>(n)]) continue;
    for (long long m = static_cast<long long>(n) * n; m <= limit; m += n)
      composite[static_cast<size_t>(m)] = true;
    text += written(n);
    if (++count % 10 == 0) text += "\r\n";
  }
  if (count % 10 != 0) text += "\r\n";
  return text + written(count) + " primes.\r\n";
}

TEST(Examples, SievePrintsThePrimesUpToTheLimit) {
  for (int limit : {2, 3, 29, 30, 100, 541, 60000}) {
    std::string expected = BANNER + "Primes up to\r\n\r\n" + primeListing(limit);
    EXPECT_EQ(run("sieve.krv", std::to_string(limit) + "\n").output, expected) << "limit " << limit;
  }
}

TEST(Examples, SieveRefusesALimitOutOfRange) {
  for (std::string input : {"1\n", "60001\n", "-5\n", ""}) {
    EXPECT_EQ(run("sieve.krv", input).output,
              BANNER + "Primes up to\r\n\r\nThe limit must be 2 to 60000.\r\n")
        << "input " << input;
  }
}

TEST(Examples, DumpListsCellsInTheOrderTheyAppear) {
  const std::string header = "Memory\r\n------\r\n\r\n";
  EXPECT_EQ(run("dump.krv", "").output,
            BANNER + " 7\r\nZ Register: -1\r\nInstruction Pointer: 8\r\n\r\n" + header +
                "10: 3\r\n11: 4\r\n12: 7\r\n20: 500\r\n13: 0\r\n500: 0\r\n"
                "\r\nZ Register: 1\r\nInstruction Pointer: 13\r\n\r\n" +
                header + "10: 3\r\n11: 4\r\n12: 7\r\n20: 600\r\n13: 0\r\n500: 7\r\n600: 4\r\n");
}

// Redirected, the cursor moves and colours write nothing: the chart's numbers come one after
// another, each in a field of four.
TEST(Examples, ColoursWritesEveryNumberOfTheChart) {
  auto field = [](int n) {
    char text[12];
    std::snprintf(text, sizeof text, "%4d", n);
    return std::string(text);
  };
  std::string fields;
  for (int f = 0; f < 16; ++f)
    fields += field(f);
  std::string chart = "Foreground across, background down" + fields;
  for (int b = 0; b < 16; ++b)
    chart += written(b) + fields;
  EXPECT_EQ(run("colours.krv", "").output, BANNER + chart + "Press a key.\r\n");
}

// Redirected, the box's bytes come as they are written: the top line, the sides row by row,
// the bottom line, for each box.
TEST(Examples, BoxWritesCodePage437LineCharacters) {
  auto box = [](const std::string& corners, const std::string& across, const std::string& down,
                int width, int height) {
    return corners.substr(0, 1) + repeat(across, width - 2) + corners.substr(1, 1) +
           repeat(down + down, height - 2) + corners.substr(2, 1) + repeat(across, width - 2) +
           corners.substr(3, 1);
  };
  std::string expected = BANNER + box("\xC9\xBB\xC8\xBC", "\xCD", "\xBA", 61, 19) +
                         "Boxes from code page 437" +
                         box("\xDA\xBF\xC0\xD9", "\xC4", "\xB3", 41, 9) + repeat("\xB0", 4) +
                         repeat("\xB1", 4) + repeat("\xB2", 4) + repeat("\xDB", 4);
  EXPECT_EQ(run("box.krv", "").output, expected);
}

TEST(Examples, KeysShowsTheCodesOfEachInputByteUntilEsc) {
  const std::string intro = "Press keys to see their codes. Esc ends.\r\n";
  EXPECT_EQ(run("keys.krv", "a1 \t\x1bzz").output,
            BANNER + intro + "kind 1  code 97  extended 0  a\r\n" +
                "kind 1  code 49  extended 0  1\r\n" + "kind 1  code 32  extended 0   \r\n" +
                "kind 1  code 9  extended 0\r\n" + "kind 1  code 27  extended 0\r\n");
  // Without Esc the run ends with the input, quietly.
  EXPECT_EQ(run("keys.krv", "\xE9").output,
            BANNER + intro + "kind 1  code 233  extended 0  \xE9\r\n");
}

// The game takes every waiting key before each frame; redirected, that is the whole input, so
// a game that ends with Q or Esc ends in its first frame.
TEST(Examples, CatchEndsWithQOrEsc) {
  const std::string status =
      "Score 0   Missed 0 of 3     Left/Right or A/D: move     Q or Esc: quit";
  const std::string start = BANNER + status + "\\___/*";
  const std::string end = "Game over. Your score: 0\r\n";
  for (std::string input : {"q", "Q", "\x1b", "dddq", "axyzD\x1b"}) {
    EXPECT_EQ(run("catch.krv", input).output, start + end) << "input " << input;
  }
}

} // namespace
