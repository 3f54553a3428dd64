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

    std::string trimmed = trimAny(line, SEPARATORS);
    if (trimmed.empty()) continue;
    std::string_view beforeComment(trimmed);
    beforeComment = beforeComment.substr(0, beforeComment.find('\''));
    std::string codeText = trimAny(beforeComment, SEPARATORS);
    if (codeText.empty()) continue;

    int32_t tokenCount = splitOperands(codeText, tokens);
    int32_t opcode = tokenCount > 0 ? findMnemonic(toUpper(tokens[0])) : 0;
    if (opcode == 0) reportLineError("Expected opcode in line ", lineCounter, trimmed);

    Instruction& instruction = image.program.emplace_back();
    instruction.lineNumber = lineCounter;
    instruction.text = std::move(trimmed);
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
