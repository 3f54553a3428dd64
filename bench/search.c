/* search: binary search in a sorted table of 60 000 entries in cells 1000 to 60999 (entry i holds
   3 i + 1) for keys 2 x + 1, x from the generator x := (75 x + 74) mod 65537 started at 1; about
   a third of the keys are there. Prints the keys found and the steps taken (entries compared). */
#include <stdio.h>

enum { CELLS = 64000, BASE = 1000, ENTRIES = 60000, QUERIES = 4000000 };

static int memory[CELLS];

int main(void) {
  for (int i = 0; i < ENTRIES; ++i)
    memory[BASE + i] = 3 * i + 1;
  int x = 1, found = 0, steps = 0;
  for (int query = 0; query < QUERIES; ++query) {
    x = (x * 75 + 74) % 65537;
    int key = x + x + 1, low = 0, high = ENTRIES - 1;
    while (!(high < low)) {
      ++steps;
      int middle = (low + high) / 2;
      int value = memory[BASE + middle];
      if (value == key) {
        ++found;
        break;
      }
      if (value < key) {
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
  }
  printf("% d% d\r\n", found, steps);
  return 0;
}
