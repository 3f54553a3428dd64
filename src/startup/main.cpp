// korvane2: assembles and runs one program file.
#include <unistd.h>

#include "console/console.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/random.h"

// runKorvane's result becomes the process exit status; the console is built on the standard input
// and output descriptors.
int main(int argc, char** argv) {
  korvane2::ProgramFile file;
  file.setCommandLine(argc, argv);
  auto console = korvane2::makeConsole(STDIN_FILENO, STDOUT_FILENO);
  korvane2::RandomGenerator random;
  return korvane2::runKorvane(file, *console, random);
}
