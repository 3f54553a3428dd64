/*
 * Runs korvane2 as a child process whose standard input and output are pipes held by the test.
 * send and closeInput feed its input, while waitForAny and endsWithStatusZero gather its output
 * into output_ through readSome, which polls up to a deadline. endsWithStatusZero reaps the child
 * and sets reaped_; if that never happens, the destructor kills the child and reaps it.
 */
#include "conversation.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

Conversation::Conversation(const std::vector<std::string>& arguments) {
  int toProgram[2];
  int fromProgram[2];
  if (pipe(toProgram) != 0) throw std::runtime_error("pipe failed");
  if (pipe(fromProgram) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> words{KORVANE2_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(toProgram[0], STDIN_FILENO);
    dup2(fromProgram[1], STDOUT_FILENO);
    // After dup2 the child closes all four original descriptors. A leftover copy of toProgram[1]
    // would keep its input open after closeInput, and the program would then never see end of
    // input.
    for (int fd : {toProgram[0], toProgram[1], fromProgram[0], fromProgram[1]})
      close(fd);
    setsid(); // never the test's own terminal
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Closing the parent's copy of the write end is what lets read return 0 once the child closes
  // its standard output.
  close(toProgram[0]);
  close(fromProgram[1]);
  input_ = toProgram[1];
  outputFd_ = fromProgram[0];
  signal(SIGPIPE, SIG_IGN); // a program that has ended must not end the test with it
}

Conversation::~Conversation() {
  closeInput();
  if (!reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (outputFd_ >= 0) close(outputFd_);
}

// write may take only part of the bytes, so the loop goes on from where it stopped, and it retries
// on EINTR.
void Conversation::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the program no longer reads its input");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Conversation::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool Conversation::readSome(std::chrono::steady_clock::time_point deadline) {
  if (!outputOpen_) return false;
  // A deadline already past gives a negative count, which is clamped to 0 so that poll only checks
  // without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  pollfd request{outputFd_, POLLIN, 0};
  int ready = poll(&request, 1, static_cast<int>(std::max<long long>(left, 0)));
  if (ready <= 0) return true; // nothing yet (or interrupted): the caller checks its deadline
  char buffer[65536];
  ssize_t n = read(outputFd_, buffer, sizeof buffer);
  // A read of 0 bytes, or an error other than EINTR, ends the output for good; every later call
  // then returns false at once.
  if (n > 0) {
    output_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    outputOpen_ = false;
  }
  return outputOpen_;
}

// The earliest match in the output wins, not the first text in the list. For output "xab" and
// texts {"b","a"}, "a" at position 1 gives 1. On equal positions the lower index stays, because
// only a strictly earlier position replaces the choice.
int Conversation::waitForAny(const std::vector<std::string>& texts, size_t from,
                             std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    int found = -1;
    size_t earliest = std::string::npos;
    for (size_t i = 0; i < texts.size(); ++i) {
      size_t at = output_.find(texts[i], std::min(from, output_.size()));
      if (at < earliest) earliest = at, found = static_cast<int>(i);
    }
    if (found >= 0) return found;
    if (std::chrono::steady_clock::now() >= deadline || !readSome(deadline)) {
      // One last look at what the final read brought.
      for (size_t i = 0; i < texts.size(); ++i) {
        if (output_.find(texts[i], std::min(from, output_.size())) != std::string::npos) {
          return static_cast<int>(i);
        }
      }
      return -1;
    }
  }
}

// Drains the output first so that output() is complete, then checks for the exit every 10 ms. It
// does not close the input, so callers do that when the program reads until its input ends.
bool Conversation::endsWithStatusZero(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (readSome(deadline) && std::chrono::steady_clock::now() < deadline) {
  }
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(10000); // polling for the exit, bounded by the deadline
  }
}

} // namespace e2e
