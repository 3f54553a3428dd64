-- The LuaJIT version of search.lua: LuaJIT has no integer division operator "//", so the
-- middle is math.floor((low + high) / 2).
-- search: binary search in a sorted table of 60 000 entries in cells 1000 to 60999 (entry i
-- holds 3 i + 1) for keys 2 x + 1, x from the generator x := (75 x + 74) mod 65537 started at 1;
-- about a third of the keys are there. Prints the keys found and the steps taken (entries
-- compared).
local BASE, ENTRIES, QUERIES = 1000, 60000, 4000000
local memory = {}
for cell = 0, 63999 do memory[cell] = 0 end
for i = 0, ENTRIES - 1 do memory[BASE + i] = 3 * i + 1 end
local x, found, steps = 1, 0, 0
for _ = 1, QUERIES do
  x = (x * 75 + 74) % 65537
  local key, low, high = x + x + 1, 0, ENTRIES - 1
  while not (high < low) do
    steps = steps + 1
    local middle = math.floor((low + high) / 2)
    local value = memory[BASE + middle]
    if value == key then
      found = found + 1
      break
    end
    if value < key then
      low = middle + 1
    else
      high = middle - 1
    end
  end
end
io.write(string.format("% d% d\r\n", found, steps))
