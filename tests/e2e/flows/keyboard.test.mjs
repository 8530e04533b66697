// The keyboard user: Tab stays inside the beta-limit dialog while it is open, and a button that
// Tab reached shows a focus ring that a mouse click does not.
import assert from "node:assert/strict";
import { test } from "node:test";
import { sleep } from "../lib/harness.mjs";
import { openPanel, unlockedWindow } from "../lib/flows.mjs";

const TAB = "\uE004";
const SHIFT = "\uE008";

// Where the focus is: inside the dialog, on nothing (it went out to the window past the dialog's
// last control), or on the page behind the dialog, which must never happen.
const focusPlace = (s) =>
  s.driver.executeScript(() => {
    const el = document.activeElement;
    const d = document.querySelector("dialog");
    if (d != null && d.contains(el)) return "dialog";
    if (el == null || el === document.body || el === document.documentElement) return "none";
    return `page: ${el.tagName} ${el.textContent?.slice(0, 40)}`;
  });

test("Tab and Shift+Tab never leave the open beta-limit dialog", async (t) => {
  const { s, page } = await unlockedWindow(t);
  s.coordinator.state.body = { limit: 100, current: 100, accepting: false };
  await page.click("Start Node");
  await page.role("dialog", "Beta tester limit reached");
  assert.equal(await focusPlace(s), "dialog", "the dialog takes the focus when it opens");
  const places = [];
  for (let i = 0; i < 6; i++) {
    await s.driver.actions().sendKeys(TAB).perform();
    places.push(await focusPlace(s));
  }
  for (let i = 0; i < 3; i++) {
    await s.driver.actions().keyDown(SHIFT).sendKeys(TAB).keyUp(SHIFT).perform();
    places.push(await focusPlace(s));
  }
  assert.deepEqual(places.filter((p) => p !== "dialog" && p !== "none"), [], `Tab reached the page behind the dialog: ${places.join(", ")}`);
  assert.ok(places.includes("dialog"), `Tab never came back to the dialog: ${places.join(", ")}`);
  // Shown as the platform's modal dialog, which makes the page behind it inert.
  assert.equal(await s.driver.executeScript(() => document.querySelector("dialog:modal") != null), true);
});

test("a button reached by Tab shows a ring; one clicked with the mouse does not", async (t) => {
  const { s, page } = await unlockedWindow(t);
  const ring = () =>
    s.driver.executeScript(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      return { tag: el.tagName, text: el.textContent?.slice(0, 40), visible: el.matches(":focus-visible"), outline: style.outlineStyle, width: style.outlineWidth };
    });
  await openPanel(page, "Wallet");
  const clicked = await ring();
  // A click may or may not focus a button, but it never shows the ring.
  if (clicked.tag === "BUTTON") assert.equal(clicked.visible, false, "a mouse click shows no focus ring");
  await s.driver.actions().sendKeys(TAB).perform();
  // Buttons animate every property change: wait for the ring to have grown to its width.
  let tabbed;
  await page.until(async () => {
    tabbed = await ring();
    return tabbed.visible && tabbed.width === "2px";
  }, `a ring on the control Tab reached (last seen ${JSON.stringify(tabbed)})`, 5000).catch((e) => {
    assert.fail(`${e.message.split("\n")[0]} ${JSON.stringify(tabbed)}`);
  });
  assert.ok(["BUTTON", "A"].includes(tabbed.tag), `Tab reached a ${tabbed.tag}`);
  assert.equal(tabbed.visible, true);
  assert.equal(tabbed.outline, "solid");
  assert.equal(tabbed.width, "2px");
});
