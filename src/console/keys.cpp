/*
 * Turns the bytes a terminal sends into key codes. KeyDecoder::feed appends bytes to kept_, and
 * decodeKept calls decodeOne again and again until it reaches the end or needs more bytes.
 * decodeOne looks escape sequences up in the decoder's own KeySequenceTable, a byte trie copied
 * from one built-in table and extended by addSequence and addTerminfoKeys; other bytes are decoded
 * as UTF-8 or taken one at a time. Each Step carries a Key, which becomes a code through
 * namedKeyCode or altKeyCode. Bytes that could still begin a longer sequence stay in kept_ until
 * more arrive or expire() decodes them as they stand.
 */
#include "console/keys.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "console/glyphs.h"

namespace korvane2 {

namespace {

constexpr char ESC = '\x1b';
constexpr int32_t NO_KEY = -1;
// A sequence longer than this is no key: what came is dropped and decoding starts afresh.
constexpr size_t LONGEST_SEQUENCE = 64;

// Alt with a character: the extended code of its key, or 0 where the character stays itself.
int32_t altExtendedCode(int32_t character) {
  // Built once, on the first call. Both cases of a letter share a code, counted along its row from
  // the row's first code: 'e' is index 2 of the first row, so 16 + 2 = 18. Any character left
  // unset stays 0.
  static const std::array<int32_t, 128> codes = [] {
    std::array<int32_t, 128> table{};
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int32_t firsts[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; rows[r][i]; ++i) {
        table[static_cast<size_t>(rows[r][i])] = firsts[r] + i;
        table[static_cast<size_t>(rows[r][i] - 'a' + 'A')] = firsts[r] + i;
      }
    }
    const char* digits = "123456";
    for (int i = 0; digits[i]; ++i)
      table[static_cast<size_t>(digits[i])] = 120 + i;
    table['7'] = 130;
    table['8'] = 131;
    table['9'] = 128;
    table['0'] = 129;
    table['-'] = 130;
    table['='] = 131;
    table['['] = 26;
    table[']'] = 27;
    table[';'] = 39;
    table['\''] = 40;
    table['`'] = 41;
    table[','] = 51;
    table['.'] = 52;
    table['/'] = 53;
    table[27] = 1;  // Esc
    table[8] = 224; // Backspace
    table[13] = 28; // Enter
    table[9] = 15;  // Tab
    return table;
  }();
  // Values outside 0 to 127 give 0, so altKeyCode keeps such a character unchanged.
  return character >= 0 && character < 128 ? codes[static_cast<size_t>(character)] : 0;
}

// A decoded key before it becomes a code: a character (0 to 255) or a named key with modifiers.
struct Key {
  int32_t character = NO_KEY;
  int32_t named = NO_KEY;
  uint8_t modifiers = 0;

  // A named key wins over a character. Of the modifiers, a character heeds only Alt: Ctrl or Shift
  // with a character give the character itself. When neither is set, the result is NO_KEY.
  int32_t code() const {
    if (named != NO_KEY) return namedKeyCode(static_cast<NamedKey>(named), modifiers);
    if (character != NO_KEY && (modifiers & ALT)) return altKeyCode(character);
    return character;
  }
};

// The parameter is 1 plus the bits: 5 gives bits 4, which is Ctrl; 10 gives bits 9, which is Shift
// and Alt. Meta's bit folds into Alt, so 3 and 9 both give Alt.
uint8_t modifiersOfParameter(int parameter) {
  const int bits = parameter - 1;
  uint8_t modifiers = 0;
  if (bits & 1) modifiers |= SHIFT;
  if (bits & 2) modifiers |= ALT;
  if (bits & 4) modifiers |= CTRL;
  if (bits & 8) modifiers |= ALT; // Meta
  return modifiers;
}

} // namespace

// For example, 'a' has code 30, giving 255 + 256 x 30 = 7935; '~' has no entry and stays 126.
int32_t altKeyCode(int32_t character) {
  const int32_t code = altExtendedCode(character);
  return code ? extendedKeyCode(code) : character;
}

// ---- the table of sequences ----

class KeySequenceTable {
public:
  // Node 0 is the root. child() returns 0 to mean "no child", which works because the root is
  // never a child. The built-ins go in first, so add() refuses later entries for the same bytes.
  KeySequenceTable() {
    nodes_.emplace_back();
    addBuiltIn();
  }

  // value: named key << 8 | modifiers. Returns false when the bytes are known already.
  bool add(std::string_view bytes, int32_t value) {
    size_t node = 0;
    for (char byte : bytes) {
      size_t next = child(node, static_cast<uint8_t>(byte));
      if (next == 0) {
        next = nodes_.size();
        // The link is stored by index before nodes_ grows, so no reference into nodes_ is held
        // across its reallocation.
        nodes_[node].children.emplace_back(static_cast<uint8_t>(byte), next);
        nodes_.emplace_back();
      }
      node = next;
    }
    // The first value wins: bytes added again keep their old key.
    if (nodes_[node].value != NO_KEY) return false;
    nodes_[node].value = value;
    return true;
  }

  struct Match {
    size_t length = 0;      // bytes of the longest sequence found
    int32_t value = NO_KEY; // its value
    bool mayGoOn = false;   // the bytes ran out where a longer sequence could still come
  };

  // Returns the longest prefix that has a value. For "\x1b[1;5A", the node after "\x1b[1" has no
  // value, and the walk goes on to Up with Ctrl at length 6.
  Match match(std::string_view bytes) const {
    Match found;
    size_t node = 0;
    size_t i = 0;
    for (; i < bytes.size(); ++i) {
      const size_t next = child(node, static_cast<uint8_t>(bytes[i]));
      if (next == 0) break;
      node = next;
      if (nodes_[node].value != NO_KEY) {
        found.length = i + 1;
        found.value = nodes_[node].value;
      }
    }
    // "\x1b[1" alone sets mayGoOn, so the caller waits. "\x1b[1x" breaks off early and does not
    // set it.
    found.mayGoOn = i == bytes.size() && !nodes_[node].children.empty();
    return found;
  }

private:
  struct Node {
    std::vector<std::pair<uint8_t, size_t>> children;
    int32_t value = NO_KEY;
  };

  size_t child(size_t node, uint8_t byte) const {
    for (const auto& [label, next] : nodes_[node].children)
      if (label == byte) return next;
    return 0;
  }

  // For example, Up is enum index 12; with Ctrl this gives 12 << 8 | 4 = 3076. decodeOne splits it
  // back with >> 8 and & 0xFF.
  static int32_t value(NamedKey key, uint8_t modifiers) {
    return static_cast<int32_t>(key) << 8 | modifiers;
  }

  void key(const std::string& bytes, NamedKey named, uint8_t modifiers = 0) {
    add(bytes, value(named, modifiers));
  }

  void addBuiltIn() {
    const std::string csi = "\x1b[";
    const std::string ss3 = "\x1bO";
    // Cursor keys, Home, End and keypad 5: CSI and SS3 forms, with xterm's modifier parameter.
    const std::pair<char, NamedKey> finals[] = {
        {'A', NamedKey::Up},      {'B', NamedKey::Down},    {'C', NamedKey::Right},
        {'D', NamedKey::Left},    {'H', NamedKey::Home},    {'F', NamedKey::End},
        {'E', NamedKey::Keypad5}, {'G', NamedKey::Keypad5}, {'P', NamedKey::F1},
        {'Q', NamedKey::F2},      {'R', NamedKey::F3},      {'S', NamedKey::F4},
        {'Z', NamedKey::BackTab},
    };
    // F1 to F4 get no plain CSI form, BackTab gets no SS3 forms, and 'G' gets no plain SS3 form.
    // Every key gets "CSI 1;m X", and every key but BackTab gets "SS3 m X", for m from 2 to 16.
    for (const auto& [final, named] : finals) {
      const bool function = named >= NamedKey::F1 && named <= NamedKey::F4;
      if (!function) key(csi + final, named);
      if (named != NamedKey::BackTab && final != 'G') key(ss3 + final, named);
      for (int m = 2; m <= 16; ++m) {
        const uint8_t modifiers = modifiersOfParameter(m);
        key(csi + "1;" + std::to_string(m) + final, named, modifiers);
        if (named != NamedKey::BackTab) key(ss3 + std::to_string(m) + final, named, modifiers);
      }
    }
    // rxvt: Shift with CSI and a small letter, Ctrl with SS3 and a small letter.
    const std::pair<char, NamedKey> arrows[] = {
        {'a', NamedKey::Up}, {'b', NamedKey::Down}, {'c', NamedKey::Right}, {'d', NamedKey::Left}};
    for (const auto& [final, named] : arrows) {
      key(csi + final, named, SHIFT);
      key(ss3 + final, named, CTRL);
    }
    // The Linux console's F1 to F5.
    for (int i = 0; i < 5; ++i)
      key(csi + "[" + static_cast<char>('A' + i), static_cast<NamedKey>(i));
    // VT220 "~" forms, with xterm's modifier parameter and rxvt's suffixes.
    struct Tilde {
      int number;
      NamedKey named;
      uint8_t modifiers;
    };
    // Numbers 25 to 34 are already Shift with an F key, so the suffixes add to SHIFT: "\x1b[25^"
    // gives F3 with Shift and Ctrl.
    const Tilde tildes[] = {
        {1, NamedKey::Home, 0},     {2, NamedKey::Insert, 0},  {3, NamedKey::Delete, 0},
        {4, NamedKey::End, 0},      {5, NamedKey::PageUp, 0},  {6, NamedKey::PageDown, 0},
        {7, NamedKey::Home, 0},     {8, NamedKey::End, 0},     {11, NamedKey::F1, 0},
        {12, NamedKey::F2, 0},      {13, NamedKey::F3, 0},     {14, NamedKey::F4, 0},
        {15, NamedKey::F5, 0},      {17, NamedKey::F6, 0},     {18, NamedKey::F7, 0},
        {19, NamedKey::F8, 0},      {20, NamedKey::F9, 0},     {21, NamedKey::F10, 0},
        {23, NamedKey::F11, 0},     {24, NamedKey::F12, 0},    {25, NamedKey::F3, SHIFT},
        {26, NamedKey::F4, SHIFT},  {28, NamedKey::F5, SHIFT}, {29, NamedKey::F6, SHIFT},
        {31, NamedKey::F7, SHIFT},  {32, NamedKey::F8, SHIFT}, {33, NamedKey::F9, SHIFT},
        {34, NamedKey::F10, SHIFT},
    };
    // Each number gets four rxvt suffix forms and fifteen "CSI n;m~" forms; for example,
    // "\x1b[3;5~" is Delete with Ctrl.
    for (const Tilde& t : tildes) {
      const std::string number = csi + std::to_string(t.number);
      key(number + "~", t.named, t.modifiers);
      key(number + "$", t.named, t.modifiers | SHIFT);
      key(number + "^", t.named, t.modifiers | CTRL);
      key(number + "@", t.named, t.modifiers | CTRL | SHIFT);
      for (int m = 2; m <= 16; ++m)
        key(number + ";" + std::to_string(m) + "~", t.named, t.modifiers | modifiersOfParameter(m));
    }
  }

  std::vector<Node> nodes_;
};

// ---- the decoder ----

struct KeyDecoder::Step {
  size_t consumed = 0; // 0: more bytes are needed
  Key key;
  bool cut = false; // an overlong sequence: its rest is dropped as it comes
};

KeyDecoder::KeyDecoder(bool utf8, uint8_t eraseByte) : utf8_(utf8), eraseByte_(eraseByte) {
  // Built once, by the first decoder. Each decoder holds a copy, so the sequences one decoder adds
  // stay its own.
  static const KeySequenceTable builtIn;
  table_ = std::make_unique<KeySequenceTable>(builtIn);
}

KeyDecoder::~KeyDecoder() = default;

void KeyDecoder::addSequence(std::string_view bytes, NamedKey key, uint8_t modifiers) {
  // Only escape sequences: a single byte keeps its meaning as a character.
  if (bytes.size() < 2 || bytes.size() > 16 || bytes[0] != ESC) return;
  // Only 2 to 16 bytes are taken, and bytes the table already knows keep their first key; anything
  // else is ignored without notice.
  table_->add(bytes, static_cast<int32_t>(key) << 8 | modifiers);
}

void KeyDecoder::feed(std::string_view bytes, std::vector<int32_t>& keys) {
  kept_.append(bytes);
  decodeKept(false, keys);
}

void KeyDecoder::expire(std::vector<int32_t>& keys) { decodeKept(true, keys); }

// Decodes from the front of kept_ and erases only what was consumed. A sequence split across two
// feeds is therefore completed by the second.
void KeyDecoder::decodeKept(bool final, std::vector<int32_t>& keys) {
  size_t at = 0;
  while (true) {
    // The rest of an overlong CSI sequence is dropped up to its final byte.
    while (skipping_ && at < kept_.size()) {
      const auto byte = static_cast<uint8_t>(kept_[at]);
      if (byte >= 0x20 && byte <= 0x3F) {
        ++at;
        continue;
      }
      if (byte >= 0x40 && byte <= 0x7E) ++at;
      skipping_ = false;
    }
    if (at >= kept_.size()) break;
    const Step step = decodeOne(std::string_view(kept_).substr(at), final, true);
    // consumed 0 means the rest may still start a sequence, so it stays kept for the next feed or
    // for expire().
    if (step.consumed == 0) break;
    at += step.consumed;
    skipping_ = step.cut;
    const int32_t code = step.key.code();
    // Dropped bytes come with an empty Key, whose code is NO_KEY, so they add nothing.
    if (code != NO_KEY) keys.push_back(code);
  }
  // Once expire() has run, a skip in progress ends and later bytes are decoded afresh.
  if (final) skipping_ = false;
  kept_.erase(0, at);
}

// bytes is never empty: decodeKept passes at < size, and the inner call passes at least the byte
// after ESC.
KeyDecoder::Step KeyDecoder::decodeOne(std::string_view bytes, bool final, bool altAllowed) const {
  const auto first = static_cast<uint8_t>(bytes[0]);
  Step step;
  if (first == ESC) {
    if (bytes.size() == 1) {
      if (final) step = {1, {27}};
      return step;
    }
    const KeySequenceTable::Match match = table_->match(bytes);
    // A sequence that could still grow waits even when a shorter one has matched. Under expire(),
    // the longest match so far counts.
    if (match.mayGoOn && !final) return step;
    if (match.value != NO_KEY) {
      step.consumed = match.length;
      step.key.named = match.value >> 8;
      step.key.modifiers = static_cast<uint8_t>(match.value & 0xFF);
      return step;
    }
    const char introducer = bytes[1];
    if (introducer == '[' || introducer == 'O') {
      // An unknown sequence is consumed whole: parameters and intermediates, then a final byte.
      // SS3 takes only digits and ';' before its final byte.
      size_t i = 2;
      while (i < bytes.size() && i < LONGEST_SEQUENCE) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        const bool inside = introducer == '[' ? byte >= 0x20 && byte <= 0x3F
                                              : (byte >= '0' && byte <= '9') || byte == ';';
        if (!inside) break;
        ++i;
      }
      // After 64 bytes with no final byte, those bytes are dropped. For CSI, cut also sets
      // skipping_, so the rest is dropped as it comes; SS3 is not cut.
      if (i == LONGEST_SEQUENCE) return {i, {}, introducer == '['};
      if (i == bytes.size()) {
        if (!final) return step;
        // Only the introducer came: that was Alt with "[" or "O".
        if (i == 2) return {2, {introducer, NO_KEY, ALT}};
        // expire() on a partial sequence with parameters drops the i bytes and gives no key.
        return {i, {}};
      }
      const auto last = static_cast<uint8_t>(bytes[i]);
      // A final byte ends the sequence and all of it goes. For example, "\x1b[?1;2c" consumes 7
      // bytes and gives no key.
      if (last >= 0x40 && last <= 0x7E) return {i + 1, {}};
      // Any other byte right after "\x1b[" or "\x1bO" makes those two bytes Alt with '[' or 'O'.
      // After parameters, the parameters are dropped and that byte is decoded next.
      if (i == 2) return {2, {introducer, NO_KEY, ALT}};
      return {i, {}};
    }
    // Inside an ESC prefix, another ESC is the Esc key. So ESC ESC x gives Alt with Esc (two bytes
    // consumed), and x is decoded next.
    if (!altAllowed) return {1, {27}};
    // ESC before a key: that key with Alt.
    Step inner = decodeOne(bytes.substr(1), final, false);
    // If the inner key needs more bytes, the whole thing waits. ESC ESC [ A gives Up with Alt, so
    // namedKeyCode picks its Alt column.
    if (inner.consumed == 0) return step;
    inner.consumed += 1;
    inner.key.modifiers |= ALT;
    return inner;
  }
  // The lead byte sets the length and its payload bits. 0x80 to 0xC1 and 0xF5 and above are
  // dropped one byte at a time. Without utf8_, high bytes fall through as single bytes.
  if (utf8_ && first >= 0x80) {
    size_t length = 0;
    char32_t character = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      length = 2;
      character = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3;
      character = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4;
      character = first & 0x07;
    } else {
      return {1, {}}; // not the start of a character
    }
    // Each continuation byte adds six bits: 0xC3 0xA9 gives 0x03 << 6 | 0x29 = 0xE9.
    for (size_t i = 1; i < length; ++i) {
      if (i == bytes.size()) {
        if (final) return {i, {}};
        return step;
      }
      const auto byte = static_cast<uint8_t>(bytes[i]);
      if ((byte & 0xC0) != 0x80) return {i, {}}; // cut short: the next byte starts afresh
      character = character << 6 | (byte & 0x3F);
    }
    // Two-byte overlong forms are already excluded by the 0xC2 lower bound. A lead of 0xF4 can
    // still exceed 0x10FFFF, which invalid catches along with surrogates.
    const bool overlong =
        (length == 3 && character < 0x800) || (length == 4 && character < 0x10000);
    const bool invalid = character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF);
    if (overlong || invalid) return {length, {}};
    const int32_t byte = byteOfTypedCharacter(character);
    return {length, {byte}};
  }
  int32_t code = first;
  // With eraseByte_ 127, 0x7F gives 8 and 0x08 gives 127. With eraseByte_ 8, both bytes keep their
  // own values.
  if (first == eraseByte_) {
    code = 8;
  } else if (eraseByte_ == 127 && first == 8) {
    code = 127;
  }
  return {1, {code}};
}

// ---- terminfo ----

namespace {

// Index of a key's string in the compiled terminfo format, and the key it is.
struct TerminfoKey {
  int index;
  NamedKey key;
};

// Each index is a slot in the entry's string-offset array. Strings that do not start with ESC are
// then dropped by addSequence.
constexpr TerminfoKey TERMINFO_KEYS[] = {
    {59, NamedKey::Delete},   {61, NamedKey::Down},     {66, NamedKey::F1},
    {67, NamedKey::F10},      {68, NamedKey::F2},       {69, NamedKey::F3},
    {70, NamedKey::F4},       {71, NamedKey::F5},       {72, NamedKey::F6},
    {73, NamedKey::F7},       {74, NamedKey::F8},       {75, NamedKey::F9},
    {76, NamedKey::Home},     {77, NamedKey::Insert},   {79, NamedKey::Left},
    {81, NamedKey::PageDown}, {82, NamedKey::PageUp},   {83, NamedKey::Right},
    {87, NamedKey::Up},       {141, NamedKey::Keypad5}, {148, NamedKey::BackTab},
    {164, NamedKey::End},     {216, NamedKey::F11},     {217, NamedKey::F12},
};

// Little-endian and signed: the bytes 0xFF 0xFF give -1, which the offset check below skips.
int readShort(std::string_view data, size_t at) {
  const auto low = static_cast<uint8_t>(data[at]);
  const auto high = static_cast<uint8_t>(data[at + 1]);
  return static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
}

} // namespace

// After the six header shorts come the names, the booleans, a pad to an even offset, numbers of 2
// or 4 bytes as the magic says, the string offsets and the string table. An unknown magic, a
// negative count or a table running past the end adds nothing.
void KeyDecoder::addTerminfoKeys(std::string_view entry) {
  if (entry.size() < 12) return;
  const int magic = readShort(entry, 0);
  const int numberSize = magic == 0x21E ? 4 : magic == 0x11A ? 2 : 0;
  if (numberSize == 0) return;
  const int namesSize = readShort(entry, 2);
  const int booleans = readShort(entry, 4);
  const int numbers = readShort(entry, 6);
  const int strings = readShort(entry, 8);
  const int tableSize = readShort(entry, 10);
  if (namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0) return;
  size_t at = 12 + static_cast<size_t>(namesSize) + static_cast<size_t>(booleans);
  // For example, 12 + 41 + 38 = 91 is odd, so the numbers start at 92.
  if (at % 2) ++at;
  at += static_cast<size_t>(numbers) * static_cast<size_t>(numberSize);
  const size_t offsets = at;
  const size_t table = offsets + 2 * static_cast<size_t>(strings);
  if (table + static_cast<size_t>(tableSize) > entry.size()) return;
  const std::string_view text = entry.substr(table, static_cast<size_t>(tableSize));
  for (const TerminfoKey& k : TERMINFO_KEYS) {
    // index < strings also keeps the offset read before the table, inside the entry.
    if (k.index >= strings) continue;
    const int offset = readShort(entry, offsets + 2 * static_cast<size_t>(k.index));
    if (offset < 0 || static_cast<size_t>(offset) >= text.size()) continue;
    // A string with no NUL inside the table is skipped.
    const size_t end = text.find('\0', static_cast<size_t>(offset));
    if (end == std::string_view::npos) continue;
    addSequence(text.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset)), k.key);
  }
}

// The empty name, or a name containing '/' or '..', gives an empty result, so the name stays a
// single path component under each directory.
std::string readTerminfoEntry(std::string_view terminalName) {
  if (terminalName.empty() || terminalName.find('/') != std::string_view::npos ||
      terminalName.find("..") != std::string_view::npos) {
    return {};
  }
  std::vector<std::string> directories;
  // Directories are tried in this order: TERMINFO, ~/.terminfo, each nonempty part of
  // TERMINFO_DIRS, then the fixed list. The first file that opens is returned, even if it is
  // empty.
  if (const char* own = std::getenv("TERMINFO"); own && *own) directories.emplace_back(own);
  if (const char* home = std::getenv("HOME"); home && *home)
    directories.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
    std::stringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ':'))
      if (!part.empty()) directories.push_back(part);
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/usr/lib/terminfo", "/usr/share/lib/terminfo"}) {
    directories.emplace_back(d);
  }
  const std::string name(terminalName);
  char hex[3];
  static const char digits[] = "0123456789abcdef";
  // The second subdirectory is the first byte as two lowercase hex digits: "xterm" is looked for
  // under x/ and then 78/.
  hex[0] = digits[(static_cast<uint8_t>(name[0]) >> 4) & 15];
  hex[1] = digits[static_cast<uint8_t>(name[0]) & 15];
  hex[2] = '\0';
  for (const std::string& directory : directories) {
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      std::ifstream file(directory + "/" + sub + "/" + name, std::ios::binary);
      if (!file) continue;
      std::string bytes;
      char buffer[4096];
      // Loops while a full block came, or while a short last block still left bytes in gcount.
      while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(file.gcount()));
        // Over 65536 bytes, the result is empty, and later directories are not tried.
        if (bytes.size() > (1 << 16)) return {}; // not a terminfo entry
      }
      return bytes;
    }
  }
  return {};
}

} // namespace korvane2
