// korvane2-debug: runs korvane2 programs with a trace, a profile and scripted input, and checks
// programs without running them.
#include <cstdio>

#include "debug/check.h"
#include "debug/interactive.h"
#include "debug/options.h"
#include "debug/session.h"
#include "debug/usage.h"

int main(int argc, char** argv) {
  using namespace korvane2::debug;
  try {
    const Options options = parseOptions(argc, argv);
    if (options.help) {
      std::fputs(helpText().c_str(), stdout);
      return EXIT_ENDED;
    }
    if (options.version) {
      std::fputs(versionText().c_str(), stdout);
      return EXIT_ENDED;
    }
    if (options.check) return checkPrograms(options);
    if (options.interactive()) return runInteractive(options);
    return runProgram(options);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "korvane2-debug: %s\nTry 'korvane2-debug --help' for more information.\n",
                 error.message.c_str());
    return EXIT_USAGE;
  }
}
