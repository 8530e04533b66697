// Benchmark (run by hand, not by ctest): a burst of node log lines into the real window with the
// Logs panel open. The stand-in node prints N lines at once (its "flood" step); the page's own
// clock measures from the first "node-log" event to the last line on screen, and the longest gap
// between animation frames meanwhile. It then checks that the page holds exactly the last 2,000
// lines in order (through the panel's Export, since the list renders only the rows near the view),
// and reports how many events reached the page (the native side may shed older lines while the
// page is behind) and the CPU time the web process spent from the start to the last line on screen
// (the page's work, which the machine's load stretches less than it stretches the frame gaps). With LOG_BURST_PROFILE=1 it also prints, for each round's longest frame gaps,
// what ran inside them: the batch's JSON parse, the event handling, and every performance measure
// the page recorded (a build with marks in the page shows its own steps there). With
// LOG_BURST_IDLE_MS=N each round first samples the same screen for N ms with no line arriving: the
// longest gap the window shows by itself, the reference for the burst's gaps on a busy machine.
//   tests/e2e/bench/run.sh log-burst [LINES] [ROUNDS]
import fs from "node:fs";
import path from "node:path";
import { openWindow } from "../lib/harness.mjs";
import { cpuMsOf, findWindow, webProcessOf } from "../lib/memory.mjs";
import { baseScenario, openPanel, PASS, writeWallet } from "../lib/flows.mjs";
import { Page } from "../lib/page.mjs";

const LINES = Number(process.argv[2] || 20000);
const ROUNDS = Number(process.argv[3] || 3);
const PROFILE = process.env.LOG_BURST_PROFILE === "1";
const IDLE_MS = Number(process.env.LOG_BURST_IDLE_MS || 0);

// The longest gap between animation frames over a span of the given length, nothing else happening.
const IDLE_PROBE = `
const done = arguments[arguments.length - 1];
const until = performance.now() + arguments[0];
let last = null, gap = 0;
const tick = (t) => {
  if (last !== null) gap = Math.max(gap, t - last);
  last = t;
  if (t < until) requestAnimationFrame(tick); else done(gap);
};
requestAnimationFrame(tick);`;

// Installed in the page before the burst: counts events as they reach the page and samples frames.
const PROBE = `
const LAST = arguments[0] - 1;
window.__burst = { first: null, last: null, events: 0, frames: [], painted: null };
const seen = (count) => {
  if (!count) return;
  const b = window.__burst;
  b.events += count;
  b.last = performance.now();
  if (b.first === null) b.first = b.last;
};
// Events come one per call or in batches of [name, payload] pairs.
const emit = window.__corvantisEmit;
window.__corvantisEmit = (name, payload) => {
  seen(name === "node-log" ? 1 : 0);
  return emit(name, payload);
};
const emitBatch = window.__corvantisEmitBatch;
if (emitBatch) window.__corvantisEmitBatch = (batch) => {
  seen(Array.isArray(batch) ? batch.filter((p) => Array.isArray(p) && p[0] === "node-log").length : 0);
  return emitBatch(batch);
};
const tick = (t) => {
  window.__burst.frames.push(t);
  const box = document.querySelector("[role=log]");
  const rows = box ? box.querySelectorAll("div > div") : [];
  const lastRow = rows.length ? rows[rows.length - 1].textContent : "";
  const n = /line (\\d+)/.exec(lastRow);
  if (window.__burst.painted === null && n && Number(n[1]) === LAST) window.__burst.painted = t;
  if (window.__burst.painted === null || window.__burst.frames.length < 5) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);`;

// Profile: spans of the batch parse and of the event handling, beside the page's own measures.
const PROFILE_PROBE = `
const spans = (window.__burstSpans = []);
const timed = (kind, fn) => function (...a) {
  const t = performance.now();
  try { return fn.apply(this, a); } finally { spans.push([kind, t, performance.now()]); }
};
JSON.parse = timed("parse", JSON.parse);
if (window.__corvantisEmitBatch) window.__corvantisEmitBatch = timed("events", window.__corvantisEmitBatch);
window.__corvantisEmit = timed("event", window.__corvantisEmit);`;

// The five longest gaps with what overlapped each: [name, start within the gap, duration].
const PROFILE_RESULT = `
const b = window.__burst;
const all = window.__burstSpans.concat(performance.getEntriesByType("measure").map((m) => [m.name, m.startTime, m.startTime + m.duration]));
const gaps = [];
for (let i = 1; i < b.frames.length; i++) if (b.frames[i] >= b.first) gaps.push([b.frames[i - 1], b.frames[i]]);
gaps.sort((x, y) => (y[1] - y[0]) - (x[1] - x[0]));
return gaps.slice(0, 5).map(([t0, t1]) => ({
  at: t0 - b.first, gap: t1 - t0,
  spans: all.filter(([, s, e]) => e > t0 && s < t1).map(([n, s, e]) => [n, s - t0, e - s]),
}));`;

const RESULT = `
const b = window.__burst;
let gap = 0;
for (let i = 1; i < b.frames.length; i++) if (b.frames[i] >= b.first) gap = Math.max(gap, b.frames[i] - b.frames[i - 1]);
return { events: b.events, toPainted: b.painted - b.first, eventsSpan: b.last - b.first, gap, frames: b.frames.filter((t) => t >= b.first).length };`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = [];
const idleGaps = [];
for (let round = 0; round < ROUNDS; round++) {
  const s = await openWindow({
    scenario: baseScenario({ start: [{ read_stdin_line: true }, { sleep: 300 }, { flood: { lines: LINES, seed: round + 1 } }, { hang: true }] }),
    beforeStart: writeWallet,
  });
  try {
    const page = new Page(s.driver);
    await page.text("Unlock your node to begin", { timeout: 30000 });
    await page.type("Vault passphrase", PASS);
    await page.click("Unlock Node");
    await openPanel(page, "Logs");
    if (IDLE_MS > 0) {
      const idle = await s.driver.executeAsyncScript(IDLE_PROBE, IDLE_MS);
      idleGaps.push(idle);
      console.log(`round ${round + 1}: the same screen idle for ${IDLE_MS} ms: longest frame gap ${idle.toFixed(0)} ms`);
    }
    await s.driver.executeScript(PROBE, LINES);
    if (PROFILE) await s.driver.executeScript(PROFILE_PROBE);
    // The web process's CPU time over the burst: the page's work, whatever the machine's load.
    const web = webProcessOf(findWindow(process.env.E2E_WINDOW, s.dirs));
    const cpu0 = cpuMsOf(web);
    await page.click("Start node");
    await page.until(() => s.driver.executeScript("return window.__burst.painted !== null"), "the last line on screen", 120000);
    const cpu = cpuMsOf(web) - cpu0;
    const r = await s.driver.executeScript(RESULT);
    r.cpu = cpu;
    if (PROFILE) {
      for (const g of await s.driver.executeScript(PROFILE_RESULT)) {
        const spans = g.spans.map(([n, at, d]) => `${n} @${at.toFixed(0)}+${d.toFixed(1)}`).join(", ");
        console.log(`  gap ${g.gap.toFixed(0)} ms at ${g.at.toFixed(0)} ms: ${spans || "no script"}`);
      }
    }
    // What the page holds, in order: the exported file has one line per entry.
    await page.click("Stop node");
    await page.click("Export");
    const file = path.join(s.dirs.home, "Downloads", `corvantis-logs-${new Date().toISOString().slice(0, 10)}.txt`);
    await page.until(() => fs.existsSync(file) && fs.readFileSync(file, "utf8").split("\n").length >= 2000, "the export", 30000);
    r.rows = fs.readFileSync(file, "utf8").split("\n").map((l) => { const x = /line (\d+)/.exec(l); return x ? Number(x[1]) : -1; });
    // The stop's own lines may follow the burst; the burst's last 2,000 must end the list up to them.
    while (r.rows.length && r.rows.at(-1) === -1) r.rows.pop();
    r.rows = r.rows.slice(-2000);
    const want = Array.from({ length: 2000 }, (_, i) => LINES - 2000 + i);
    const exact = r.rows.length === want.length && r.rows.every((n, i) => n === want[i]);
    results.push(r);
    console.log(`round ${round + 1}: ${r.events} of ${LINES} events reached the page; first event to last line on screen ${r.toPainted.toFixed(0)} ms ` +
      `(events spread over ${r.eventsSpan.toFixed(0)} ms); longest frame gap ${r.gap.toFixed(0)} ms; ` +
      `web process CPU ${r.cpu.toFixed(0)} ms over ${r.frames} frames; ` +
      `last 2,000 lines in order: ${exact ? "yes" : `NO (${r.rows.length} rows, first ${r.rows[0]}, last ${r.rows.at(-1)})`}`);
    // Events the native side shed while the page was behind are older lines; the last 2,000 must all be there.
    if (!exact) process.exitCode = 1;
  } finally {
    await s.close();
  }
}
console.log(`median over ${ROUNDS}: first event to last line ${median(results.map((r) => r.toPainted)).toFixed(0)} ms, ` +
  `longest frame gap ${median(results.map((r) => r.gap)).toFixed(0)} ms, web process CPU ${median(results.map((r) => r.cpu)).toFixed(0)} ms` +
  (idleGaps.length ? `; idle screen, longest frame gap ${median(idleGaps).toFixed(0)} ms` : ""));
