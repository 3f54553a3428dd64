// docs/language.md against the built system: every program in it runs and writes the output
// shown below it, every message it lists is produced by an end-to-end test, and every message
// in the source is listed.
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "harness.h"

namespace {

const std::string REFERENCE = KORVANE2_SOURCE_DIR "/docs/language.md";

struct Block {
  std::string kind; // the word after the opening fence
  std::string text;
  int line = 0; // of the opening fence
};

std::vector<Block> fencedBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream lines(markdown);
  std::string line;
  int number = 0;
  Block* open = nullptr;
  while (std::getline(lines, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (open == nullptr) {
        blocks.push_back({line.substr(3), "", number});
        open = &blocks.back();
      } else {
        open = nullptr;
      }
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

std::string withCrLf(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

struct DocumentedProgram {
  int line = 0;
  std::string source;
  std::string input;
  std::string output;
};

// Each ```krv block, with the ```input and ```output blocks that follow it.
std::vector<DocumentedProgram> documentedPrograms() {
  std::vector<DocumentedProgram> programs;
  std::vector<Block> blocks = fencedBlocks(e2e::readFile(REFERENCE));
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind != "krv") continue;
    DocumentedProgram program{blocks[i].line, blocks[i].text, "", ""};
    size_t next = i + 1;
    if (next < blocks.size() && blocks[next].kind == "input") program.input = blocks[next++].text;
    if (next < blocks.size() && blocks[next].kind == "output") {
      program.output = withCrLf(blocks[next].text);
    }
    programs.push_back(program);
  }
  return programs;
}

TEST(Reference, EveryProgramWritesTheOutputShownBelowIt) {
  auto programs = documentedPrograms();
  ASSERT_FALSE(programs.empty()) << "no ```krv block in " << REFERENCE;
  e2e::TempDir dir;
  for (const auto& program : programs) {
    SCOPED_TRACE("the program at line " + std::to_string(program.line) + " of " + REFERENCE);
    ASSERT_FALSE(program.output.empty()) << "shows no output";
    e2e::RunOptions options;
    options.input = program.input;
    auto result = e2e::runKorvane({dir.write("example.krv", program.source)}, options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, e2e::BANNER + program.output);
  }
}

// The messages section's tables: the text in backquotes at the start of each row. NAME stands
// for the file name.
std::vector<std::string> documentedMessages() {
  std::string markdown = e2e::readFile(REFERENCE);
  size_t start = markdown.find("\n## Messages");
  size_t end = markdown.find("\n## ", start + 1);
  std::istringstream lines(markdown.substr(start, end - start));
  std::vector<std::string> messages;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    size_t end = line.find("` |", 3);
    if (end != std::string::npos) messages.push_back(line.substr(3, end - 3));
  }
  return messages;
}

std::string sourcesUnder(const std::string& folder) {
  std::string all;
  for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    auto extension = entry.path().extension();
    if (extension == ".cpp" || extension == ".h") all += e2e::readFile(entry.path().string());
  }
  return all;
}

TEST(Reference, EveryListedMessageIsProducedByATest) {
  auto messages = documentedMessages();
  ASSERT_GE(messages.size(), 3u) << "no messages found in " << REFERENCE;
  const std::string tests = sourcesUnder(KORVANE2_TEST_DIR "/e2e");
  for (const auto& message : messages) {
    // "Divide by 0 in line" stands for the line form, "File NAME not found." for its two parts.
    size_t name = message.find("NAME");
    for (const std::string& piece :
         {message.substr(0, name), name == std::string::npos ? "" : message.substr(name + 4)}) {
      if (piece.empty()) continue;
      EXPECT_NE(tests.find(piece), std::string::npos)
          << "\"" << message << "\" is listed in " << REFERENCE << " but no test shows it";
    }
  }
}

TEST(Reference, EveryMessageOfTheSourceIsListed) {
  auto messages = documentedMessages();
  auto listed = [&messages](const std::string& text) {
    for (const auto& message : messages) {
      if (message == text) return true;
    }
    return false;
  };
  const std::string source = sourcesUnder(KORVANE2_SOURCE_DIR "/src");
  int found = 0;
  auto check = [&](const std::string& message) {
    ++found;
    EXPECT_TRUE(listed(message)) << "\"" << message << "\" is not listed in " << REFERENCE;
  };
  // Line messages are literals that end in " in line " (listed without the last blank).
  const std::string stem = " in line";
  const std::string literalEnd = stem + " \"";
  for (size_t at = source.find(literalEnd); at != std::string::npos;
       at = source.find(literalEnd, at + 1)) {
    const size_t open = source.rfind('"', at);
    if (open != std::string::npos && std::isupper(static_cast<unsigned char>(source[open + 1]))) {
      check(source.substr(open + 1, at + stem.size() - (open + 1)));
    }
  }
  // Whole messages are single literals given to fatalStop (the others are put together).
  const std::string call = "fatalStop(\"";
  for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
    const size_t first = at + call.size();
    const size_t close = source.find('"', first);
    if (close != std::string::npos && source.compare(close, 2, "\")") == 0) {
      check(source.substr(first, close - first));
    }
  }
  EXPECT_GT(found, 20) << "the message patterns no longer match the source";
}

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE2_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE2_ASAN 1
#endif
#endif

// A program larger than the memory korvane2 may use ends with a message, like every other fatal
// condition, while a small one runs within the same limit.
TEST(Reference, AProgramTooLargeForTheMemoryEndsWithAMessage) {
#ifdef KORVANE2_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#else
  e2e::TempDir dir;
  e2e::RunOptions limited;
  limited.addressSpaceLimit = 32ull << 20;
  auto small = e2e::runKorvane({dir.write("small.krv", "SET 1 2\nWRITE 1\n")}, limited);
  ASSERT_EQ(small.output, e2e::BANNER + " 2") << "the limit is too small for any run";

  std::string line = "SET 1 2 ' " + std::string(16u << 20, 'x') + "\n";
  auto large = e2e::runKorvane({dir.write("large.krv", line)}, limited);
  EXPECT_TRUE(large.exited);
  EXPECT_EQ(large.status, 0);
  EXPECT_EQ(large.output, e2e::BANNER + e2e::fatalText("Out of memory."));
#endif
}

} // namespace
