// Flood soak (run by hand, not by ctest): the unlocked window under a steady log flood as a node
// prints it, 50 lines every 100 ms (mixed lengths, one in fifty over 3 KB), nothing else asked of
// it. Every sampling interval it prints the resident memory of the web process (resident, its
// anonymous part, proportional share, and where the anonymous part lies: the C heap, the large
// reservations of the script engine's heaps, other anonymous mappings), the window process's, and
// what the page holds (DOM nodes, log rows, events delivered). At the end it prints the trend of the
// web process's anonymous memory over the second half of the run (MB a minute, least squares).
//   tests/e2e/bench/run.sh flood-soak [MINUTES] [SAMPLE_SECONDS] [VARIANT]
// Variants, to tell where memory goes:
//   open        the Logs panel open (default)
//   closed      the Logs panel never opened: the page's log list fills, nothing renders it
//   deliveries  as closed, and the page's batch handler replaced by one that only counts: the
//               batches are delivered and parsed, nothing keeps them
//   bare        as closed, with no batch handler at all: each delivery runs, nothing is parsed
// SOAK_OUT=FILE also appends each sample to FILE as one JSON line. SOAK_WINDOW_ENV="NAME=VALUE ..."
// adds variables to the window's environment (JSC_logGC=1 makes the script engine log each
// collection to the window's log, which E2E_KEEP=1 keeps; NO_AT_BRIDGE=1 leaves accessibility off).
import fs from "node:fs";
import { openWindow, sleep } from "../lib/harness.mjs";
import { baseScenario, openPanel, PASS, writeWallet } from "../lib/flows.mjs";
import { anonymousSplit, findWindow, residentOf, webProcessOf } from "../lib/memory.mjs";
import { Page } from "../lib/page.mjs";

const MINUTES = Number(process.argv[2] || 60);
const SAMPLE_S = Number(process.argv[3] || 60);
const VARIANT = process.argv[4] || "open";
const VARIANTS = ["open", "closed", "deliveries", "bare"];
if (!VARIANTS.includes(VARIANT)) throw new Error(`unknown variant ${VARIANT} (${VARIANTS.join(", ")})`);
const OUT = process.env.SOAK_OUT;

// 50 lines every 100 ms for the whole run (the stand-in's flood: colours, levels, 2 % long lines).
const flood = (seconds) => [{ repeat: { times: seconds * 10, steps: [{ flood: { lines: 50, seed: 3 } }, { sleep: 100 }] } }];

// Counts batches and their lines as they reach the page, whatever the variant does with them.
const COUNTER = `
const mode = arguments[0];
window.__soak = { batches: 0, events: 0 };
const handler = window.__corvantisEmitBatch;
const count = (batch) => {
  window.__soak.batches++;
  if (Array.isArray(batch)) window.__soak.events += batch.length;
};
if (mode === "bare") window.__corvantisEmitBatch = undefined;
else if (mode === "deliveries") window.__corvantisEmitBatch = count;
else window.__corvantisEmitBatch = (batch) => { count(batch); return handler(batch); };`;

const PAGE = `
const box = document.querySelector("[role=log]");
return {
  nodes: document.getElementsByTagName("*").length,
  rows: box ? Number(box.dataset.lines) : null,
  batches: window.__soak.batches,
  events: window.__soak.events,
  jsHeap: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
};`;

const t0 = Date.now();
const samples = [];
const s = await openWindow({
  scenario: baseScenario({ start: [{ read_stdin_line: true }, ...flood(MINUTES * 60 + 120), { hang: true }] }),
  beforeStart: writeWallet,
  env: Object.fromEntries((process.env.SOAK_WINDOW_ENV || "").split(/\s+/).filter(Boolean).map((kv) => kv.split(/=(.*)/s).slice(0, 2))),
});
try {
  const windowPid = findWindow(process.env.E2E_WINDOW, s.dirs);
  const page = new Page(s.driver);
  await page.text("Unlock your node to begin", { timeout: 30000 });
  await page.type("Vault passphrase", PASS);
  await page.click("Unlock Node");
  await page.role("navigation", "Main", { timeout: 15000 });
  if (VARIANT === "open") await openPanel(page, "Logs");
  await s.driver.executeScript(COUNTER, VARIANT);
  // The start button of the panel on screen: the Logs panel's, or the first panel's.
  await page.click(VARIANT === "open" ? "Start node" : "Start Node");
  const start = Date.now();
  const webPid = webProcessOf(windowPid);
  console.log(`variant ${VARIANT}; window ${windowPid}, web process ${webPid}; load ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  console.log("  min  web rss   anon    pss | anon: [heap]  large  small | window rss  anon | DOM  rows  batches  events");
  for (let k = 0; k * SAMPLE_S <= MINUTES * 60; k++) {
    await sleep(Math.max(0, start + k * SAMPLE_S * 1000 - Date.now()));
    const web = residentOf(webPid);
    const win = residentOf(windowPid);
    if (!web || !win) throw new Error(`the ${web ? "window" : "web process"} died after ${k} samples`);
    const split = anonymousSplit(webPid);
    const p = await s.driver.executeScript(PAGE);
    const sample = {
      min: (Date.now() - start) / 60000, load: Number(fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0]),
      web, split, window: win, page: p,
    };
    samples.push(sample);
    if (OUT) fs.appendFileSync(OUT, JSON.stringify({ variant: VARIANT, ...sample }) + "\n");
    const f = (x, w = 6) => (x == null || Number.isNaN(x) ? "-" : x.toFixed(0)).padStart(w);
    console.log(
      `${sample.min.toFixed(1).padStart(5)} ${f(web.rss, 8)} ${f(web.anon)} ${f(web.pss)} |       ${f(split.heap)} ${f(split.large)} ${f(split.small)} |` +
      `    ${f(win.rss)} ${f(win.anon, 5)} | ${f(p.nodes, 4)} ${f(p.rows, 5)} ${f(p.batches, 8)} ${f(p.events, 7)}` +
      `${p.jsHeap == null ? "" : `  js heap ${p.jsHeap.toFixed(0)} MB`}  load ${sample.load.toFixed(1)}`,
    );
  }
  const half = samples.filter((x) => x.min >= MINUTES / 2);
  if (half.length >= 2) {
    const mx = half.reduce((a, x) => a + x.min, 0) / half.length;
    const my = half.reduce((a, x) => a + x.web.anon, 0) / half.length;
    const slope = half.reduce((a, x) => a + (x.min - mx) * (x.web.anon - my), 0) / half.reduce((a, x) => a + (x.min - mx) ** 2, 0);
    const anon = half.map((x) => x.web.anon);
    console.log(`web process anonymous memory over the second half: ${Math.min(...anon).toFixed(0)}-${Math.max(...anon).toFixed(0)} MB, trend ${slope.toFixed(2)} MB a minute`);
  }
} finally {
  await s.close();
  console.log(`done after ${((Date.now() - t0) / 60000).toFixed(1)} min`);
}
