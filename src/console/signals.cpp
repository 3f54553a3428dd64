#include "console/signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

#include "console/keyboard.h"
#include "console/writer.h"

namespace korvane2::signals {

namespace {

volatile std::sig_atomic_t inputFd = -1;
termios originalModes{};
termios rawModes{};
volatile std::sig_atomic_t rawOnContinue = 0;
OutputWriter* volatile output = nullptr;

volatile std::sig_atomic_t mainFlowLooks = 0;
volatile std::sig_atomic_t blocking = 0;

// The flags. A handler sets its own flag first and anyFlag after it; the main flow clears anyFlag
// first and the single flags after it, each only when it found it set. So no signal is lost
// between a handler and the main flow: anyFlag is never cleared after a flag was set.
volatile std::sig_atomic_t terminateSignal = 0;
volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t resumedFlag = 0;
volatile std::sig_atomic_t resizedFlag = 0;
volatile std::sig_atomic_t anyFlag = 0;

constexpr int TERMINATING[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int CRASHING[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
constexpr int CRASH_COUNT = sizeof CRASHING / sizeof CRASHING[0];
struct sigaction previousCrashAction[CRASH_COUNT];

// Every signal handled here. A handler that puts the terminal back holds them all off, so that
// none of them changes the terminal again meanwhile (a continue would set raw mode again).
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : TERMINATING)
    sigaddset(&set, signal);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

// No SA_RESTART: a call that waits (a read, a write, a poll) returns when a signal comes, so that
// the flags are looked at.
void setAction(int signal, void (*handler)(int), bool holdOthers) {
  struct sigaction action {};
  action.sa_handler = handler;
  if (holdOthers) {
    action.sa_mask = handledSignals();
  } else {
    sigemptyset(&action.sa_mask);
  }
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

void unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void raiseFlag(volatile std::sig_atomic_t& flag, int value) {
  flag = value;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  anyFlag = 1;
}

// Puts the terminal back (async-signal-safe): pending output, the end bytes, the original modes.
void putTerminalBack(bool programEnds) {
  if (OutputWriter* writer = output) writer->writeForSignal(programEnds);
  const int fd = inputFd;
  if (fd >= 0) applyTerminalModes(fd, originalModes, true);
}

// True when the main flow will look at the flags soon.
bool mainFlowActs() { return mainFlowLooks && !blocking; }

void onTerminate(int signal) {
  // A second terminating signal before the main flow has looked is acted on at once.
  if (mainFlowActs() && terminateSignal == 0) {
    raiseFlag(terminateSignal, signal);
    return;
  }
  putTerminalBack(true);
  dieBy(signal);
}

void onStop(int) {
  if (mainFlowActs()) {
    raiseFlag(stopFlag, 1);
    return;
  }
  putTerminalBack(false);
  stopNow();
}

void onContinue(int) {
  const int fd = inputFd;
  if (fd >= 0 && rawOnContinue) applyTerminalModes(fd, rawModes, false);
  raiseFlag(resumedFlag, 1);
}

void onResize(int) { raiseFlag(resizedFlag, 1); }

void onCrash(int signal, siginfo_t* info, void*) {
  putTerminalBack(true);
  // The previous action (the default, or a sanitizer's report) takes the signal from here: a
  // fault happens again when the instruction is retried; a sent signal is sent again.
  for (int i = 0; i < CRASH_COUNT; ++i)
    if (CRASHING[i] == signal) sigaction(signal, &previousCrashAction[i], nullptr);
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) raise(signal);
}

// Takes a flag that the main flow acts on; true when it was set.
bool take(volatile std::sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

} // namespace

void install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : TERMINATING) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue; // ignored by whoever started us: stays so
    setAction(signal, onTerminate, true);
  }
  struct sigaction current {};
  sigaction(SIGTSTP, nullptr, &current);
  if (current.sa_handler != SIG_IGN) setAction(SIGTSTP, onStop, true);
  setAction(SIGCONT, onContinue, false);
  setAction(SIGWINCH, onResize, false);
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
  rawOnContinue = 0;
  if (fd < 0 || original == nullptr) return;
  originalModes = *original;
  rawModes = raw ? *raw : *original;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  rawOnContinue = 1;
  inputFd = fd;
}

void keepOriginalModes() { rawOnContinue = 0; }

void setOutput(OutputWriter* writer) { output = writer; }

void leaveToMainFlow() { mainFlowLooks = 1; }

bool anyPending() { return anyFlag != 0; }

Pending takePending() {
  anyFlag = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Pending pending;
  if (const int signal = terminateSignal) {
    terminateSignal = 0;
    pending.terminate = signal;
  }
  pending.stop = take(stopFlag);
  pending.resumed = take(resumedFlag);
  pending.resized = take(resizedFlag);
  return pending;
}

void forgetResumed() { take(resumedFlag); }

BlockingCall::BlockingCall() : outer_(blocking) {
  blocking = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (outer_) return;
  // Arrived just before: acted on now, as its handler would have done a moment later.
  if (const int signal = terminateSignal) {
    putTerminalBack(true);
    dieBy(signal);
  }
  if (take(stopFlag)) {
    putTerminalBack(false);
    stopNow();
  }
}

BlockingCall::~BlockingCall() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  blocking = outer_;
}

void dieBy(int signal) {
  setAction(signal, SIG_DFL, false);
  unblock(signal);
  raise(signal);
  _exit(128 + signal);
}

void stopNow() {
  setAction(SIGTSTP, SIG_DFL, false);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  // Continued (SIGCONT's handler has put raw mode back and asked for a redraw).
  setAction(SIGTSTP, onStop, true);
}

} // namespace korvane2::signals
