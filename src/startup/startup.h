// The start sequence and the command line.
#pragma once

#include <string>

namespace korvane2 {

class Console;
class ProgramFile;
class RandomGenerator;

// Clears the screen, shows the banner (unless told not to), takes argument 1 (".krv" appended to
// a name without a "."), checks that the file exists and opens it. Stops with a message otherwise.
bool openProgramFile(ProgramFile& file, Console& console, bool banner = true);

// What a fatal stop shows: the message, an empty line and "Press any key to exit."; then it waits
// for a key and closes the program file.
void showFatalStop(const std::string& message, ProgramFile& file, Console& console);

// The whole run: console size, seed, load, run; every fatal stop ends here. Returns the exit
// status, which is 0 whenever the program ends by itself.
int runKorvane(ProgramFile& file, Console& console, RandomGenerator& random);

} // namespace korvane2
