/*
 * Finds a program's load error and warnings without running it. checkSource cuts the bytes into
 * lines and tokens itself, then loads the same bytes with the real loader (loadLines, then
 * resolveBranches) and keeps the FatalStop that stops it. Warnings that need only one line are
 * given for the lines up to the error's line. Warnings about the program as a whole are given only
 * when loading succeeded, because they read the loaded image. The error's column is guessed from
 * its message's opening words. checkPrograms resolves each named file on a console that shows
 * nothing and collects every report into one text, written out at the end.
 */
#include "debug/check.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include "console/console.h"
#include "debug/session.h"
#include "loader/loader.h"
#include "program/fatal.h"
#include "program/instructions.h"
#include "program/program.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/text.h"

namespace korvane2::debug {

namespace {

struct Token {
  std::string_view raw; // as written, quotes included
  // The byte offset of the token's first character plus one.
  int32_t column = 0;
};

// A physical line of the file as the loader sees it: its code cut into tokens, with the column
// where each begins.
struct SourceLine {
  // Counts from 1, in the order that readLine returns the lines.
  int32_t number = 0;
  std::string text;
  std::vector<Token> tokens;
  int32_t endColumn = 0; // the column after the code
  int32_t opcode = 0;    // 0 when the line has no code or no known mnemonic
  int32_t index = 0;     // the program index of its instruction, 0 for none
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<SourceLine> scanLines(const std::string& bytes) {
  std::vector<SourceLine> lines;
  ProgramFile file;
  file.openBytes(bytes);
  while (!file.atEndOfFile()) {
    // emplace_back may move earlier lines' strings as the vector grows, so no token is taken until
    // every line has been read.
    SourceLine& line = lines.emplace_back();
    line.number = static_cast<int32_t>(lines.size());
    line.text = file.readLine();
  }
  // The tokens are views into the lines' texts, which stay where they are from here on.
  int32_t instructions = 0;
  for (SourceLine& line : lines) {
    const std::string_view text = line.text;
    // The first apostrophe ends the code, and the rest of the line is not cut into tokens. For
    // example, "INC 3 ' count" gives INC at column 1 and 3 at column 5, with endColumn 6.
    size_t code = text.find('\'');
    if (code == std::string_view::npos) code = text.size();
    for (size_t i = 0; i < code;) {
      while (i < code && isBlank(text[i]))
        ++i;
      if (i == code) break;
      const size_t start = i;
      while (i < code && !isBlank(text[i]))
        ++i;
      line.tokens.push_back({text.substr(start, i - start), static_cast<int32_t>(start + 1)});
      line.endColumn = static_cast<int32_t>(i + 1);
    }
    if (!line.tokens.empty()) {
      // Every line with at least one token takes the next index, known mnemonic or not.
      // programWarnings checks this index against the image's line numbers before using it.
      line.index = ++instructions;
      line.opcode = findMnemonic(toUpper(removeQuotes(line.tokens[0].raw)));
    }
  }
  return lines;
}

// The operand rule's value of a token.
int32_t numberOf(std::string_view raw) { return nearestInt32(parseNumber(removeQuotes(raw))); }

// A token that the operand rule reads as 0 because it holds no number at all.
bool isWord(std::string_view raw) {
  const std::string token = removeQuotes(raw);
  if (parseNumber(token) != 0) return false;
  return std::none_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The operands that an instruction takes from a line of tokenCount tokens (the mnemonic
// counted): which of A, B, C.
std::vector<size_t> usedOperands(int32_t opcode, size_t tokenCount) {
  const InstructionDefinition& definition = INSTRUCTION_SET[static_cast<size_t>(opcode)];
  std::vector<size_t> used;
  for (size_t k = 0; k < 3; ++k) {
    if (definition.operands[k].kind == OperandKind::None) continue;
    if (k == 1 && definition.optionalSecond && tokenCount != 3) continue;
    used.push_back(k);
  }
  return used;
}

// The operands that an instruction writes by their names (STORE writes the cell its pointer
// holds, which is no operand).
std::vector<size_t> writtenOperands(int32_t opcode) {
  switch (opcode) {
  case OP_SET:
  case OP_SETC:
  case OP_READ:
  case OP_READC:
  case OP_LOAD:
  case OP_INC:
  case OP_DEC:
  case OP_MMAX:
  case OP_RAND: return {0};
  case OP_MOVE: return {1};
  case OP_ADD:
  case OP_SUB:
  case OP_DIV:
  case OP_MUL:
  case OP_MOD: return {2};
  case OP_IKEY:
  case OP_GKEY: return {0, 1, 2};
  default: return {};
  }
}

// Each byte becomes two uppercase hex digits, and the pairs are joined by spaces; the bytes C3 A9
// give "C3 A9".
std::string hexBytes(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!text.empty()) text += ' ';
    text += HEX[byte >> 4];
    text += HEX[byte & 15];
  }
  return text;
}

// The warnings of one line that need nothing but the line.
void lineWarnings(const SourceLine& line, std::vector<Diagnostic>& out) {
  auto warn = [&](int32_t column, std::string message) {
    out.push_back({line.number, column, false, std::move(message)});
  };
  // The first byte of the line that is not a blank.
  const size_t first = line.text.find_first_not_of(" \t");
  // Only a first code byte of 0x80 or more is reported; plain ASCII lines pass.
  if (first != std::string::npos && static_cast<unsigned char>(line.text[first]) >= 0x80) {
    const std::string_view rest = std::string_view(line.text).substr(first);
    const auto column = static_cast<int32_t>(first + 1);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
      warn(column, "the line begins with a byte-order mark (the bytes EF BB BF), which korvane2 "
                   "reads as part of the first word: save the file without it");
    } else {
      // One character in UTF-8, or a lone byte.
      const auto lead = static_cast<unsigned char>(rest[0]);
      // The length comes from the UTF-8 lead byte: 0xC3 gives 2, 0xE2 gives 3, and a continuation
      // byte (0x80 to 0xBF) gives 1. The next line clamps it to the bytes left on the line.
      size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      length = std::min(length, rest.size());
      warn(column, "the line begins with the bytes " + hexBytes(rest.substr(0, length)) +
                       " (a character written in UTF-8?), which korvane2 reads as characters of "
                       "code page 437, part of the first word");
    }
  }
  if (line.opcode == 0) return;
  const InstructionDefinition& definition = INSTRUCTION_SET[static_cast<size_t>(line.opcode)];
  const size_t tokenCount = line.tokens.size();
  // With too few tokens, the loader stops on this line with its own error, so no operand warnings
  // are added.
  if (tokenCount < static_cast<size_t>(definition.tokensNeeded)) return; // a load error
  const std::vector<size_t> used = usedOperands(line.opcode, tokenCount);
  for (size_t k : used) {
    // Token 0 is the mnemonic, so operand k is token k + 1.
    const Token& token = line.tokens[k + 1];
    const OperandKind kind = definition.operands[k].kind;
    // Character operands are skipped, since the isWord test does not apply to them.
    if (kind == OperandKind::Character || !isWord(token.raw)) continue;
    const std::string word(token.raw);
    if (kind == OperandKind::LabelDeclaration) {
      warn(token.column, "the label id '" + word +
                             "' is not a number: it counts as 0, as every word does, so every "
                             "LABEL whose id is a word declares label 0");
    } else if (kind == OperandKind::LabelReference) {
      warn(token.column,
           "the label id '" + word + "' is not a number: it counts as 0 (this names label 0)");
    } else {
      warn(token.column, "'" + word + "' is not a number: it counts as 0");
    }
  }
  // Operands that nothing takes.
  const size_t taken = used.empty() ? 1 : used.back() + 2;
  // Four or more tokens on an instruction with an optional second operand: the warning points at
  // the token where B would be.
  if (definition.optionalSecond && tokenCount > 3) {
    warn(line.tokens[2].column, std::string(definition.mnemonic) +
                                    " with three operands or more takes the first "
                                    "alone: the background and what follows are ignored");
  } else if (tokenCount > taken && !(definition.optionalSecond && tokenCount == 3)) {
    const Token& extra = line.tokens[taken];
    warn(extra.column, std::string(definition.mnemonic) + " takes " + std::to_string(taken - 1) +
                           (taken == 2 ? " operand" : " operands") + ": '" +
                           std::string(extra.raw) + "'" +
                           (tokenCount > taken + 1 ? " and what follows are" : " is") + " ignored");
  }
}

// The column that a load error points at.
int32_t errorColumn(const FatalStop& stop, const SourceLine& line) {
  const std::string_view message = stop.message;
  auto startsWith = [&](std::string_view prefix) {
    return message.substr(0, prefix.size()) == prefix;
  };
  if (line.tokens.empty()) return 1;
  if (startsWith("Expected opcode")) return line.tokens[0].column;
  if (startsWith("Expected")) return line.endColumn; // where the missing operand belongs
  if (line.opcode == 0) return line.tokens[0].column;
  const InstructionDefinition& definition = INSTRUCTION_SET[static_cast<size_t>(line.opcode)];
  const std::vector<size_t> used = usedOperands(line.opcode, line.tokens.size());
  for (size_t k : used) {
    // A line shorter than its operands has no token to point at for the rest.
    if (k + 1 >= line.tokens.size()) break;
    const Token& token = line.tokens[k + 1];
    const OperandRule& rule = definition.operands[k];
    const int32_t value = numberOf(token.raw);
    if (startsWith("Duplicate label id") && rule.kind == OperandKind::LabelDeclaration) {
      return token.column;
    }
    if (startsWith("Unknown label reference") && rule.kind == OperandKind::LabelReference) {
      return token.column;
    }
    if (rule.invalidMessage != nullptr && startsWith(rule.invalidMessage)) {
      const bool valid =
          rule.kind == OperandKind::Address ? isValidAddress(value) : value >= 0 && value <= 15;
      if (!valid) return token.column;
    }
  }
  return line.tokens[0].column;
}

// The warnings about the program as a whole: labels and code that no branch reaches.
void programWarnings(const ProgramImage& image, const std::vector<SourceLine>& lines,
                     std::vector<Diagnostic>& out) {
  const int32_t count = image.instructionCount();
  // A line is mapped to an index only when the image says that instruction came from that same
  // line number. Where the scan and the loader disagree, the warning is dropped instead of being
  // placed on the wrong line.
  std::vector<const SourceLine*> lineOf(static_cast<size_t>(count) + 1, nullptr);
  for (const SourceLine& line : lines) {
    if (line.index > 0 && line.index <= count &&
        image.program[static_cast<size_t>(line.index)].lineNumber == line.number) {
      lineOf[static_cast<size_t>(line.index)] = &line;
    }
  }
  // token picks which token's column to use; if the line has fewer tokens, the mnemonic's column
  // is used.
  auto warn = [&](int32_t index, size_t token, std::string message) {
    const SourceLine* line = lineOf[static_cast<size_t>(index)];
    if (line == nullptr) return;
    const int32_t column =
        token < line->tokens.size() ? line->tokens[token].column : line->tokens[0].column;
    out.push_back({line->number, column, false, std::move(message)});
  };

  // The cells that BRR jumps through, and whether their values are known: set by SET or SETC
  // alone, with no STORE anywhere (which may write any cell).
  std::set<int32_t> brrCells;
  bool anyStore = false;
  for (int32_t i = 1; i <= count; ++i) {
    const Instruction& instruction = image.program[static_cast<size_t>(i)];
    if (instruction.opcode == OP_BRR) brrCells.insert(instruction.operandA);
    if (instruction.opcode == OP_STORE) anyStore = true;
  }
  // Any STORE may write a BRR cell, so its value, and so the label ids it can hold, cannot be
  // known.
  bool idsKnown = !anyStore;
  std::set<int32_t> named; // label ids that a branch names or a BRR cell is set to
  for (int32_t i = 1; i <= count; ++i) {
    const Instruction& instruction = image.program[static_cast<size_t>(i)];
    const int32_t fields[3] = {instruction.operandA, instruction.operandB, instruction.operandC};
    const InstructionDefinition& definition =
        INSTRUCTION_SET[static_cast<size_t>(instruction.opcode)];
    for (size_t k = 0; k < 3; ++k) {
      if (definition.operands[k].kind == OperandKind::LabelReference) named.insert(fields[k]);
    }
    for (size_t k : writtenOperands(instruction.opcode)) {
      if (!brrCells.count(fields[k])) continue;
      // Any writer of a BRR cell other than SET or SETC makes its value unknown.
      if (instruction.opcode != OP_SET && instruction.opcode != OP_SETC) {
        idsKnown = false;
        continue;
      }
      // SET and SETC write operand B's value into cell A, so that value is a label id the BRR may
      // jump to. labelIndex.find gives 0 when no LABEL declares it.
      named.insert(instruction.operandB);
      if (image.labelIndex.find(instruction.operandB) == 0) {
        warn(i, 2,
             "the cell " + std::to_string(instruction.operandA) +
                 " that a BRR jumps through is "
                 "set to " +
                 std::to_string(instruction.operandB) + ", but no LABEL has that id");
      }
    }
  }
  // Only when every value a BRR cell can hold is known can a LABEL be reported as unreached;
  // otherwise any label could be a computed target.
  if (idsKnown) {
    for (int32_t i = 1; i <= count; ++i) {
      const Instruction& instruction = image.program[static_cast<size_t>(i)];
      if (instruction.opcode == OP_LABEL && !named.count(instruction.operandA)) {
        warn(i, 1, "no branch goes to label " + std::to_string(instruction.operandA));
      }
    }
  }

  // Instructions that no path from the first one reaches.
  std::vector<char> reached(static_cast<size_t>(count) + 2, 0);
  // A depth-first walk from instruction 1. Each instruction is visited once, and indexes past the
  // last instruction are dropped.
  std::vector<int32_t> work = {1};
  bool labelsAdded = false;
  while (!work.empty()) {
    const int32_t i = work.back();
    work.pop_back();
    if (i < 1 || i > count || reached[static_cast<size_t>(i)]) continue;
    reached[static_cast<size_t>(i)] = 1;
    const Instruction& instruction = image.program[static_cast<size_t>(i)];
    switch (instruction.opcode) {
    case OP_HALT: break;
    case OP_BRA: work.push_back(instruction.target); break;
    case OP_BRN:
    case OP_BRZ:
    case OP_LBR:
      work.push_back(instruction.target);
      work.push_back(i + 1);
      break;
    case OP_BRR:
      // Any label may be its destination.
      if (!labelsAdded) {
        labelsAdded = true;
        for (size_t k = 1; k < image.labelTable.size(); ++k)
          work.push_back(image.labelTable[k].index);
      }
      break;
    default: work.push_back(i + 1); break;
    }
  }
  // Only the first unreached instruction after a reached one is reported, and only when the one
  // before it is a HALT, BRA or BRR. If 1 to 3 are reached, 3 is a HALT and 4 to 6 are not, only 4
  // gets a warning.
  for (int32_t i = 2; i <= count; ++i) {
    if (reached[static_cast<size_t>(i)] || !reached[static_cast<size_t>(i - 1)]) continue;
    const Instruction& before = image.program[static_cast<size_t>(i - 1)];
    const std::string where = " in line " + std::to_string(before.lineNumber);
    if (before.opcode == OP_HALT) {
      warn(i, 0,
           "no branch reaches this instruction: the HALT" + where + " ends the run before it");
    } else if (before.opcode == OP_BRA || before.opcode == OP_BRR) {
      warn(i, 0,
           "no branch reaches this instruction: the " +
               std::string(INSTRUCTION_SET[static_cast<size_t>(before.opcode)].mnemonic) + where +
               " jumps away before it");
    }
  }
}

} // namespace

std::vector<Diagnostic> checkSource(const std::string& bytes) {
  std::vector<Diagnostic> diagnostics;
  // The scan is made apart from the loader, so warnings can still be given for the lines before a
  // load error.
  const std::vector<SourceLine> lines = scanLines(bytes);
  ProgramImage image;
  std::optional<FatalStop> error;
  try {
    ProgramFile file;
    file.openBytes(bytes);
    loadLines(image, file);
    resolveBranches(image);
  } catch (const FatalStop& stop) {
    error = stop;
  }
  // Warnings of the lines read; with an error, those up to its line.
  const int32_t lastLine =
      error ? (error->lineNumber == 0 ? static_cast<int32_t>(lines.size()) : error->lineNumber)
            : static_cast<int32_t>(lines.size());
  for (const SourceLine& line : lines) {
    if (line.number <= lastLine) lineWarnings(line, diagnostics);
  }
  // Whole-program warnings need a fully loaded and resolved image, so they are given only without
  // an error.
  if (!error) {
    programWarnings(image, lines, diagnostics);
  } else if (error->lineNumber > 0 && static_cast<size_t>(error->lineNumber) <= lines.size()) {
    const SourceLine& line = lines[static_cast<size_t>(error->lineNumber) - 1];
    diagnostics.push_back({line.number, errorColumn(*error, line), true, error->message});
  } else {
    // An error that belongs to no line of the file is reported with line and column 0.
    diagnostics.push_back({0, 0, true, error->message});
  }
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) {
                     if (a.line != b.line) return a.line < b.line;
                     return !a.error && b.error;
                   });
  return diagnostics;
}

int checkPrograms(const Options& options) {
  // The program files are found and opened as korvane2 does, on a console that shows nothing.
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::unique_ptr<Console> quiet = makeConsole(nothing, nothing);
  int status = EXIT_ENDED;
  std::string report;
  for (const std::string& program : options.programs) {
    ProgramFile file;
    const char* const arguments[] = {"korvane2", program.c_str()};
    // The command line holds the program's name as its only argument.
    file.setCommandLine(2, arguments);
    std::string name = program;
    std::vector<Diagnostic> diagnostics;
    try {
      openProgramFile(file, *quiet, false);
      // From here on, the report uses the name the file was resolved to, not the name as given.
      name = file.name();
      file.closeAllFiles();
      diagnostics = checkSource(readOptionFile("--check", name));
    } catch (const FatalStop& stop) {
      // A file that cannot be found or read gives one error for the file as a whole.
      diagnostics.push_back({0, 0, true, stop.message});
    }
    for (const Diagnostic& diagnostic : diagnostics) {
      // The form is NAME:LINE:COLUMN: followed by the kind and the message. The line and column
      // are left out for diagnostics on the whole file.
      report += name + ":";
      if (diagnostic.line > 0) {
        report += std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column) + ":";
      }
      report += diagnostic.error ? " error: " : " warning: ";
      report += diagnostic.message + "\n";
      if (diagnostic.error) {
        // An error always gives EXIT_USAGE. With werror, a warning gives EXIT_RUNTIME_ERROR only
        // while the status is still EXIT_ENDED, so an error's status is never replaced.
        status = EXIT_USAGE;
      } else if (options.werror && status == EXIT_ENDED) {
        status = EXIT_RUNTIME_ERROR;
      }
    }
  }
  quiet.reset();
  if (nothing >= 0) ::close(nothing);
  // The report is written in one piece after the quiet console has been released.
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return status;
}

} // namespace korvane2::debug
