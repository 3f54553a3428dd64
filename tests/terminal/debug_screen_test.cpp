// korvane2-debug --screen=color against a terminal: the screen it prints, shown on a terminal
// emulator, is the screen that korvane2 leaves on a real terminal, cell by cell with colours.
#include <gtest/gtest.h>
#include <string>

#include "process.h"
#include "pty_session.h"
#include "vterm_screen.h"

namespace {

using namespace std::chrono_literals;

TEST(DebugScreen, ColouredScreenShowsWhatKorvane2ShowsOnATerminal) {
  termtest::PtyOptions options;
  options.command = {KORVANE2_BINARY, "colours.krv"};
  options.directory = KORVANE2_EXAMPLES_DIR;
  options.rows = 25;
  options.columns = 80;
  termtest::PtySession session(options);
  ASSERT_TRUE(session.waitForText("Press a key.")) << session.describe();

  // The same program under korvane2-debug (its PAUSE ends at once: standard input is empty).
  const termtest::CommandResult printed = termtest::runCommand(
      {KORVANE2_DEBUG_BINARY, "--run", "--screen=color", KORVANE2_EXAMPLES_DIR "/colours.krv"});
  ASSERT_TRUE(printed.succeeded()) << printed.errors;
  // A row a line: on the terminal each line break returns too, and the last row ends it.
  std::string bytes;
  for (size_t i = 0; i < printed.output.size(); ++i) {
    if (printed.output[i] != '\n') {
      bytes += printed.output[i];
    } else if (i + 1 < printed.output.size()) {
      bytes += "\r\n";
    }
  }
  termtest::VTermScreen shown(25, 80);
  shown.feed(bytes);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(shown.cell(row, column), session.screen().cell(row, column))
          << "row " << row << ", column " << column << "\n"
          << shown.dump() << "\n"
          << session.screen().dump();
    }
  }
  session.send("x");
  EXPECT_EQ(session.waitExit(20s), termtest::Exit::exitedWith(0));
}

} // namespace
