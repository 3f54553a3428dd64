// libFuzzer target: the key decoder on arbitrary byte streams, split at arbitrary points.
//
// The first byte chooses the decoder (UTF-8 or not, the erase character); the rest is the
// terminal's bytes, and the input's own bytes also decide where the reads end. Checks:
// - every code is a character (0 to 255) or an extended key code (low byte 255, e up to 255);
// - the keys do not depend on where the reads ended: a sequence split across reads gives what
//   it gives in one piece, so no part of it leaks as characters;
// - after the timeout nothing is kept: the decoder never waits for more than the timeout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/keys.h"

using korvane2::KeyDecoder;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkCodes(const std::vector<int32_t>& keys) {
  for (int32_t code : keys) {
    const bool character = code >= 0 && code <= 255;
    const bool extended = code > 255 && (code & 255) == 255 && code / 256 <= 255;
    check(character || extended);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Decoders are made once: building the table is the costly part, and after expire() a decoder
  // keeps nothing from one input to the next.
  static KeyDecoder decoders[2][2][2] = {
      {{{false, 127}, {false, 127}}, {{false, 8}, {false, 8}}},
      {{{true, 127}, {true, 127}}, {{true, 8}, {true, 8}}},
  };
  const bool utf8 = data[0] & 1;
  const bool controlH = data[0] & 2;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  KeyDecoder& whole = decoders[utf8][controlH][0];
  std::vector<int32_t> once;
  whole.feed(bytes, once);
  whole.expire(once);
  check(!whole.pending());
  checkCodes(once);

  KeyDecoder& pieces = decoders[utf8][controlH][1];
  std::vector<int32_t> split;
  size_t at = 0;
  size_t i = 0;
  while (at < bytes.size()) {
    const size_t length = 1 + static_cast<uint8_t>(bytes[i++ % bytes.size()]) % 7;
    pieces.feed(bytes.substr(at, length), split);
    at += length;
  }
  pieces.expire(split);
  check(!pieces.pending());
  check(split == once);
  return 0;
}
