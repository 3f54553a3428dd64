/* count: a tight counting loop. The counter is volatile so that the compiler keeps the loop
   (otherwise it replaces it by its final value); like the machine's cell, it lives in memory. */
#include <stdio.h>

int main(void) {
  volatile int counter = 0;
  int bound = 300000000;
  while (counter < bound)
    counter = counter + 1;
  printf("% d\r\n", counter);
  return 0;
}
