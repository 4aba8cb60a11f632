-- The loop of vars_bench in Lua: global gets and sets. Prints the time per iteration and,
-- beside it, the same with the cost of Lua's own loop (and of the add the get loop also
-- does) taken out. Each figure is the median of five runs.
-- Usage: lua5.4 globals.lua [iterations]
local n = tonumber(arg and arg[1]) or 50000000
local clock = os.clock

pontos = 0

local function median(body)
  local t = {}
  for k = 1, 5 do
    local t0 = clock()
    body()
    t[k] = clock() - t0
  end
  table.sort(t)
  return t[3] / n * 1e9
end

local empty = median(function() for _ = 1, n do end end)
local add = median(function() local sum = 0 for _ = 1, n do sum = sum + 1 end return sum end)
local get = median(function()
  local sum = 0
  for _ = 1, n do sum = sum + pontos end
  return sum
end)
local set = median(function() for i = 1, n do pontos = i end end)

print(string.format("lua5.4 global get   %8.2f ns per iteration, %5.2f ns without the loop", get, get - add))
print(string.format("lua5.4 global set   %8.2f ns per iteration, %5.2f ns without the loop", set, set - empty))
