// korvane2-debug PROGRAM: the interactive debugger in the terminal.
#pragma once

#include "debug/options.h"

namespace korvane2::debug {

// Runs the debugger on options.programs[0] until the user quits; returns the exit status.
int runInteractive(const Options& options);

} // namespace korvane2::debug
