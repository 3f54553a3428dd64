/*
 * Turns the tokens of one loaded line into the fields of its instruction in the program image.
 * Each of the three operand rules of the opcode converts, checks and stores its token, declares a
 * label, and can add the value to the dump list.
 */
#include "loader/loader.h"
#include "program/instructions.h"
#include "support/text.h"

namespace korvane2 {

namespace {

// The operand rule, with a short way for the common token: an optional minus sign and one to
// nine decimal digits, nothing else, which the rule reads as that integer.
int32_t convertNumber(const std::string& token) {
  // For "-42", sign is 1 and digits is 2, so the short way reads 42 and returns -42.
  const size_t sign = !token.empty() && token[0] == '-' ? 1 : 0;
  const size_t digits = token.size() - sign;
  // Nine digits at most keep value below 1,000,000,000, so the sum cannot overflow int32.
  if (digits >= 1 && digits <= 9) {
    int32_t value = 0;
    size_t i = sign;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
      value = value * 10 + (token[i] - '0');
    // A token with any other byte, such as "1e3", stops the loop early and falls through to the
    // general rule.
    if (i == token.size()) return sign != 0 ? -value : value;
  }
  return nearestInt32(parseNumber(token));
}

} // namespace

void encodeOperands(ProgramImage& image, int32_t index, int32_t opcode, const Tokens& tokens,
                    int32_t tokenCount) {
  const InstructionDefinition& definition = INSTRUCTION_SET[static_cast<size_t>(opcode)];
  Instruction& instruction = image.program[static_cast<size_t>(index)];
  // tokenCount includes the mnemonic; a line error ends the run, so the token reads below stay in
  // range.
  if (tokenCount < definition.tokensNeeded) {
    reportLineError(definition.missingMessage, instruction.lineNumber, instruction.text);
  }
  instruction.opcode = opcode;

  int32_t* fields[3] = {&instruction.operandA, &instruction.operandB, &instruction.operandC};
  for (size_t k = 0; k < 3; ++k) {
    const OperandRule& rule = definition.operands[k];
    if (rule.kind == OperandKind::None) continue;
    // An optional second operand is taken only when the line has exactly two operands.
    if (k == 1 && definition.optionalSecond && tokenCount != 3) {
      *fields[k] = -1;
      continue;
    }
    // tokens[0] is the mnemonic, so operand k is token k + 1.
    const std::string& token = tokens[k + 1];
    int32_t value = 0;
    switch (rule.kind) {
    case OperandKind::Address:
      value = convertNumber(token);
      if (!isValidAddress(value)) {
        reportLineError(rule.invalidMessage, instruction.lineNumber, instruction.text);
      }
      break;
    case OperandKind::Colour:
      value = convertNumber(token);
      if (value < 0 || value > 15) {
        reportLineError(rule.invalidMessage, instruction.lineNumber, instruction.text);
      }
      break;
    case OperandKind::Character: value = charCode(token, 1); break;
    case OperandKind::LabelDeclaration:
      value = convertNumber(token);
      // registerLabel returns true when the id is already declared, and it records this LABEL's
      // program index otherwise.
      if (registerLabel(image, value, index)) {
        reportLineError("Duplicate label id in line ", instruction.lineNumber, instruction.text);
      }
      break;
    case OperandKind::Value:
    case OperandKind::LabelReference: value = convertNumber(token); break;
    case OperandKind::None: break;
    }
    *fields[k] = value;
    // A skipped optional operand never reaches this, so its -1 is never listed.
    if (rule.registered) image.dumpList.addToDumpList(value);
  }
}

} // namespace korvane2
