-- count: a tight counting loop.
local counter, bound = 0, 300000000
while counter < bound do counter = counter + 1 end
io.write(string.format("% d\r\n", counter))
