// libFuzzer target: the key-script parser of korvane2-debug on arbitrary bytes.
//
// Checks: a script either gives keys or stops with a usage error that says where (the script's
// name, a line and a column); every key is a code that some key gives; step numbers never go
// back; and the keys written back by name (keyName, with their step numbers) read as the same
// script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "debug/keyscript.h"
#include "debug/usage.h"

using namespace korvane2::debug;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KeyScript keys;
  try {
    keys = parseKeyScript(text, "s");
  } catch (const UsageError& error) {
    // "s:LINE:COLUMN: what"
    check(error.message.rfind("s:", 0) == 0);
    const size_t line = error.message.find(':', 2);
    check(line != std::string::npos && line > 2);
    const size_t column = error.message.find(':', line + 1);
    check(column != std::string::npos && column > line + 1);
    return 0;
  }
  uint64_t lastStep = 0;
  std::string written;
  for (const ScriptedKey& key : keys) {
    check(isKeyCode(key.code));
    if (key.step != 0) {
      check(key.step >= lastStep);
      lastStep = key.step;
      written += "@" + std::to_string(key.step) + " ";
    }
    written += keyName(key.code) + "\n";
  }
  const KeyScript again = parseKeyScript(written, "written");
  check(again.size() == keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    check(again[i].code == keys[i].code && again[i].step == keys[i].step);
  return 0;
}
