-- The largest raster images: version 40 (2,900 characters at level L) with
-- 91-pixel modules, 16,289 pixels a side, as GIF, JPEG and PNG in turn.
-- done() prints one line of counts that bench/service/run reads.

local target = "/tessaline-qrcode?D=" .. string.rep("a", 2900) .. "&ECL=L&X=91&I="
local forms = {"GIF", "JPEG", "PNG"}

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

ok, busy, other = 0, 0, 0
local pick = 0

function request()
  pick = pick + 1
  return wrk.format("GET", target .. forms[(pick % #forms) + 1])
end

function response(status, headers, body)
  if status == 200 then ok = ok + 1
  elseif status == 503 and headers["Retry-After"] then busy = busy + 1
  else other = other + 1 end
end

function done(summary, latency, requests)
  local c = {ok = 0, busy = 0, other = 0}
  for _, thread in ipairs(threads) do
    for name, _ in pairs(c) do c[name] = c[name] + thread:get(name) end
  end
  local e = summary.errors
  io.write(string.format("heavy: ok %d busy %d other %d errors %d max %.0f\n", c.ok, c.busy, c.other,
    e.connect + e.read + e.write + e.timeout, latency.max / 1000))
end
