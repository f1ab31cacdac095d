-- The THW-Link frame parser (the same algorithm as tests/fixtures/python-sidecar/parsers/
-- thw_link.rhai), used as the baseline of the script benchmark.
-- Usage: lua5.4 thw_link.lua FILE ROUNDS; prints "<best seconds> <frames> <consumed>".
local SYNC0, SYNC1, HEADER = 0xAA, 0x55, 5

local function u16le(b, i) return b[i] | (b[i + 1] << 8) end
local function u32le(b, i) return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24) end
local function i16le(b, i) local v = u16le(b, i); if v >= 0x8000 then return v - 0x10000 else return v end end
local function i32be(b, i)
  local v = (b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]
  if v >= 0x80000000 then return v - 0x100000000 else return v end
end

local function checksum(b, from, to)
  local sum = 0
  for i = from, to - 1 do sum = sum + b[i] end
  return sum & 0xFF
end

local function decode_measurement(b, p)
  local status = b[p + 12]
  return {
    timestamp_ms = u32le(b, p),
    fields = {
      temperature_c = i16le(b, p + 4) / 100.0,
      current_ma = u16le(b, p + 6) / 10.0,
      voltage_mv = i32be(b, p + 8) / 1000.0,
      heater_on = status & 1,
      over_range = (status >> 1) & 1,
    },
  }
end

-- b holds the bytes at 0 .. n-1, as the script's array does
local function parse(b, n)
  local frames, bad, pos, consumed = {}, 0, 0, 0
  while pos + HEADER <= n do
    if b[pos] ~= SYNC0 or b[pos + 1] ~= SYNC1 then
      pos = pos + 1
      consumed = pos
    else
      local kind = b[pos + 2]
      local len = u16le(b, pos + 3)
      local e = pos + HEADER + len
      if e >= n then break end
      if checksum(b, pos + 2, e) ~= b[e] then
        bad = bad + 1
        pos = pos + 1
        consumed = pos
      else
        if kind == 0x01 and len == 14 then frames[#frames + 1] = decode_measurement(b, pos + HEADER) end
        pos = e + 1
        consumed = pos
      end
    end
  end
  return { consumed = consumed, frames = frames, bad_frames = bad }
end

local f = assert(io.open(arg[1], "rb"))
local data = f:read("a")
f:close()
local rounds = tonumber(arg[2] or "5")
local n = #data
local best, result = math.huge, nil
for _ = 1, rounds do
  local b = {}
  for i = 1, n do b[i - 1] = string.byte(data, i) end
  local t0 = os.clock()
  result = parse(b, n)
  local dt = os.clock() - t0
  if dt < best then best = dt end
end
print(string.format("%.6f %d %d", best, #result.frames, result.consumed))
