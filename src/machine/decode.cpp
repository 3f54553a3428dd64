#include "machine/decode.h"

#include <algorithm>

#include "program/instructions.h"

namespace korvane2 {

DecodedProgram::DecodedProgram(const ProgramImage& image, const void* const* handlers,
                               int32_t* memory, bool loopHeads, bool everyInstruction) {
  const int32_t count = image.instructionCount();
  auto instructionAt = [&image](int32_t i) -> const Instruction& {
    return image.program[static_cast<size_t>(i)];
  };
  auto isLabel = [&](int32_t i) { return instructionAt(i).opcode == OP_LABEL; };
  // beginsLoop[i]: LABEL i is named by a branch after it, or comes before a BRR (whose
  // destinations are known only when it runs). headHere[i]: LABEL i is the first of a run of
  // LABELs that holds such a LABEL; the run gets one head record.
  std::vector<bool> headHere(static_cast<size_t>(count) + 2, false);
  if (loopHeads) {
    std::vector<bool> beginsLoop(static_cast<size_t>(count) + 2, false);
    int32_t lastBrr = 0;
    for (int32_t i = 1; i <= count; ++i) {
      const Instruction& instruction = instructionAt(i);
      if (instruction.opcode == OP_BRR) lastBrr = i;
      if (instruction.target != 0 && instruction.target < i) {
        beginsLoop[static_cast<size_t>(instruction.target)] = true;
      }
    }
    for (int32_t i = 1; i <= count;) {
      if (!isLabel(i)) {
        ++i;
        continue;
      }
      bool loop = false;
      int32_t j = i;
      for (; j <= count && isLabel(j); ++j) {
        const bool begins = beginsLoop[static_cast<size_t>(j)] || j < lastBrr;
        // Counted one by one, each LABEL is a record of its own, and a head where it begins one.
        if (everyInstruction) headHere[static_cast<size_t>(j)] = begins;
        loop = loop || begins;
      }
      if (!everyInstruction) headHere[static_cast<size_t>(i)] = loop;
      i = j;
    }
  }
  // executable[i]: the record position that a jump to program index i continues at.
  std::vector<uint32_t> executable(static_cast<size_t>(count) + 2);
  uint32_t records = 0;
  uint32_t runHead = 0; // the head record of the run of LABELs being read
  bool inRunWithHead = false;
  for (int32_t i = 1; i <= count; ++i) {
    if (everyInstruction || !isLabel(i)) {
      executable[static_cast<size_t>(i)] = records++;
      inRunWithHead = false;
    } else if (headHere[static_cast<size_t>(i)]) {
      runHead = records++;
      inRunWithHead = true;
      executable[static_cast<size_t>(i)] = runHead;
    } else {
      executable[static_cast<size_t>(i)] = inRunWithHead ? runHead : records;
    }
  }
  executable[static_cast<size_t>(count) + 1] = records;
  ops_.resize(size_t{records} + 1); // + the end record

  size_t position = 0;
  for (int32_t i = 1; i <= count; ++i) {
    const Instruction& instruction = instructionAt(i);
    if (instruction.opcode == OP_LABEL) {
      if (headHere[static_cast<size_t>(i)]) {
        Op& head = ops_[position++];
        head.opcode = OP_HEAD;
        head.handler = handlers ? handlers[OP_HEAD] : nullptr;
        head.value = static_cast<int32_t>(heads_++);
        head.index = i;
      } else if (everyInstruction) {
        Op& label = ops_[position++];
        label.opcode = static_cast<uint8_t>(OP_LABEL);
        label.handler = handlers ? handlers[OP_LABEL] : nullptr;
        label.index = i;
      }
      continue;
    }
    Op& op = ops_[position++];
    op.opcode = static_cast<uint8_t>(instruction.opcode);
    op.handler = handlers ? handlers[instruction.opcode] : nullptr;
    op.index = i;
    const InstructionDefinition& definition =
        INSTRUCTION_SET[static_cast<size_t>(instruction.opcode)];
    const int32_t operands[3] = {instruction.operandA, instruction.operandB, instruction.operandC};
    int32_t* cells[3] = {nullptr, nullptr, nullptr};
    for (size_t k = 0; k < 3; ++k) {
      const OperandRule& rule = definition.operands[k];
      if (rule.kind == OperandKind::Address && isValidAddress(operands[k])) {
        if (memory != nullptr) cells[k] = memory + operands[k];
      } else if (rule.kind == OperandKind::Value || rule.kind == OperandKind::Character) {
        op.value = operands[k];
      }
    }
    op.a = cells[0];
    op.b = cells[1];
    if (instruction.target != 0) {
      op.target = &ops_[executable[static_cast<size_t>(instruction.target)]];
    } else if (instruction.opcode == OP_STORE || instruction.opcode == OP_LOAD) {
      op.c = memory; // the cells that the pointer cell's value is an address of
    } else {
      op.c = cells[2];
    }
  }
  Op& end = ops_[records];
  end.opcode = static_cast<uint8_t>(OP_END);
  end.handler = handlers ? handlers[OP_END] : nullptr;
  end.index = count + 1;
  // A head shows the program index of the instruction after its LABELs (counted one by one, its
  // own LABEL's).
  for (size_t k = records; k-- > 0 && !everyInstruction;) {
    if (ops_[k].opcode == OP_HEAD) ops_[k].index = ops_[k + 1].index;
  }
  if (loopHeads) {
    for (int32_t i = 1; i <= count; ++i) {
      if (isLabel(i))
        labels_.push_back({instructionAt(i).operandA, executable[static_cast<size_t>(i)]});
    }
  }
  if (image.labelTable.size() > 1) {
    auto [low, high] =
        std::minmax_element(image.labelTable.begin() + 1, image.labelTable.end(),
                            [](const LabelEntry& x, const LabelEntry& y) { return x.id < y.id; });
    const int64_t span = int64_t{high->id} - int64_t{low->id} + 1;
    const int64_t labels = static_cast<int64_t>(image.labelTable.size()) - 1;
    const bool narrow = span <= 4 * labels + 1024;
    denseBase_ = low->id;
    if (narrow) {
      dense_.assign(static_cast<size_t>(span), nullptr);
    } else {
      sparse_.reserve(static_cast<size_t>(labels));
    }
    for (size_t k = 1; k < image.labelTable.size(); ++k) {
      const LabelEntry& label = image.labelTable[k];
      const size_t position = executable[static_cast<size_t>(label.index)];
      if (narrow) {
        dense_[static_cast<size_t>(int64_t{label.id} - denseBase_)] = &ops_[position];
      } else {
        sparse_.insert(label.id, static_cast<int32_t>(position + 1));
      }
    }
  }
}

const Op* DecodedProgram::sparseDestination(int32_t id) const {
  const int32_t position = sparse_.find(id);
  return position == 0 ? nullptr : &ops_[static_cast<size_t>(position - 1)];
}

} // namespace korvane2
