// termtest_runner: starts a command inside a tmux pane for TmuxSession.
//
//   termtest_runner [--set NAME=value]... [--unset NAME]... [--status FILE [--end]]
//                   -- command [argument]...
//
// It applies the environment changes and runs the command. With --status it runs the command
// as its child and writes how it ended to FILE ("exited N" or "signal N", written whole by a
// rename); then it stays until the pane is closed, so that the screen stays exactly as the
// command left it (a pane that dies gets a "Pane is dead" line from tmux, which scrolls the
// screen and moves the cursor), or with --end it ends the same way as the command did. Without
// --status it becomes the command.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  std::string statusFile;
  bool end = false;
  int first = 1;
  for (; first < argc; ++first) {
    std::string option = argv[first];
    if (option == "--") {
      ++first;
      break;
    }
    if (option == "--end") {
      end = true;
      continue;
    }
    if (first + 1 >= argc) break;
    std::string value = argv[++first];
    if (option == "--set") {
      size_t equals = value.find('=');
      if (equals == std::string::npos ||
          setenv(value.substr(0, equals).c_str(), value.substr(equals + 1).c_str(), 1) != 0) {
        std::fprintf(stderr, "termtest_runner: bad --set %s\n", value.c_str());
        return 126;
      }
    } else if (option == "--unset") {
      unsetenv(value.c_str());
    } else if (option == "--status") {
      statusFile = value;
    } else {
      std::fprintf(stderr, "termtest_runner: unknown option %s\n", option.c_str());
      return 126;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "termtest_runner: no command\n");
    return 126;
  }
  if (statusFile.empty()) {
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "termtest_runner: cannot run %s: %s\n", argv[first], std::strerror(errno));
    return 127;
  }

  // Ctrl+C and Ctrl+\ reach every process of the terminal's foreground group: they are for the
  // command, not for the runner (as system() does it).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, nullptr);
  sigaction(SIGQUIT, &ignore, nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("termtest_runner: fork");
    return 126;
  }
  if (child == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGINT, &standard, nullptr);
    sigaction(SIGQUIT, &standard, nullptr);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "termtest_runner: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  char text[64];
  if (WIFSIGNALED(status))
    std::snprintf(text, sizeof text, "signal %d\n", WTERMSIG(status));
  else
    std::snprintf(text, sizeof text, "exited %d\n", WEXITSTATUS(status));
  std::string partial = statusFile + ".part";
  if (FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fputs(text, out);
    std::fclose(out);
    std::rename(partial.c_str(), statusFile.c_str());
  }
  if (end) {
    if (!WIFSIGNALED(status)) return WEXITSTATUS(status);
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  for (;;)
    pause(); // until the pane is closed (SIGHUP) or the server killed
}
