// The window comes up under WebDriver, shows the embedded page, and the page reaches the native side.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PRODUCT, openWindow, windowFor } from "../lib/harness.mjs";
import { Page } from "../lib/page.mjs";

test("the embedded page loads in the real window and answers through the bridge", async (t) => {
  const s = await windowFor(t, {});
  const page = new Page(s.driver);
  assert.equal(await s.driver.getTitle(), "Corvantis Node");
  assert.match(await s.driver.getCurrentUrl(), /^corvantis:\/\/localhost\//);
  const answer = await page.invoke("coordinator_url");
  assert.deepEqual(answer, { ok: s.coordinator.url });
});

test("the product executable never lets a WebDriver session in", async () => {
  // The product's web context refuses automation: the session request fails or hangs (bounded
  // here), and everything the attempt started is still collected.
  const e = await openWindow({ binary: PRODUCT, sessionTimeout: 8000 }).then(
    async (s) => { await s.close(); return null; },
    (err) => err);
  assert.ok(e, "a session was created with the product executable");
  assert.match(e.message, /creating the WebDriver session did not finish|Failed to match capabilities/);
  assert.doesNotMatch(e.message, /left behind/);
});

test("the window answers a long run of page calls and stays up", async (t) => {
  const s = await windowFor(t, {});
  const answers = await s.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const call = () => window.webkit.messageHandlers.corvantis.postMessage(JSON.stringify({ cmd: "coordinator_url", args: {} }));
    (async () => {
      const out = [];
      for (let round = 0; round < 20; round++) out.push(...await Promise.all(Array.from({ length: 25 }, call)));
      done(out);
    })().catch((e) => done(String(e)));`);
  assert.equal(answers.length, 500);
  for (const a of answers) assert.deepEqual(JSON.parse(a), { ok: s.coordinator.url });
  assert.equal(await s.driver.getTitle(), "Corvantis Node");
});
