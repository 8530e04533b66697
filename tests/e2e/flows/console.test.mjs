// The page's console warnings and errors reach the native log file with their level, by the page's
// own channel: a real page warning (a failed chain check after unlocking) and lines written here.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { baseScenario, unlockedWindow } from "../lib/flows.mjs";

test("page console warnings and errors land in the log file with their level", async (t) => {
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({ "chain-info": [{ err: "Error: rpc down" }, { exit: 1 }] }),
  });
  const file = path.join(s.dirs.state, "network.corvantis.node-ui", "logs", "corvantis-node-ui.log");
  const log = () => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");
  await page.until(() => log().includes("[unlock] background chain-info check failed:"), "the page's own warning in the log");
  assert.match(log(), /\[warning\] \[page\] \[unlock\] background chain-info check failed: \S/);

  await s.driver.executeScript(`
    console.warn("[e2e] a warning", { n: 1 }, 2);
    console.error("[e2e] an error\\nforged [error] line", new Error("boom"));
    console.log("[e2e] a plain log line");`);
  await page.until(() => log().includes("[e2e] an error"), "the lines written here");
  const text = log();
  assert.match(text, /\[warning\] \[page\] \[e2e\] a warning \{"n":1\} 2\n/);
  // One record per call: a line break in the text never starts a record of its own.
  assert.match(text, /\[error\] \[page\] \[e2e\] an error forged \[error\] line Error: boom\n/);
  assert.ok(!text.includes("a plain log line"), "console.log stays in the page");
});
