/* libFuzzer target for the loader and the machine: arbitrary bytes as a program file, with
   arbitrary redirected input. Built by -DKORVANE2_FUZZ=ON (fuzz/README.md).

   The input is the program file. A byte 26 ends a program file's readable data, so whatever
   follows the first byte 26 is never seen by the loader: those bytes are the program's standard
   input instead, read through the stream form's keyboard (StreamKeyboard) from a pipe.

   Loading must either succeed or end with one of the loader's own messages. A loaded program
   must hold what the loader promises: opcodes 1..36, line numbers rising, valid addresses, each
   branch's target the LABEL of its id, a dump list without repeats, and a decoded form whose
   label destinations match the program. Then the program runs. The work per input is bounded:
   the machine calls the console's idle() after every IDLE_JUMPS / (instructions + 1) taken
   jumps (at least 1), and this console ends the run there; so a run executes at most about
   IDLE_JUMPS instructions besides one pass over the program. Output ends the run after
   OUTPUT_BUDGET bytes, and GKEY at the end of the input ends it as it ends the real program.
   A runtime stop must carry one of the machine's messages. Loops are compiled at once (where the
   build compiles them). */
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

#include "console/console.h"
#include "console/lineinput.h"
#include "console/stream.h"
#include "loader/loader.h"
#include "machine/decode.h"
#include "machine/machine.h"
#include "program/fatal.h"
#include "program/instructions.h"
#include "program/program.h"
#include "support/programfile.h"
#include "support/random.h"

namespace {

using korvane2::Instruction;
using korvane2::OperandKind;
using korvane2::ProgramImage;

[[noreturn]] void fail(const char* what, int64_t detail = 0) {
  std::fprintf(stderr, "loader_fuzz: %s (%lld)\n", what, static_cast<long long>(detail));
  std::abort();
}

// Taken jumps per run, shared out over the program's instructions (see the header).
constexpr uint32_t IDLE_JUMPS = 1u << 17;
// Output bytes per run.
constexpr size_t OUTPUT_BUDGET = size_t{1} << 16;
constexpr char END_OF_DATA = 26;

// The input bytes in a pipe whose writing end is closed, so reading them ends at their end.
class InputPipe {
public:
  explicit InputPipe(std::string_view bytes) {
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe failed");
    readFd_ = fds[0];
    // A pipe may hold less than 64 KiB (the system gives a user with many pipes one page each):
    // the writing end does not wait, and the input is what fitted.
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) fail("fcntl failed");
    while (written_ < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + written_, bytes.size() - written_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) fail("write to the input pipe failed");
      written_ += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  }
  ~InputPipe() { ::close(readFd_); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  // The bytes that went into the pipe.
  size_t written() const { return written_; }
  int fd() const { return readFd_; }

private:
  int readFd_ = -1;
  size_t written_ = 0;
};

// The stream console's keyboard on the input pipe; output is counted and dropped.
class FuzzConsole final : public korvane2::Console {
public:
  explicit FuzzConsole(int inputFd) : keys_(inputFd, nullptr) {}
  void writeText(std::string_view bytes) override {
    written_ += bytes.size();
    if (written_ > OUTPUT_BUDGET) throw korvane2::QuietEnd{};
  }
  void clearScreen() override {}
  void setColor(int32_t, int32_t) override {}
  void setColor(int32_t) override {}
  void moveCursor(int32_t, int32_t) override {}
  void setConsoleSize(int32_t, int32_t) override {}
  void completePendingAdvance() override {}
  korvane2::CursorPosition cursorPosition() const override { return {}; }
  bool setCursorVisible(bool) override { return true; }
  void beep() override {}
  korvane2::ScreenSize screenSize() const override { return {}; }
  bool pendingAdvance() const override { return false; }
  void flush() override {}
  // The machine has run its share of jumps: the run has looped long enough.
  void idle() override { throw korvane2::QuietEnd{}; }

  bool keyAvailable() override { return keys_.keyAvailable(); }
  std::string pollKey() override {
    std::string key = keys_.pollKey();
    if (key.size() > 1) fail("a key of more than one byte from a stream", key.size());
    return key;
  }
  int32_t waitKey() override {
    const int32_t code = keys_.waitKey();
    if (code < 0) throw korvane2::QuietEnd{}; // as the console does at the end of the input
    if (code > 255) fail("a key code above 255 from a stream", code);
    return code;
  }
  void waitForKeyPress() override { keys_.waitForKeyPress(); }
  bool awaitKey() override { return keys_.keyAvailable(); }
  std::string readField(std::string_view) override {
    std::string field = keys_.readField();
    if (field.size() > korvane2::MAX_FIELD_LENGTH) fail("a field too long", field.size());
    return field;
  }

private:
  korvane2::StreamKeyboard keys_;
  size_t written_ = 0;
};

bool startsWithAny(const std::string& message, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (std::string_view(message).substr(0, text.size()) == text) return true;
  }
  return false;
}

// A line error ends in ".", and its message is followed by a line number and ": ".
void checkLineError(const std::string& message, std::initializer_list<std::string_view> texts) {
  if (!startsWithAny(message, texts)) fail("a stop with a message of unknown form");
  const size_t numberAt = message.find(" in line ") + 9;
  size_t i = numberAt;
  if (i < message.size() && message[i] == '-') ++i;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9')
    ++i;
  if (i == numberAt || message.compare(i, 2, ": ") != 0 || message.back() != '.') {
    fail("a line error without its line number, text or full stop");
  }
}

void checkLoadError(const std::string& message) {
  if (message == "Nothing to run.") return;
  checkLineError(message,
                 {"Expected opcode in line ", "Expected memory location and value in line ",
                  "Expected memory location in line ", "Expected memory locations in line ",
                  "Expected memory locations and value in line ",
                  "Expected memory location and label in line ", "Expected label id in line ",
                  "Expected rows and columns in line ", "Expected row and column in line ",
                  "Expected color number in line ", "Invalid memory address in line ",
                  "Invalid memory location in line ", "Invalid mem location in line ",
                  "Invalid color number in line ", "Duplicate label id in line ",
                  "Unknown label reference in line "});
}

void checkRunError(const std::string& message) {
  checkLineError(message, {"Invalid memory address in line ", "Divide by 0 in line ",
                           "Invalid label id in line ", "Invalid row in line ",
                           "Invalid column in line ", "Invalid color number in line "});
}

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

// What a successful load promises about the program image.
void checkImage(const ProgramImage& image) {
  const int32_t count = image.instructionCount();
  if (count < 1) fail("a program without instructions loaded");
  int32_t lastLine = 0;
  int32_t labels = 0;
  for (int32_t i = 1; i <= count; ++i) {
    const Instruction& instruction = image.program[static_cast<size_t>(i)];
    if (instruction.opcode < 1 || instruction.opcode > 36) fail("bad opcode", i);
    if (instruction.lineNumber <= lastLine) fail("line numbers do not rise", i);
    lastLine = instruction.lineNumber;
    const std::string& text = instruction.text;
    if (text.empty() || isSeparator(text.front()) || isSeparator(text.back())) {
      fail("the text is not the trimmed line", i);
    }
    const auto& definition = korvane2::INSTRUCTION_SET[static_cast<size_t>(instruction.opcode)];
    const int32_t fields[3] = {instruction.operandA, instruction.operandB, instruction.operandC};
    bool branch = false;
    for (size_t k = 0; k < 3; ++k) {
      const OperandKind kind = definition.operands[k].kind;
      const bool absent = k == 1 && definition.optionalSecond && fields[k] == -1;
      if (kind == OperandKind::None && fields[k] != 0) fail("an unused operand is not 0", i);
      if (kind == OperandKind::Address && !absent && !korvane2::isValidAddress(fields[k])) {
        fail("an invalid address was accepted", i);
      }
      if (kind == OperandKind::Colour && !absent && (fields[k] < 0 || fields[k] > 15)) {
        fail("an invalid colour was accepted", i);
      }
      if (kind == OperandKind::Character && (fields[k] < 0 || fields[k] > 255)) {
        fail("a character code out of range", i);
      }
      if (kind == OperandKind::LabelReference) {
        branch = true;
        const int32_t target = instruction.target;
        if (target < 1 || target > count) fail("a branch target out of range", i);
        const Instruction& label = image.program[static_cast<size_t>(target)];
        if (label.opcode != korvane2::OP_LABEL || label.operandA != fields[k]) {
          fail("a branch target that is not the LABEL of its id", i);
        }
      }
    }
    if (!branch && instruction.target != 0) fail("a target on an instruction that is no branch", i);
    if (instruction.opcode == korvane2::OP_LABEL) {
      ++labels;
      if (korvane2::findLabel(image, instruction.operandA) != i) fail("findLabel is wrong", i);
    }
  }
  if (static_cast<size_t>(labels) + 1 != image.labelTable.size()) {
    fail("the label table does not list every LABEL", labels);
  }
  for (size_t k = 1; k < image.labelTable.size(); ++k) {
    const korvane2::LabelEntry& entry = image.labelTable[k];
    if (korvane2::findLabel(image, entry.id) != entry.index)
      fail("a label entry is wrong", entry.id);
  }

  std::unordered_set<int32_t> seen;
  for (int32_t address : image.dumpList.entries()) {
    if (!korvane2::isValidAddress(address)) fail("an invalid address in the dump list", address);
    if (!seen.insert(address).second) fail("an address twice in the dump list", address);
    if (!image.dumpList.contains(address)) fail("the dump list does not know its entry", address);
  }
}

// The decoded form: a jump to a LABEL continues at the next instruction that is no LABEL, or at
// the end record; an id that no LABEL declares has no destination.
void checkDecoded(const ProgramImage& image) {
  const korvane2::DecodedProgram decoded(image, nullptr);
  const int32_t count = image.instructionCount();
  auto absent = [&image](int64_t id) {
    return id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max() &&
           korvane2::findLabel(image, static_cast<int32_t>(id)) == 0;
  };
  for (size_t k = 1; k < image.labelTable.size(); ++k) {
    const korvane2::LabelEntry& entry = image.labelTable[k];
    const korvane2::Op* destination = decoded.labelDestination(entry.id);
    if (destination == nullptr) fail("a declared label has no destination", entry.id);
    if (destination->index <= entry.index || destination->index > count + 1) {
      fail("a label destination out of place", entry.id);
    }
    for (int32_t i = entry.index + 1; i < destination->index; ++i) {
      if (image.program[static_cast<size_t>(i)].opcode != korvane2::OP_LABEL) {
        fail("a label destination skips an instruction", entry.id);
      }
    }
    if (destination->index <= count &&
        image.program[static_cast<size_t>(destination->index)].opcode == korvane2::OP_LABEL) {
      fail("a label destination is a LABEL", entry.id);
    }
    for (int64_t other : {int64_t{entry.id} - 1, int64_t{entry.id} + 1}) {
      if (absent(other) && decoded.labelDestination(static_cast<int32_t>(other)) != nullptr) {
        fail("an undeclared label has a destination", other);
      }
    }
  }
  for (int64_t id : {int64_t{std::numeric_limits<int32_t>::min()},
                     int64_t{std::numeric_limits<int32_t>::max()}, int64_t{0}}) {
    if (absent(id) && decoded.labelDestination(static_cast<int32_t>(id)) != nullptr) {
      fail("an undeclared label has a destination", id);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvane2::ProgramFile file;
  file.openBytes(std::string(bytes));
  ProgramImage image;
  try {
    korvane2::loadLines(image, file);
    file.closeAllFiles();
    korvane2::resolveBranches(image);
  } catch (const korvane2::FatalStop& stop) {
    checkLoadError(stop.message);
    return 0;
  }
  checkImage(image);
  checkDecoded(image);

  const size_t endOfProgram = bytes.find(END_OF_DATA);
  const InputPipe input(endOfProgram == std::string_view::npos ? std::string_view()
                                                               : bytes.substr(endOfProgram + 1));
  FuzzConsole console(input.fd());
  korvane2::RandomGenerator random;
  korvane2::Machine machine(image, console, random);
  machine.setIdleInterval(IDLE_JUMPS / static_cast<uint32_t>(image.program.size()));
  // Loops are compiled at their first round, so that compiled code runs whatever the input.
  machine.setLoopCompiling(true, 0);
  try {
    machine.runMachine();
  } catch (const korvane2::FatalStop& stop) {
    checkRunError(stop.message);
  } catch (const korvane2::QuietEnd&) {
  }
  return 0;
}
