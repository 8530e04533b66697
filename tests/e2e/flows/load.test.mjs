// The window under ordinary heavy use: large answers (a Settings reload's "config --show", full log
// reads) while the node floods its log with the Logs panel open. The window must stay up and answer
// every call whole; a window that dies fails the session's next WebDriver call.
import assert from "node:assert/strict";
import { test } from "node:test";
import { baseScenario, openPanel, PASS, unlockedWindow } from "../lib/flows.mjs";
import { answerLoad, configShow, floodFor } from "../lib/load.mjs";

test("large answers and a one-minute log flood leave the window up", async (t) => {
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({
      "config --show": configShow(300 * 1024),
      // A full buffer first, then 500 lines a second for a minute.
      start: [{ read_stdin_line: true }, { flood: { lines: 10000, seed: 7 } }, ...floodFor(60, 500), { hang: true }],
    }),
  });
  await s.driver.manage().setTimeouts({ script: 600000 });
  await openPanel(page, "Logs");
  await page.click("Start node");
  const started = Date.now();
  await page.until(async () => (await page.invoke("get_node_logs")).ok?.length >= 10000, "a full log buffer", 60000);

  const config = await answerLoad(s.driver, {
    calls: 300, parallel: 4, cmd: "run_command", args: { command: "config", args: ["--show"], password: PASS },
  });
  assert.deepEqual(config.bad, [], "every config answer arrives whole");
  // A busy machine may time a few runs out; those answers still arrive, as errors.
  assert.ok(config.ok >= 270, `${config.ok} config answers; errors: ${config.errors.join("; ")}`);
  assert.ok(config.smallest >= 300 * 1024, `config answers of ${config.smallest} bytes`);

  const logs = await answerLoad(s.driver, { calls: 200, parallel: 4, cmd: "get_node_logs", args: {} });
  assert.deepEqual(logs.bad, [], "every log answer arrives whole");
  assert.equal(logs.ok, 200, logs.errors.join("; "));
  assert.ok(logs.smallest >= 1024 * 1024, `log answers of ${logs.smallest} bytes`);

  // The rest of the flood with the panel open, then the window still answers.
  await new Promise((r) => setTimeout(r, Math.max(0, started + 70000 - Date.now())));
  const status = await page.invoke("node_status");
  assert.equal(status.ok?.running, true, JSON.stringify(status));
  await page.click("Stop node");
  await page.button("Start node", { timeout: 15000 });

  // An answer due long after the page's last call (WebKit may have replaced the context it reads
  // answers in meanwhile) still arrives whole.
  s.setScenario(baseScenario({ "config --show": [{ sleep: 12000 }, ...configShow(300 * 1024)] }));
  const late = await answerLoad(s.driver, {
    calls: 1, parallel: 1, cmd: "run_command", args: { command: "config", args: ["--show"], password: PASS },
  });
  assert.deepEqual(late.bad, []);
  assert.equal(late.ok, 1, late.errors.join("; "));
  assert.ok(late.smallest >= 300 * 1024, `a late answer of ${late.smallest} bytes`);
});
