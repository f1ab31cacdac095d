-- The baseline of the large-array part of the script benchmark: an array of N zeros filled, then
-- copied whole, as the script's `a.pad(N, 0)` and `let b = a; b[0] = 1;` do.
-- Usage: lua5.4 pad_copy.lua N ROUNDS; prints "<best fill seconds> <best copy seconds> <length>".
local n = tonumber(arg[1])
local rounds = tonumber(arg[2] or "5")
local best_fill, best_copy, len = math.huge, math.huge, 0
for _ = 1, rounds do
  collectgarbage()
  local t0 = os.clock()
  local a = {}
  for i = 1, n do a[i] = 0 end
  local t1 = os.clock()
  local b = table.move(a, 1, n, 1, {})
  b[1] = 1
  local t2 = os.clock()
  if t1 - t0 < best_fill then best_fill = t1 - t0 end
  if t2 - t1 < best_copy then best_copy = t2 - t1 end
  len = #b
end
print(string.format("%.6f %.6f %d", best_fill, best_copy, len))
