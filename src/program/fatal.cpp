/*
 * Both overloads throw a FatalStop; the second also carries the program line number.
 */
#include "program/fatal.h"

#include <utility>

namespace korvane2 {

void fatalStop(std::string message) { throw FatalStop{std::move(message)}; }

void fatalStop(std::string message, int32_t lineNumber) {
  throw FatalStop{std::move(message), lineNumber};
}

} // namespace korvane2
