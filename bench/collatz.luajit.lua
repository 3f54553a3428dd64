-- The LuaJIT version of collatz.lua: LuaJIT has no integer division operator "//", so the
-- halving is math.floor(value / 2); the values stay far below 2^53, where doubles are exact.
-- collatz: the start below 100000 with the longest Collatz chain (counted in terms, the start
-- and the final 1 included), searched again and again. No value of these chains exceeds
-- 1570824736, so the numbers stay within 32 bits.
local bound, rounds = 100000, 6
local bestStart, bestLength = 0, 0
for _ = 1, rounds do
  bestStart, bestLength = 0, 0
  for start = 1, bound - 1 do
    local value, length = start, 1
    while value ~= 1 do
      if value % 2 == 0 then
        value = math.floor(value / 2)
      else
        value = value * 3
        value = value + 1
      end
      length = length + 1
    end
    if bestLength < length then
      bestStart, bestLength = start, length
    end
  end
end
io.write(string.format("% d% d\r\n", bestStart, bestLength))
