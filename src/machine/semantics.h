// The rules of the instructions that compute, written once for every way of running a program.
//
// Cell arithmetic is two's-complement 32-bit and wraps; division truncates toward zero. The
// messages are those of the run-time errors.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace korvane2 {

inline constexpr const char* DIVIDE_BY_ZERO = "Divide by 0 in line ";
inline constexpr const char* INVALID_ADDRESS = "Invalid memory address in line ";
inline constexpr const char* INVALID_LABEL = "Invalid label id in line ";
inline constexpr const char* INVALID_ROW = "Invalid row in line ";
inline constexpr const char* INVALID_COLUMN = "Invalid column in line ";
inline constexpr const char* INVALID_COLOUR = "Invalid color number in line ";

inline int32_t wrap(uint32_t x) { return static_cast<int32_t>(x); }
inline uint32_t bits(int32_t x) { return static_cast<uint32_t>(x); }

inline int32_t add(int32_t a, int32_t b) { return wrap(bits(a) + bits(b)); }
inline int32_t subtract(int32_t a, int32_t b) { return wrap(bits(a) - bits(b)); }
inline int32_t multiply(int32_t a, int32_t b) { return wrap(bits(a) * bits(b)); }

// CMP: -1, 0 or 1 as left is less than, equal to or greater than right.
inline int32_t compare(int32_t left, int32_t right) { return (left > right) - (left < right); }

// A divisor that is a positive power of two divides by a shift, which takes a fraction of the
// time of a division instruction: the dividend, when negative, is first raised by divisor - 1
// so that the shift rounds toward zero. Clang turns the test below into a population count,
// which takes a dozen instructions where the processor has no instruction for it; a copy of
// divisor - 1 that it cannot see through (a move between two registers, which the processor
// does by renaming, and no operand both read and written) keeps the test to two instructions.
inline bool isPowerOfTwo(int32_t divisor) {
  uint32_t below = bits(divisor) - 1u;
#if defined(__clang__) && defined(__x86_64__)
  uint32_t copy;
  __asm__("mov %1, %0" : "=&r"(copy) : "r"(below));
  below = copy;
#endif
  return divisor > 0 && (bits(divisor) & below) == 0;
}

inline int32_t roundingBias(int32_t dividend, int32_t divisor) {
  return (dividend >> 31) & (divisor - 1);
}

// DIV: the quotient truncated toward zero, for a divisor that is not 0: -2147483648 / -1 wraps
// to -2147483648 instead of overflowing.
inline int32_t divide(int32_t dividend, int32_t divisor) {
  if (isPowerOfTwo(divisor)) {
    return (dividend + roundingBias(dividend, divisor)) >> std::countr_zero(bits(divisor));
  }
  return divisor == -1 ? wrap(0u - bits(dividend)) : dividend / divisor;
}

// MOD: the remainder of the truncating division, for a divisor that is not 0: 0 or the sign of
// the dividend (-2147483648 MOD -1 is 0).
inline int32_t remainder(int32_t dividend, int32_t divisor) {
  if (isPowerOfTwo(divisor)) {
    const int32_t bias = roundingBias(dividend, divisor);
    return ((dividend + bias) & (divisor - 1)) - bias;
  }
  return divisor == -1 ? 0 : dividend % divisor;
}

inline bool isColour(int32_t value) { return value >= 0 && value <= 15; }

// The three cells that IKEY and GKEY write, in the order A, B, C: the kind (0 no key, 1 a
// character, 2 an extended key) and the two codes.
struct KeyCells {
  int32_t kind = 0;
  int32_t first = 0;
  int32_t second = 0;
};

// GKEY's cells for a key code (0..255, or 255 + 256 * e).
inline KeyCells keyCells(int32_t code) {
  if (code > 255) return {2, code & 255, code >> 8};
  return {1, code, 0};
}

// IKEY's cells for what the keyboard was polled for: empty, one byte, or the two bytes 255, e.
inline KeyCells polledKeyCells(const std::string& key) {
  auto byte = [&key](size_t i) {
    return i < key.size() ? int32_t{static_cast<unsigned char>(key[i])} : 0;
  };
  return {static_cast<int32_t>(key.size()), byte(0), byte(1)};
}

} // namespace korvane2
