-- The loops of vm_bench.cpp in Lua, for comparison: lua5.4 bench/vm_bench.lua
local function best(f, runs)
  local b = math.huge
  for _ = 1, runs do
    local t = os.clock()
    f()
    b = math.min(b, os.clock() - t)
  end
  return b * 1000
end

local function loop()
  local s = 0
  for i = 0, 81999 do s = s + i * 2 end
  return s
end

local function fill()
  local a = {}
  for i = 0, 99999 do a[i] = i end
  return a
end

collectgarbage("collect")
local before = collectgarbage("count")
local keep = fill()
local kib = collectgarbage("count") - before
print(string.format("loop  %.3f ms", best(loop, 50)))
print(string.format("fill  %.3f ms  (%.0f KiB for the table)", best(fill, 50), kib))
