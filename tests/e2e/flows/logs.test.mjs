// The Logs panel with a running node: lines arrive, the node stops and starts from the panel, and
// Export saves exactly the lines shown to the user's download folder under the UTC date.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { baseScenario, openPanel, ranCommand, unlockedWindow } from "../lib/flows.mjs";

const ROWS = `
const box = document.querySelector('[role=log]');
return [...box.querySelectorAll(':scope > div > div')].map((row) => [...row.children].map((c) => c.textContent));`;

test("Logs: lines from a running node, stop and start, and the exported file", async (t) => {
  const { s, page } = await unlockedWindow(t, {
    // Far east of UTC: the file's date is still the UTC one.
    env: { TZ: "Pacific/Kiritimati" },
    scenario: baseScenario({
      start: [
        { read_stdin_line: true },
        { out: "\x1b[32m12:00:01.250 INFO\x1b[0m node up" },
        { out: "12:00:02 WARN low disk" },
        { err: "stack trace line" },
        { out: "plain output ✓" },
        { hang: true },
      ],
    }),
  });
  await openPanel(page, "Logs");
  await page.text("No logs yet. Start the node to see output.");
  await page.click("Start node");
  await page.text("low disk", { timeout: 15000 });
  await page.text("plain output ✓");
  await page.button("Stop node");
  assert.equal(await page.has({ role: "button", name: "Start node" }), false, "only Stop and Export while running");

  await page.click("Stop node");
  await page.button("Start node", { timeout: 15000 });
  await page.click("Start node");
  await page.until(async () => (await s.driver.executeScript(ROWS)).filter((r) => r[2] === "node up").length === 2,
    "the second run's lines");
  await page.click("Stop node");
  await page.button("Start node", { timeout: 15000 });
  assert.equal((await ranCommand(s, page, "start", 2)).length, 2);

  const rows = await s.driver.executeScript(ROWS);
  const messages = rows.map((r) => r[2]);
  for (const m of ["node up", "low disk", "stack trace line", "plain output ✓"]) assert.ok(messages.includes(m), m);
  await page.click("Export");
  const day = new Date().toISOString().slice(0, 10);
  const file = path.join(s.dirs.home, "Downloads", `corvantis-logs-${day}.txt`);
  await page.until(() => fs.existsSync(file) && fs.statSync(file).size > 0, `the export ${file}`);
  const expected = rows.map(([ts, level, msg]) => `[${ts}] [${level.toUpperCase()}] ${msg}`).join("\n");
  await page.until(() => fs.readFileSync(file, "utf8") === expected, "the whole export");
  assert.equal(fs.readFileSync(file, "utf8"), expected);
});

// The row at the box's visible bottom and top edges, and where the box is scrolled (0 at its bottom).
const EDGES = `
const box = document.querySelector('[role=log]');
const r = box.getBoundingClientRect();
const at = (y) => document.elementFromPoint(r.left + 40, y)?.closest('[role=log] > div > div')?.lastChild?.textContent ?? null;
return { top: at(r.top + 20), bottom: at(r.bottom - 20), scrollTop: box.scrollTop, first: Number(box.dataset.firstLine) };`;

test("Logs: the box shows the newest line, keeps older ones in reach and returns to the newest", async (t) => {
  const lines = (from, to) => Array.from({ length: to - from }, (_, i) => ({ out: `row ${from + i}` }));
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({ start: [{ read_stdin_line: true }, ...lines(0, 400), { hang: true }] }),
  });
  await openPanel(page, "Logs");
  await page.click("Start node");
  await page.until(async () => (await s.driver.executeScript(EDGES)).bottom === "row 399", "the newest line at the box's bottom");
  const before = await s.driver.executeScript(EDGES);
  assert.ok(before.first > 0, "only the rows near the newest line are rendered");

  // The user scrolls up to the top: older rows come in above.
  await s.driver.executeScript("const b = document.querySelector('[role=log]'); b.scrollTop = -b.scrollHeight;");
  await page.until(async () => (await s.driver.executeScript(EDGES)).first < before.first, "older rows");
  const up = await s.driver.executeScript(EDGES);
  assert.notEqual(up.bottom, "row 399", "the box no longer shows the newest line");
  assert.ok(up.scrollTop < 0);

  // A new line brings the box back to the newest line.
  await page.click("Stop node");
  await page.button("Start node", { timeout: 15000 });
  s.setScenario(baseScenario({ start: [{ read_stdin_line: true }, { out: "late line" }, { hang: true }] }));
  await page.click("Start node");
  await page.until(async () => (await s.driver.executeScript(EDGES)).bottom === "late line", "the late line at the box's bottom");
  assert.equal((await s.driver.executeScript(EDGES)).scrollTop, 0);
  await page.click("Stop node");
  await page.button("Start node", { timeout: 15000 });
});
