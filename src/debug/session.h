// A run under korvane2-debug (--run, --trace, --profile): korvane2's start sequence with the
// stepper in place of the dispatch loop, the debug console around the real one, and the reports.
#pragma once

#include "debug/options.h"

namespace korvane2::debug {

// Runs options.programs[0]; returns the exit status (see options.h). Output, messages and the
// wait after a fatal stop are korvane2's, but for what the options change.
int runProgram(const Options& options);

// The whole bytes of a file named by an option; a usage error when it cannot be read.
std::string readOptionFile(const std::string& option, const std::string& name);

} // namespace korvane2::debug
