-- sieve: a sieve of Eratosthenes over the numbers below 63000, one memory cell each from cell
-- 1000 on (0 for a prime, 1 for a multiple), built again and again; prints the primes counted
-- over all rounds.
local CELLS, BASE, NUMBERS, ROUNDS = 64000, 1000, 63000, 1000
local memory = {}
for cell = 0, CELLS - 1 do memory[cell] = 0 end
local total = 0
for _ = 1, ROUNDS do
  for cell = BASE + 2, CELLS - 1 do memory[cell] = 0 end
  local factor = 2
  while factor * factor < NUMBERS do
    if not (memory[BASE + factor] > 0) then
      for cell = BASE + factor * factor, CELLS - 1, factor do memory[cell] = 1 end
    end
    factor = factor + 1
  end
  for cell = BASE + 2, CELLS - 1 do
    if not (memory[cell] > 0) then total = total + 1 end
  end
end
io.write(string.format("% d\r\n", total))
