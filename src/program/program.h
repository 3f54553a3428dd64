// The program image that the loader builds and the machine runs.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane2 {

inline constexpr int32_t MEMORY_SIZE = 64000;

inline constexpr bool isValidAddress(int32_t address) {
  return address >= 0 && address < MEMORY_SIZE;
}

struct Instruction {
  std::string text;       // the trimmed source line, comment included; used in messages only
  int32_t lineNumber = 0; // physical line in the program file, from 1
  int32_t opcode = 0;
  int32_t operandA = 0;
  int32_t operandB = 0; // -1 marks the absent optional second operand of CLR and CLRM
  int32_t operandC = 0;
  int32_t target = 0; // program index of the LABEL that BRA, BRN, BRZ or LBR names
};

struct LabelEntry {
  int32_t id = 0;
  int32_t index = 0;
};

// Memory addresses in order of first registration, each at most once. "Already listed?" is
// answered from one bit per cell (8 KiB, small enough to stay in the fastest cache), so adding
// is constant time.
class DumpList {
public:
  DumpList() : listed_((MEMORY_SIZE + 63) / 64, 0) {}
  // Appends the address unless it is listed already. Callers pass valid addresses only.
  void addToDumpList(int32_t address) {
    if (!isListed(listed_.data(), address)) {
      const auto cell = static_cast<uint32_t>(address);
      listed_[cell >> 6] |= uint64_t{1} << (cell & 63);
      order_.push_back(address);
    }
  }
  bool contains(int32_t address) const {
    return isValidAddress(address) && isListed(listed_.data(), address);
  }
  // The bits behind contains(), for a fast check in hot code (see isListed).
  const uint64_t* listedBits() const { return listed_.data(); }
  static bool isListed(const uint64_t* bits, int32_t address) {
    const auto cell = static_cast<uint32_t>(address);
    return (bits[cell >> 6] >> (cell & 63)) & 1u;
  }
  const std::vector<int32_t>& entries() const { return order_; }
  size_t size() const { return order_.size(); }
  // How many times truncate() forgot entries: whatever remembered cells as listed before must
  // look again.
  uint64_t truncations() const { return truncations_; }
  // Forgets the entries after the first count (to put a saved state back).
  void truncate(size_t count) {
    if (order_.size() > count) ++truncations_;
    while (order_.size() > count) {
      const auto cell = static_cast<uint32_t>(order_.back());
      listed_[cell >> 6] &= ~(uint64_t{1} << (cell & 63));
      order_.pop_back();
    }
  }

private:
  std::vector<int32_t> order_;
  std::vector<uint64_t> listed_;
  uint64_t truncations_ = 0;
};

// Label id -> a positive number (a program index, a record position), by open addressing in one
// array: no allocation per entry, and a lookup touches one or two neighbouring slots.
class LabelIndex {
public:
  // The number registered for id; 0 when there is none.
  int32_t find(int32_t id) const {
    if (slots_.empty()) return 0;
    for (size_t i = home(id);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == 0 || slot.id == id) return slot.value;
    }
  }
  // Registers id -> value (value > 0) unless id is registered; true when it was added.
  bool insert(int32_t id, int32_t value) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    for (size_t i = home(id);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == 0) {
        slot = {id, value};
        ++count_;
        return true;
      }
      if (slot.id == id) return false;
    }
  }
  // Room for this many ids without growing.
  void reserve(size_t ids) {
    while (2 * ids > slots_.size())
      grow();
  }
  size_t size() const { return count_; }

private:
  struct Slot {
    int32_t id = 0;
    int32_t value = 0; // 0: empty
  };
  // Fibonacci hashing: the top bits of the product, so that ids close together spread out.
  size_t home(int32_t id) const { return (static_cast<uint32_t>(id) * 2654435769u) >> shift_; }
  void grow() {
    std::vector<Slot> old(slots_.size() < 16 ? 16 : 2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != 0) insert(slot.id, slot.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 32;
  size_t count_ = 0;
};

// The lists are indexed from 1: slot 0 exists and holds nothing, so index 0 means "none".
struct ProgramImage {
  std::vector<Instruction> program{1};
  std::vector<LabelEntry> labelTable{1};
  DumpList dumpList;
  // label id -> program index of its LABEL: the first registration of each id.
  LabelIndex labelIndex;

  int32_t instructionCount() const { return static_cast<int32_t>(program.size()) - 1; }
};

// Ends the run with the line: message, line number, ": ", line text, ".".
[[noreturn]] void reportLineError(std::string_view message, int32_t lineNumber,
                                  std::string_view lineText);

} // namespace korvane2
