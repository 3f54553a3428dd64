// The trace: a line for each instruction run, with its step, line, source and effects.
//
//   #7 12: ADD 100 102 103    c[100]=7, c[102]=5, c[103] 0 -> 12
//   #8 13: CMP 103 104        c[103]=12, c[104]=12, Z 1 -> 0
//   #9 14: BRZ 88             Z=0, -> line 40
//
// Reads are "c[N]=V", writes "c[N] OLD -> NEW", the Z register "Z=V" and "Z OLD -> NEW", a branch
// "-> line L" or "no jump", the pointer of STORE and LOAD "pointer c[N]=V", input "key Up",
// "no key", "key press", "field "12"", and a run-time error "error: MESSAGE". In JSON, one object
// a line with the same facts. Filters leave lines out; the steps are counted all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/debugconsole.h"
#include "debug/options.h"
#include "debug/output.h"
#include "machine/stepper.h"
#include "program/program.h"

namespace korvane2::debug {

struct TraceFilter {
  std::vector<LineRange> lines; // only these lines; all when empty
  std::vector<int32_t> cells;   // only steps that touch these cells; all when empty
  bool changesOnly = false;     // only steps that change a cell (or Z, without cells)
};

class TraceWriter : public StepObserver, public InputListener {
public:
  TraceWriter(const ProgramImage& image, ReportOutput& out, Format format, TraceFilter filter);

  // --- the stepper's hooks ---
  void begin(uint64_t step, int32_t index) {
    step_ = step;
    index_ = index;
    effects_.clear();
    open_ = true;
  }
  void read(int32_t cell, int32_t value) { effects_.push_back({Effect::Read, cell, value, value}); }
  void wrote(int32_t cell, int32_t before, int32_t after) {
    effects_.push_back({Effect::Write, cell, before, after});
  }
  void zRead(int32_t z) { effects_.push_back({Effect::ZRead, 0, z, z}); }
  void zWritten(int32_t before, int32_t after) {
    effects_.push_back({Effect::ZWrite, 0, before, after});
  }
  void branched(bool taken, int32_t destination) {
    effects_.push_back({Effect::Branch, destination, taken, taken});
  }
  void end() { finishStep(); }

  // --- the console's inputs ---
  void input(const InputEvent& event) override;

  // The instruction under way ended the run with a run-time error: its line is written, with
  // the message.
  void failed(const std::string& message);
  // The instruction under way ended the run otherwise (the input ran out): its line is written.
  void abandoned();

private:
  struct Effect {
    enum Kind : uint8_t { Read, Write, ZRead, ZWrite, Branch, Input } kind;
    int32_t cell; // a cell; Branch: the destination's program index; Input: which input
    int32_t before;
    int32_t after;
  };
  // Writes the step's line unless the filter leaves it out; a step that ended the run is always
  // written, with its error if it had one.
  void finishStep(bool last = false, const std::string* error = nullptr);
  bool shown() const;
  void writeText(const std::string* error);
  void writeJson(const std::string* error);

  const ProgramImage& image_;
  ReportOutput& out_;
  Format format_;
  TraceFilter filter_;
  std::vector<uint8_t> watched_; // per cell, from the filter
  uint64_t step_ = 0;
  int32_t index_ = 0;
  bool open_ = false;
  std::vector<Effect> effects_;
  std::vector<InputEvent> inputs_; // the inputs of the step under way
  std::string line_;
};

} // namespace korvane2::debug
