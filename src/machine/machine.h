// The machine: memory, the Z register, the instruction pointer, and the dispatch loop.
#pragma once

#include <cstdint>
#include <memory>

#include "program/program.h"

namespace korvane2 {

class CompilerTier;
class Console;
class DecodedProgram;
class RandomGenerator;

class Machine {
public:
  // The image must outlive the machine; the machine only reads it.
  Machine(const ProgramImage& image, Console& console, RandomGenerator& random);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs from instruction 1 until HALT or past the last instruction. A runtime error ends the
  // run through the fatal stop.
  void runMachine();

  int32_t cell(int32_t address) const { return memory_[static_cast<uint32_t>(address)]; }
  void setCell(int32_t address, int32_t value) { memory_[static_cast<uint32_t>(address)] = value; }
  int32_t zRegister() const { return z_; }
  // The program index of the instruction being executed, or where the run stopped.
  int32_t instructionPointer() const { return instructionPointer_; }
  const DumpList& dumpList() const { return dumpList_; }
  int32_t screenRows() const { return screenRows_; }
  int32_t screenColumns() const { return screenColumns_; }

  // Taken branches between two calls of the console's idle() (65536 unless set; at least 1).
  // The fuzz target sets a small number and ends the run in idle(), so endless programs stop.
  void setIdleInterval(uint32_t jumps) { idleInterval_ = jumps == 0 ? 1 : jumps; }
  uint32_t idleInterval() const { return idleInterval_; }

  // Hot loops run as machine code where this build can compile them on this processor
  // (canCompileLoops): a loop is compiled after `rounds` rounds at its head (HOT_ROUNDS unless
  // set; 0: at once). Off, the interpreter alone runs the program. Both run it alike.
  void setLoopCompiling(bool on, uint32_t rounds);
  static bool canCompileLoops();
  // The loops compiled so far in this machine's run (and its counted form's).
  size_t compiledLoops() const;

  // --- for the other ways of running the loaded program on this machine's state ---
  const ProgramImage& image() const { return image_; }
  Console& console() const { return console_; }
  RandomGenerator& random() const { return random_; }
  int32_t* memory() { return memory_.get(); }
  const int32_t* memory() const { return memory_.get(); }
  DumpList& dumpList() { return dumpList_; }
  void setZRegister(int32_t z) { z_ = z; }
  void setInstructionPointer(int32_t index) { instructionPointer_ = index; }
  // The bounds that LOC checks, set without telling the console (to put a saved state back).
  void setScreenBounds(int32_t columns, int32_t rows) {
    screenColumns_ = columns;
    screenRows_ = rows;
  }

  // --- the counted form, for a debugger, where every instruction is a step (LABEL too) ---
  // Runs from the instruction pointer, adding every instruction run to countedSteps(), until the
  // program ends (true: after HALT, which counts, or past the last instruction) or `budget`
  // taken branches have been made (false: the instruction pointer is the next instruction, and
  // the console's idle() is the caller's to call). A run-time error ends it through the fatal
  // stop, the failing instruction not counted. Hot loops are compiled as in runMachine, into
  // code that counts too; the execution form and the compiled loops are kept from one counted
  // run to the next (dropped when the dump list has been cut back).
  bool runCounted(uint32_t& budget);
  // The count: during a counted run, the steps made before the instruction being run, current
  // whenever the console is called and when the fatal stop or another exception leaves
  // runCounted.
  uint64_t countedSteps() const { return countedSteps_; }
  void setCountedSteps(uint64_t steps) { countedSteps_ = steps; }

  // Ends the run with the message and the line of program instruction `index`, which becomes
  // the instruction pointer.
  [[noreturn]] void runtimeError(const char* message, int32_t index);

  // The instructions that talk to the user, given their cells; `index` is the instruction's
  // program index, for its message when a cell holds a value out of range.
  void read(int32_t& cell);                                // READ
  void readCharacter(int32_t& cell);                       // READC
  void writeCharacter(int32_t value);                      // WRITEASC
  void setScreenSize(int32_t columns, int32_t rows);       // SCR
  void locate(int32_t row, int32_t column, int32_t index); // LOC
  void setColours(int32_t foreground, int32_t background); // CLR (background -1: none)
  void setColoursFromMemory(int32_t foreground, const int32_t* background,
                            int32_t index);                     // CLRM (null: no background cell)
  void pollKey(int32_t& kind, int32_t& first, int32_t& second); // IKEY
  void waitKey(int32_t& kind, int32_t& first, int32_t& second); // GKEY
  void dump(int32_t index);                                     // DUMP

private:
  // The dispatch loop; COUNTED: the counted form. Returns true when the program ended.
  template <bool COUNTED> bool execute(uint32_t& budget);

  const ProgramImage& image_;
  Console& console_;
  RandomGenerator& random_;
  std::unique_ptr<int32_t[]> memory_; // the cells, then room for compiled code (tier.h)
  int32_t z_ = 0;
  int32_t instructionPointer_ = 1;
  DumpList dumpList_;
  int32_t screenRows_; // the console's size at the start (machine.cpp)
  int32_t screenColumns_;
  uint32_t idleInterval_;
  bool compiling_ = true;
  uint32_t hotRounds_;
  // The compiled loops of the run (where the build has the compiler).
  struct TierRelease {
    void operator()(CompilerTier* tier) const;
  };
  std::unique_ptr<CompilerTier, TierRelease> tier_;
  // The counted form's execution form and compiled loops, and the dump list's truncations when
  // they were made.
  std::unique_ptr<DecodedProgram> countedProgram_;
  std::unique_ptr<CompilerTier, TierRelease> countedTier_;
  uint64_t countedTruncations_ = 0;
  bool countedCompiling_ = false; // whether the counted form's loops have heads
  uint64_t countedSteps_ = 0;
};

} // namespace korvane2
