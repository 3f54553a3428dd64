// Input fields: the part of a typed line that READ and READC take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane2 {

// The most characters that a field holds; the rest of a longer field is dropped.
inline constexpr size_t MAX_FIELD_LENGTH = 4096;

// The line's first input field: blanks and TABs skipped; a field that starts with a double quote
// runs to the next double quote (commas included), any other up to the first comma.
std::string cutFirstField(std::string_view line);

} // namespace korvane2
