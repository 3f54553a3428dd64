#include "machine/decode.h"

#include <algorithm>

#include "program/instructions.h"

namespace korvane2 {

int branchKind(int32_t opcode) {
  switch (opcode) {
  case OP_BRA: return KIND_BRA;
  case OP_BRN: return KIND_BRN;
  case OP_BRZ: return KIND_BRZ;
  case OP_LBR: return KIND_LBR;
  default: return -1;
  }
}

DecodedProgram::DecodedProgram(const ProgramImage& image, const void* const* handlers,
                               const FusedHandlers& fused, int32_t* memory, bool loopHeads) {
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
      for (; j <= count && isLabel(j); ++j)
        loop = loop || beginsLoop[static_cast<size_t>(j)] || j < lastBrr;
      headHere[static_cast<size_t>(i)] = loop;
      i = j;
    }
  }
  // executable[i]: the record position that a jump to program index i continues at.
  std::vector<uint32_t> executable(static_cast<size_t>(count) + 2);
  uint32_t records = 0;
  uint32_t runHead = 0; // the head record of the run of LABELs being read
  bool inRunWithHead = false;
  for (int32_t i = 1; i <= count; ++i) {
    if (!isLabel(i)) {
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
  // A head shows the program index of the instruction after its LABELs.
  for (size_t k = records; k-- > 0;) {
    if (ops_[k].opcode == OP_HEAD) ops_[k].index = ops_[k + 1].index;
  }
  if (loopHeads) {
    for (int32_t i = 1; i <= count; ++i) {
      if (isLabel(i))
        labels_.push_back({instructionAt(i).operandA, executable[static_cast<size_t>(i)]});
    }
  }
  // A fused record does the work of the records after it and continues past them; those keep
  // their own handlers, for jumps that land on them.
  auto form = [](const Op& fused, const Op& branch) {
    if (branch.target == &fused) return FORM_LOOP;
    return branch.target == &branch + 2 ? FORM_SKIP : FORM_JUMP;
  };
  // The kind of the branch on record j, a chain of two branches included; -1 for none.
  auto kindAt = [&](size_t j) {
    const int kind = branchKind(ops_[j].opcode);
    if (j + 1 < records) {
      const uint8_t next = ops_[j + 1].opcode;
      if (ops_[j].opcode == OP_BRZ && next == OP_BRN) return KIND_BRZ_BRN;
      if (ops_[j].opcode == OP_BRN && next == OP_BRZ) return KIND_BRN_BRZ;
    }
    return kind;
  };
  auto formAt = [&](const Op& fused, size_t j, int kind) {
    return kind >= KIND_BRZ_BRN ? FORM_JUMP : form(fused, ops_[j]);
  };
  // The cell that the instruction on a record writes, where its record names it; null if none.
  auto writtenCell = [&](const Op& op) -> const int32_t* {
    if (fused.writes == nullptr) return nullptr;
    switch (fused.writes[op.opcode]) {
    case 0: return op.a;
    case 1: return op.b;
    case 2: return op.c;
    default: return nullptr;
    }
  };
  // Which operand of the reader (0 for A, 1 for B) is the cell the writer wrote; -1 for neither.
  auto readsWritten = [&](const Op& writer, const Op& reader) {
    const int32_t* cell = writtenCell(writer);
    if (cell == nullptr) return -1;
    if (reader.a == cell) return 0;
    return reader.b == cell ? 1 : -1;
  };
  // A record's handler gives way to a more particular one for the same work, where there is one.
  auto prefer = [](const void*& handler, const void* particular) {
    if (handler != nullptr && particular != nullptr) handler = particular;
  };
  std::vector<bool> joined(records, false); // the record runs others with it
  // Heads run on their own.
  auto fusible = [&](size_t j) { return ops_[j].opcode != OP_HEAD; };
  for (size_t i = 0; i + 1 < records; ++i) {
    Op& op = ops_[i];
    if (!fusible(i) || !fusible(i + 1)) continue;
    if (fused.pair != nullptr) {
      const int kind = kindAt(i + 1);
      const BranchForm shape = kind >= 0 ? formAt(op, i + 1, kind) : FORM_JUMP;
      const void* handler = kind >= 0 ? fused.pair[op.opcode][kind][shape] : nullptr;
      const int reads = kind == KIND_LBR ? readsWritten(op, ops_[i + 1]) : -1;
      if (reads >= 0 && fused.pairReading != nullptr) {
        prefer(handler, fused.pairReading[op.opcode][reads][shape]);
      }
      // A loop of this one record whose LBR compares the cell op writes: which operand of op
      // that cell is.
      const int carries = shape == FORM_LOOP && reads == 0 ? readsWritten(op, op) : -1;
      if (carries >= 0 && fused.pairCarried != nullptr) {
        prefer(handler, fused.pairCarried[op.opcode][carries + 1]);
      }
      if (handler != nullptr) {
        op.handler = handler;
        joined[i] = true;
      }
    }
    if (fused.triple != nullptr && i + 2 < records && fusible(i + 2)) {
      const int kind = kindAt(i + 2);
      const BranchForm shape = kind >= 0 ? formAt(op, i + 2, kind) : FORM_JUMP;
      const void* handler =
          kind >= 0 ? fused.triple[op.opcode][ops_[i + 1].opcode][kind][shape] : nullptr;
      const int reads =
          kind >= 0 && ops_[i + 1].opcode == OP_CMP ? readsWritten(op, ops_[i + 1]) : -1;
      if (reads >= 0 && fused.tripleReading != nullptr) {
        prefer(handler, fused.tripleReading[op.opcode][kind][reads][shape]);
      }
      const Op& second = ops_[i + 1];
      const int32_t* carried = writtenCell(second);
      if (kind == KIND_LBR && shape == FORM_LOOP && fused.tripleCarried != nullptr &&
          carried != nullptr && second.a == carried && ops_[i + 2].a == carried &&
          writtenCell(op) != carried) {
        const int firstReads = op.a == carried ? 1 : (op.b == carried ? 2 : 0);
        prefer(handler, fused.tripleCarried[op.opcode][second.opcode][firstReads]);
      }
      if (handler != nullptr) {
        op.handler = handler;
        joined[i] = true;
      }
    }
  }
  // Two instructions in a row, neither a branch, run as one record when neither is joined to
  // others already: where the second begins a fused record, running it as that is as good.
  if (fused.straight != nullptr) {
    for (size_t i = 0; i + 1 < records; ++i) {
      if (joined[i] || joined[i + 1] || !fusible(i) || !fusible(i + 1)) continue;
      const void* handler = fused.straight[ops_[i].opcode][ops_[i + 1].opcode];
      const int reads = readsWritten(ops_[i], ops_[i + 1]);
      if (reads >= 0 && fused.straightReading != nullptr) {
        prefer(handler, fused.straightReading[ops_[i].opcode][ops_[i + 1].opcode][reads]);
      }
      if (handler != nullptr) ops_[i].handler = handler;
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
