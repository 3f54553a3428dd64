/*
 * Runs the whole program: sizes the console, seeds the generator from clockSeconds, loads the file
 * into a ProgramImage and runs a Machine over it. A FatalStop is shown with an exit prompt, and a
 * QuietEnd ends the run without output.
 */
#include "startup/startup.h"

#include <new>

#include "console/console.h"
#include "loader/loader.h"
#include "machine/machine.h"
#include "program/fatal.h"
#include "support/programfile.h"
#include "support/random.h"
#include "support/text.h"

namespace korvane2 {

void showFatalStop(const std::string& message, ProgramFile& file, Console& console) {
  console.printText(message, true);
  console.printNewline();
  console.printText("Press any key to exit.", true);
  console.waitForKeyPress();
  file.closeAllFiles();
}

bool openProgramFile(ProgramFile& file, Console& console, bool banner) {
  console.clearScreen();
  if (banner) {
    console.printText("Korvane2 Virtual Machine v.2.1.2", true);
    console.printNewline();
  }

  std::string name = file.commandArgument(1);
  if (name.empty()) fatalStop("Useage: korvane2 progfile.krv");
  // A name with no dot gets the suffix, so prog becomes prog.krv.
  if (findText(name, ".", 1) == 0) name += ".krv";
  if (!fileExists(name)) fatalStop("File " + name + " not found.");
  if (!file.openForInput(name)) fatalStop("Could not open file " + name + " for reading.");
  return true;
}

int runKorvane(ProgramFile& file, Console& console, RandomGenerator& random) {
  try {
    // The nesting lets the FatalStop thrown from the bad_alloc handler reach the outer catch
    // below.
    try {
      console.setConsoleSize(START_COLUMNS, START_ROWS);
      random.seedRandom(clockSeconds());
      ProgramImage image;
      // A false load returns 0 at once, before the closing and flushing below.
      if (!loadProgram(image, file, console)) return 0;
      Machine machine(image, console, random);
      machine.runMachine();
    } catch (const std::bad_alloc&) {
      // A program too large for this machine's memory ends like any other fatal condition.
      fatalStop("Out of memory.");
    }
  } catch (const FatalStop& stop) {
    // Waiting for the key may throw QuietEnd; catching it here lets the final close and flush
    // still run.
    try {
      showFatalStop(stop.message, file, console);
    } catch (const QuietEnd&) {
    }
  } catch (const QuietEnd&) {
  }
  file.closeAllFiles();
  console.flush();
  return 0;
}

} // namespace korvane2
