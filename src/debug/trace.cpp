/*
 * Builds one trace line per instruction run, from the hooks the stepper calls between begin and
 * end and from the inputs the console reports. Each hook appends an Effect to effects_. Inputs are
 * kept in inputs_ and referred to by their index from an Input effect. When the step ends,
 * finishStep asks shown whether the filter keeps it, formats line_ as text or JSON, and writes it
 * to the output. failed and abandoned end an open step early and force its line out.
 */
#include "debug/trace.h"

#include <charconv>

#include "debug/keyscript.h"
#include "program/instructions.h"

namespace korvane2::debug {

namespace {

// The trace's lines begin with "#step line: source", padded to this width; two blanks, and the
// effects follow (from column 30 on when the source is short enough).
constexpr size_t SOURCE_COLUMN = 27;

void appendNumber(std::string& out, int64_t value) {
  // Twenty-four bytes hold any int64_t in decimal (at most 20 characters with the sign), so
  // to_chars cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendCell(std::string& out, int32_t cell) {
  out += "c[";
  appendNumber(out, cell);
  out += ']';
}

const char* inputKindName(InputKind kind) {
  switch (kind) {
  case InputKind::Key: return "key";
  case InputKind::NoKey: return "no key";
  case InputKind::KeyPress: return "key press";
  case InputKind::Field: return "field";
  case InputKind::RanOut: return "input ran out";
  }
  // A value outside the enumeration gets an empty name.
  return "";
}

} // namespace

TraceWriter::TraceWriter(const ProgramImage& image, ReportOutput& out, Format format,
                         TraceFilter filter)
    : image_(image), out_(out), format_(format), filter_(std::move(filter)) {
  // One flag per cell makes the cell test in shown a single lookup. Each listed cell indexes the
  // vector directly, so it must lie below MEMORY_SIZE; an empty vector means no cell filter.
  if (!filter_.cells.empty()) {
    watched_.assign(MEMORY_SIZE, 0);
    for (int32_t cell : filter_.cells)
      watched_[static_cast<size_t>(cell)] = 1;
  }
  effects_.reserve(8);
}

// The event's slot in inputs_ goes in the effect's cell field, where writeText and writeJson look
// it up. inputs_ is emptied after each finished step.
void TraceWriter::input(const InputEvent& event) {
  if (!open_) return; // not the input of an instruction (the fatal stop's wait)
  inputs_.push_back(event);
  effects_.push_back({Effect::Input, static_cast<int32_t>(inputs_.size() - 1), 0, 0});
}

// With last set, the line is written past the filter. Nothing happens when no step is open, such
// as after the step's end hook has already run.
void TraceWriter::failed(const std::string& message) {
  if (open_) finishStep(true, &message);
}

void TraceWriter::abandoned() {
  if (open_) finishStep(true);
}

// Line ranges are tested first, then cells. With cells, any read or write of a watched cell keeps
// the step, and changesOnly narrows that to a write that changes the value. Without cells,
// changesOnly keeps only a cell or Z write that changes its value, so CMP leaving Z 1 -> 1 is
// dropped.
bool TraceWriter::shown() const {
  if (!filter_.lines.empty()) {
    const int32_t line = image_.program[static_cast<size_t>(index_)].lineNumber;
    bool inside = false;
    for (const LineRange& range : filter_.lines)
      inside = inside || (line >= range.first && line <= range.last);
    if (!inside) return false;
  }
  if (!watched_.empty()) {
    for (const Effect& effect : effects_) {
      if (effect.kind != Effect::Read && effect.kind != Effect::Write) continue;
      if (!watched_[static_cast<size_t>(effect.cell)]) continue;
      if (!filter_.changesOnly) return true;
      if (effect.kind == Effect::Write && effect.before != effect.after) return true;
    }
    return false;
  }
  if (filter_.changesOnly) {
    for (const Effect& effect : effects_) {
      const bool change = effect.kind == Effect::Write || effect.kind == Effect::ZWrite;
      if (change && effect.before != effect.after) return true;
    }
    return false;
  }
  return true;
}

void TraceWriter::finishStep(bool last, const std::string* error) {
  // open_ is cleared first so that inputs after the step, such as the wait after a fatal stop, are
  // not recorded; effects_ stays until the next begin.
  open_ = false;
  if (last || shown()) {
    line_.clear();
    if (format_ == Format::Json) {
      writeJson(error);
    } else {
      writeText(error);
    }
    out_.write(line_);
  }
  inputs_.clear();
}

void TraceWriter::writeText(const std::string* error) {
  const Instruction& instruction = image_.program[static_cast<size_t>(index_)];
  line_ += '#';
  appendNumber(line_, static_cast<int64_t>(step_));
  line_ += ' ';
  appendNumber(line_, instruction.lineNumber);
  line_ += ": ";
  line_ += codeOf(instruction.text);
  if (!effects_.empty() || error != nullptr) {
    // Padding comes only when something follows. "#7 12: ADD 100 102 103" is 22 characters, so it
    // gets 5 blanks to reach 27, and after the two-blank separator its effects start at column 30.
    // Longer text gets no padding.
    line_.append(line_.size() < SOURCE_COLUMN ? SOURCE_COLUMN - line_.size() : 0, ' ');
  }
  bool first = true;
  // The first item is set off by two blanks, and each later one by a comma.
  auto next = [&] {
    line_ += first ? "  " : ", ";
    first = false;
  };
  // Only the first read of STORE or LOAD gets the pointer label; later reads print as plain cells.
  const bool pointer = instruction.opcode == OP_STORE || instruction.opcode == OP_LOAD;
  bool pointerShown = false;
  for (const Effect& effect : effects_) {
    next();
    switch (effect.kind) {
    case Effect::Read:
      if (pointer && !pointerShown) {
        line_ += "pointer ";
        pointerShown = true;
      }
      appendCell(line_, effect.cell);
      line_ += '=';
      appendNumber(line_, effect.after);
      break;
    case Effect::Write:
      appendCell(line_, effect.cell);
      line_ += ' ';
      appendNumber(line_, effect.before);
      line_ += " -> ";
      appendNumber(line_, effect.after);
      break;
    case Effect::ZRead:
      line_ += "Z=";
      appendNumber(line_, effect.after);
      break;
    case Effect::ZWrite:
      line_ += "Z ";
      appendNumber(line_, effect.before);
      line_ += " -> ";
      appendNumber(line_, effect.after);
      break;
    case Effect::Branch:
      // For a branch, after holds whether it was taken and cell holds the destination's program
      // index, turned here into that instruction's source line.
      if (effect.after) {
        line_ += "-> line ";
        appendNumber(line_, image_.program[static_cast<size_t>(effect.cell)].lineNumber);
      } else {
        line_ += "no jump";
      }
      break;
    case Effect::Input: {
      const InputEvent& event = inputs_[static_cast<size_t>(effect.cell)];
      line_ += inputKindName(event.kind);
      if (event.kind == InputKind::Key) {
        line_ += ' ';
        line_ += keyName(event.code);
      } else if (event.kind == InputKind::Field) {
        line_ += ' ';
        line_ += quotedText(event.text);
      }
      break;
    }
    }
  }
  if (error != nullptr) {
    next();
    line_ += "error: ";
    line_ += *error;
  }
  line_ += '\n';
}

// Reads and writes are gathered into arrays. Z, branch and input effects follow as their own keys
// in the order they happened, and the error comes last.
void TraceWriter::writeJson(const std::string* error) {
  const Instruction& instruction = image_.program[static_cast<size_t>(index_)];
  line_ += "{\"step\":";
  appendNumber(line_, static_cast<int64_t>(step_));
  line_ += ",\"line\":";
  appendNumber(line_, instruction.lineNumber);
  line_ += ",\"text\":";
  line_ += jsonString(codeOf(instruction.text));
  auto list = [&](const char* name, Effect::Kind kind, auto&& write) {
    bool any = false;
    for (const Effect& effect : effects_) {
      if (effect.kind != kind) continue;
      // The first match opens the array with its key, as in ,"reads":[, and each later match adds
      // a comma. With no match nothing is written, so an empty array never appears.
      line_ += any ? "," : ",\"";
      if (!any) {
        line_ += name;
        line_ += "\":[";
      }
      any = true;
      write(effect);
    }
    if (any) line_ += ']';
  };
  list("reads", Effect::Read, [&](const Effect& effect) {
    line_ += "{\"cell\":";
    appendNumber(line_, effect.cell);
    line_ += ",\"value\":";
    appendNumber(line_, effect.after);
    line_ += '}';
  });
  list("writes", Effect::Write, [&](const Effect& effect) {
    line_ += "{\"cell\":";
    appendNumber(line_, effect.cell);
    line_ += ",\"old\":";
    appendNumber(line_, effect.before);
    line_ += ",\"new\":";
    appendNumber(line_, effect.after);
    line_ += '}';
  });
  for (const Effect& effect : effects_) {
    switch (effect.kind) {
    case Effect::ZRead:
      line_ += ",\"zRead\":";
      appendNumber(line_, effect.after);
      break;
    case Effect::ZWrite:
      line_ += ",\"z\":{\"old\":";
      appendNumber(line_, effect.before);
      line_ += ",\"new\":";
      appendNumber(line_, effect.after);
      line_ += '}';
      break;
    case Effect::Branch:
      line_ += ",\"jump\":";
      if (effect.after) {
        appendNumber(line_, image_.program[static_cast<size_t>(effect.cell)].lineNumber);
      } else {
        line_ += "null";
      }
      break;
    case Effect::Input: {
      const InputEvent& event = inputs_[static_cast<size_t>(effect.cell)];
      line_ += ",\"input\":{\"kind\":\"";
      line_ += inputKindName(event.kind);
      line_ += '"';
      if (event.kind == InputKind::Key) {
        line_ += ",\"code\":";
        appendNumber(line_, event.code);
        line_ += ",\"name\":";
        line_ += jsonString(keyName(event.code));
      } else if (event.kind == InputKind::Field) {
        line_ += ",\"field\":";
        line_ += jsonString(event.text);
      }
      line_ += '}';
      break;
    }
    // Reads and writes were already written as arrays above.
    default: break;
    }
  }
  if (error != nullptr) {
    line_ += ",\"error\":";
    line_ += jsonString(*error);
  }
  line_ += "}\n";
}

} // namespace korvane2::debug
