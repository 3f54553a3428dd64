// The profile: how often each line ran, the instructions by count, the cells read and written
// most, and the steps in all; as text or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/options.h"
#include "debug/output.h"
#include "machine/stepper.h"
#include "program/program.h"

namespace korvane2::debug {

class Profiler : public StepObserver {
public:
  explicit Profiler(const ProgramImage& image);

  // --- the stepper's hooks ---
  void begin(uint64_t, int32_t index) { ++counts_[static_cast<size_t>(index)]; }
  void read(int32_t cell, int32_t) { ++reads_[static_cast<size_t>(cell)]; }
  void wrote(int32_t cell, int32_t, int32_t) { ++writes_[static_cast<size_t>(cell)]; }

  // The report. sourceLines: the program file's lines (empty when it cannot be read again: the
  // instructions' own texts serve); how: how the run ended, in words.
  void report(ReportOutput& out, Format format, const std::string& program,
              const std::vector<std::string>& sourceLines, uint64_t steps,
              const std::string& how) const;

private:
  const ProgramImage& image_;
  std::vector<uint64_t> counts_; // per program index: times begun
  std::vector<uint64_t> reads_;  // per cell
  std::vector<uint64_t> writes_;
};

} // namespace korvane2::debug
