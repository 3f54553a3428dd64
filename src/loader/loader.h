// The loader: program file -> program image, in one pass over the lines, then branch resolution.
// The first error of any kind ends the run through the fatal stop; nothing is reported upward.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "program/program.h"

namespace korvane2 {

class Console;
class ProgramFile;

// Tokens of one line: tokens[0] is the mnemonic, tokens[1] onward the operands.
using Tokens = std::vector<std::string>;
// The tokens of a line that are kept: the mnemonic and three operands.
inline constexpr size_t MAX_KEPT_TOKENS = 4;

// Opens the program file (banner, argument, default extension), reads and encodes every line,
// closes the file and resolves the branches. True when the program is ready to run.
bool loadProgram(ProgramImage& image, ProgramFile& file, Console& console);

// Reads every line of the open program file into the image (no banner, no branch resolution).
void loadLines(ProgramImage& image, ProgramFile& file);

// Splits codeText at runs of spaces and TABs; double quotes are deleted from every token.
// Returns the number of tokens; tokens receives the first MAX_KEPT_TOKENS of them.
int32_t splitOperands(std::string_view codeText, Tokens& tokens);
// s with every double quote deleted.
std::string removeQuotes(std::string_view s);

// Validates, converts and stores the operands of instruction `index`, whose opcode is known.
void encodeOperands(ProgramImage& image, int32_t index, int32_t opcode, const Tokens& tokens,
                    int32_t tokenCount);

// True when the id is declared already (the table is then unchanged); false when registered.
bool registerLabel(ProgramImage& image, int32_t id, int32_t index);
// The program index of the LABEL that declares the id, or 0. Constant time.
int32_t findLabel(const ProgramImage& image, int32_t id);
// Fills the target of every BRA, BRN, BRZ and LBR; stops with a message when a label is unknown
// or when there is nothing to run.
bool resolveBranches(ProgramImage& image);

} // namespace korvane2
