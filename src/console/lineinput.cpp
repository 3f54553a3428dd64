#include "console/lineinput.h"

namespace korvane2 {

std::string cutFirstField(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  std::string_view rest = line.substr(i);
  std::string_view field;
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    field = rest.substr(0, rest.find('"'));
  } else {
    field = rest.substr(0, rest.find(','));
  }
  return std::string(field.substr(0, MAX_FIELD_LENGTH));
}

} // namespace korvane2
