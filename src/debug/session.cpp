/*
 * Runs the first named program under the debugger's options and returns an exit status. Option
 * files are read and report outputs are opened first. Then a console is chosen (a screen model
 * with --screen, else the real one) and wrapped in a DebugConsole. The program is loaded and
 * stepped with the trace, the profiler, both or neither observing. A FatalStop or QuietEnd that
 * escapes the run is sorted into an Outcome by whether loading had finished and whether the input
 * ran out. The consoles live only in the inner block, so the screen text, reports and message are
 * written after the terminal is back.
 */
#include "debug/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

#include "console/console.h"
#include "console/mirror.h"
#include "debug/debugconsole.h"
#include "debug/profile.h"
#include "debug/screenconsole.h"
#include "debug/trace.h"
#include "debug/usage.h"
#include "loader/loader.h"
#include "machine/machine.h"
#include "machine/stepper.h"
#include "program/fatal.h"
#include "startup/startup.h"
#include "support/programfile.h"
#include "support/random.h"

namespace korvane2::debug {

namespace {

// The largest seed that the generator takes exactly (its seed is a double).
constexpr int64_t LARGEST_SEED = int64_t{1} << 53;

// Both observers, for a trace and a profile at once.
template <class First, class Second> struct BothObservers : StepObserver {
  // Holds references, so both observers must outlive it. Each hook passes the same call to first
  // and then to second, so the trace sees every event before the profiler does.
  First& first;
  Second& second;
  BothObservers(First& a, Second& b) : first(a), second(b) {}
  void begin(uint64_t step, int32_t index) {
    first.begin(step, index);
    second.begin(step, index);
  }
  void read(int32_t cell, int32_t value) {
    first.read(cell, value);
    second.read(cell, value);
  }
  void wrote(int32_t cell, int32_t before, int32_t after) {
    first.wrote(cell, before, after);
    second.wrote(cell, before, after);
  }
  void zRead(int32_t z) {
    first.zRead(z);
    second.zRead(z);
  }
  void zWritten(int32_t before, int32_t after) {
    first.zWritten(before, after);
    second.zWritten(before, after);
  }
  void branched(bool taken, int32_t destination) {
    first.branched(taken, destination);
    second.branched(taken, destination);
  }
  void end() {
    first.end();
    second.end();
  }
};

// The lines of the program file, read again for the profile; empty when that fails.
std::vector<std::string> sourceLines(const std::string& name) {
  // No name, or a file that will not open, gives no lines; a read that fails midway discards what
  // was read, so the caller never gets a partial list.
  std::vector<std::string> lines;
  ProgramFile file;
  if (name.empty() || !file.openForInput(name)) return lines;
  while (!file.atEndOfFile()) {
    lines.push_back(file.readLine());
    if (file.readFailed()) return {};
  }
  return lines;
}

std::string where(const Stepper& stepper) {
  const ProgramImage& image = stepper.machine().image();
  const int32_t index = stepper.position();
  // program is indexed from 1, so an index of 0 or of instructionCount + 1 reads as after the last
  // line.
  if (index < 1 || index > image.instructionCount()) return "after the last line";
  const Instruction& instruction = image.program[static_cast<size_t>(index)];
  return "at line " + std::to_string(instruction.lineNumber) + ": " +
         std::string(codeOf(instruction.text));
}

struct Outcome {
  // status starts as EXIT_ENDED, so a run that ends on its own only has to fill in how.
  int status = EXIT_ENDED;
  std::string message; // for standard error, after the console has put the terminal back
  std::string how;     // how the run ended, for the profile
};

} // namespace

std::string readOptionFile(const std::string& option, const std::string& name) {
  // Reads in 64 KiB chunks until read returns 0. A read interrupted by a signal is retried, and
  // any other failure becomes a usage error after the descriptor is closed.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) usageError(option + ": cannot read " + name + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // errno is saved before close, which may change it; when n is 0 the saved value goes unused.
      const int error = errno;
      ::close(fd);
      if (n < 0) usageError(option + ": cannot read " + name + ": " + std::strerror(error));
      return bytes;
    }
  }
}

int runProgram(const Options& options) {
  // Everything the options name is read or opened first: a bad file is a usage error before
  // anything is shown.
  if (options.seed && (*options.seed > LARGEST_SEED || *options.seed < -LARGEST_SEED)) {
    usageError("--seed takes a whole number from -9007199254740992 to 9007199254740992");
  }
  std::optional<KeyScript> keys;
  if (!options.keysFile.empty()) {
    keys = parseKeyScript(readOptionFile("--keys", options.keysFile), options.keysFile);
  }
  std::optional<std::string> fields;
  if (!options.inputFile.empty()) fields = readOptionFile("--input", options.inputFile);
  std::optional<ReportOutput> traceOut;
  if (options.trace) traceOut.emplace(options.traceFile);
  std::optional<ReportOutput> profileOut;
  if (options.profile) profileOut.emplace(options.profileFile);

  ProgramFile file;
  // The program sees a two-word command line, a fixed name and the first program, as if it had
  // been started with that file alone.
  const char* const arguments[] = {"korvane2", options.programs.front().c_str()};
  file.setCommandLine(2, arguments);
  RandomGenerator random;
  ProgramImage image;
  std::optional<TraceWriter> trace;
  std::optional<Profiler> profiler;
  std::optional<Stepper> stepper;
  Outcome outcome;
  std::string programName; // the file opened, for reading it again
  std::string screen;
  {
    std::unique_ptr<Console> real;
    // A plain pointer kept beside the owning one, so the screen can be read after the run; it
    // stays null when the real console is used.
    ScreenConsole* screenConsole = nullptr;
    if (options.screen != ScreenForm::None) {
      auto model = std::make_unique<ScreenConsole>(STDIN_FILENO);
      screenConsole = model.get();
      real = std::move(model);
    } else {
      real = makeConsole(STDIN_FILENO, STDOUT_FILENO);
    }
    DebugConsole console(*real);
    // Fields come from the terminal only with no field file, no key script, no --screen and a
    // terminal on standard input. The user's typing already shows then, so echoing applies only to
    // fields from elsewhere.
    const bool fieldsFromTerminal =
        !fields && !keys && options.screen == ScreenForm::None && ::isatty(STDIN_FILENO) == 1;
    if (keys) console.setKeyScript(std::move(*keys));
    if (fields) console.setFieldInput(std::move(*fields));
    console.setEchoFields(options.echoInput && !fieldsFromTerminal);
    // Line feeds change only when standard output is not a terminal, such as a file or a pipe.
    console.setLineFeeds(options.lineFeeds && ::isatty(STDOUT_FILENO) != 1);

    std::optional<Machine> machine;
    bool loaded = false;
    try {
      // The inner try turns running out of memory into a fatal stop, so the outer handler reports
      // it like any other.
      try {
        console.setConsoleSize(START_COLUMNS, START_ROWS);
        random.seedRandom(options.seed ? static_cast<double>(*options.seed) : clockSeconds());
        openProgramFile(file, console, !options.noBanner);
        programName = file.name();
        loadLines(image, file);
        file.closeAllFiles();
        resolveBranches(image);
        // loaded divides the two kinds of fatal stop: before it the program did not load
        // (EXIT_USAGE), after it the failure is a run-time error.
        loaded = true;

        machine.emplace(image, console, random);
        stepper.emplace(*machine);
        stepper->setStepLimit(options.maxSteps);
        // The console gets the stepper, and with a trace it gets the trace as listener, so each
        // input it takes is tied to the step under way.
        console.setStepper(&*stepper);
        if (options.trace) {
          TraceFilter filter{options.lines, options.watch, options.changesOnly};
          trace.emplace(image, *traceOut, options.format, std::move(filter));
          console.setListener(&*trace);
        }
        if (options.profile) profiler.emplace(image);
        StopReason reason;
        // BothObservers is built only when a trace and a profile are both asked for; each other
        // case passes the single observer, or none, to run.
        if (trace && profiler) {
          BothObservers<TraceWriter, Profiler> both(*trace, *profiler);
          reason = stepper->run(both);
        } else if (trace) {
          reason = stepper->run(*trace);
        } else if (profiler) {
          reason = stepper->run(*profiler);
        } else {
          reason = stepper->run();
        }
        if (reason == StopReason::StepLimit) {
          outcome = {EXIT_STEP_LIMIT,
                     "stopped at the step limit after " + std::to_string(stepper->steps()) +
                         " steps, " + where(*stepper),
                     "stopped at the step limit"};
        } else {
          outcome.how = "the program ended";
          const int32_t position = stepper->position();
          // The instructionCount test keeps the index inside program when the position is past the
          // last instruction.
          if (position <= image.instructionCount() &&
              image.program[static_cast<size_t>(position)].opcode == OP_HALT) {
            outcome.how = "the program ended by HALT";
          } else {
            outcome.how = "the program ended after its last instruction";
          }
        }
      } catch (const std::bad_alloc&) {
        fatalStop("Out of memory.");
      }
    } catch (const FatalStop& stop) {
      if (trace) trace->failed(stop.message);
      outcome.status = loaded ? EXIT_RUNTIME_ERROR : EXIT_USAGE;
      outcome.how = (loaded ? "a run-time error: " : "it does not load: ") + stop.message;
      // showFatalStop may wait for a key. A QuietEnd from it, when no key can come, is swallowed
      // here so the status already set stands.
      try {
        showFatalStop(stop.message, file, console);
      } catch (const QuietEnd&) {
      }
    } catch (const QuietEnd&) {
      if (trace) trace->abandoned();
      // stepper is empty when this happens before it was made, so the step count and place are
      // left out of the message.
      if (console.inputRanOut()) {
        outcome.status = EXIT_INPUT_RAN_OUT;
        outcome.how = "the input ran out";
        outcome.message =
            "the input ran out" +
            (stepper ? " after " + std::to_string(stepper->steps()) + " steps, " + where(*stepper)
                     : std::string());
      } else {
        outcome.status = EXIT_OUTPUT_GONE;
        outcome.how = "the output could not be written";
        outcome.message = "the output could not be written";
      }
    }
    // Closed again here because a fatal stop during loading skips the close after loadLines.
    file.closeAllFiles();
    console.finish();
    if (screenConsole != nullptr) {
      // The screen text is taken while the screen console is still alive, after finish has run.
      screen = screenText(screenConsole->screen(), options.screen == ScreenForm::Colours);
    }
  }
  // The console has put the terminal back: the rest may be written.
  if (!screen.empty()) {
    std::fwrite(screen.data(), 1, screen.size(), stdout);
    std::fflush(stdout);
  }
  if (traceOut) traceOut->flush();
  // A profile needs the stepper, which exists only if the program loaded. The source is read again
  // by the name actually opened; an unreadable file gives the report no lines.
  if (profiler && stepper) {
    profiler->report(*profileOut, options.format, options.programs.front(),
                     sourceLines(programName), stepper->steps(), outcome.how);
    profileOut->flush();
  }
  if (!outcome.message.empty()) {
    std::fprintf(stderr, "korvane2-debug: %s\n", outcome.message.c_str());
  }
  return outcome.status;
}

} // namespace korvane2::debug
