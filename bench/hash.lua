-- hash: a hash table with linear probing in cells 1000 to 63999 (63 000 slots, 0 for an empty
-- slot), built again and again: it is emptied, 50 000 keys are inserted, then 50 000 further
-- keys are looked up. The keys come from the generator x := (75 x + 74) mod 65537 started at 1
-- in every round (key x + 1, slot key * 7919 mod 63000); prints the keys found and the slots
-- probed over all rounds. The same file runs on Lua 5.4 and on LuaJIT.
local CELLS, BASE, SLOTS, KEYS, ROUNDS = 64000, 1000, 63000, 50000, 300
local memory = {}
for cell = 0, CELLS - 1 do memory[cell] = 0 end
local found, probes = 0, 0
for _ = 1, ROUNDS do
  for cell = BASE, CELLS - 1 do memory[cell] = 0 end
  local x = 1
  for _ = 1, KEYS do
    x = (x * 75 + 74) % 65537
    local key = x + 1
    local slot = key * 7919 % SLOTS
    while true do
      probes = probes + 1
      local value = memory[BASE + slot]
      if value == 0 then
        memory[BASE + slot] = key
        break
      end
      if value == key then break end
      slot = slot + 1
      if slot == SLOTS then slot = 0 end
    end
  end
  for _ = 1, KEYS do
    x = (x * 75 + 74) % 65537
    local key = x + 1
    local slot = key * 7919 % SLOTS
    while true do
      probes = probes + 1
      local value = memory[BASE + slot]
      if value == key then
        found = found + 1
        break
      end
      if value == 0 then break end
      slot = slot + 1
      if slot == SLOTS then slot = 0 end
    end
  end
end
io.write(string.format("% d% d\r\n", found, probes))
