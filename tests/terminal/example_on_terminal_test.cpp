// The built korvane2 on a terminal, once in a pseudo-terminal shown on libvterm and once in a
// tmux pane: both emulators show the same screen, and the terminal is left as a shell expects.
#include <gtest/gtest.h>

#include <string>

#include "pty_session.h"
#include "tmux_session.h"

namespace {

const std::string HELLO = std::string(KORVANE2_EXAMPLES_DIR) + "/hello.krv";
// The four rows the program shows from the top, with no newline after the last; checks below add
// one to make sure row 4 ends there.
const std::string HELLO_SCREEN = "Korvane2 Virtual Machine v.2.1.2\n"
                                 "\n"
                                 "Hello, World!\n"
                                 " 1 2 3 4 5";

TEST(ExampleOnTerminal, HelloInAPseudoTerminal) {
  termtest::PtyOptions options;
  options.command = {KORVANE2_BINARY, HELLO};
  options.rows = 25;
  termtest::PtySession session(options);
  // No keys are sent: the program runs to its end by itself, so waiting for exit comes before
  // reading the screen.
  ASSERT_EQ(session.waitExit(), termtest::Exit::exitedWith(0)) << session.describe();
  const termtest::VTermScreen& screen = session.screen();
  // Taking one character past the expected text means a longer row 4 fails, while rows below it
  // are not checked.
  EXPECT_EQ(screen.text().substr(0, HELLO_SCREEN.size() + 1), HELLO_SCREEN + "\n")
      << session.describe();
  // Rows and columns here count from 1: the cursor sits at the start of the row below the counts.
  EXPECT_EQ(screen.cursorRow(), 5);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_TRUE(screen.autoWrap());
  EXPECT_EQ(screen.scrollTop(), 1);
  EXPECT_EQ(screen.scrollBottom(), 25);
  EXPECT_FALSE(screen.alternateScreen());
  EXPECT_TRUE(screen.unrecognised().empty()) << session.describe();
  EXPECT_TRUE(screen.notes().empty()) << session.describe();
  EXPECT_EQ(session.termiosState(), session.initialTermiosState());
}

TEST(ExampleOnTerminal, HelloInTmux) {
  termtest::TmuxOptions options;
  options.command = {KORVANE2_BINARY, HELLO};
  options.rows = 25;
  termtest::TmuxSession tmux(options);
  ASSERT_EQ(tmux.waitExit(), termtest::Exit::exitedWith(0)) << tmux.describe();
  EXPECT_EQ(tmux.capture().substr(0, HELLO_SCREEN.size() + 1), HELLO_SCREEN + "\n")
      << tmux.describe();
  // tmux counts from 0, so "4,0" and "0-24" are the same cursor and scroll region as the
  // pseudo-terminal checks above.
  EXPECT_EQ(tmux.display("#{cursor_y},#{cursor_x} #{cursor_flag} #{wrap_flag} "
                         "#{scroll_region_upper}-#{scroll_region_lower} #{alternate_on}"),
            "4,0 1 1 0-24 0");
}

} // namespace
