// Talks to a running korvane2 through pipes: the test writes input while the program runs and
// reads what it has written so far, so that each answer can depend on the output before it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace e2e {

class Conversation {
public:
  explicit Conversation(const std::vector<std::string>& arguments);
  ~Conversation(); // ends the program if it still runs
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  void send(std::string_view bytes);
  void closeInput();

  // Reads output until the part from `from` on holds one of the texts, or until the deadline.
  // Returns the index of the first text found there (the earliest in the output), -1 on timeout
  // or when the output ended without any of them.
  int waitForAny(const std::vector<std::string>& texts, size_t from,
                 std::chrono::milliseconds within = std::chrono::seconds(20));

  // Waits until the program ends; true when it ended by itself with exit status 0. The output
  // is then complete.
  bool endsWithStatusZero(std::chrono::milliseconds within = std::chrono::seconds(20));

  const std::string& output() const { return output_; }

private:
  // Reads what is there, waiting at most until the deadline; false once the output has ended.
  bool readSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  bool outputOpen_ = true;
  bool reaped_ = false;
  std::string output_;
};

} // namespace e2e
