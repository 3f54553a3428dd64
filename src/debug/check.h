// --check: programs loaded without running, their load error in the form editors read
// (FILE:LINE:COLUMN: error: MESSAGE, the message korvane2 shows) and the warnings a learner needs:
//
// - a word where a number is expected (it counts as 0), a LABEL's id among them;
// - operands that are ignored: CLR and CLRM with three operands (the background is dropped too),
//   and operands beyond those an instruction takes;
// - a line that begins with a byte-order mark or with a character that is not a byte of code
//   page 437 (a UTF-8 character);
// - a label id that a BRR's cell is set to but that no LABEL declares; a LABEL that no branch
//   names (where no BRR can compute ids);
// - instructions after HALT or an unconditional jump that no branch reaches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/options.h"

namespace korvane2::debug {

struct Diagnostic {
  int32_t line = 0;   // 0: the file as a whole
  int32_t column = 0; // byte column, from 1
  bool error = false;
  std::string message;
};

// The diagnostics of one program file's bytes, in line order.
std::vector<Diagnostic> checkSource(const std::string& bytes);

// --check on each program; returns the exit status.
int checkPrograms(const Options& options);

} // namespace korvane2::debug
