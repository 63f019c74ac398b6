// Measures the page → native → page round trip of a trivial command. The
// result is left in the page (and in document.body.dataset.result as JSON)
// for the benchmark program to read.
"use strict";
(async () => {
  const native = window.velkNative;
  const out = document.getElementById("result");
  const rounds = 400;
  const times = [];
  let runStart = 0;
  try {
    for (let i = 0; i < 20; i++) await native.invoke("bootstrap_status", {});
    // The page's clock is coarse (about 1 ms here), so the whole run is timed
    // too: its mean is exact where single samples round to 0 or 1.
    runStart = performance.now();
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      await native.invoke("bootstrap_status", {});
      times.push(performance.now() - start);
    }
  } catch (error) {
    out.textContent = `error: ${JSON.stringify(error)}`;
    document.body.dataset.result = JSON.stringify({ error });
    return;
  }
  times.sort((a, b) => a - b);
  const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const mean = (performance.now() - runStart) / rounds;
  const result = { rounds, median_ms: pick(0.5), p90_ms: pick(0.9), max_ms: times[times.length - 1], mean_ms: mean };
  out.textContent = JSON.stringify(result, null, 2);
  document.body.dataset.result = JSON.stringify(result);
})();
