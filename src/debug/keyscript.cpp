/*
 * Turns a key script into a list of console key codes, and turns a code back into a name the
 * script can read. parseKeyScript walks the text once and tracks line and column for its messages.
 * It hands every word to keyCodeOfName, which strips Shift+, Ctrl+ and Alt+ prefixes and passes
 * the rest to keyOf. keyOf looks the name up in the key tables, then tries a code:N form, then a
 * single UTF-8 character. keyName searches the same tables and modifier rules in reverse. Its
 * names are meant to read back to the same code.
 */
#include "debug/keyscript.h"

#include <array>
#include <charconv>

#include "console/glyphs.h"
#include "console/keys.h"
#include "debug/usage.h"

namespace korvane2::debug {

namespace {

// Every lookup here returns this when it finds no key, and callers test for code < 0. Real codes
// are 0 or more (see isKeyCode).
constexpr int32_t NO_KEY = -1;

struct NamedKeyName {
  const char* name;
  NamedKey key;
};

// The keys without a character, by the names a script uses (the first of a key's names is the
// one keyName writes).
constexpr NamedKeyName NAMED_KEYS[] = {
    {"F1", NamedKey::F1},           {"F2", NamedKey::F2},
    {"F3", NamedKey::F3},           {"F4", NamedKey::F4},
    {"F5", NamedKey::F5},           {"F6", NamedKey::F6},
    {"F7", NamedKey::F7},           {"F8", NamedKey::F8},
    {"F9", NamedKey::F9},           {"F10", NamedKey::F10},
    {"F11", NamedKey::F11},         {"F12", NamedKey::F12},
    {"Up", NamedKey::Up},           {"Down", NamedKey::Down},
    {"Left", NamedKey::Left},       {"Right", NamedKey::Right},
    {"Home", NamedKey::Home},       {"End", NamedKey::End},
    {"PgUp", NamedKey::PageUp},     {"PageUp", NamedKey::PageUp},
    {"PgDn", NamedKey::PageDown},   {"PageDown", NamedKey::PageDown},
    {"Ins", NamedKey::Insert},      {"Insert", NamedKey::Insert},
    {"Del", NamedKey::Delete},      {"Delete", NamedKey::Delete},
    {"Keypad5", NamedKey::Keypad5},
};

// keyOf checks these names before it tries single characters. keyName returns the first entry with
// a matching code, so 27 is written "Esc" and 13 "Enter".
struct CharacterKeyName {
  const char* name;
  int32_t code;
};

// The keys with a character that have a name.
constexpr CharacterKeyName CHARACTER_KEYS[] = {
    {"Esc", 27}, {"Escape", 27},   {"Enter", 13}, {"Return", 13},
    {"Tab", 9},  {"Backspace", 8}, {"Space", 32},
};

// The two arrays run in parallel: index m pairs a modifier bit with its prefix. This order also
// fixes the order keyName writes prefixes in: Shift, then Ctrl, then Alt.
constexpr uint8_t MODIFIERS[] = {SHIFT, CTRL, ALT};
constexpr const char* MODIFIER_NAMES[] = {"Shift+", "Ctrl+", "Alt+"};

// Folds only ASCII A to Z. Bytes of multibyte UTF-8 characters stay as they are, so "é" and "É" do
// not match.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The size test comes first, so substr never reaches past the end of s. This matches the "code:"
// prefix and the modifier prefixes.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

// The first UTF-8 character of s and its length in bytes; length 0 when s does not begin with a
// well-formed one.
char32_t decodeUtf8(std::string_view s, size_t& length) {
  // length is cleared before any test, so every early return reports failure with length 0.
  length = 0;
  if (s.empty()) return 0;
  const auto first = static_cast<unsigned char>(s[0]);
  size_t count = 0;
  char32_t character = 0;
  if (first < 0x80) {
    length = 1;
    return first;
  } else if ((first & 0xE0) == 0xC0) {
    count = 2;
    character = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    count = 3;
    character = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    count = 4;
    character = first & 0x07;
  } else {
    return 0;
  }
  // A lead byte that announces more bytes than s holds makes a truncated sequence, which is
  // rejected.
  if (s.size() < count) return 0;
  // Example: "é" is C3 A9. The lead byte gives count 2 and 0x03, and the loop makes 0x03 << 6 |
  // 0x29 = 0xE9, at least 0x80, so it is accepted with length 2.
  for (size_t i = 1; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if ((byte & 0xC0) != 0x80) return 0;
    character = character << 6 | (byte & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  // Example: C0 80 decodes to 0, which is below SMALLEST[2] = 0x80, so this overlong form is
  // rejected. Values above 0x10FFFF fail as well.
  if (character < SMALLEST[count] || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF)) {
    return 0;
  }
  length = count;
  return character;
}

// The key of a character as typed (its code page 437 byte), or -1.
int32_t characterKey(char32_t character) {
  // Because this returns -1 for controls, a raw tab or other control byte inside a quoted text is
  // an error, and such keys must be written by name.
  if (character < 32) return NO_KEY; // controls are written by name
  return byteOfTypedCharacter(character);
}

// A character key held with modifiers; -1 where no key gives that.
int32_t withModifiers(int32_t character, uint8_t modifiers) {
  // The order of the tests decides the result. Alt comes before all else, so Ctrl+Alt+x gives the
  // same code as Alt+x. Tab comes next, then Ctrl, and Shift is checked last.
  if (modifiers == 0) return character;
  if (modifiers & ALT) return altKeyCode(character); // Alt comes first, as the keyboard has it
  // The modifiers go through unchanged, so Shift+Tab and Ctrl+Tab give BackTab with different
  // modifiers.
  if (character == 9) { // Tab: Shift+Tab and Ctrl+Tab are keys without a character
    return namedKeyCode(NamedKey::BackTab, modifiers);
  }
  const bool letter =
      (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  if (modifiers & CTRL) {
    // Example: 'a' is 97 and 97 & 31 = 1; 'A' is 65 and 65 & 31 = 1. So Ctrl+a and Ctrl+A name the
    // same key.
    if (letter) return character & 31;
    switch (character) {
    case 13: return 10; // Ctrl+Enter
    case 8: return 127; // Ctrl+Backspace
    case 27: return 27; // Ctrl+Esc
    case ' ':
    case '@': return 0;
    case '[': return 27;
    case '\\': return 28;
    case ']': return 29;
    case '^': return 30;
    case '_': return 31;
    case '?': return 127;
    default: return NO_KEY;
    }
  }
  // Shift alone: a letter's capital; the named character keys stay as they are. Other
  // characters are written shifted, as the layout gives them.
  if (letter) return character >= 'a' ? character - 32 : character;
  // Any other character with Shift gives -1. For example, "Shift+1" names no key, and the shifted
  // character itself must be written instead.
  if (character == 13 || character == 27 || character == 8 || character == ' ') return character;
  return NO_KEY;
}

// The code of a key name without its modifiers and the modifiers' application; -1 for none.
int32_t keyOf(std::string_view name, uint8_t modifiers) {
  // Names are tried in this order: keys without a character, named character keys, code:N, then a
  // single character. Every comparison ignores case, so "f1", "ESC" and "CODE:65" all match.
  for (const NamedKeyName& named : NAMED_KEYS) {
    if (equalNoCase(name, named.name)) return namedKeyCode(named.key, modifiers);
  }
  for (const CharacterKeyName& character : CHARACTER_KEYS) {
    if (equalNoCase(name, character.name)) return withModifiers(character.code, modifiers);
  }
  if (startsWithNoCase(name, "code:")) {
    // A raw code takes no modifiers. from_chars rejects an empty number and a leading '+', and
    // trailing text fails the end test. Example: code:18687 gives 18687 & 255 = 255 and 18687 >> 8
    // = 72, so isKeyCode accepts it; "code:-1" parses but is rejected there.
    if (modifiers != 0) return NO_KEY;
    const std::string_view digits = name.substr(5);
    int64_t code = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size() || !isKeyCode(code)) {
      return NO_KEY;
    }
    return static_cast<int32_t>(code);
  }
  size_t length = 0;
  const char32_t character = decodeUtf8(name, length);
  // The whole name must be exactly one character. "ab" decodes with length 1, not 2, and gives -1.
  if (length == 0 || length != name.size()) return NO_KEY;
  const int32_t key = characterKey(character);
  return key < 0 ? NO_KEY : withModifiers(key, modifiers);
}

// A text in double quotes, written so that the script reads it back.
std::string quoted(std::string_view text) {
  // Only the quote and the backslash are escaped, because these are the only escapes
  // parseKeyScript and keyCodeOfName read back.
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result.push_back('\\');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

} // namespace

bool isKeyCode(int64_t code) {
  // Codes above 255 need a low byte of 255 and a high byte of at most 255. Examples: 256 has low
  // byte 0 and fails; 511 has low byte 255 and high byte 1 and passes; 65791 has high byte 256 and
  // fails. Negative codes fail both tests.
  if (code >= 0 && code <= 255) return true;
  return code > 255 && (code & 255) == 255 && (code >> 8) <= 255;
}

int32_t keyCodeOfName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    // One character in double quotes; a quote or a backslash after a backslash.
    const std::string_view inside = name.substr(1, name.size() - 2);
    // The two escapes are matched whole first. "\"" gives '"' and "\\" gives '\'. Any other quote
    // or backslash inside is rejected, for example "\n".
    if (inside == "\\\"" || inside == "\\\\") return inside[1];
    if (inside.find_first_of("\"\\") != std::string_view::npos) return NO_KEY;
    size_t length = 0;
    const char32_t character = decodeUtf8(inside, length);
    if (length == 0 || length != inside.size()) return NO_KEY;
    return characterKey(character);
  }
  uint8_t modifiers = 0;
  std::string_view rest = name;
  // Each pass tries all three prefixes in turn, and the loop stops after a pass that strips none.
  // Example: in "Alt+Ctrl+x" the first pass strips Alt and the second strips Ctrl, leaving "x". A
  // prefix is stripped only when something follows it, so "Ctrl+" stays whole and "Ctrl++" leaves
  // "+". A repeated prefix just sets its bit again.
  for (bool found = true; found && rest.size() > 1;) {
    found = false;
    for (size_t m = 0; m < 3; ++m) {
      if (startsWithNoCase(rest, MODIFIER_NAMES[m]) &&
          rest.size() > std::string_view(MODIFIER_NAMES[m]).size()) {
        modifiers |= MODIFIERS[m];
        rest.remove_prefix(std::string_view(MODIFIER_NAMES[m]).size());
        found = true;
      }
    }
  }
  return keyOf(rest, modifiers);
}

std::string keyName(int32_t code) {
  // Codes that fail isKeyCode still get a code:N name, but keyOf rejects that name when it is read
  // back.
  if (!isKeyCode(code)) return "code:" + std::to_string(code);
  if (code > 255) {
    // A key without a character: by name, plain first, then with Ctrl, Alt and Shift.
    for (uint8_t modifiers : {uint8_t{0}, CTRL, ALT, SHIFT}) {
      for (const NamedKeyName& named : NAMED_KEYS) {
        if (namedKeyCode(named.key, modifiers) != code) continue;
        std::string name;
        for (size_t m = 0; m < 3; ++m) {
          if (modifiers & MODIFIERS[m]) name += MODIFIER_NAMES[m];
        }
        return name + named.name;
      }
    }
    if (code == namedKeyCode(NamedKey::BackTab, SHIFT)) return "Shift+Tab";
    if (code == namedKeyCode(NamedKey::BackTab, CTRL)) return "Ctrl+Tab";
    for (const CharacterKeyName& character : CHARACTER_KEYS) {
      if (altKeyCode(character.code) == code) return std::string("Alt+") + character.name;
    }
    // This covers the printable characters from 33 to 126. Space is caught by "Space" in the loop
    // above, and capitals are skipped.
    for (int32_t character = 33; character < 127; ++character) {
      if (character >= 'A' && character <= 'Z') continue; // the small letter is written
      if (altKeyCode(character) == code)
        return "Alt+" + std::string(1, static_cast<char>(character));
    }
    return "code:" + std::to_string(code);
  }
  for (const CharacterKeyName& character : CHARACTER_KEYS) {
    if (character.code == code) return character.name;
  }
  switch (code) {
  // These names mirror the Ctrl cases of withModifiers, so they read back to the same code. 0 is
  // written "Ctrl+Space", although Ctrl+@ gives 0 as well.
  case 0: return "Ctrl+Space";
  case 10: return "Ctrl+Enter";
  case 127: return "Ctrl+Backspace";
  case 28: return "Ctrl+\\";
  case 29: return "Ctrl+]";
  case 30: return "Ctrl+^";
  case 31: return "Ctrl+_";
  default: break;
  }
  // The codes left below 32 are 1 to 26 apart from 8, 9 and 13, which are already named. Example:
  // 1 gives 'A' + 0 and so "Ctrl+A"; 26 gives "Ctrl+Z".
  if (code < 32) return "Ctrl+" + std::string(1, static_cast<char>('A' + code - 1));
  const std::string_view glyph = glyphBytes(static_cast<uint8_t>(code), true);
  size_t length = 0;
  // The glyph is quoted only if it decodes to exactly one character that maps back to this same
  // code; otherwise code:N is written.
  if (characterKey(decodeUtf8(glyph, length)) == code && length == glyph.size()) {
    return quoted(glyph);
  }
  return "code:" + std::to_string(code);
}

// Words are split at space, tab, CR and LF. '#' and '"' are special only at the start of a word,
// so "Up#x" is one word and fails as a key name. Column numbers count bytes.
KeyScript parseKeyScript(std::string_view text, std::string_view name) {
  KeyScript keys;
  size_t line = 1;
  size_t lineStart = 0;
  size_t i = 0;
  uint64_t pendingStep = 0; // a step number waiting for its key
  std::string pendingWhere; // where it was written
  uint64_t lastStep = 0;
  // The column is counted in bytes from 1. After a two-byte character like "é", later columns
  // count one more than the characters shown.
  auto where = [&](size_t at) {
    return std::string(name) + ":" + std::to_string(line) + ":" +
           std::to_string(at - lineStart + 1) + ": ";
  };
  auto add = [&](int32_t code, uint64_t step) {
    // Only a non-zero step updates lastStep. Keys without a step between two step numbers
    // therefore never relax the check that steps do not go back.
    if (step != 0) lastStep = step;
    keys.push_back({code, step});
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    const size_t start = i;
    if (c == '#') {
      while (i < text.size() && text[i] != '\n')
        ++i;
      continue;
    }
    if (c == '"') {
      // Text: a key for each character, up to the closing quote on the same line.
      std::vector<int32_t> codes;
      ++i;
      while (true) {
        if (i >= text.size() || text[i] == '\n') {
          usageError(where(start) + "the text has no closing double quote");
        }
        if (text[i] == '"') {
          ++i;
          break;
        }
        if (text[i] == '\\') {
          if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            codes.push_back(text[i + 1]);
            i += 2;
            continue;
          }
          usageError(where(i) + "only \\\" and \\\\ may follow a backslash in a text");
        }
        size_t length = 0;
        const char32_t character = decodeUtf8(text.substr(i), length);
        // Length 0 means the bytes are not UTF-8. Otherwise a -1 from characterKey means no key
        // types the character, such as a raw tab.
        const int32_t code = length == 0 ? NO_KEY : characterKey(character);
        if (code < 0) {
          usageError(where(i) + (length == 0 ? "the text is not UTF-8"
                                             : "no key types this character (write controls "
                                               "by name: Enter, Tab, Esc, Ctrl+A)"));
        }
        codes.push_back(code);
        i += length;
      }
      // An empty text has no key to carry a pending step number, so it is rejected.
      if (codes.empty()) usageError(where(start) + "the text is empty");
      for (int32_t code : codes)
        add(code, pendingStep); // every key of the text has the text's step number
      pendingStep = 0;
      continue;
    }
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
           text[i] != '\n')
      ++i;
    const std::string_view word = text.substr(start, i - start);
    if (c == '@') {
      // A second @ before any key is reported at the first @, whose position pendingWhere holds.
      if (pendingStep != 0) usageError(pendingWhere + "a step number with no key after it");
      uint64_t step = 0;
      const std::string_view digits = word.substr(1);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), step);
      // "@" alone, "@-3", "@5x" and "@0" all fail. Step 0 already means "no step".
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
          step == 0) {
        usageError(where(start) + "a step number is @ and a whole number from 1: '" +
                   std::string(word) + "'");
      }
      // Equal steps are allowed: "@5 a @5 b" parses, while "@5 a @3 b" stops here.
      if (step < lastStep) {
        usageError(where(start) + "step " + std::to_string(step) + " comes after a key at step " +
                   std::to_string(lastStep) + ": step numbers must not go back");
      }
      pendingStep = step;
      pendingWhere = where(start);
      continue;
    }
    const int32_t code = keyCodeOfName(word);
    if (code < 0) usageError(where(start) + "no key is called '" + std::string(word) + "'");
    add(code, pendingStep);
    pendingStep = 0;
  }
  // A step number left at the end of the text has no key to apply to.
  if (pendingStep != 0) usageError(pendingWhere + "a step number with no key after it");
  return keys;
}

} // namespace korvane2::debug
