/*
 * Writes a saved run as text and reads it back. The text is a header line, a program line and a
 * seed line, then key, field and edit lines that writeRun merges from three lists in the order of
 * their steps. readRun takes the text line by line through a LineReader, which moves a cursor
 * across one line and turns any problem into a usage error carrying the file name and line number.
 * readRun also checks that each kind of line keeps the order of its steps.
 */
#include "debug/runfile.h"

#include <charconv>

#include "debug/keyscript.h"
#include "debug/usage.h"
#include "program/program.h"

namespace korvane2::debug {

namespace {

// Must be the exact first line. readRun rejects a text that starts with anything else, even a
// blank line.
constexpr std::string_view HEADER = "korvane2-debug run 1";

// Double quotes and backslashes get a backslash before them, and bytes outside 32 to 126 become
// \xNN in uppercase hex, so a tab becomes \x09. LineReader::text reads this form back.
std::string quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 32 || byte > 126) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class LineReader {
public:
  LineReader(std::string_view line, std::string_view name, size_t number)
      : line_(line), name_(name), number_(number) {}

  // Prefixes the message with the file name and the line's number, counted from 1.
  [[noreturn]] void fail(const std::string& what) const {
    usageError(std::string(name_) + ":" + std::to_string(number_) + ": " + what);
  }
  void skipBlanks() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t'))
      ++at_;
  }
  bool atEnd() {
    skipBlanks();
    return at_ >= line_.size();
  }
  std::string_view word() {
    skipBlanks();
    const size_t start = at_;
    while (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t')
      ++at_;
    return line_.substr(start, at_ - start);
  }
  template <class Number> Number number(const char* what) {
    const std::string_view text = word();
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole word must be a number of the type. "12x" leaves end short, "-1" fails for unsigned
    // types, and a value beyond the type's range gives an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      fail(std::string("expected ") + what + ", not '" + std::string(text) + "'");
    }
    return value;
  }
  std::string text() {
    skipBlanks();
    if (at_ >= line_.size() || line_[at_] != '"') fail("expected a text in double quotes");
    ++at_;
    std::string out;
    while (true) {
      if (at_ >= line_.size()) fail("the text has no closing double quote");
      const char c = line_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= line_.size()) fail("the text ends in a backslash");
      const char escaped = line_[at_++];
      // The end pointer must land exactly two characters on, so a single hex digit such as \x4
      // fails. Any other escaped character stands for itself, which covers the escaped quote and
      // backslash.
      if (escaped == 'x') {
        int value = 0;
        const auto [end, error] = std::from_chars(
            line_.data() + at_, line_.data() + std::min(at_ + 2, line_.size()), value, 16);
        if (error != std::errc() || end != line_.data() + at_ + 2) fail("bad \\x escape");
        at_ += 2;
        out += static_cast<char>(value);
      } else {
        out += escaped;
      }
    }
  }
  std::string_view rest() {
    skipBlanks();
    return line_.substr(at_);
  }

private:
  std::string_view line_;
  std::string_view name_;
  size_t number_;
  size_t at_ = 0;
};

} // namespace

std::string writeRun(const SavedRun& run) {
  std::string out(HEADER);
  out += "\nprogram " + run.program + "\nseed " + std::to_string(run.seed) + "\n";
  // Keys, fields and edits in the order of their steps.
  size_t key = 0, field = 0, edit = 0;
  const auto& keys = run.record.keys;
  const auto& fields = run.record.fields;
  while (key < keys.size() || field < fields.size() || edit < run.edits.size()) {
    const uint64_t keyStep = key < keys.size() ? keys[key].step : UINT64_MAX;
    const uint64_t fieldStep = field < fields.size() ? fields[field].step : UINT64_MAX;
    // An edit is compared at its step plus one. An edit at step 4 is written after a key of step 4
    // but before a key or field of step 5. On equal values an edit goes first, then a key, then a
    // field, and an exhausted list counts as UINT64_MAX.
    const uint64_t editStep = edit < run.edits.size() ? run.edits[edit].step + 1 : UINT64_MAX;
    if (editStep <= keyStep && editStep <= fieldStep) {
      const Edit& e = run.edits[edit++];
      out += "edit " + std::to_string(e.step) + " " +
             (e.cell < 0 ? std::string("Z") : "c[" + std::to_string(e.cell) + "]") + " " +
             std::to_string(e.value) + "\n";
    } else if (keyStep <= fieldStep) {
      const KeyArrival& k = keys[key++];
      // The key by its name, or by its code where the name holds a blank.
      std::string named = keyName(k.code);
      // readRun splits a line at blanks, so a name holding a blank would come back as two words.
      if (named.find_first_of(" \t") != std::string::npos) named = "code:" + std::to_string(k.code);
      out += "key " + std::to_string(k.step) + " " + std::to_string(k.call) + " " + named +
             (k.scripted ? " script\n" : "\n");
    } else {
      const FieldTaken& f = fields[field++];
      out += "field " + std::to_string(f.step) + " " + quoted(f.text) + "\n";
    }
  }
  return out;
}

SavedRun readRun(std::string_view text, std::string_view name) {
  SavedRun run;
  size_t number = 0;
  bool header = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline makes find return npos, and the rest of the text is taken.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Drops a carriage return so that a file with CRLF line ends reads the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineReader reader(line, name, number);
    if (!header) {
      if (line != HEADER) reader.fail("not a run saved by korvane2-debug --record");
      header = true;
      continue;
    }
    if (reader.atEnd()) continue;
    const std::string_view kind = reader.word();
    if (kind == "program") {
      // The name is the rest of the line, blanks included. continue skips the end-of-line check
      // below.
      run.program = std::string(reader.rest());
      continue;
    }
    if (kind == "seed") {
      run.seed = reader.number<int64_t>("a seed");
    } else if (kind == "key") {
      KeyArrival key;
      key.step = reader.number<uint64_t>("a step");
      key.call = reader.number<uint32_t>("a look");
      const std::string_view keyText = reader.word();
      key.code = keyCodeOfName(keyText);
      if (key.code < 0) reader.fail("no key is called '" + std::string(keyText) + "'");
      if (!reader.atEnd()) {
        if (reader.word() != "script") reader.fail("expected 'script' or the end of the line");
        key.scripted = true;
      }
      auto& keys = run.record.keys;
      // Keys may share a step and even a look, but never go back: look 1 of step 5 after look 2 of
      // step 5 fails.
      if (!keys.empty() && (keys.back().step > key.step ||
                            (keys.back().step == key.step && keys.back().call > key.call))) {
        reader.fail("keys must come in the order of their steps");
      }
      keys.push_back(key);
    } else if (kind == "field") {
      FieldTaken field;
      field.step = reader.number<uint64_t>("a step");
      field.text = reader.text();
      auto& fields = run.record.fields;
      // Fields need strictly rising steps, so at most one field comes per step.
      if (!fields.empty() && fields.back().step >= field.step) {
        reader.fail("fields must come in the order of their steps");
      }
      fields.push_back(std::move(field));
    } else if (kind == "edit") {
      Edit edit;
      edit.step = reader.number<uint64_t>("a step");
      const std::string_view what = reader.word();
      if (what == "Z") {
        edit.cell = -1;
      } else {
        int32_t cell = -1;
        // Accepts only c[N] with N a valid address. "c[]" is too short, and in "c[1x]" from_chars
        // stops at x, short of the closing bracket.
        if (what.size() < 4 || what.substr(0, 2) != "c[" || what.back() != ']' ||
            std::from_chars(what.data() + 2, what.data() + what.size() - 1, cell).ptr !=
                what.data() + what.size() - 1 ||
            !isValidAddress(cell)) {
          reader.fail("expected Z or a cell such as c[12], not '" + std::string(what) + "'");
        }
        edit.cell = cell;
      }
      edit.value = reader.number<int32_t>("a value");
      // Edits may share a step but never go back.
      if (!run.edits.empty() && run.edits.back().step > edit.step) {
        reader.fail("edits must come in the order of their steps");
      }
      run.edits.push_back(edit);
    } else {
      reader.fail("unknown line '" + std::string(kind) + "'");
    }
    // Every kind except program must leave nothing after its last word.
    if (!reader.atEnd()) reader.fail("unexpected '" + std::string(reader.rest()) + "'");
  }
  // Reached without a header only when the text held no line at all.
  if (!header)
    usageError(std::string(name) + ": empty, not a run saved by korvane2-debug --record");
  return run;
}

} // namespace korvane2::debug
