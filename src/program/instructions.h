// The instruction set, declared once.
//
// Each row: mnemonic, tokens needed (the mnemonic counted), the message when there are fewer,
// the rules of operands A, B and C, and whether B is optional (taken only when the line has
// exactly two operands, otherwise -1). The loader validates and encodes from these rows; the
// machine's execution of each opcode is the only other place that lists all 36.
//
// Semantics, one line each (m[x] is memory cell x, Z the Z register):
//   SET A B        m[A] := B                       SETC A c      m[A] := code of character c
//   READ A         "# ", read a number into m[A]   READC A       "$ ", read a character code
//   WRITE A        print m[A] as " n" / "-n"       WRITELN       print a line break
//   WRITEASC A     print the byte m[A] & 255       MOVE A B      m[B] := m[A]
//   STORE A B      m[m[B]] := m[A]                 LOAD A B      m[A] := m[m[B]]
//   ADD A B C      m[C] := m[A] + m[B]             SUB A B C     m[C] := m[A] - m[B]
//   DIV A B C      m[C] := m[A] / m[B] (truncated) MUL A B C     m[C] := m[A] * m[B]
//   MOD A B C      m[C] := m[A] rem m[B]           INC A, DEC A  m[A] := m[A] +/- 1
//   LABEL id       branch destination              CMP A B       Z := sign(m[A] - m[B])
//   BRA id         jump                            BRN id        jump if Z < 0
//   BRZ id         jump if Z = 0                   BRR A         jump to label m[A]
//   LBR A B id     jump if m[A] < m[B]             PAUSE         wait for a key
//   DUMP           list Z, pointer and cells       MMAX A        m[A] := 63999
//   SCR cols rows  set the console size            LOC A B       cursor to row m[A], col m[B]
//   CLS            clear the screen                CLR f [b]     set colours
//   CLRM A [B]     colours from m[A], m[B]         RAND A n      m[A] := random 0..n
//   IKEY A B C     poll a key into kind, codes     GKEY A B C    wait for a key, same cells
//   HALT           stop
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane2 {

enum class OperandKind : uint8_t {
  None,
  Address,          // a memory address, 0..63999 at load time
  Value,            // any signed 32-bit number
  Colour,           // 0..15
  Character,        // the code of the token's first byte
  LabelDeclaration, // a label id that LABEL declares
  LabelReference,   // a label id that a branch names; resolved to `target` after loading
};

struct OperandRule {
  OperandKind kind = OperandKind::None;
  const char* invalidMessage = nullptr; // shown when the range check fails
  bool registered = false;              // the address enters the dumpList at load time
};

namespace operand {
inline constexpr OperandRule NONE{};
inline constexpr OperandRule ADDRESS{OperandKind::Address, "Invalid memory address in line ", true};
inline constexpr OperandRule LOCATION{OperandKind::Address, "Invalid memory location in line ",
                                      false};
inline constexpr OperandRule MEM_LOCATION{OperandKind::Address, "Invalid mem location in line ",
                                          false};
inline constexpr OperandRule VALUE{OperandKind::Value, nullptr, false};
inline constexpr OperandRule COLOUR{OperandKind::Colour, "Invalid color number in line ", false};
inline constexpr OperandRule CHARACTER{OperandKind::Character, nullptr, false};
inline constexpr OperandRule LABEL_ID{OperandKind::LabelDeclaration, nullptr, false};
inline constexpr OperandRule LABEL_REF{OperandKind::LabelReference, nullptr, false};
} // namespace operand

// clang-format off
#define KORVANE2_INSTRUCTION_SET(X) \
  X(SET,      3, "Expected memory location and value in line ",   ADDRESS,      VALUE,     NONE,      false) \
  X(SETC,     3, "Expected memory location and value in line ",   ADDRESS,      CHARACTER, NONE,      false) \
  X(READ,     2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(READC,    2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(WRITE,    2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(WRITELN,  1, nullptr,                                         NONE,         NONE,      NONE,      false) \
  X(WRITEASC, 2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(MOVE,     3, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   NONE,      false) \
  X(STORE,    3, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   NONE,      false) \
  X(LOAD,     3, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   NONE,      false) \
  X(ADD,      4, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(SUB,      4, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(DIV,      4, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(MUL,      4, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(MOD,      4, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(INC,      2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(DEC,      2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(LABEL,    2, "Expected label id in line ",                    LABEL_ID,     NONE,      NONE,      false) \
  X(CMP,      3, "Expected memory locations in line ",            ADDRESS,      ADDRESS,   NONE,      false) \
  X(BRA,      2, "Expected label id in line ",                    LABEL_REF,    NONE,      NONE,      false) \
  X(BRN,      2, "Expected label id in line ",                    LABEL_REF,    NONE,      NONE,      false) \
  X(BRZ,      2, "Expected label id in line ",                    LABEL_REF,    NONE,      NONE,      false) \
  X(BRR,      2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(LBR,      4, "Expected memory location and label in line ",   ADDRESS,      ADDRESS,   LABEL_REF, false) \
  X(PAUSE,    1, nullptr,                                         NONE,         NONE,      NONE,      false) \
  X(DUMP,     1, nullptr,                                         NONE,         NONE,      NONE,      false) \
  X(MMAX,     2, "Expected memory location in line ",             ADDRESS,      NONE,      NONE,      false) \
  X(SCR,      3, "Expected rows and columns in line ",            VALUE,        VALUE,     NONE,      false) \
  X(LOC,      3, "Expected row and column in line ",              LOCATION,     LOCATION,  NONE,      false) \
  X(CLS,      1, nullptr,                                         NONE,         NONE,      NONE,      false) \
  X(CLR,      2, "Expected color number in line ",                COLOUR,       COLOUR,    NONE,      true)  \
  X(CLRM,     2, "Expected color number in line ",                MEM_LOCATION, LOCATION,  NONE,      true)  \
  X(RAND,     3, "Expected memory location and value in line ",   ADDRESS,      VALUE,     NONE,      false) \
  X(IKEY,     4, "Expected memory locations and value in line ",  ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(GKEY,     4, "Expected memory locations and value in line ",  ADDRESS,      ADDRESS,   ADDRESS,   false) \
  X(HALT,     1, nullptr,                                         NONE,         NONE,      NONE,      false)
// clang-format on

// The opcode is the mnemonic's 1-based position in the instruction set.
enum Opcode : int32_t {
  OP_NONE = 0,
#define KORVANE2_X(name, ...) OP_##name,
  KORVANE2_INSTRUCTION_SET(KORVANE2_X)
#undef KORVANE2_X
      OP_END
};

inline constexpr int32_t INSTRUCTION_COUNT = OP_END - 1; // 36

struct InstructionDefinition {
  std::string_view mnemonic;
  int32_t tokensNeeded = 0;
  const char* missingMessage = nullptr;
  std::array<OperandRule, 3> operands{};
  bool optionalSecond = false;
};

// Indexed by opcode; entry 0 holds nothing.
inline constexpr std::array<InstructionDefinition, OP_END> INSTRUCTION_SET = {
    {{},
#define KORVANE2_X(name, tokens, message, a, b, c, optional)                                       \
  {#name, tokens, message, {operand::a, operand::b, operand::c}, optional},
     KORVANE2_INSTRUCTION_SET(KORVANE2_X)
#undef KORVANE2_X
    }};

// The opcode whose mnemonic is exactly `upperCaseMnemonic`, or 0 when there is none.
constexpr int32_t findMnemonic(std::string_view upperCaseMnemonic) {
  for (int32_t opcode = 1; opcode <= INSTRUCTION_COUNT; ++opcode) {
    if (INSTRUCTION_SET[opcode].mnemonic == upperCaseMnemonic) return opcode;
  }
  return 0;
}

} // namespace korvane2
