-- primes: counts the primes below a bound by trial division.
local bound, count = 2000000, 0
for candidate = 2, bound - 1 do
  local divisor = 2
  while true do
    if candidate < divisor * divisor then
      count = count + 1
      break
    end
    if candidate % divisor == 0 then break end
    divisor = divisor + 1
  end
end
io.write(string.format("% d\r\n", count))
