/* lines: the same bytes as lines.krv writes, banner included, through stdio. */
#include <stdio.h>

int main(void) {
  fputs("Korvane2 Virtual Machine v.2.1.2\r\n\r\n", stdout);
  for (int i = 1; i <= 200000; ++i)
    printf("% d\r\n", i);
  return 0;
}
