// Saved runs (--record, --replay): written and read back, and bad files with their places.
#include "debug/runfile.h"

#include <gtest/gtest.h>

#include "debug/usage.h"

namespace korvane2::debug {
namespace {

TEST(RunFile, WrittenAndReadBackAlike) {
  // One round trip covers every plain code, extended codes, fields needing quotes and edits at
  // extreme values.
  SavedRun run;
  run.program = "games/snake.krv";
  run.seed = -17;
  // Steps grow by 3 per code, so keys stay in step order; every fifth key sets the flag.
  for (int32_t code = 0; code < 256; ++code) {
    run.record.keys.push_back(
        {static_cast<uint64_t>(code) * 3, static_cast<uint32_t>(code % 4), code, code % 5 == 0});
  }
  // Codes 255 + 256 * extended (511, 767, ...) follow at steps 1001 to 1255, after the last plain
  // key at step 765.
  for (int32_t extended = 1; extended < 256; ++extended) {
    run.record.keys.push_back(
        {1000 + static_cast<uint64_t>(extended), 0, 255 + 256 * extended, false});
  }
  run.record.fields = {{5, ""}, {6, "hello, \"world\" \\ \x01\xff"}, {900, "  spaced  "}};
  // The int32 minimum is written -2147483647 - 1 because the literal 2147483648 does not fit an
  // int.
  run.edits = {{0, 12, 7}, {4, -1, -1}, {4, 63999, -2147483647 - 1}};
  const std::string text = writeRun(run);
  const SavedRun back = readRun(text, "run.txt");
  EXPECT_EQ(back.program, run.program);
  EXPECT_EQ(back.seed, run.seed);
  EXPECT_EQ(back.record, run.record);
  EXPECT_EQ(back.edits, run.edits);
  // Step 1072 is extended 72, code 255 + 256 * 72 = 18687, which the text must give by the name
  // Up, not as a number.
  EXPECT_NE(text.find("\nkey 1072 0 Up\n"), std::string::npos) << text.substr(0, 400);
}

TEST(RunFile, BadFilesSayWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "r: empty, not a run saved by korvane2-debug --record"},
      {"hello\n", "r:1: not a run saved by korvane2-debug --record"},
      {"korvane2-debug run 1\nkey 5 0 Upp\n", "r:2: no key is called 'Upp'"},
      {"korvane2-debug run 1\nkey x 0 Up\n", "r:2: expected a step, not 'x'"},
      {"korvane2-debug run 1\nkey 5 0 Up 7\n", "r:2: expected 'script' or the end of the line"},
      {"korvane2-debug run 1\nkey 5 1 a\nkey 5 0 b\n", "r:3: keys must come in the order"},
      {"korvane2-debug run 1\nfield 5 \"abc\n", "r:2: the text has no closing double quote"},
      {"korvane2-debug run 1\nfield 5 \"\\x4\"\n", "r:2: bad \\x escape"},
      {"korvane2-debug run 1\nedit 5 c[64000] 1\n", "r:2: expected Z or a cell such as c[12]"},
      {"korvane2-debug run 1\nedit 5 Z 1 2\n", "r:2: unexpected '2'"},
      {"korvane2-debug run 1\nseed 99999999999999999999\n", "r:2: expected a seed"},
      {"korvane2-debug run 1\nsnake 1\n", "r:2: unknown line 'snake'"},
  };
  for (const auto& [text, message] : cases) {
    try {
      readRun(text, "r");
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "no error for " << text;
    } catch (const UsageError& error) {
      // rfind from position 0 matches only at the start: the message must begin with the expected
      // text, file name r and line number included, and may carry more after it.
      EXPECT_EQ(error.message.rfind(message, 0), 0u) << error.message;
    }
  }
}

} // namespace
} // namespace korvane2::debug
