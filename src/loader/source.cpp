#include "loader/loader.h"

#include <cstdint>

#include "startup/fatal.h"
#include "startup/instructions.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/text.h"

namespace korvane2 {

namespace {

inline bool isSeparator(char c) { return c == ' ' || c == '\t'; }

// s without the separators (space, TAB) at its ends, as trimAny gives it, but as a view.
std::string_view trimmedView(std::string_view s) {
  const size_t first = s.find_first_not_of(SEPARATORS);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(SEPARATORS) - first + 1);
}

// line as trimAny gives it, without a copy.
void trimInPlace(std::string& line) {
  const std::string_view kept = trimmedView(line);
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
  std::string result;
  result.reserve(s.size());
  for (char c : s) {
    if (c != '"') result.push_back(c);
  }
  return result;
}

// A token is a maximal run of bytes that are neither space nor TAB, quotes deleted afterwards.
// No instruction reads past its fourth token, so only the first MAX_KEPT_TOKENS are kept; the
// rest are only counted (a line of millions of tokens needs no memory for them).
int32_t splitOperands(std::string_view codeText, Tokens& tokens) {
  tokens.clear();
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
    if (tokens.size() < MAX_KEPT_TOKENS)
      tokens.push_back(removeQuotes(codeText.substr(start, i - start)));
    if (count < INT32_MAX) ++count;
  }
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
        trimmedView(std::string_view(line).substr(0, line.find('\'')));
    if (codeText.empty()) continue;

    int32_t tokenCount = splitOperands(codeText, tokens);
    int32_t opcode = tokenCount > 0 ? findMnemonic(toUpper(tokens[0])) : 0;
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
