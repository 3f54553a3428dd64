/* hello: the same bytes as examples/hello.krv writes, banner included, through stdio; the
   start-up that korvane2's is measured against (bench/startup.sh). */
#include <stdio.h>

int main(void) {
  fputs("Korvane2 Virtual Machine v.2.1.2\r\n\r\nHello, World!\r\n", stdout);
  for (int i = 1; i <= 5; ++i)
    printf("% d", i);
  fputs("\r\n", stdout);
  return 0;
}
