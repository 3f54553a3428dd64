/*
 * Runs one instruction record by its opcode, passing the cells it points at to the machine or
 * console; the tier's compiled code reaches it through callInstruction.
 */
#include "machine/talk.h"

#include "console/console.h"
#include "machine/machine.h"
#include "support/random.h"

namespace korvane2 {

void talk(Machine& machine, const Op& op) {
  Console& console = machine.console();
  // SCR and CLR take their operands from the program's instruction at the record's index, not
  // through the record's cell pointers.
  const Instruction& instruction = machine.image().program[static_cast<size_t>(op.index)];
  switch (op.opcode) {
  case OP_READ: machine.read(*op.a); break;
  case OP_READC: machine.readCharacter(*op.a); break;
  case OP_WRITE: console.printNumber(*op.a); break;
  case OP_WRITELN: console.printNewline(); break;
  case OP_WRITEASC: machine.writeCharacter(*op.a); break;
  case OP_PAUSE: console.waitForKeyPress(); break;
  case OP_SCR: machine.setScreenSize(instruction.operandA, instruction.operandB); break;
  case OP_LOC: machine.locate(*op.a, *op.b, op.index); break;
  case OP_CLS: console.clearScreen(); break;
  case OP_CLR: machine.setColours(instruction.operandA, instruction.operandB); break;
  case OP_CLRM: machine.setColoursFromMemory(*op.a, op.b, op.index); break;
  case OP_IKEY: machine.pollKey(*op.a, *op.b, *op.c); break;
  case OP_GKEY: machine.waitKey(*op.a, *op.b, *op.c); break;
  case OP_DUMP: machine.dump(op.index); break;
  // The result goes into the cell that `a` points at.
  case OP_RAND: *op.a = machine.random().randomInRange(0, op.value); break;
  // Opcodes not listed here do nothing.
  default: break;
  }
}

} // namespace korvane2
