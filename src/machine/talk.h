// The instructions that the dispatch loop and compiled code both run by calling out: those that
// talk to the user (READ to GKEY), DUMP and RAND. Written once, over the machine's members.
#pragma once

#include "machine/decode.h"

namespace korvane2 {

class Machine;

// Runs the instruction on record `op`. The machine's Z register and instruction pointer must be
// current (DUMP shows them; a run-time error and a quiet end leave them as they are).
void talk(Machine& machine, const Op& op);

} // namespace korvane2
