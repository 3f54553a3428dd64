// Line input: the line editor, and the part of a typed line that READ and READC take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane2 {

class Console;

// The most characters that a field holds; the rest of a longer field is dropped.
inline constexpr size_t MAX_FIELD_LENGTH = 4096;

// The line's first input field: blanks and TABs skipped; a field that starts with a double quote
// runs to the next double quote (commas included), any other up to the first comma.
std::string cutFirstField(std::string_view line);

// Lets the user type and edit one line at the cursor, with the console's keys and echo; returns
// it without the key that ended it (Enter or Ctrl+J). The cursor is left after the line's last
// character, its visibility as it was.
std::string editLine(Console& console);

// The console's prompt, editLine, a line break and the line's first field: the line editor behind
// READ and READC on a terminal.
std::string readFieldByEditor(Console& console, std::string_view prompt);

} // namespace korvane2
