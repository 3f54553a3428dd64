// Signals while a terminal is in use: the terminal is put back whatever ends the program.
//
// The handlers only set flags, or put the terminal back with async-signal-safe calls and end the
// program by the same signal. While a main loop is known to look at the flags often (the machine
// runs, or the console waits for a key), Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, SIGPIPE and Ctrl+Z are
// left to it, so that it can flush and place the cursor properly; otherwise the handler acts
// itself.
#pragma once

#include <termios.h>

namespace korvane2 {

class OutputWriter;

namespace signals {

// Installs the handlers (once; later calls do nothing).
void install();

// The input terminal and its modes: original is what is put back, raw what a continued program
// gets again. fd -1 forgets them.
void setInputModes(int fd, const termios* original, const termios* raw);
// The terminal output whose pending bytes and end bytes a handler writes; null forgets it.
void setOutput(OutputWriter* writer);

// While set, terminating and stopping signals are left to the main loop (see above).
void setDeferred(bool deferred);

// True when a flag below is set (cheap; for the busy loop).
bool anyPending();
// The terminating signal received and not yet acted on, or 0; the flag is cleared.
int takeTerminate();
// A stop (Ctrl+Z) was asked for.
bool takeStop();
// The program was continued after a stop: raw mode is back, the screen needs a redraw.
bool takeResumed();
// The terminal changed its size.
bool takeResized();

// Puts the terminal back (async-signal-safe): pending output, the end bytes, the original modes.
void restoreTerminal();
// Ends the program by the default action of the signal (after restoreTerminal).
[[noreturn]] void dieBy(int signal);
// Stops the program by SIGTSTP's default action; returns when it is continued.
void stopNow();

} // namespace signals

} // namespace korvane2
