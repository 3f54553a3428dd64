/*
 * Routes output either through a screen model whose mirror draws it on the terminal or, when
 * redirected, straight into the writer, and keys either through a raw-mode terminal keyboard or a
 * stream keyboard. The constructor installs the signal handlers and hands them the writer and the
 * input modes, so that a handler can put the terminal back by itself. idle, flush, pause and the
 * key waits each call handleSignals, which acts on flags the handlers set. endTerminal, reached
 * from the destructor or from an end by signal, puts screen and modes back exactly once.
 */
#include "console/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/glyphs.h"
#include "console/lineinput.h"
#include "console/signals.h"
#include "program/fatal.h"

namespace korvane2 {

namespace {

// idle flushes changed output once it has waited this long; the two look times bound each wait for
// keys so signals are seen between waits; the bell pause is what the mirror's bell callback waits.
constexpr auto STALE_OUTPUT = std::chrono::milliseconds(20);
constexpr auto KEY_LOOK = std::chrono::milliseconds(50);
constexpr auto EDITOR_LOOK = std::chrono::milliseconds(25);
constexpr auto BELL_PAUSE = std::chrono::milliseconds(250);

// Codes 256 and above become two bytes, 255 then code / 256; for example 0x4800 gives 255 and
// 0x48, and the low byte is not kept.
std::string keyText(int32_t code) {
  if (code < 256) return std::string(1, static_cast<char>(code));
  return std::string{static_cast<char>(255), static_cast<char>(code / 256)};
}

} // namespace

// Handlers are installed before the writer is registered, so from here a terminating handler
// writes what is pending.
TerminalConsole::TerminalConsole(int inputFd, int outputFd, bool inputIsTerminal,
                                 bool outputIsTerminal)
    : outputFd_(outputFd), utf8_(localeIsUtf8()), writer_(outputFd) {
  signals::install();
  signals::setOutput(&writer_);
  // Without a terminal for output, model_ and mirror_ stay null and every screen method below
  // falls back or does nothing.
  if (outputIsTerminal) {
    model_ = std::make_unique<ScreenModel>(START_COLUMNS, START_ROWS);
    mirror_ =
        std::make_unique<TerminalMirror>(*model_, writer_, utf8_, [this] { pause(BELL_PAUSE); });
    // Needs mirror_, so it is called only in this branch.
    readTerminalSize();
    termios modes{};
    if (tcgetattr(outputFd, &modes) == 0) {
      // Line feeds return the cursor only when the terminal both post-processes output and turns
      // LF into CR LF.
      mirror_->setLineFeedReturns((modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR));
    }
    model_->setListener(mirror_.get());
    mirror_->start();
  }
  if (inputIsTerminal) {
    const char* term = std::getenv("TERM");
    keys_ = std::make_unique<TerminalKeyboard>(inputFd, utf8_, term ? term : "");
    // Modes are registered only after raw mode is entered; a handler then puts the original back,
    // and a continue applies raw again.
    if (keys_->enterRawMode()) {
      signals::setInputModes(inputFd, &keys_->originalModes(), &keys_->rawModes());
    }
  } else {
    // The stream flushes output before it waits and acts on signals that interrupt the wait.
    streamKeys_ = std::make_unique<StreamKeyboard>(
        inputFd, [this] { flush(); }, [this] { handleSignals(); });
  }
}

TerminalConsole::~TerminalConsole() {
  // A pending terminate ends the run here by its signal, before the normal end.
  handleSignals();
  endTerminal();
}

void TerminalConsole::endTerminal() {
  if (ended_) return;
  ended_ = true;
  signals::keepOriginalModes(); // a continue from now on leaves them as they are being put back
  if (mirror_) mirror_->finish();
  writer_.flush();
  signals::setOutput(nullptr);
  if (keys_) {
    keys_->finishSequence();
    keys_->restoreModes();
    signals::setInputModes(-1, nullptr, nullptr);
  }
}

void TerminalConsole::endBySignal(int signal) {
  // From now on a flush waits at most the end deadline, then drops output and writes the end
  // bytes.
  writer_.endSoon(); // a terminal or reader that takes nothing must not hold the end up
  endTerminal();
  signals::dieBy(signal);
}

void TerminalConsole::readTerminalSize() {
  winsize size{};
  int32_t columns = 80;
  int32_t rows = 24;
  // Falls back to 80 by 24 when the size cannot be read or is reported as zero.
  if (::ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  mirror_->setTerminalSize(columns, rows);
}

void TerminalConsole::handleSignals() {
  // Does nothing once the terminal has been put back.
  if (!signals::anyPending() || ended_) return;
  const signals::Pending pending = signals::takePending();
  if (pending.terminate) endBySignal(pending.terminate);
  if (pending.stop) {
    if (mirror_) mirror_->finish();
    writer_.flush();
    if (keys_) keys_->restoreModes();
    signals::stopNow();
    // Continued: raw mode and the screen come back below.
    signals::forgetResumed();
  }
  // A resize alone only redraws; a continue resumes the mirror, rereading the size first when both
  // came.
  const bool continued = pending.stop || pending.resumed;
  if (continued && keys_) keys_->applyModes();
  if (mirror_ && (continued || pending.resized)) {
    if (pending.resized) readTerminalSize();
    if (continued) {
      mirror_->resume();
    } else {
      mirror_->redraw();
    }
    writer_.flush();
  }
}

void TerminalConsole::touch() {
  // Only the first unflushed change sets the time, so idle flushes output about STALE_OUTPUT after
  // it began to pile up.
  if (changed_) return;
  changed_ = true;
  changedSince_ = std::chrono::steady_clock::now();
}

// ---- output ----

void TerminalConsole::writeText(std::string_view bytes) {
  touch();
  if (!model_) {
    writer_.append(bytes);
    // A failed redirected output ends the run with QuietEnd.
    checkOutputThere();
    return;
  }
  model_->writeText(bytes);
}

void TerminalConsole::clearScreen() {
  if (!model_) return;
  touch();
  model_->clearScreen();
}

void TerminalConsole::setColor(int32_t foreground, int32_t background) {
  if (model_) model_->setColor(foreground, background);
}

void TerminalConsole::setColor(int32_t foreground) {
  if (model_) model_->setColor(foreground);
}

void TerminalConsole::moveCursor(int32_t row, int32_t column) {
  if (!model_) return;
  touch();
  model_->moveCursor(row, column);
}

void TerminalConsole::setConsoleSize(int32_t columns, int32_t rows) {
  if (!model_) return;
  touch();
  model_->setConsoleSize(columns, rows);
}

void TerminalConsole::completePendingAdvance() {
  if (!model_) return;
  touch();
  model_->completePendingAdvance();
}

CursorPosition TerminalConsole::cursorPosition() const {
  return model_ ? model_->cursorPosition() : CursorPosition{};
}

bool TerminalConsole::setCursorVisible(bool visible) {
  if (!model_) return true;
  touch();
  return model_->setCursorVisible(visible);
}

void TerminalConsole::beep() {
  if (mirror_) mirror_->bell();
}

ScreenSize TerminalConsole::screenSize() const {
  return model_ ? ScreenSize{model_->columns(), model_->rows()} : ScreenSize{};
}

bool TerminalConsole::pendingAdvance() const { return model_ && model_->pendingAdvance(); }

void TerminalConsole::flush() {
  handleSignals();
  if (mirror_) mirror_->sync();
  writer_.flush();
  changed_ = false;
}

void TerminalConsole::checkOutputThere() {
  // The terminal has gone (hung up, its window closed), or the redirected output can no longer
  // be written: the run ends as with a closed console.
  if (!writer_.working()) throw QuietEnd{};
}

// Marks that the main flow now polls, so handlers only set flags.
void TerminalConsole::idle() {
  signals::leaveToMainFlow(); // the machine runs: it comes back here often
  handleSignals();
  checkOutputThere();
  if (changed_ && std::chrono::steady_clock::now() - changedSince_ >= STALE_OUTPUT) flush();
}

void TerminalConsole::pause(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    ::poll(nullptr, 0, static_cast<int>(left.count()) + 1);
    handleSignals();
  }
}

// ---- keys ----

bool TerminalConsole::keyAvailable() {
  if (!keys_) return streamKeys_->keyAvailable();
  keys_->update();
  return !keys_->queue().empty();
}

int32_t TerminalConsole::takeKey() { return keys_->queue().pop(); }

std::string TerminalConsole::pollKey() {
  if (!keys_) return streamKeys_->pollKey();
  keys_->update();
  if (keys_->queue().empty()) return {};
  return keyText(takeKey());
}

void TerminalConsole::waitForKeyPress() {
  flush();
  checkOutputThere();
  if (!keys_) {
    streamKeys_->waitForKeyPress();
    return;
  }
  signals::leaveToMainFlow();
  // Returns on a key hit or when input has ended; each wait lasts at most KEY_LOOK.
  while (true) {
    keys_->update();
    if (keys_->queue().takeKeyHit() || keys_->ended()) return;
    keys_->waitForInput(KEY_LOOK);
    handleSignals();
  }
}

int32_t TerminalConsole::waitKey() {
  flush();
  checkOutputThere();
  if (!keys_) {
    const int32_t code = streamKeys_->waitKey();
    // No key can ever come, so the run ends as with a closed console.
    if (code < 0) throw QuietEnd{}; // no key can come any more: the run ends as a closed console
    return code;
  }
  while (true) {
    keys_->update();
    if (!keys_->queue().empty()) return takeKey();
    if (keys_->ended()) throw QuietEnd{};
    // Blocks until some key arrives, then the loop takes it from the queue.
    waitForKeyPress();
  }
}

bool TerminalConsole::awaitKey() {
  flush();
  checkOutputThere();
  if (!keys_) return streamKeys_->keyAvailable();
  signals::leaveToMainFlow();
  while (true) {
    keys_->update();
    if (!keys_->queue().empty()) return true;
    if (keys_->ended()) return false;
    keys_->waitForInput(EDITOR_LOOK);
    handleSignals();
  }
}

std::string TerminalConsole::readField(std::string_view prompt) {
  if (!keys_) {
    // Redirected input: fields from the stream, with no prompt, echo or line break.
    flush();
    return streamKeys_->readField();
  }
  // With a screen the editor reads the line; without one the terminal's cooked line editing does,
  // the prompt printed just before it waits.
  if (model_) return readFieldByEditor(*this, prompt);
  // Output redirected: the terminal's own line editing reads the line.
  signals::leaveToMainFlow();
  const std::string line = keys_->readCookedLine(
      [this, prompt] {
        if (!prompt.empty()) printText(prompt, false);
        flush();
      },
      [this] { handleSignals(); });
  printNewline();
  // Only the first field of the line is returned.
  return cutFirstField(line);
}

} // namespace korvane2
