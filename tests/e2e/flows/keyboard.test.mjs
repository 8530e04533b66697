// The keyboard user: Tab stays inside the beta-limit dialog while it is open, and a button that
// Tab reached shows a focus ring that a mouse click does not.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPanel, unlockedWindow } from "../lib/flows.mjs";

const TAB = "\uE004";
const SHIFT = "\uE008";

const focusInDialog = (s) =>
  s.driver.executeScript(() => {
    const d = document.querySelector("dialog");
    return d != null && d.contains(document.activeElement) && document.activeElement !== d;
  });

test("Tab and Shift+Tab never leave the open beta-limit dialog", async (t) => {
  const { s, page } = await unlockedWindow(t);
  s.coordinator.state.body = { limit: 100, current: 100, accepting: false };
  await page.click("Start Node");
  await page.role("dialog", "Beta tester limit reached");
  assert.equal(await focusInDialog(s), true, "the dialog takes the focus when it opens");
  for (let i = 0; i < 6; i++) {
    await s.driver.actions().sendKeys(TAB).perform();
    assert.equal(await focusInDialog(s), true, `focus left the dialog after ${i + 1} Tab presses`);
  }
  for (let i = 0; i < 3; i++) {
    await s.driver.actions().keyDown(SHIFT).sendKeys(TAB).keyUp(SHIFT).perform();
    assert.equal(await focusInDialog(s), true, `focus left the dialog after ${i + 1} Shift+Tab presses`);
  }
  // Shown as the platform's modal dialog, which makes the page behind it inert.
  assert.equal(await s.driver.executeScript(() => document.querySelector("dialog:modal") != null), true);
});

test("a button reached by Tab shows a ring; one clicked with the mouse does not", async (t) => {
  const { s, page } = await unlockedWindow(t);
  const ring = () =>
    s.driver.executeScript(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      return { tag: el.tagName, visible: el.matches(":focus-visible"), outline: style.outlineStyle, width: style.outlineWidth };
    });
  await openPanel(page, "Wallet");
  const clicked = await ring();
  // A click may or may not focus a button, but it never shows the ring.
  if (clicked.tag === "BUTTON") assert.equal(clicked.visible, false, "a mouse click shows no focus ring");
  await s.driver.actions().sendKeys(TAB).perform();
  const tabbed = await ring();
  assert.ok(["BUTTON", "A"].includes(tabbed.tag), `Tab reached a ${tabbed.tag}`);
  assert.equal(tabbed.visible, true);
  assert.equal(tabbed.outline, "solid");
  assert.equal(tabbed.width, "2px");
});
