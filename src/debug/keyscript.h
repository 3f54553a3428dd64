// Key scripts: the keys a program gets, written by name in a file, so that a run can be driven and
// repeated exactly.
//
//   # a comment runs to the end of its line
//   Down Down Enter           keys by name, one after the other
//   "hello" Enter             text in double quotes: a key for each character (\" and \\ inside)
//   Alt+x Ctrl+Left Shift+F1  keys held with modifiers
//   a 7 é                     a single character is the key of that character
//   code:18687                a key by its code
//   @2000 Left "go"           a step number: the key, or the text's keys, not before that step
//
// The script is UTF-8: a character of the upper half of code page 437 gives its byte, as typed
// on a UTF-8 terminal. Names are matched without regard to case. The keys and their codes are
// those of the console (console/keys.h); keyName() writes a code back in this form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane2::debug {

struct ScriptedKey {
  int32_t code = 0;  // 0 to 255, or 255 + 256 x e for an extended key
  uint64_t step = 0; // not before this step; 0 for none
};

using KeyScript = std::vector<ScriptedKey>;

// The keys of a script; `name` names it in messages. Bad input stops with a usage error that
// says where: "NAME:LINE:COLUMN: what".
KeyScript parseKeyScript(std::string_view text, std::string_view name);

// The code of one key as the script writes it ("Up", "Alt+x", "F1", "\"a\"", "a", "code:65");
// -1 when it names no key.
int32_t keyCodeOfName(std::string_view name);

// The script's name of a key code: "Up", "Ctrl+Left", "Alt+x", "Enter", "\"a\"", "code:200".
std::string keyName(int32_t code);

// True for a code that some key gives: 0 to 255, or 255 + 256 x e with e from 1 to 255.
bool isKeyCode(int64_t code);

} // namespace korvane2::debug
