// The flags between the signal handlers and the main flow: a signal that arrives while the main
// flow takes the flags is never lost.
//
// A traced child makes the look at the flags that the console makes, and its tracer sends it a
// stop after every number of instructions of that look in turn (single steps, then the signal),
// so the stop arrives once at every instruction.
#include "console/signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane2 {
namespace {

// The child: something to take (a resize), then the look that the console makes, between two
// marks; the tracer's stop arrives in the middle of it. Exits with 0 when the stop was reported by
// the look or is still pending after it (for the next look), 1 when it was lost, 2 when it cannot
// be traced.
[[noreturn]] void lookWhileAStopArrives() {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  signals::install();
  signals::leaveToMainFlow();
  raise(SIGWINCH);
  raise(SIGUSR1); // the look begins
  bool seen = false;
  if (signals::anyPending()) seen = signals::takePending().stop;
  raise(SIGUSR2); // the look is over
  if (!seen && signals::anyPending()) seen = signals::takePending().stop;
  _exit(seen ? 0 : 1);
}

// Waits for the child to stop or end.
int waitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Runs the child and sends it SIGTSTP after this many instructions of the look. The exit status
// of the child, or -1 when the look was over before the stop was sent.
int stopAfter(long steps) {
  const pid_t child = fork();
  if (child == 0) lookWhileAStopArrives();
  int status = waitFor(child);
  // Signals before the mark go through as they are.
  while (WIFSTOPPED(status) && WSTOPSIG(status) != SIGUSR1) {
    ptrace(PTRACE_CONT, child, nullptr,
           reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    status = waitFor(child);
  }
  if (!WIFSTOPPED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  bool over = false;
  for (long step = 0; step < steps && !over; ++step) {
    ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr); // the marks are not delivered
    status = waitFor(child);
    over = !WIFSTOPPED(status) || WSTOPSIG(status) == SIGUSR2;
  }
  long signal = over ? 0 : SIGTSTP;
  while (WIFSTOPPED(status)) {
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(signal));
    signal = 0;
    status = waitFor(child);
  }
  if (over) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(SignalFlags, AStopThatArrivesDuringALookAtTheFlagsIsNotLost) {
  long steps = 0;
  for (;; ++steps) {
    const int result = stopAfter(steps);
    if (result == 2) GTEST_SKIP() << "this system does not let a test trace its child";
    if (result == -1) break; // the look was over before the stop came
    ASSERT_EQ(result, 0) << "the stop sent after " << steps << " instructions was lost";
  }
  EXPECT_GT(steps, 10);
}

} // namespace
} // namespace korvane2
