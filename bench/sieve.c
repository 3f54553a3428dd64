/* sieve: a sieve of Eratosthenes over the numbers below 63000, one memory cell each from cell
   1000 on (0 for a prime, 1 for a multiple), built again and again; prints the primes counted
   over all rounds. */
#include <stdio.h>

enum { CELLS = 64000, BASE = 1000, NUMBERS = 63000, ROUNDS = 1000 };

static int memory[CELLS];

int main(void) {
  int total = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int cell = BASE + 2; cell < CELLS; ++cell)
      memory[cell] = 0;
    for (int factor = 2; factor * factor < NUMBERS; ++factor) {
      if (memory[BASE + factor] > 0) continue;
      for (int cell = BASE + factor * factor; cell < CELLS; cell += factor)
        memory[cell] = 1;
    }
    for (int cell = BASE + 2; cell < CELLS; ++cell) {
      if (!(memory[cell] > 0)) ++total;
    }
  }
  printf("% d\r\n", total);
  return 0;
}
