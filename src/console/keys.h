// Key decoding: the bytes a terminal sends become key codes.
//
// A key with a character gives its code, 0 to 255; a key without one gives the extended key code
// 255 + 256 x e. Escape sequences are looked up in one table (a trie) that holds the forms that
// terminals send: xterm's CSI and SS3 forms with the modifier parameter, the VT220 "~" forms, the
// Linux console's function keys, rxvt's suffixes, and whatever the terminfo entry of TERM adds.
// An ESC before a key means Alt. Any other CSI sequence is consumed whole and gives nothing.
//
// The decoder is pure: it never waits. It keeps the bytes of a sequence that may still go on;
// the caller calls expire() when nothing more came within the Esc timeout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane2 {

constexpr int32_t extendedKeyCode(int32_t extendedCode) { return 255 + 256 * extendedCode; }

// The keys without a character.
enum class NamedKey : uint8_t {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Keypad5,
  BackTab,
};

// Modifier bits, as xterm counts them (its parameter is 1 + these).
inline constexpr uint8_t SHIFT = 1;
inline constexpr uint8_t ALT = 2;
inline constexpr uint8_t CTRL = 4;

// Extended codes of the keys without a character, in the order of NamedKey, by column: plain,
// Shift, Ctrl, Alt.
struct NamedKeyCodes {
  int32_t plain, shift, ctrl, alt;
};
inline constexpr NamedKeyCodes NAMED_KEY_CODES[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152}, {80, 80, 145, 160}, {75, 75, 115, 155},   {77, 77, 116, 157},
    {71, 71, 119, 151}, {79, 79, 117, 159}, {73, 73, 132, 153},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163}, {76, 76, 143, 76},    {15, 15, 148, 15},
};
static_assert(std::size(NAMED_KEY_CODES) == static_cast<size_t>(NamedKey::BackTab) + 1);

// The key code of a key without a character held with these modifiers (Alt before Ctrl before
// Shift).
constexpr int32_t namedKeyCode(NamedKey key, uint8_t modifiers = 0) {
  const NamedKeyCodes& codes = NAMED_KEY_CODES[static_cast<size_t>(key)];
  if (modifiers & ALT) return extendedKeyCode(codes.alt);
  if (modifiers & CTRL) return extendedKeyCode(codes.ctrl);
  if (modifiers & SHIFT) return extendedKeyCode(codes.shift);
  return extendedKeyCode(codes.plain);
}

// The codes of keys with a character that the line editor acts on.
inline constexpr int32_t KEY_BACKSPACE = 8;
inline constexpr int32_t KEY_TAB = 9;
inline constexpr int32_t KEY_LINE_FEED = 10; // Ctrl+Enter in some terminals, Ctrl+J
inline constexpr int32_t KEY_ENTER = 13;
inline constexpr int32_t KEY_ESC = 27;
// The key code of a character key held with Alt: an extended code for letters, digits, some
// punctuation, Esc, Backspace, Enter and Tab; the character itself for the rest.
int32_t altKeyCode(int32_t character);

class KeySequenceTable;

class KeyDecoder {
public:
  // utf8: typed text arrives as UTF-8 and gives code page 437 bytes. eraseByte: the byte the
  // terminal sends for Backspace (its erase character); it gives 8, and the other of 8 and 127
  // gives 127 (Ctrl+Backspace).
  KeyDecoder(bool utf8, uint8_t eraseByte);
  ~KeyDecoder();

  // Adds an escape sequence for a key unless the table already knows those bytes.
  void addSequence(std::string_view bytes, NamedKey key, uint8_t modifiers = 0);
  // Adds the key strings of a terminfo entry (the compiled file's bytes).
  void addTerminfoKeys(std::string_view compiledEntry);

  // Decodes bytes; each key found is appended to keys. Bytes that may begin a longer sequence are
  // kept until more bytes come or expire() is called.
  void feed(std::string_view bytes, std::vector<int32_t>& keys);
  // Nothing more came: the kept bytes are decoded as they stand (a lone ESC is the Esc key).
  void expire(std::vector<int32_t>& keys);
  // True when bytes are kept.
  bool pending() const { return !kept_.empty(); }

private:
  struct Step;
  Step decodeOne(std::string_view bytes, bool final, bool altAllowed) const;
  void decodeKept(bool final, std::vector<int32_t>& keys);

  std::unique_ptr<KeySequenceTable> table_;
  bool utf8_;
  uint8_t eraseByte_;
  std::string kept_;
  bool skipping_ = false;
};

// The compiled terminfo entry for a terminal name from the usual places, or empty.
std::string readTerminfoEntry(std::string_view terminalName);

} // namespace korvane2
