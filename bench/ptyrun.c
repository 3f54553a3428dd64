/* ptyrun: runs a command with a new pseudo-terminal as its standard input, output and error, of
   the given size, reads everything it writes and throws it away; prints the bytes received and
   the seconds from start to end.

     ptyrun COLUMNS ROWS COMMAND [ARGUMENT ...]                                                 */
#define _XOPEN_SOURCE 700
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: ptyrun COLUMNS ROWS COMMAND [ARGUMENT ...]\n");
    return 2;
  }
  struct winsize size = {0};
  size.ws_col = (unsigned short)atoi(argv[1]);
  size.ws_row = (unsigned short)atoi(argv[2]);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("ptyrun: pseudo-terminal");
    return 1;
  }
  const char* name = ptsname(master);
  double start = now();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int slave = open(name, O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    ioctl(slave, TIOCSWINSZ, &size);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(master);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  long long bytes = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      bytes += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break; /* EIO: the last writer has gone */
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  double seconds = now() - start;
  printf("%lld %.3f\n", bytes, seconds);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
