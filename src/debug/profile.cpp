/*
 * Counts how the program runs and turns the counts into a report. The stepper's hooks raise a
 * count per program index each time an instruction begins, and a count per memory cell at each
 * read and write. report() sums the instruction counts by source line and by opcode, ranks opcodes
 * and cells, and builds the whole report in one string before a single write. The result is one
 * JSON object, or a text table of the source with its counts followed by the opcode and cell
 * lists.
 */
#include "debug/profile.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "program/instructions.h"

namespace korvane2::debug {

namespace {

// Cells shown in each of the lists of cells used most.
constexpr size_t TOP_CELLS = 10;

struct Count {
  int64_t key = 0; // a cell, an opcode
  uint64_t count = 0;
};

// The entries with a count, most first (ties: the smaller key first), at most `most`.
std::vector<Count> ranked(const std::vector<uint64_t>& counts, size_t most) {
  std::vector<Count> entries;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) entries.push_back({static_cast<int64_t>(i), counts[i]});
  }
  // stable_sort keeps index order among equal counts, which gives the smaller-key-first tie rule.
  // Counts {0,5,3,5} rank as keys 1, 3, 2, and key 0 was left out above because its count is zero.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Count& a, const Count& b) { return a.count > b.count; });
  if (entries.size() > most) entries.resize(most);
  return entries;
}

std::string padded(const std::string& text, size_t width, bool right) {
  // Text already as wide as width is returned unchanged, so a long value widens its column instead
  // of being cut.
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

std::string percent(uint64_t part, uint64_t whole) {
  char text[16];
  // A whole of 0 gives 0.0% instead of dividing by zero; part 1 of whole 3 gives "33.3%".
  std::snprintf(text, sizeof text, "%.1f%%",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

} // namespace

Profiler::Profiler(const ProgramImage& image)
    : image_(image), counts_(image.program.size() + 1, 0), reads_(MEMORY_SIZE, 0),
      writes_(MEMORY_SIZE, 0) {}

void Profiler::report(ReportOutput& out, Format format, const std::string& program,
                      const std::vector<std::string>& sourceLines, uint64_t steps,
                      const std::string& how) const {
  // Counts by line and by opcode.
  std::map<int32_t, uint64_t> byLine;
  std::vector<uint64_t> byOpcode(OP_END, 0);
  // Index 0 of the program is skipped here and in every loop below. Instructions sharing a line
  // add into one byLine entry.
  for (size_t i = 1; i < image_.program.size(); ++i) {
    const Instruction& instruction = image_.program[i];
    byLine[instruction.lineNumber] += counts_[i];
    byOpcode[static_cast<size_t>(instruction.opcode)] += counts_[i];
  }
  // Passing the vector's size as the limit keeps every opcode that ran, while the cell lists stop
  // at TOP_CELLS.
  const std::vector<Count> opcodes = ranked(byOpcode, byOpcode.size());
  const std::vector<Count> reads = ranked(reads_, TOP_CELLS);
  const std::vector<Count> writes = ranked(writes_, TOP_CELLS);

  std::string text;
  if (format == Format::Json) {
    text += "{\"program\":" + jsonString(program) + ",\"steps\":" + std::to_string(steps) +
            ",\"end\":" + jsonString(how) + ",\"lines\":[";
    bool first = true;
    for (size_t i = 1; i < image_.program.size(); ++i) {
      const Instruction& instruction = image_.program[i];
      text += first ? "" : ",";
      first = false;
      // The JSON has one entry per instruction, not per line, so a line holding two instructions
      // appears twice.
      text += "{\"line\":" + std::to_string(instruction.lineNumber) +
              ",\"count\":" + std::to_string(counts_[i]) +
              ",\"text\":" + jsonString(instruction.text) + "}";
    }
    text += "],\"instructions\":[";
    first = true;
    for (const Count& opcode : opcodes) {
      text += first ? "" : ",";
      first = false;
      text += "{\"mnemonic\":\"" +
              std::string(INSTRUCTION_SET[static_cast<size_t>(opcode.key)].mnemonic) +
              "\",\"count\":" + std::to_string(opcode.count) + "}";
    }
    // Each call closes the array before it with "]" and opens its own. That is why the object ends
    // with "]}" after the last call.
    auto cells = [&](const char* name, const std::vector<Count>& list) {
      text += std::string("],\"") + name + "\":[";
      bool firstCell = true;
      for (const Count& cell : list) {
        text += firstCell ? "" : ",";
        firstCell = false;
        text += "{\"cell\":" + std::to_string(cell.key) +
                ",\"count\":" + std::to_string(cell.count) + "}";
      }
    };
    cells("cellsRead", reads);
    cells("cellsWritten", writes);
    text += "]}\n";
    out.write(text);
    return;
  }

  text += "Profile of " + program + ": " + std::to_string(steps) + " steps; " + how + "\n\n";
  // The source with the count of each instruction line; 0 marks an instruction that never ran.
  uint64_t most = 1;
  // most starts at 1 so a run with all counts zero still yields a width. The count column is at
  // least 5 wide to fit its header; a largest count of 1234567 makes it 7.
  for (const auto& [line, count] : byLine)
    most = std::max(most, count);
  const size_t countWidth = std::max<size_t>(5, std::to_string(most).size());
  // Digits of the largest line number: the number of source lines, or without them the last
  // instruction's line, widened to 4 for the "line" header.
  const size_t lineWidth =
      std::to_string(sourceLines.empty() ? image_.program.back().lineNumber
                                         : static_cast<int32_t>(sourceLines.size()))
          .size();
  text += padded("count", countWidth, true) + "  " +
          padded("line", std::max<size_t>(lineWidth, 4), true) + "  source\n";
  auto lineRow = [&](int32_t line, const std::string& source) {
    const auto found = byLine.find(line);
    // A line with no instruction gets an empty count, while an instruction line that never ran
    // shows 0.
    const std::string count = found == byLine.end() ? "" : std::to_string(found->second);
    text += padded(count, countWidth, true) + "  " +
            padded(std::to_string(line), std::max<size_t>(lineWidth, 4), true) + "  " + source +
            "\n";
  };
  if (!sourceLines.empty()) {
    for (size_t i = 0; i < sourceLines.size(); ++i)
      lineRow(static_cast<int32_t>(i + 1), sourceLines[i]);
  } else {
    for (size_t i = 1; i < image_.program.size(); ++i)
      lineRow(image_.program[i].lineNumber, image_.program[i].text);
  }

  text += "\nInstructions by count\n";
  for (const Count& opcode : opcodes) {
    text +=
        "  " +
        padded(std::string(INSTRUCTION_SET[static_cast<size_t>(opcode.key)].mnemonic), 9, false) +
        padded(std::to_string(opcode.count), 12, true) + "  " +
        padded(percent(opcode.count, steps), 6, true) + "\n";
  }
  auto cells = [&](const char* title, const std::vector<Count>& list) {
    text += std::string("\n") + title + "\n";
    // An empty list, as when the program touched no cell, prints "none" under its heading.
    if (list.empty()) text += "  none\n";
    for (const Count& cell : list) {
      text += "  " + padded("c[" + std::to_string(cell.key) + "]", 9, false) +
              padded(std::to_string(cell.count), 12, true) + "\n";
    }
  };
  cells("Cells read most", reads);
  cells("Cells written most", writes);
  out.write(text);
}

} // namespace korvane2::debug
