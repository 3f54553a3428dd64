/*
 * Tests KeyDecoder, which turns bytes read from a terminal into key codes, and its loading of
 * extra sequences from compiled terminfo entries. One table of terminal byte strings and their
 * expected codes is checked whole, then split at every position and fed one byte per read, so
 * results must not depend on how reads cut the input. Cases marked needsTimeout stay pending until
 * expire is called, as at the timeout after a lone Esc. Further tests cover the erase setting,
 * non-UTF-8 mode, very long or endless input, random bytes, and terminfo entries built in memory,
 * cut short or read from the system.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvane2 {
namespace {

using namespace std::string_literals;

// Short form so the table below stays readable; the literal numbers 21503, 15359 and 27647 in the
// table must agree with what extendedKeyCode gives for the same keys.
constexpr int32_t ext(int32_t code) { return extendedKeyCode(code); }

// Feeds every piece into the same decoder in order, so a sequence begun in one piece must finish
// in the next; expire is called once at the end only when asked, as when no further bytes arrive
// in time.
std::vector<int32_t> decodeAll(KeyDecoder& decoder, const std::vector<std::string>& pieces,
                               bool expire) {
  std::vector<int32_t> keys;
  for (const std::string& piece : pieces)
    decoder.feed(piece, keys);
  if (expire) decoder.expire(keys);
  return keys;
}

// One terminal case: the bytes as a single read and every key code they must give, in order.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int32_t> keys;
  // When true, feed alone must give no keys and leave the decoder pending; the codes appear only
  // after expire.
  bool needsTimeout = false; // the sequence is only complete when nothing follows in time
};

// What terminals send, with the codes it must give. xterm and VTE: CSI and SS3 with the modifier
// parameter; tmux and screen: VT220 forms for Home and End; rxvt: its suffixes; the Linux
// console: its F1 to F5.
const std::vector<KeyCase>& terminalCases() {
  // A function-local static, so the table is built on first use and shared by both table-driven
  // tests.
  static const std::vector<KeyCase> cases = {
      {"Up", "\x1b[A", {ext(72)}},
      {"Up, application mode", "\x1bOA", {ext(72)}},
      {"Down, Right, Left", "\x1b[B\x1b[C\x1b[D", {ext(80), ext(77), ext(75)}},
      {"Shift+Up gives the plain code", "\x1b[1;2A", {ext(72)}},
      {"Ctrl+Up", "\x1b[1;5A", {ext(141)}},
      {"Alt+Up", "\x1b[1;3A", {ext(152)}},
      {"Ctrl+Alt+Left: Alt comes first", "\x1b[1;7D", {ext(155)}},
      {"Meta+Right counts as Alt", "\x1b[1;9C", {ext(157)}},
      {"Home, xterm", "\x1b[H", {ext(71)}},
      {"Home, VTE application mode", "\x1bOH", {ext(71)}},
      {"Home, tmux and screen", "\x1b[1~", {ext(71)}},
      {"Home, rxvt", "\x1b[7~", {ext(71)}},
      {"End in four forms", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {ext(79), ext(79), ext(79), ext(79)}},
      {"Ctrl+Home, Ctrl+End", "\x1b[1;5H\x1b[1;5F", {ext(119), ext(117)}},
      {"PgUp, PgDn", "\x1b[5~\x1b[6~", {ext(73), ext(81)}},
      {"Ctrl+PgUp, Alt+PgDn", "\x1b[5;5~\x1b[6;3~", {ext(132), ext(161)}},
      {"Ins, Ctrl+Ins, Alt+Ins", "\x1b[2~\x1b[2;5~\x1b[2;3~", {ext(82), ext(146), ext(162)}},
      {"Del, Shift+Del, Ctrl+Del, Alt+Del",
       "\x1b[3~\x1b[3;2~\x1b[3;5~\x1b[3;3~",
       {21503, ext(83), ext(147), ext(163)}},
      {"F1 to F4, SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {15359, ext(60), ext(61), ext(62)}},
      {"F1 to F4, VT220 and rxvt",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
       {ext(59), ext(60), ext(61), ext(62)}},
      {"F5 to F12",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {ext(63), ext(64), ext(65), ext(66), ext(67), ext(68), ext(133), ext(134)}},
      {"Shift+F1, Ctrl+F1, Alt+F4", "\x1b[1;2P\x1b[1;5P\x1b[1;3S", {ext(84), ext(94), 27647}},
      {"Shift+F5, Ctrl+F12, Alt+F11, Shift+F12",
       "\x1b[15;2~\x1b[24;5~\x1b[23;3~\x1b[24;2~",
       {ext(88), ext(138), ext(139), ext(136)}},
      {"Ctrl+Shift+F2: Ctrl comes before Shift", "\x1b[1;6Q", {ext(95)}},
      {"old xterm SS3 with modifier", "\x1bO5P", {ext(94)}},
      {"keypad 5, xterm and the Linux console", "\x1b[E\x1b[G", {ext(76), ext(76)}},
      {"Ctrl+keypad 5", "\x1b[1;5E", {ext(143)}},
      {"Shift+Tab", "\x1b[Z", {ext(15)}},
      {"rxvt Shift+Up, Ctrl+Up", "\x1b[a\x1bOa", {ext(72), ext(141)}},
      {"rxvt Shift+Ins, Ctrl+Del, Ctrl+F1", "\x1b[2$\x1b[3^\x1b[11^", {ext(82), ext(147), ext(94)}},
      {"rxvt Shift+F3, Shift+F10, Shift+F11",
       "\x1b[25~\x1b[34~\x1b[23$",
       {ext(86), ext(93), ext(135)}},
      {"rxvt Alt+Up: ESC before the sequence", "\x1b\x1b[A", {ext(152)}},
      {"Linux console F1 and F5", "\x1b[[A\x1b[[E", {ext(59), ext(63)}},
      {"Alt with letters of either case",
       "\x1bq\x1bP\x1b"
       "a\x1bL\x1bz\x1bM",
       {ext(16), ext(25), ext(30), ext(38), ext(44), ext(50)}},
      {"Alt with digits",
       "\x1b"
       "1\x1b"
       "6\x1b"
       "7\x1b"
       "8\x1b"
       "9\x1b"
       "0",
       {ext(120), ext(125), ext(130), ext(131), ext(128), ext(129)}},
      {"Alt with minus and equals", "\x1b-\x1b=", {ext(130), ext(131)}},
      {"Alt with punctuation",
       "\x1b]\x1b;\x1b'\x1b`\x1b,\x1b.\x1b/",
       {ext(27), ext(39), ext(40), ext(41), ext(51), ext(52), ext(53)}},
      {"Alt with other characters gives the character", "\x1b!\x1b{", {'!', '{'}},
      {"Alt+Backspace, Alt+Enter, Alt+Tab", "\x1b\x7f\x1b\r\x1b\t", {ext(224), ext(28), ext(15)}},
      {"Alt+Esc", "\x1b\x1b", {ext(1)}, true},
      {"Alt+[ alone", "\x1b[", {ext(26)}, true},
      {"Alt+O alone", "\x1bO", {ext(24)}, true},
      {"a lone Esc", "\x1b", {27}, true},
      {"Enter, Ctrl+J, Tab, Ctrl+A, Ctrl+Z", "\r\n\t\x01\x1a", {13, 10, 9, 1, 26}},
      {"Backspace sends DEL: 8; Ctrl+Backspace sends ^H: 127", "\x7f\x08", {8, 127}},
      {"characters", "Az~ 0", {'A', 'z', '~', ' ', '0'}},
      {"a NUL byte", "\0"s, {0}},
      {"unknown CSI sequences between letters give only the letters",
       "a\x1b[99;99zb\x1b[?1;2cc\x1b[200~d\x1b[>0;1;2Me",
       {'a', 'b', 'c', 'd', 'e'}},
      {"an unknown SS3 sequence gives nothing", "a\x1bOzb", {'a', 'b'}},
      {"UTF-8: upper half of the code page", "\xc3\xa9\xe2\x95\x90\xc2\xa0", {130, 205, 255}},
      {"UTF-8: characters outside the code page give nothing", "\xe2\x82\xac\xe2\x98\xbax", {'x'}},
      {"UTF-8: malformed bytes give nothing", "\xff\xc3(\xe0\x80\x80y", {'(', 'y'}},
      {"Alt with a UTF-8 character gives the character", "\x1b\xc3\xa9", {130}},
  };
  return cases;
}

// Each case gets a fresh decoder with UTF-8 on and 127 as the erase byte, so no state carries over
// from the previous case.
TEST(KeyDecoder, GivesTheCodesOfWhatTerminalsSend) {
  for (const KeyCase& c : terminalCases()) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder(true, 127);
    std::vector<int32_t> keys;
    decoder.feed(c.bytes, keys);
    // Checks that an ambiguous ending is held back rather than guessed, and only then forces the
    // decision.
    if (c.needsTimeout) {
      EXPECT_TRUE(keys.empty()) << "decided before the timeout";
      EXPECT_TRUE(decoder.pending());
      decoder.expire(keys);
    }
    EXPECT_EQ(keys, c.keys);
    // Every case, timed or not, must leave nothing half-decoded.
    EXPECT_FALSE(decoder.pending());
  }
}

TEST(KeyDecoder, GivesTheSameKeysWhateverTheSplitAcrossReads) {
  for (const KeyCase& c : terminalCases()) {
    // Splits run from 1 to size minus 1, so both parts are never empty; a one-byte case runs no
    // split here and is covered only by the one-byte-per-read pass below.
    for (size_t split = 1; split < c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      KeyDecoder decoder(true, 127);
      const std::vector<int32_t> keys =
          decodeAll(decoder, {c.bytes.substr(0, split), c.bytes.substr(split)}, c.needsTimeout);
      EXPECT_EQ(keys, c.keys);
    }
    // One byte a read.
    KeyDecoder decoder(true, 127);
    std::vector<std::string> bytes;
    for (char b : c.bytes)
      bytes.emplace_back(1, b);
    // The case name is streamed here because this check is outside the SCOPED_TRACE of the split
    // loop.
    EXPECT_EQ(decodeAll(decoder, bytes, c.needsTimeout), c.keys) << c.name;
  }
}

// Whichever byte the terminal uses for erase gives 8, the other gives 127, and Esc followed by the
// erase byte gives the same extended code under both settings.
TEST(KeyDecoder, BackspaceFollowsTheTerminalsEraseCharacter) {
  KeyDecoder del(true, 127);
  KeyDecoder controlH(true, 8);
  std::vector<int32_t> keys;
  del.feed("\x7f\x08\x1b\x7f", keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{8, 127, ext(224)}));
  keys.clear();
  controlH.feed("\x08\x7f\x1b\x08", keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{8, 127, ext(224)}));
}

// With the first constructor argument false, no UTF-8 decoding happens: 0xc3 0xa9 stay two keys
// and 0xff passes through as a key.
TEST(KeyDecoder, OutsideUtf8EveryByteIsAKey) {
  KeyDecoder decoder(false, 127);
  std::vector<int32_t> keys;
  decoder.feed("\xe9\xc3\xa9\xff", keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{0xe9, 0xc3, 0xa9, 0xff}));
}

// Unlike the Alt-with-letter cases, an expire between the Esc and the x ends the sequence, so the
// two bytes give two separate keys.
TEST(KeyDecoder, AnEscFollowedLaterByALetterIsTwoKeys) {
  KeyDecoder decoder(true, 127);
  std::vector<int32_t> keys;
  decoder.feed("\x1b", keys);
  decoder.expire(keys);
  decoder.feed("x", keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{27, 'x'}));
}

TEST(KeyDecoder, AnIncompleteSequenceAtTheTimeoutLeaksNoCharacters) {
  // Each input stops partway through a CSI, SS3 or UTF-8 sequence; at expire it must be dropped
  // whole, not given back as loose characters.
  for (const std::string& bytes : {"\x1b[1;5"s, "\x1b[15"s, "\x1bO5"s, "\xe2\x95"s}) {
    KeyDecoder decoder(true, 127);
    std::vector<int32_t> keys;
    decoder.feed(bytes, keys);
    EXPECT_TRUE(keys.empty());
    decoder.expire(keys);
    EXPECT_TRUE(keys.empty()) << "from " << bytes.size() << " bytes";
    EXPECT_FALSE(decoder.pending());
  }
}

TEST(KeyDecoder, ManyEscapesInARowNeitherOverflowNorLoseKeys) {
  KeyDecoder decoder(true, 127);
  std::vector<int32_t> keys;
  decoder.feed(std::string(99999, '\x1b') + "x", keys);
  decoder.expire(keys);
  // ESC ESC pairs are Alt+Esc; the last ESC takes the x with Alt.
  ASSERT_EQ(keys.size(), 50000u);
  EXPECT_EQ(keys.front(), ext(1));
  EXPECT_EQ(keys.back(), ext(45));
}

TEST(KeyDecoder, AnEndlessSequenceIsCutAndCostsNoMoreThanItsBytes) {
  KeyDecoder decoder(true, 127);
  std::vector<int32_t> keys;
  decoder.feed("\x1b[", keys);
  for (int i = 0; i < 100000; ++i)
    decoder.feed("1", keys); // a byte at a time: each read must not look at all the others again
  // The 'A' that would end the sequence as Up gives nothing, because the overlong sequence has
  // already been cut; only the x that follows is a key.
  decoder.feed("Ax", keys);
  decoder.expire(keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{'x'}));
}

TEST(KeyDecoder, RandomBytesGiveOnlyValidCodes) {
  // A fixed seed makes every run produce the same byte strings, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const size_t length = random() % 64;
    for (size_t i = 0; i < length; ++i) {
      // Mostly bytes that build sequences.
      const char pool[] = "\x1b[O;0123456789~$^@ABCDHFPQRSZabc\x7f\xc3\xa9\xe2";
      // Three draws in four take a byte from the pool, the rest any byte at all; sizeof pool - 1
      // leaves out the string's closing NUL.
      bytes += random() % 4 ? pool[random() % (sizeof pool - 1)] : static_cast<char>(random());
    }
    KeyDecoder decoder(true, 127);
    std::vector<int32_t> keys;
    for (size_t at = 0; at < bytes.size();) {
      // Reads of 1 to 5 bytes; substr clamps the final read to what is left, and the loop ends
      // once at passes the end.
      const size_t n = 1 + random() % 5;
      decoder.feed(bytes.substr(at, n), keys);
      at += n;
    }
    decoder.expire(keys);
    EXPECT_FALSE(decoder.pending());
    for (int32_t code : keys) {
      const bool character = code >= 0 && code <= 255;
      // A valid extended code has 255 in its low byte and a high byte of at most 255; anything
      // else fails the test.
      const bool extended = code > 255 && (code & 255) == 255 && code / 256 <= 255;
      EXPECT_TRUE(character || extended) << code;
    }
  }
}

// ---- terminfo ----

// A compiled terminfo entry in the legacy format with the given strings (index, value).
std::string terminfoEntry(const std::vector<std::pair<int, std::string>>& strings) {
  // The string count is the highest index plus one, so {{141, ...}} gives 142 string slots.
  int count = 0;
  for (const auto& [index, value] : strings)
    count = std::max(count, index + 1);
  std::string table;
  // Slots with no string keep offset -1, which marks the capability as absent.
  std::vector<int> offsets(static_cast<size_t>(count), -1);
  for (const auto& [index, value] : strings) {
    offsets[static_cast<size_t>(index)] = static_cast<int>(table.size());
    table += value;
    table += '\0';
  }
  std::string entry;
  auto putShort = [&entry](int value) {
    entry += static_cast<char>(value & 0xFF);
    entry += static_cast<char>((value >> 8) & 0xFF);
  };
  const std::string names = "test|a test terminal";
  // Header of six little-endian shorts: magic, size of the names including their NUL, boolean
  // count, number count, string count and string table size.
  putShort(0x11A);
  putShort(static_cast<int>(names.size() + 1));
  putShort(0); // booleans
  putShort(0); // numbers
  putShort(count);
  putShort(static_cast<int>(table.size()));
  entry += names;
  entry += '\0';
  // Pads to an even position so that, with no booleans or numbers, the offsets that follow start
  // aligned.
  if (entry.size() % 2) entry += '\0';
  for (int offset : offsets)
    putShort(offset);
  entry += table;
  return entry;
}

TEST(KeyDecoderTerminfo, AddsTheEntrysKeysWithoutOverridingKnownSequences) {
  KeyDecoder decoder(true, 127);
  // keypad 5, Up in an odd form, Home as a sequence the table knows as Home already, and a
  // Backspace of one byte that must not turn a character into a key.
  decoder.addTerminfoKeys(terminfoEntry(
      {{141, "\x1bOu"}, {87, "\x1b[Xu"}, {76, "\x1b[1~"}, {55, "\x08"}, {79, "\x08"}}));
  std::vector<int32_t> keys;
  decoder.feed("\x1bOu\x1b[Xu\x1b[1~\x08", keys);
  // The first three entry strings become keys, 1~ keeping the code the built-in table already
  // gives it, while the one-byte entries leave 0x08 decoded as before.
  EXPECT_EQ(keys, (std::vector<int32_t>{ext(76), ext(72), ext(71), 127}));
}

TEST(KeyDecoderTerminfo, DamagedEntriesAreIgnored) {
  const std::string good = terminfoEntry({{141, "\x1bOu"}});
  // Every prefix of a valid entry, from empty to one byte short, is loaded; the only check is that
  // none of them crashes or reads out of bounds.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    KeyDecoder decoder(true, 127);
    decoder.addTerminfoKeys(good.substr(0, cut)); // must not read past the end
  }
  std::string wrongOffsets = good;
  wrongOffsets[wrongOffsets.size() - 8] = '\x7f'; // an offset far beyond the table
  KeyDecoder decoder(true, 127);
  decoder.addTerminfoKeys(wrongOffsets);
  std::string garbage(4096, '\xff');
  decoder.addTerminfoKeys(garbage);
}

TEST(KeyDecoderTerminfo, ReadsTheSystemsEntryWhereThereIsOne) {
  const std::string entry = readTerminfoEntry("xterm-256color");
  // The system entry is optional, so the test is skipped rather than failed where no terminfo
  // database exists.
  if (entry.empty()) GTEST_SKIP() << "no terminfo database here";
  KeyDecoder decoder(true, 127);
  decoder.addTerminfoKeys(entry);
  std::vector<int32_t> keys;
  decoder.feed("\x1bOu", keys); // xterm's keypad 5 in keypad-transmit mode, known from terminfo
  EXPECT_EQ(keys, (std::vector<int32_t>{ext(76)}));
  // A terminal name containing path parts must give an empty result.
  EXPECT_TRUE(readTerminfoEntry("../../etc/passwd").empty());
  EXPECT_TRUE(readTerminfoEntry("no-such-terminal-anywhere").empty());
}

} // namespace
} // namespace korvane2
