// The half of scripts/bench that runs the programs and writes the table.
//
//   node scripts/bench-table.mjs <repository> <build> [name...]
//
// Every program in bench/ gets a row. A program this table knows gets its
// arguments, its target and a figure read from its report; one it does not
// know yet still runs and shows its summary line (or the last line it
// printed). A target whose program is not in the tree yet stays in the table
// as "not built yet", so a missing measurement is never silent.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const [repo, build, ...only] = process.argv.slice(2);
const logs = path.join(build, "bench-logs");
mkdirSync(logs, { recursive: true });

// ---- reading the reports ----------------------------------------------------

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
const fix = (x, digits = 2) => (x === undefined || Number.isNaN(x) ? "?" : Number(x).toFixed(digits));
const group = (x) => (x === undefined || Number.isNaN(x) ? "?" : Math.round(x).toLocaleString("en-US"));

// One Google Benchmark run by name, without the suffixes the library adds
// ("/iterations:200", "/repeats:9", "/real_time", "/threads:4"): the median
// aggregate when there are repetitions, on `threads` threads when given. Its
// time in milliseconds as `ms`.
const plain = (runName) =>
  runName
    .split("/")
    .filter((part) => !/^(iterations|repeats|min_time|threads):|^(real_time|manual_time)$/.test(part))
    .join("/");
function run(report, name, threads = 1) {
  const runs = ((report && report.benchmarks) || []).filter(
    (r) => plain(r.run_name || r.name) === name && (r.threads ?? 1) === threads,
  );
  const found = runs.find((r) => r.aggregate_name === "median") || runs.find((r) => r.run_type !== "aggregate");
  if (!found) throw new Error(`no run ${name}`);
  return { ...found, ms: found.real_time * (toMs[found.time_unit] ?? 1) };
}

// ---- the table --------------------------------------------------------------

// kind "gbench": a Google Benchmark program (args added, JSON report to a file);
// kind "main": its own main, last line "summary: {json}";
// kind "display": its own main, needs a display, last line is JSON.
const known = [
  {
    name: "workspace_open_bench",
    kind: "gbench",
    measures: "opening an existing current workspace (probe, ensure chain, verification, maintenance)",
    target: "WarmReopen < 50 ms median, 0 key derivations; ColdOpen reported",
    figure: (r) => {
      const warm = run(r, "WarmReopen");
      const cold = run(r, "ColdOpen");
      return {
        text: `WarmReopen ${fix(warm.ms)} ms (${warm.key_derivations} derivations); ColdOpen ${fix(cold.ms)} ms`,
        met: warm.ms < 50 && warm.key_derivations === 0,
      };
    },
  },
  {
    name: "store_bench",
    kind: "gbench",
    measures: "pooled connection checkout/return; write helper against raw engine inserts (batches of 1,000)",
    target: "write helper >= 0.9 x raw",
    figure: (r) => {
      const checkout = run(r, "CheckoutReturn");
      const write = run(r, "WriteHelperVsRaw");
      return {
        text: `ratio ${fix(write.ratio)} (${group(write.helper_rows_per_s)} vs ${group(write.raw_rows_per_s)} rows/s); checkout ${fix(checkout.ms * 1000)} us`,
        met: write.ratio >= 0.9,
      };
    },
  },
  {
    name: "store_stress_bench",
    kind: "main",
    args: ["10", "16", "16"],
    measures: "16 readers + 16 writers (three kinds) + background writer + second store + invalidations, 10 s",
    target: "16 readers >= 118,000 reads/s (10 x one reader's 11,800 before); deadline writes p99 <= 1.5 s (5 % for the clock, as the harness checks); nothing lost",
    figure: (s) => ({
      text: `1 reader ${group(s.reads_1)}/s, ${s.readers} readers ${group(s.reads_many)}/s; deadline p99 ${fix(s.deadline_p99_ms, 1)} ms; ${s.lost ? "ROWS LOST" : "nothing lost"}`,
      met: s.reads_many >= 118000 && s.deadline_p99_ms <= 1.05 * s.budget_ms && !s.lost,
    }),
  },
  {
    name: "message_sink_bench",
    kind: "gbench",
    measures: "100,000 imported messages through the batch writer, the same again, against raw inserts",
    target: "first >= 0.3 x raw; again >= 3 x first",
    figure: (r) => {
      const m = run(r, "MessageSinkImport");
      return {
        text: `first ${group(m.first_per_s)}/s (${fix(m.first_vs_raw)} x raw); again ${group(m.again_per_s)}/s (${fix(m.again_vs_first)} x first)`,
        met: m.first_vs_raw >= 0.3 && m.again_vs_first >= 3,
      };
    },
  },
  {
    name: "person_merge_bench",
    kind: "gbench",
    measures: "10,000 owner merges of 3-identity persons, 500 per transaction; references resolved",
    target: ">= 1,000 merges/s",
    figure: (r) => {
      const m = run(r, "PersonMerges");
      return { text: `${group(m.merges_per_s)} merges/s; ${group(m.references_per_s)} references/s`, met: m.merges_per_s >= 1000 };
    },
  },
  {
    name: "telegram_export_read_bench",
    kind: "gbench",
    measures: "counting walk over a generated export held in stored 1 MiB chunks (10 MB and 100 MB)",
    target: ">= 150 MB/s at 100 MB; peak memory flat as the export grows",
    figure: (r) => {
      const small = run(r, "CountingWalk/10");
      const large = run(r, "CountingWalk/100");
      const mbs = large.bytes_per_second / 1e6;
      return {
        text: `${fix(mbs, 0)} MB/s at 100 MB; peak RSS growth ${fix(small.peak_rss_growth_mb, 1)} MB at 10, ${fix(large.peak_rss_growth_mb, 1)} MB at 100`,
        met: mbs >= 150 && large.peak_rss_growth_mb <= small.peak_rss_growth_mb + 16,
      };
    },
  },
  {
    name: "identity_snapshot_load_bench",
    kind: "main",
    args: ["100000", "2"],
    measures: "loading the identity snapshot of a 100,000-identity workspace against the pure resolver (1 worker)",
    target: "load <= 1.5 x resolve",
    figure: (s) => ({
      text: `load ${fix(s.load_s, 3)} s, resolve ${fix(s.resolve_s, 3)} s: ratio ${fix(s.ratio)}`,
      met: s.ratio <= 1.5,
    }),
  },
  {
    name: "resolver_bench",
    kind: "main",
    args: ["100000", "2"],
    measures: "identity resolver over a generated 100,000-identity snapshot, 1 worker and one per core",
    target: "reported (no target this round)",
    figure: (s) => ({
      text: `${group(s.single_per_s)} identities/s (1 worker); ${group(s.parallel_per_s)}/s (${s.workers} workers)`,
      met: null,
    }),
  },
  {
    name: "identifier_normalize_bench",
    kind: "gbench",
    measures: "normalising phones, e-mail addresses and name keys, one mixed batch of 100,000",
    target: "> 200,000 normalisations/s",
    figure: (r) => {
      const one = run(r, "MixedBatch");
      return { text: `${group(one.items_per_second)}/s on 1 thread`, met: one.items_per_second > 200000 };
    },
  },
  {
    name: "dispatch_bench",
    kind: "gbench",
    measures: "dispatch overhead of a trivial fenced command (synchronous, and through the shared runtime)",
    target: "well under 50 us per call",
    figure: (r) => {
      const sync = run(r, "Synchronous");
      const pool = run(r, "OnRuntime");
      return {
        text: `synchronous ${fix(sync.ms * 1000)} us, on the runtime ${fix(pool.ms * 1000)} us (medians)`,
        met: sync.ms * 1000 < 50 && pool.ms * 1000 < 50,
      };
    },
  },
  {
    name: "agent_sanitize_bench",
    kind: "gbench",
    measures: "sanitising a 256 KiB Cyrillic/Latin source text; collecting its terms",
    target: "reported (MB/s)",
    figure: (r) => {
      const s = run(r, "SanitizeSourceText");
      const c = run(r, "CollectTerms");
      return { text: `${fix(s.bytes_per_second / 1e6, 1)} MB/s sanitising; ${fix(c.bytes_per_second / 1e6, 1)} MB/s collecting`, met: null };
    },
  },
  {
    name: "agent_status_roundtrip_bench",
    kind: "gbench",
    measures: "one status tool call through the whole agent server over pipes",
    target: "p95 < 5 ms",
    figure: (r) => {
      const m = run(r, "BM_StatusToolRoundTrip");
      return { text: `p50 ${fix(m.p50_ms, 3)} ms, p95 ${fix(m.p95_ms, 3)} ms`, met: m.p95_ms < 5 };
    },
  },
  {
    name: "setup_sequence_bench",
    kind: "gbench",
    measures: "the headless set-up of a second start (key read, one derivation, opening, repairs)",
    target: "one key derivation plus the workspace-open figure",
    figure: (r) => ({ text: `${fix(run(r, "BM_WarmHeadlessSetup").ms, 1)} ms per set-up`, met: null }),
  },
  {
    name: "shell_round_trip_bench",
    kind: "display",
    measures: "page -> native -> page round trip of a trivial command through the real window (Xvfb)",
    target: "median < 2 ms",
    figure: (s) => ({ text: `median ${fix(s.median_ms, 3)} ms, mean ${fix(s.mean_ms, 3)} ms, p90 ${fix(s.p90_ms, 3)} ms`, met: s.median_ms < 2 }),
  },
  // Targets of this round whose programs other work brings.
  {
    name: "telegram_import_bench",
    kind: "main",
    measures: "file to 'completed' import of a generated export",
    target: ">= 50,000 messages/s and >= 0.3 x raw inserts; peak RSS <= 512 MiB; re-run after 90 % <= 0.5 x full",
  },
  {
    name: "identity_pass_bench",
    kind: "main",
    measures: "identity pass over 100,000 identities against the pure resolver",
    target: "first pass <= 40 x resolver and >= 1,000 components/s; settled pass <= 5 x",
  },
  {
    name: "contact_list_bench",
    kind: "main",
    measures: "contact list over 100,000 generated persons",
    target: "no-change refresh < 10 ms; first page p95 < 20 ms; text search p95 < 50 ms; unchanged window < 1 ms",
  },
  {
    name: "people_search_bench",
    kind: "main",
    measures: "full-text and people search over a generated workspace",
    target: "FTS top-20 p95 < 20 ms at 1,000,000 messages; people search p95 < 20 ms at 10,000 persons (<= 60 ms at 100,000)",
  },
  {
    name: "agent_tool_call_bench",
    kind: "main",
    measures: "agent tool calls over 100,000 persons (search_people, browse, get_person, status)",
    target: "p95 < 50 ms per tool; stages outside the body p95 < 10 ms",
  },
];

// ---- running ----------------------------------------------------------------

const sources = readdirSync(path.join(repo, "bench"))
  .filter((f) => f.endsWith("_bench.cpp"))
  .map((f) => f.slice(0, -4))
  .sort();
const byName = new Map(known.map((k) => [k.name, k]));
for (const name of sources) {
  if (!byName.has(name)) {
    const text = readFileSync(path.join(repo, "bench", `${name}.cpp`), "utf8");
    byName.set(name, {
      name,
      kind: text.includes("BENCHMARK_MAIN") ? "gbench" : "main",
      measures: (text.match(/^\/\/ (.*)$/m) || [, "(see the program's comment)"])[1],
      target: "(not in this table yet)",
    });
  }
}
for (const name of only) {
  if (!byName.has(name)) {
    console.error(`scripts/bench: no benchmark ${name}`);
    process.exit(2);
  }
}

function lastLine(text) {
  const lines = text.trim().split("\n");
  return lines[lines.length - 1] || "";
}

function measure(entry) {
  const program = path.join(build, "bench", entry.name);
  if (!sources.includes(entry.name) || !existsSync(program)) return { text: "not built yet", met: false };
  const report = path.join(logs, `${entry.name}.json`);
  let command = program;
  let args = [...(entry.args || [])];
  if (entry.kind === "gbench") args.push(`--benchmark_out=${report}`, "--benchmark_out_format=json");
  if (entry.kind === "display") {
    command = path.join(repo, "scripts", "with-display");
    args = [program, ...args];
  }
  const started = Date.now();
  const child = spawnSync(command, args, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  const seconds = (Date.now() - started) / 1000;
  const output = `${child.stdout || ""}${child.stderr || ""}`;
  writeFileSync(path.join(logs, `${entry.name}.txt`), output);
  const status = child.status === null ? `killed by ${child.signal}` : `exit ${child.status}`;
  console.error(`  ${entry.name}: ${status} after ${seconds.toFixed(0)} s`);
  try {
    let data;
    if (entry.kind === "gbench") {
      data = JSON.parse(readFileSync(report, "utf8"));
    } else {
      const summary = (child.stdout || "").split("\n").filter((l) => l.startsWith("summary: ")).pop();
      const line = summary ? summary.slice("summary: ".length) : lastLine(child.stdout || "");
      data = entry.kind === "display" || summary ? JSON.parse(line) : null;
      if (!entry.figure) return { text: summary ? line : `ran (${status}): ${lastLine(output).slice(0, 120)}`, met: null };
    }
    if (!entry.figure) return { text: `ran (${status}); see bench-logs`, met: null };
    const figure = entry.figure(data);
    if (child.status !== 0) figure.text += ` (${status})`;
    return figure;
  } catch (error) {
    return { text: `failed (${status}): ${lastLine(output).slice(0, 120) || error.message}`, met: false };
  }
}

const rows = [];
const chosen = only.length ? only.map((n) => byName.get(n)) : [...byName.values()];
console.error(`scripts/bench: ${chosen.length} benchmarks`);
for (const entry of chosen) {
  const figure = measure(entry);
  rows.push({ entry, figure });
}

// ---- writing ----------------------------------------------------------------

const cell = (s) => String(s).replaceAll("|", "\\|").replaceAll("\n", " ");
const verdict = (met) => (met === null ? "—" : met ? "yes" : "**no**");
const table = [
  "| Benchmark | What it measures | Target | Last figure | Met |",
  "|---|---|---|---|---|",
  ...rows.map(
    ({ entry, figure }) =>
      `| \`${entry.name}\` | ${cell(entry.measures)} | ${cell(entry.target)} | ${cell(figure.text)} | ${verdict(figure.met)} |`,
  ),
].join("\n");

if (only.length) {
  console.log(table);
  process.exit(0);
}

const git = spawnSync("git", ["-C", repo, "rev-parse", "--short", "HEAD"], { encoding: "utf8" });
const cpu = (readFileSync("/proc/cpuinfo", "utf8").match(/model name\s*:\s*(.*)/) || [, "unknown"])[1];
const page = `# Benchmarks

Written by \`scripts/bench\` (do not edit by hand): every program in \`bench/\`, built in Release and run
once, with the sizes the script gives it. Figures are from the last run on this machine class:
${os.cpus().length} cores (${cpu}), ${Math.round(os.totalmem() / 2 ** 30)} GiB, ${new Date().toISOString().slice(0, 10)}, commit ${git.stdout.trim() || "unknown"}.
The machine is shared with other builds, so figures move by some tens of per cent between runs.
"Met" is "—" where the target is a figure to report rather than a bound. Each program's whole
output is in \`build/bench-logs/\`.

${table}
`;
writeFileSync(path.join(repo, "docs", "benchmarks.md"), page);
console.error("scripts/bench: wrote docs/benchmarks.md");
