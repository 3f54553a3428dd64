// The one way the companion's parts report bad input from the user (an option, a key script, a
// file named by an option): the entry shows the message and ends with exit status 2.
#pragma once

#include <string>

namespace korvane2::debug {

struct UsageError {
  std::string message; // where and what, without the program's name
};

[[noreturn]] inline void usageError(std::string message) { throw UsageError{std::move(message)}; }

} // namespace korvane2::debug
