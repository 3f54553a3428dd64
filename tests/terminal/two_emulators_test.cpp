// The built korvane2 on two terminal emulators, libvterm (in a pseudo-terminal) and tmux: both
// show the same screen, and the terminal is left as a shell expects it.
#include <gtest/gtest.h>

#include <string>

#include "pty_session.h"
#include "tmux_session.h"

namespace {

TEST(TwoEmulators, HelloShowsTheSameScreenAndLeavesTheTerminalForAShell) {
  // One command line serves both runs, so the two final screens come from the same program.
  const std::vector<std::string> command = {KORVANE2_BINARY,
                                            std::string(KORVANE2_EXAMPLES_DIR) + "/hello.krv"};
  termtest::PtyOptions ptyOptions;
  ptyOptions.command = command;
  ptyOptions.rows = 25;
  termtest::PtySession session(ptyOptions);
  termtest::TmuxOptions tmuxOptions;
  tmuxOptions.command = command;
  tmuxOptions.rows = 25;
  termtest::TmuxSession tmux(tmuxOptions);
  // Both runs must end with status 0 before their final screens are compared.
  ASSERT_EQ(session.waitExit(), termtest::Exit::exitedWith(0)) << session.describe();
  ASSERT_EQ(tmux.waitExit(), termtest::Exit::exitedWith(0)) << tmux.describe();

  const termtest::VTermScreen& screen = session.screen();
  EXPECT_EQ(tmux.capture(), screen.text()) << tmux.describe() << screen;
  EXPECT_EQ(tmux.cursorRow(), screen.cursorRow());
  EXPECT_EQ(tmux.cursorColumn(), screen.cursorColumn());

  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_TRUE(screen.autoWrap());
  // libvterm counts rows from 1 and tmux's formats from 0, so the full-screen region reads 1 to 25
  // here and 0-24 in the tmux check below.
  EXPECT_EQ(screen.scrollTop(), 1);
  EXPECT_EQ(screen.scrollBottom(), 25);
  EXPECT_FALSE(screen.alternateScreen());
  // libvterm must have parsed every sequence and met none of its noted limits, or its screen could
  // differ from what the program meant.
  EXPECT_TRUE(screen.unrecognised().empty()) << screen;
  EXPECT_TRUE(screen.notes().empty()) << screen;
  EXPECT_EQ(tmux.display("#{cursor_flag} #{wrap_flag} #{scroll_region_upper}-"
                         "#{scroll_region_lower} #{alternate_on}"),
            "1 1 0-24 0");
}

} // namespace
