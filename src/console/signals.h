// Signals: whatever ends or stops the program, the terminal is put back and pending output is
// written.
//
// Until the main flow takes over (leaveToMainFlow), a terminating or stopping signal is acted on
// by its handler: it writes what is pending and the bytes that put the screen back, puts the
// input modes back, and ends (or stops) the program by the same signal. Once the main flow looks
// at the flags often (the machine runs, or the console waits), the handlers only set flags, so
// that the main flow can first bring the screen up to date and place the cursor; except while it
// is inside a call that may wait for long (a BlockingCall: a write to a slow reader, a read of a
// pipe), where the handler acts itself. Every write made on the way to the end gives a reader that
// takes nothing a bounded time; a terminal that takes nothing at all loses the output it has not
// taken, so that the bytes that put it back still reach it.
#pragma once

#include <termios.h>

namespace korvane2 {

class OutputWriter;

namespace signals {

// Installs the handlers (once; later calls do nothing). Signals ignored by whoever started the
// program stay ignored.
void install();

// The input terminal and its modes: original is what is put back, raw what a continued program
// gets again. fd -1 forgets them.
void setInputModes(int fd, const termios* original, const termios* raw);
// From now on a continued program keeps the original modes (the run is ending).
void keepOriginalModes();
// The output whose pending bytes and end bytes a handler writes; null forgets it.
void setOutput(OutputWriter* writer);

// The main flow looks at the flags often from now on: terminating and stopping signals are left
// to it (see above).
void leaveToMainFlow();

// What has arrived since the last look.
struct Pending {
  int terminate = 0;    // the terminating signal, or 0
  bool stop = false;    // Ctrl+Z (SIGTSTP)
  bool resumed = false; // continued after a stop: raw mode is back, the screen needs a redraw
  bool resized = false; // the terminal changed its size
};
// True when something has arrived (cheap; for the busy loop).
bool anyPending();
// Takes what has arrived; a signal that arrives meanwhile stays pending for the next look.
Pending takePending();
// Forgets a continue that the main flow has seen to itself.
void forgetResumed();

// Around a call that may wait for long: a terminating or stopping signal that arrives meanwhile
// is acted on by its handler at once, and one that is pending already is acted on now.
class BlockingCall {
public:
  BlockingCall();
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

private:
  int outer_;
};

// Ends the program by the default action of the signal (the terminal put back already).
[[noreturn]] void dieBy(int signal);
// Stops the program by SIGTSTP's default action; returns when it is continued.
void stopNow();

} // namespace signals

} // namespace korvane2
