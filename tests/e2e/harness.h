// Runs the built korvane2 binary with redirected input and output and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
  bool exited = false; // ended by itself (not by a signal, not killed for taking too long)
  int status = -1;     // exit status when exited
  bool timedOut = false;
  bool killedOnOutput = false; // ended because the output held killWhenOutputHas
  int signal = 0;              // the signal that ended it, when one did
  double seconds = 0;          // wall-clock time from start to end
};

struct RunOptions {
  std::string input;     // standard input: these bytes from a file
  bool noInput = false;  // standard input closed instead
  std::string directory; // working directory; the test's own when empty
  int timeoutSeconds = 30;
  // When the output comes to contain this text, the run is ended (killed) at once: for programs
  // that never end by themselves.
  std::string killWhenOutputHas;
  bool noOutput = false; // standard output closed (nothing is captured)
  // When set, the reader of standard output goes away (its end of the pipe is closed) once this
  // many bytes have arrived, as `| head -c N` does; output holds those bytes.
  long closeOutputAfter = -1;
  bool ignoreSigpipe = false; // SIGPIPE ignored, as some parents leave it: writes fail with EPIPE
  // Standard input and output are pipes in non-blocking mode (as some parents leave them), and
  // the test is slow at both ends: it writes the input a few bytes at a time and reads the
  // output a few kilobytes at a time, with pauses between.
  bool slowNonBlockingPipes = false;
  // The most address space the run may take (RLIMIT_AS), in bytes; 0 for no limit. Beyond it
  // an allocation fails and korvane2 stops with "Out of memory.". Not for the sanitizer builds,
  // whose shadow memory needs terabytes of address space (see KORVANE2_SANITIZED).
  size_t addressSpaceLimit = 0;
  std::string program; // the executable to run; korvane2 when empty
};

RunResult runKorvane(const std::vector<std::string>& arguments, const RunOptions& options = {});

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (relative to the directory) with exactly these bytes; returns its full path.
  std::string write(const std::string& name, const std::string& bytes) const;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline const std::string BANNER = "Korvane2 Virtual Machine v.2.1.2\r\n\r\n";

// What the fatal stop writes for a message.
inline std::string fatalText(const std::string& message) {
  return message + "\r\n\r\nPress any key to exit.\r\n";
}

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// What a fixture program in tests/e2e/programs expects, from its comments:
//   ' out: <bytes>   appended to the expected standard output
//   ' in: <bytes>    appended to the standard input
// The escapes \r, \n, \t, \\ and \xNN stand for those bytes.
struct Expectation {
  std::string output;
  std::string input;
};
Expectation readExpectation(const std::string& path);

// The fixture programs, sorted.
std::vector<std::string> programFiles();

} // namespace e2e
