// A saved run (--record FILE, --replay FILE): what a run needs to be made again exactly, as
// text that a person can read.
//
//   korvane2-debug run 1
//   program games/snake.krv
//   seed 1718
//   key 1203 0 Up               a key reached the program at step 1203, its first look
//   key 1410 2 "a" script       ... from the key script
//   field 57 "hello, world"     READ at step 57 took a field from the input file
//   edit 300 c[12] 7            the user set a cell (or Z) after step 300
//
// Field texts are in double quotes, with \" \\ and \xHH for bytes outside the printable ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debug/debugger.h"
#include "debug/programconsole.h"

namespace korvane2::debug {

struct SavedRun {
  std::string program;
  int64_t seed = 0;
  InputRecord record;
  std::vector<Edit> edits;
};

std::string writeRun(const SavedRun& run);
// Bad input stops with a usage error that names the place: "NAME:LINE: what".
SavedRun readRun(std::string_view text, std::string_view name);

} // namespace korvane2::debug
