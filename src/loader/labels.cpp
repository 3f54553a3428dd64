#include "loader/loader.h"
#include "program/fatal.h"
#include "program/instructions.h"

namespace korvane2 {

bool registerLabel(ProgramImage& image, int32_t id, int32_t index) {
  if (!image.labelIndex.insert(id, index)) return true;
  image.labelTable.push_back({id, index});
  return false;
}

// Duplicates are refused while loading, so the one registered LABEL of an id is also the first
// LABEL in program order that carries it.
int32_t findLabel(const ProgramImage& image, int32_t id) { return image.labelIndex.find(id); }

bool resolveBranches(ProgramImage& image) {
  if (image.instructionCount() == 0) fatalStop("Nothing to run.");
  for (size_t i = 1; i < image.program.size(); ++i) {
    Instruction& instruction = image.program[i];
    const InstructionDefinition& definition =
        INSTRUCTION_SET[static_cast<size_t>(instruction.opcode)];
    const int32_t fields[3] = {instruction.operandA, instruction.operandB, instruction.operandC};
    for (size_t k = 0; k < 3; ++k) {
      if (definition.operands[k].kind != OperandKind::LabelReference) continue;
      int32_t target = findLabel(image, fields[k]);
      if (target == 0) {
        reportLineError("Unknown label reference in line ", instruction.lineNumber,
                        instruction.text);
      }
      instruction.target = target;
    }
  }
  return true;
}

} // namespace korvane2
