-- wrk script: every request carries BENCH_TARGET as its request target (an
-- absolute URI when wrk talks to a proxy, a path when it talks to the origin)
-- and asks for the connection to be closed after the reply, so that each
-- request is a new connection whichever way it goes; with BENCH_KEEP_ALIVE=1
-- it does not, and the connections are kept for request after request.
wrk.method = "GET"
wrk.path = os.getenv("BENCH_TARGET") or "/"
wrk.headers["Host"] = os.getenv("BENCH_HOST") or wrk.headers["Host"]
if os.getenv("BENCH_KEEP_ALIVE") ~= "1" then
   wrk.headers["Connection"] = "close"
end

-- One line for the runner: totals and latency percentiles in microseconds.
-- Read errors are counted apart: a peer that closes after a complete reply
-- without having said "Connection: close" makes wrk count one, although the
-- request itself was served and counted.
function done(summary, latency, requests)
   local e = summary.errors
   io.write(string.format(
      "RESULT requests=%d duration_us=%d p50_us=%.0f p99_us=%.0f other_errors=%d read_errors=%d bad_status=%d\n",
      summary.requests, summary.duration,
      latency:percentile(50), latency:percentile(99),
      e.connect + e.write + e.timeout, e.read, e.status))
end
