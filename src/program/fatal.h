// The one fatal stop. Every fatal condition of the system, at load time and at run time, ends
// here: the caller throws, and only the entry point catches, shows the message with the exit
// prompt, waits for a key, closes the program file and ends with exit status 0.
#pragma once

#include <cstdint>
#include <string>

namespace korvane2 {

struct FatalStop {
  std::string message;
  int32_t lineNumber = 0; // the program line that the message is about; 0 for none
};

// The run ends quietly with exit status 0 (for example: a key was awaited after the end of
// redirected input). Output is flushed, nothing more is shown.
struct QuietEnd {};

[[noreturn]] void fatalStop(std::string message);
// The same for a message about a line of the program (reportLineError), which keeps the number
// apart for tools that point at the line.
[[noreturn]] void fatalStop(std::string message, int32_t lineNumber);

} // namespace korvane2
