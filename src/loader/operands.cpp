#include "loader/loader.h"
#include "startup/instructions.h"
#include "support/text.h"

namespace korvane2 {

namespace {

int32_t convertNumber(const std::string& token) {
  return nearestInt32(parseNumber(token));
}

} // namespace

void encodeOperands(ProgramImage& image, int32_t index, int32_t opcode, const Tokens& tokens,
                    int32_t tokenCount) {
  const InstructionDefinition& definition = INSTRUCTION_SET[static_cast<size_t>(opcode)];
  Instruction& instruction = image.program[static_cast<size_t>(index)];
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
      if (registerLabel(image, value, index)) {
        reportLineError("Duplicate label id in line ", instruction.lineNumber, instruction.text);
      }
      break;
    case OperandKind::Value:
    case OperandKind::LabelReference: value = convertNumber(token); break;
    case OperandKind::None: break;
    }
    *fields[k] = value;
    if (rule.registered) image.dumpList.addToDumpList(value);
  }
}

} // namespace korvane2
