#include "console/signals.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <unistd.h>

#include "console/writer.h"

namespace korvane2::signals {

namespace {

volatile std::sig_atomic_t inputFd = -1;
termios originalModes{};
termios rawModes{};
OutputWriter* volatile output = nullptr;

volatile std::sig_atomic_t deferredFlag = 0;
volatile std::sig_atomic_t terminateSignal = 0;
volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t resumedFlag = 0;
volatile std::sig_atomic_t resizedFlag = 0;
volatile std::sig_atomic_t anyFlag = 0;

constexpr int TERMINATING[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int CRASHING[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
constexpr int CRASH_COUNT = sizeof CRASHING / sizeof CRASHING[0];
struct sigaction previousCrashAction[CRASH_COUNT];

void setAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

void unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void onTerminate(int signal) {
  // A main loop stuck in a write to a terminal that takes nothing would never look at the flag.
  const OutputWriter* writer = output;
  if (deferredFlag && terminateSignal == 0 && !(writer && writer->writing())) {
    terminateSignal = signal;
    anyFlag = 1;
    return;
  }
  restoreTerminal();
  dieBy(signal);
}

void onStop(int) {
  if (deferredFlag) {
    stopFlag = 1;
    anyFlag = 1;
    return;
  }
  restoreTerminal();
  stopNow();
}

void onContinue(int) {
  const int fd = inputFd;
  if (fd >= 0) tcsetattr(fd, TCSADRAIN, &rawModes);
  resumedFlag = 1;
  anyFlag = 1;
}

void onResize(int) {
  resizedFlag = 1;
  anyFlag = 1;
}

void onCrash(int signal, siginfo_t* info, void*) {
  restoreTerminal();
  // The previous action (the default, or a sanitizer's report) takes the signal from here: a
  // fault happens again when the instruction is retried; a sent signal is sent again.
  for (int i = 0; i < CRASH_COUNT; ++i)
    if (CRASHING[i] == signal) sigaction(signal, &previousCrashAction[i], nullptr);
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) raise(signal);
}

void updateAny() { anyFlag = terminateSignal != 0 || stopFlag || resumedFlag || resizedFlag; }

} // namespace

void install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : TERMINATING) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue; // ignored by whoever started us: stays so
    setAction(signal, onTerminate);
  }
  setAction(SIGTSTP, onStop);
  setAction(SIGCONT, onContinue);
  setAction(SIGWINCH, onResize);
  for (int i = 0; i < CRASH_COUNT; ++i) {
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(CRASHING[i], &action, &previousCrashAction[i]);
  }
}

void setInputModes(int fd, const termios* original, const termios* raw) {
  inputFd = -1;
  if (fd < 0 || original == nullptr) return;
  originalModes = *original;
  rawModes = raw ? *raw : *original;
  inputFd = fd;
}

void setOutput(OutputWriter* writer) { output = writer; }

void setDeferred(bool deferred) { deferredFlag = deferred ? 1 : 0; }

bool anyPending() { return anyFlag != 0; }

int takeTerminate() {
  const int signal = terminateSignal;
  terminateSignal = 0;
  updateAny();
  return signal;
}

bool takeStop() {
  const bool stop = stopFlag != 0;
  stopFlag = 0;
  updateAny();
  return stop;
}

bool takeResumed() {
  const bool resumed = resumedFlag != 0;
  resumedFlag = 0;
  updateAny();
  return resumed;
}

bool takeResized() {
  const bool resized = resizedFlag != 0;
  resizedFlag = 0;
  updateAny();
  return resized;
}

void restoreTerminal() {
  if (OutputWriter* writer = output) writer->writeForSignal();
  const int fd = inputFd;
  if (fd >= 0) tcsetattr(fd, TCSAFLUSH, &originalModes);
}

void dieBy(int signal) {
  setAction(signal, SIG_DFL);
  unblock(signal);
  raise(signal);
  _exit(128 + signal);
}

void stopNow() {
  setAction(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  // Continued (SIGCONT's handler has put raw mode back and asked for a redraw).
  setAction(SIGTSTP, onStop);
}

} // namespace korvane2::signals
