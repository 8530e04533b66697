// What interrupts the user: a node lock held outside the window (three kinds, each released from
// its banner) and the beta-limit dialog, opened by the coordinator's answer and by a log line.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { sleep } from "../lib/harness.mjs";
import { baseScenario, openPanel, ranCommand, unlockedWindow } from "../lib/flows.mjs";

const ENTER = "\uE007";
const ESCAPE = "\uE00C";

function writeLock(s, lock) {
  fs.writeFileSync(path.join(s.dirs.corvantis, "node.lock"), JSON.stringify(lock));
}
const lockExists = (s) => fs.existsSync(path.join(s.dirs.corvantis, "node.lock"));
const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/\) [ZX] /.test(stat);
  } catch { return false; }
};

test("a node lock from outside: its banner within one poll, Take over ends the owner", async (t) => {
  const { s, page } = await unlockedWindow(t);
  const owner = spawn("sleep", ["600"], { stdio: "ignore" });
  t.after(() => owner.kill("SIGKILL"));
  const startedAt = new Date(Date.now() - 125_000).toISOString();
  writeLock(s, { pid: owner.pid, startedAt, source: "cli" });
  // The lock hook polls every 3 s; the bound leaves room for one poll and the page's render.
  await page.text("Node already running from CLI", { timeout: 4500 });
  await page.text(`PID ${owner.pid} · running for 2m`, { partial: true });
  const time = await s.driver.executeScript("const t = document.querySelector('time'); return t && t.getAttribute('datetime');");
  assert.equal(time, startedAt);
  const start = await page.button("Locked");
  assert.equal(await start.isEnabled(), false, "My Node's start waits while a lock is reported");

  await page.click("Take over");
  await page.gone({ text: "Node already running from CLI" }, 15000);
  await page.until(() => !alive(owner.pid), "the lock's owner ending");
  assert.equal(lockExists(s), false);
  await page.button("Start Node");
});

test("a stale lock and another window's lock show their own banners and are released", async (t) => {
  const { s, page } = await unlockedWindow(t);
  // A process that has ended: its lock is stale.
  const gone = spawn("true");
  await new Promise((r) => gone.on("exit", r));
  writeLock(s, { pid: gone.pid, startedAt: new Date().toISOString(), source: "cli" });
  await page.text("Stale lock detected", { timeout: 4500 });
  await page.text(`Previous node (PID ${gone.pid}) crashed without cleanup`);
  await page.click("Clean lock");
  await page.gone({ text: "Stale lock detected" }, 15000);
  assert.equal(lockExists(s), false);

  const other = spawn("sleep", ["600"], { stdio: "ignore" });
  t.after(() => other.kill("SIGKILL"));
  writeLock(s, { pid: other.pid, startedAt: new Date(Date.now() - 3_660_000).toISOString(), source: "ui" });
  await page.text("Node running in another window", { timeout: 4500 });
  await page.text(`PID ${other.pid} · running for 1h 1m`, { partial: true });
  await page.click("Stop other window");
  await page.gone({ text: "Node running in another window" }, 15000);
  await page.until(() => !alive(other.pid), "the other window's node ending");
});

test("the coordinator's full answer opens the beta-limit dialog and nothing starts", async (t) => {
  const { s, page } = await unlockedWindow(t);
  s.coordinator.state.body = { limit: 100, current: 100, accepting: false };
  await page.click("Start Node");
  const dialog = await page.role("dialog", "Beta tester limit reached");
  const text = await dialog.getText();
  assert.match(text, /Corvantis is currently in closed beta on Solana devnet\. The maximum of 100 nodes has been reached\. Please check back later — Corvantis will be available on mainnet soon\./);
  assert.match(text, /100 \/ 100 nodes registered/);
  // "OK" has the focus; Enter closes the dialog and activates nothing else.
  const focused = await s.driver.switchTo().activeElement();
  assert.equal((await focused.getText()).trim(), "OK");
  await focused.sendKeys(ENTER);
  await page.gone({ role: "dialog" });
  await sleep(500);
  assert.equal(s.runs().filter((r) => r.argv[0] === "start").length, 0, "no node was started");
  assert.ok(s.coordinator.state.requests.includes("GET /peer/capacity"));
  await page.text("Node Offline");
});

test("a log line with the beta-limit marker opens the dialog without numbers", async (t) => {
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({
      start: [{ read_stdin_line: true }, { out: "registering with coordinator" }, { sleep: 300 },
        { out: "[BETA_LIMIT_REACHED] closed beta is full" }, { hang: true }],
    }),
  });
  await page.click("Start Node");
  const dialog = await page.role("dialog", "Beta tester limit reached", { timeout: 20000 });
  const text = await dialog.getText();
  assert.match(text, /The beta tester limit has been reached\./);
  assert.doesNotMatch(text, /nodes registered/);
  await s.driver.actions().sendKeys(ESCAPE).perform();
  await page.gone({ role: "dialog" });
  await ranCommand(s, page, "start");
  await openPanel(page, "Logs");
  await page.text("[BETA_LIMIT_REACHED] closed beta is full", { partial: true });
});
