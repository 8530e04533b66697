// What a user sees after an action: a result or an error lands inside the window even when the
// panel is taller than it, and nothing beside a control moves while its label or a message changes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { windowFor } from "../lib/harness.mjs";
import { Page, resize } from "../lib/page.mjs";
import { baseScenario, base58, chainInfoStep, openPanel, ranCommand, unlockedWindow } from "../lib/flows.mjs";

const ENTER = "\uE007";
const withStdin = (...steps) => [{ read_stdin_line: true }, ...steps];
const left = (page, el) => page.driver.executeScript("return arguments[0].getBoundingClientRect().left", el);

test("a withdrawal's failure and success, a confirmed stake and a saved config land in view; panels keep one width", async (t) => {
  const dest = base58(Buffer.alloc(32, 7));
  const config = { name: "e2e node", defaultModel: "anthropic/claude-sonnet-4-6", llmKey: "", inferenceEnabled: false, inferenceModels: [] };
  const scenario = (dirs) =>
    baseScenario({
      "withdraw-sol": withStdin(
        { once: { marker: `${dirs.root}/withdraw-failed`, steps: [{ err: "Error: insufficient funds for the withdrawal" }, { exit: 1 }] } },
        { out: "withdrawal sent" },
      ),
      stake: withStdin({ out: "stake sent" }),
      "config --show": withStdin({ out: JSON.stringify(config) }),
      // Slow enough for "Saving…" to be seen.
      config: withStdin({ sleep: 1500 }, { out: "ok" }),
    });
  const { s, page } = await unlockedWindow(t, { scenario });
  await resize(s.driver, 1100, 750);
  const toTop = () => s.driver.executeScript("document.querySelector('main').scrollTop = 0");

  await openPanel(page, "Wallet");
  await page.type("Destination address", dest);
  await page.type("Amount (SOL)", "0.25");
  await page.click("Withdraw SOL");
  const failure = await page.role("alert", undefined, { timeout: 15000 });
  assert.match(await failure.getText(), /insufficient funds/);
  await page.inView(failure, "the withdrawal's error");
  await toTop();
  await page.click("Withdraw SOL");
  await page.inView(await page.text("Withdrawal submitted. It may take a few seconds to confirm.", { timeout: 15000 }), "the withdrawal's success");

  await openPanel(page, "Stake");
  const stakeCard = await page.role("region", "Stake VYR");
  await (await page.field("Amount (VYR)", { within: stakeCard })).sendKeys("10");
  const refreshesBefore = s.runs().filter((r) => r.argv[0] === "chain-info").length;
  await (await page.button("Stake", { within: stakeCard })).click();
  await ranCommand(s, page, "stake");
  await ranCommand(s, page, "chain-info", refreshesBefore + 1, 10000);
  s.setScenario({ ...scenario(s.dirs), "chain-info": [chainInfoStep({ staked: 109.95 })] });
  await page.inView(await page.text("Stake confirmed — staked is now 109.95 VYR", { timeout: 20000 }), "the stake's confirmation");

  await openPanel(page, "Settings");
  await page.until(async () => (await (await page.field("Node Name")).getAttribute("value")) === "e2e node", "the loaded config");
  const reload = await page.button("Reload");
  const before = await left(page, reload);
  await page.click("Save");
  await page.button("Saving…");
  assert.equal(await left(page, reload), before, "Reload stays in place while Save reads Saving…");
  await page.inView(await page.text("Config saved successfully", { timeout: 20000 }), "the saved config's success");

  // The main area keeps the scroll bar's room whether a panel needs it or not.
  const widths = {};
  for (const panel of ["My Node", "Wallet", "Stake", "System", "Settings", "Logs"]) {
    await openPanel(page, panel);
    widths[panel] = await s.driver.executeScript("return document.querySelector('main').lastElementChild.getBoundingClientRect().width");
  }
  assert.equal(new Set(Object.values(widths)).size, 1, `the panels' widths differ: ${JSON.stringify(widths)}`);
});

test("the creation screen's error lands in view and shifts nothing sideways", async (t) => {
  const s = await windowFor(t, {});
  const page = new Page(s.driver);
  await page.role("heading", "Create Your Node", { timeout: 30000 });
  await resize(s.driver, 1100, 750);
  const heading = await page.role("heading", "Create Your Node");
  const before = await left(page, heading);
  // Enter in the confirmation field submits: the error appears further down, above the button.
  await page.type("Node Name", "e2e node");
  await page.type("Wallet Password", "12345678");
  await page.type("Confirm Password", "12345679" + ENTER);
  await page.inView(await page.text("Passwords do not match."), "the error at 1100 × 750");
  assert.equal(await left(page, heading), before, "the error moves the screen sideways");

  await resize(s.driver, 800, 600);
  await s.driver.executeScript("for (const el of document.querySelectorAll('*')) el.scrollTop = 0");
  await page.type("Wallet Password", "1234567");
  await page.type("Confirm Password", "1234567" + ENTER);
  await page.inView(await page.text("Password must be at least 8 characters."), "the error at 800 × 600");
});
