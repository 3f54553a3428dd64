#include "program/fatal.h"

#include <utility>

namespace korvane2 {

void fatalStop(std::string message) { throw FatalStop{std::move(message)}; }

} // namespace korvane2
