// Unlocking: a wrong pass phrase is refused with the program's verdict and the focus goes back to
// the field with the refused text selected; the right one, typed over it, opens the main layout.
import assert from "node:assert/strict";
import { test } from "node:test";
import { windowFor } from "../lib/harness.mjs";
import { Page } from "../lib/page.mjs";
import { PASS, baseScenario, ranCommand, writeWallet } from "../lib/flows.mjs";

test("unlocking with a wrong, then the right pass phrase", async (t) => {
  const s = await windowFor(t, { scenario: baseScenario(), beforeStart: writeWallet });
  const page = new Page(s.driver);
  await page.text("Unlock your node to begin", { timeout: 30000 });
  assert.equal(await page.focused(), "Vault passphrase", "the field has the focus on arrival");
  const unlock = await page.button("Unlock Node");
  assert.equal(await unlock.isEnabled(), false, "Unlock Node is disabled while the field is empty");

  const field = await page.field("Vault passphrase");
  // Enter on the empty field says what is missing, though the button is disabled.
  await field.sendKeys("\uE007");
  await page.text("Please enter your password.");

  await field.sendKeys("wrong pass phrase", "\uE007");
  await page.text("Incorrect password.");
  assert.equal(await field.getAttribute("value"), "wrong pass phrase", "the typed text survives a failed attempt");
  const [wrong] = await ranCommand(s, page, "wallet-verify");
  assert.equal(wrong.env.CORVANTIS_PASSPHRASE_FROM_STDIN, "true");
  assert.ok(!JSON.stringify(wrong.argv).includes("wrong pass phrase"), "the pass phrase never goes on the command line");

  // Keys typed next go to the field and replace the refused text.
  assert.equal(await page.focused(), "Vault passphrase", "the focus is back in the field");
  await s.driver.actions().sendKeys(PASS).perform();
  assert.equal(await field.getAttribute("value"), PASS);
  await s.driver.actions().sendKeys("\uE007").perform();
  await page.role("navigation", "Main", { timeout: 15000 });
  await page.role("heading", "My Node");
  await page.text("Node Offline");
  await page.gone({ text: "Incorrect password." });
});
