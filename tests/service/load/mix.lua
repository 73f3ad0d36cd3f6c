-- A mix of every output form, plus two kinds of request that fail on purpose:
-- a text too long for version 40 (500) and a path with no route (404).
-- done() prints one line of counts that the load test reads.

local forms = {
  "/tessaline-qrcode?D=Hello%2C+world&I=PNG",
  "/tessaline-qrcode?D=https%3A%2F%2Fexample.org%2F12345&I=GIF&O=90",
  "/tessaline-qrcode?D=jpeg+text&I=JPG&X=4",
  "/tessaline-qrcode?D=bitmap&I=BMP",
  "/tessaline-qrcode?D=vector&I=SVG",
  "/tessaline-qrcode?D=postscript&I=EPS",
  "/tessaline-qrcode?D=html&I=HTML",
  "/tessaline-qrcode?D=font&I=FT",
  "/tessaline-qrcode?D=blocks&I=UI",
  "/tessaline-qrcode?D=12345&V=-1&I=FTLF",
  "/tessaline-qrcode?D=br&I=FTBR",
  "/tessaline-qrcode?D=~d065~E026caf%C3%A9&I=SVG&ECL=Q",
  "/tessaline-qrcode?D=" .. string.rep("A1", 800) .. "&ECL=H&I=PNG&O=180",
}
local tooLong = "/tessaline-qrcode?D=" .. string.rep("a", 3000)
local noRoute = "/no-such-route"

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

issued200, issued404, issued500 = 0, 0, 0
got200, got404, got500, gotOther = 0, 0, 0, 0
local pick = 0

function request()
  pick = pick + 1
  local slot = pick % 20
  if slot == 0 then
    issued500 = issued500 + 1
    return wrk.format("GET", tooLong)
  elseif slot == 10 then
    issued404 = issued404 + 1
    return wrk.format("GET", noRoute)
  end
  issued200 = issued200 + 1
  return wrk.format("GET", forms[(pick % #forms) + 1])
end

function response(status, headers, body)
  if status == 200 then got200 = got200 + 1
  elseif status == 404 then got404 = got404 + 1
  elseif status == 500 then got500 = got500 + 1
  else gotOther = gotOther + 1 end
end

function done(summary, latency, requests)
  local c = {issued200 = 0, issued404 = 0, issued500 = 0, got200 = 0, got404 = 0, got500 = 0, gotOther = 0}
  for _, thread in ipairs(threads) do
    for name, _ in pairs(c) do c[name] = c[name] + thread:get(name) end
  end
  local e = summary.errors
  io.write(string.format(
    "mix: requests %d connect %d read %d write %d timeout %d status %d " ..
    "issued200 %d issued404 %d issued500 %d got200 %d got404 %d got500 %d gotOther %d " ..
    "p50 %.1f p99 %.1f max %.1f\n",
    summary.requests, e.connect, e.read, e.write, e.timeout, e.status,
    c.issued200, c.issued404, c.issued500, c.got200, c.got404, c.got500, c.gotOther,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
