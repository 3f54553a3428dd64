// The machine: memory, the Z register, the instruction pointer, and the dispatch loop.
#pragma once

#include <cstdint>
#include <memory>

#include "program/program.h"

namespace korvane2 {

class Console;
class RandomGenerator;
struct Op;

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

private:
  [[noreturn]] void runtimeError(const char* message, int32_t index);
  // The instructions that talk to the user, out of the hot loop.
  void read(const Op& op);
  void readCharacter(const Op& op);
  void setScreenSize(const Op& op);
  void locate(const Op& op);
  void setColours(const Op& op);
  void setColoursFromMemory(const Op& op);
  void pollKey(const Op& op);
  void waitKey(const Op& op);
  void dump(const Op& op);

  const ProgramImage& image_;
  Console& console_;
  RandomGenerator& random_;
  std::unique_ptr<int32_t[]> memory_;
  int32_t z_ = 0;
  int32_t instructionPointer_ = 1;
  DumpList dumpList_;
  int32_t screenRows_ = 25;
  int32_t screenColumns_ = 80;
  uint32_t idleInterval_;
};

} // namespace korvane2
