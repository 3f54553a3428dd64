/* hash: a hash table with linear probing in cells 1000 to 63999 (63 000 slots, 0 for an empty
   slot), built again and again: it is emptied, 50 000 keys are inserted, then 50 000 further
   keys are looked up. The keys come from the generator x := (75 x + 74) mod 65537 started at 1
   in every round (key x + 1, slot key * 7919 mod 63000); prints the keys found and the slots probed
   over all rounds. */
#include <stdio.h>

enum { CELLS = 64000, BASE = 1000, SLOTS = 63000, KEYS = 50000, ROUNDS = 300 };

static int memory[CELLS];

int main(void) {
  int found = 0, probes = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int cell = BASE; cell < CELLS; ++cell)
      memory[cell] = 0;
    int x = 1;
    for (int i = 0; i < KEYS; ++i) {
      x = (x * 75 + 74) % 65537;
      int key = x + 1, slot = key * 7919 % SLOTS;
      for (;;) {
        ++probes;
        int value = memory[BASE + slot];
        if (value == 0) {
          memory[BASE + slot] = key;
          break;
        }
        if (value == key) break;
        if (++slot == SLOTS) slot = 0;
      }
    }
    for (int i = 0; i < KEYS; ++i) {
      x = (x * 75 + 74) % 65537;
      int key = x + 1, slot = key * 7919 % SLOTS;
      for (;;) {
        ++probes;
        int value = memory[BASE + slot];
        if (value == key) {
          ++found;
          break;
        }
        if (value == 0) break;
        if (++slot == SLOTS) slot = 0;
      }
    }
  }
  printf("% d% d\r\n", found, probes);
  return 0;
}
