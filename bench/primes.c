/* primes: counts the primes below a bound by trial division. */
#include <stdio.h>

int main(void) {
  int bound = 2000000;
  int count = 0;
  for (int candidate = 2; candidate < bound; ++candidate) {
    int divisor = 2;
    for (;;) {
      if (candidate < divisor * divisor) {
        ++count;
        break;
      }
      if (candidate % divisor == 0) break;
      ++divisor;
    }
  }
  printf("% d\r\n", count);
  return 0;
}
