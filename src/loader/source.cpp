#include "loader/loader.h"

#include <array>
#include <cstdint>

#include "program/fatal.h"
#include "program/instructions.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/text.h"

namespace korvane2 {

namespace {

inline bool isSeparator(char c) { return c == ' ' || c == '\t'; }

// s without its leading and trailing spaces and TABs (trimAny with SEPARATORS, as a view).
std::string_view trimSeparators(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && isSeparator(s[first]))
    ++first;
  while (last > first && isSeparator(s[last - 1]))
    --last;
  return s.substr(first, last - first);
}

// A mnemonic of up to 8 bytes as one number, its first byte lowest, a..z taken as A..Z.
constexpr uint64_t packUpperCase(std::string_view s) {
  uint64_t packed = 0;
  for (size_t i = s.size(); i-- > 0;) {
    const char c = s[i];
    const auto upper = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    packed = packed << 8 | upper;
  }
  return packed;
}

constexpr size_t LONGEST_MNEMONIC = 8;

struct PackedMnemonics {
  std::array<uint64_t, OP_END> packed{};
  std::array<size_t, OP_END> length{};
};

constexpr PackedMnemonics packMnemonics() {
  PackedMnemonics table;
  for (int32_t opcode = 1; opcode <= INSTRUCTION_COUNT; ++opcode) {
    table.packed[static_cast<size_t>(opcode)] = packUpperCase(INSTRUCTION_SET[opcode].mnemonic);
    table.length[static_cast<size_t>(opcode)] = INSTRUCTION_SET[opcode].mnemonic.size();
  }
  return table;
}

constexpr PackedMnemonics MNEMONICS = packMnemonics();
static_assert([] {
  for (int32_t opcode = 1; opcode <= INSTRUCTION_COUNT; ++opcode) {
    if (INSTRUCTION_SET[opcode].mnemonic.size() > LONGEST_MNEMONIC) return false;
  }
  return true;
}());

// findMnemonic(toUpper(token)), without building the upper-case copy: the token and each
// mnemonic compared as one number and a length.
int32_t lookUpMnemonic(std::string_view token) {
  if (token.size() > LONGEST_MNEMONIC) return 0;
  const uint64_t packed = packUpperCase(token);
  for (int32_t opcode = 1; opcode <= INSTRUCTION_COUNT; ++opcode) {
    const auto k = static_cast<size_t>(opcode);
    if (MNEMONICS.packed[k] == packed && MNEMONICS.length[k] == token.size()) return opcode;
  }
  return 0;
}

// line as trimSeparators gives it, without a copy.
void trimInPlace(std::string& line) {
  const std::string_view kept = trimSeparators(line);
  const size_t first = kept.empty() ? 0 : static_cast<size_t>(kept.data() - line.data());
  line.resize(first + kept.size());
  line.erase(0, first);
}

// A read error ends the run before anything of the file is used: the data so far may be cut
// anywhere, even inside a line, and a program read only in part must not run.
void stopOnReadError(const ProgramFile& file) {
  if (file.readFailed()) fatalStop("Could not read file " + file.name() + ".");
}

} // namespace

std::string removeQuotes(std::string_view s) {
  const size_t quote = s.find('"');
  if (quote == std::string_view::npos) return std::string(s);
  std::string result(s.substr(0, quote));
  for (char c : s.substr(quote + 1)) {
    if (c != '"') result.push_back(c);
  }
  return result;
}

// A token is a maximal run of bytes that are neither space nor TAB, quotes deleted afterwards.
// No instruction reads past its fourth token, so only the first MAX_KEPT_TOKENS are kept; the
// rest are only counted (a line of millions of tokens needs no memory for them).
int32_t splitOperands(std::string_view codeText, Tokens& tokens) {
  // The strings already in tokens are reused, so that their storage is too.
  size_t kept = 0;
  int32_t count = 0;
  size_t i = 0;
  const size_t n = codeText.size();
  while (i < n) {
    while (i < n && isSeparator(codeText[i]))
      ++i;
    if (i == n) break;
    size_t start = i;
    while (i < n && !isSeparator(codeText[i]))
      ++i;
    if (kept < MAX_KEPT_TOKENS) {
      const std::string_view token = codeText.substr(start, i - start);
      if (kept == tokens.size()) tokens.emplace_back();
      if (token.find('"') == std::string_view::npos) {
        tokens[kept].assign(token);
      } else {
        tokens[kept] = removeQuotes(token);
      }
      ++kept;
    }
    if (count < INT32_MAX) ++count;
  }
  tokens.resize(kept);
  return count;
}

void loadLines(ProgramImage& image, ProgramFile& file) {
  int32_t lineCounter = 0;
  Tokens tokens;
  while (!file.atEndOfFile()) {
    std::string line = file.readLine();
    stopOnReadError(file);
    // The count wraps rather than overflows on absurdly long files.
    lineCounter = static_cast<int32_t>(static_cast<uint32_t>(lineCounter) + 1u);

    // The line is trimmed in place and becomes the instruction's text, and the code before the
    // comment is a view into it: a line of any length is held once besides its tokens.
    trimInPlace(line);
    if (line.empty()) continue;
    const std::string_view codeText =
        trimSeparators(std::string_view(line).substr(0, line.find('\'')));
    if (codeText.empty()) continue;

    int32_t tokenCount = splitOperands(codeText, tokens);
    int32_t opcode = tokenCount > 0 ? lookUpMnemonic(tokens[0]) : 0;
    if (opcode == 0) reportLineError("Expected opcode in line ", lineCounter, line);

    Instruction& instruction = image.program.emplace_back();
    instruction.lineNumber = lineCounter;
    instruction.text = std::move(line);
    encodeOperands(image, image.instructionCount(), opcode, tokens, tokenCount);
  }
  stopOnReadError(file);
}

bool loadProgram(ProgramImage& image, ProgramFile& file, Console& console) {
  if (!openProgramFile(file, console)) return false;
  loadLines(image, file);
  file.closeAllFiles();
  return resolveBranches(image);
}

} // namespace korvane2
