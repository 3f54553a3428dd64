/* collatz: the start below 100000 with the longest Collatz chain (counted in terms, the start
   and the final 1 included), searched again and again. No value of these chains exceeds
   1570824736, so 32-bit arithmetic suffices. */
#include <stdio.h>

int main(void) {
  const int bound = 100000, rounds = 6;
  int bestStart = 0, bestLength = 0;
  for (int round = 0; round < rounds; ++round) {
    bestStart = 0;
    bestLength = 0;
    for (int start = 1; start < bound; ++start) {
      int value = start, length = 1;
      while (value != 1) {
        if (value % 2 == 0) {
          value = value / 2;
        } else {
          value = value * 3;
          value = value + 1;
        }
        ++length;
      }
      if (bestLength < length) {
        bestStart = start;
        bestLength = length;
      }
    }
  }
  printf("% d% d\r\n", bestStart, bestLength);
  return 0;
}
