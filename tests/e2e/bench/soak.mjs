// Soak benchmark (run by hand, not by ctest): the real window through a Settings-sized load, full
// log reads and a long log flood with the Logs panel open. It prints the resident memory of the
// window process and of its web process (and their anonymous part) at each phase's end and every sampling interval of the
// flood, and fails when the window dies (every WebDriver call after that fails).
//   tests/e2e/bench/run.sh soak [ANSWERS] [FLOOD_MINUTES] [SAMPLE_SECONDS]
// Defaults: 1,000 answers of each kind, 30 minutes of 500 lines a second, a sample every 5 minutes.
import { openWindow, sleep } from "../lib/harness.mjs";
import { baseScenario, openPanel, PASS, writeWallet } from "../lib/flows.mjs";
import { answerLoad, configShow, floodFor } from "../lib/load.mjs";
import { findWindow, residentOf, webProcessOf } from "../lib/memory.mjs";
import { Page } from "../lib/page.mjs";

const ANSWERS = Number(process.argv[2] || 1000);
const MINUTES = Number(process.argv[3] || 30);
const SAMPLE_S = Number(process.argv[4] || 300);
const RATE = 500;

function memory(windowPid) {
  const win = residentOf(windowPid);
  if (!win) return null;
  const webPid = webProcessOf(windowPid);
  return { window: win, web: (webPid && residentOf(webPid)) || { rss: NaN, anon: NaN } };
}

const t0 = Date.now();
let windowPid;
const report = (what) => {
  const m = memory(windowPid);
  if (!m) throw new Error(`the window died (${what})`);
  const mb = (p) => `${p.rss.toFixed(0)} MB (heap ${p.anon.toFixed(0)} MB)`;
  console.log(`${((Date.now() - t0) / 60000).toFixed(1).padStart(5)} min  ${what.padEnd(34)} window ${mb(m.window)}  web ${mb(m.web)}`);
};

const s = await openWindow({
  scenario: baseScenario({
    "config --show": configShow(300 * 1024),
    start: [{ read_stdin_line: true }, { flood: { lines: 10000, seed: 7 } }, { hang: true }],
  }),
  beforeStart: writeWallet,
});
try {
  windowPid = findWindow(process.env.E2E_WINDOW, s.dirs);
  await s.driver.manage().setTimeouts({ script: 3600000 });
  const page = new Page(s.driver);
  await page.text("Unlock your node to begin", { timeout: 30000 });
  await page.type("Vault passphrase", PASS);
  await page.click("Unlock Node");
  await openPanel(page, "Logs");
  report("unlocked, Logs panel open");
  await page.click("Start node");
  await page.until(async () => (await page.invoke("get_node_logs")).ok?.length >= 10000, "a full log buffer", 60000);
  report("10,000 log lines held");

  if (ANSWERS > 0) {
    const config = await answerLoad(s.driver, {
      calls: ANSWERS, parallel: 4, cmd: "run_command", args: { command: "config", args: ["--show"], password: PASS },
    });
    if (config.bad.length) throw new Error(`config answers failed: ${config.bad.join("\n")}`);
    if (config.errors.length) console.log(`  ${ANSWERS - config.ok} config answers were errors: ${config.errors[0]}`);
    report(`${ANSWERS} answers of ${(config.smallest / 1024).toFixed(0)} KB`);
    const logs = await answerLoad(s.driver, { calls: ANSWERS, parallel: 4, cmd: "get_node_logs", args: {} });
    if (logs.bad.length) throw new Error(`log answers failed: ${logs.bad.join("\n")}`);
    report(`${ANSWERS} log answers of ${(logs.smallest / 1048576).toFixed(1)} MB`);
  }

  await page.click("Stop node");
  await page.button("Start node", { timeout: 15000 });
  s.setScenario(baseScenario({ start: [{ read_stdin_line: true }, ...floodFor(MINUTES * 60, RATE), { hang: true }] }));
  await page.click("Start node");
  const start = Date.now();
  report(`flood of ${RATE} lines/s begins`);
  for (let k = 1; k * SAMPLE_S <= MINUTES * 60; k++) {
    await sleep(Math.max(0, start + k * SAMPLE_S * 1000 - Date.now()));
    await page.invoke("node_status");  // the window still answers
    report(`flood, ${((k * SAMPLE_S) / 60).toFixed(1)} min`);
  }
  await page.click("Stop node");
  await page.button("Start node", { timeout: 30000 });
  report("flood over, node stopped");
} finally {
  await s.close();
}
