// The installation as a user sees it: a fresh machine's install with its progress and the Python
// panel, an upgrade under the overlay, a failed upgrade with "Dismiss", and a start that finds the
// program gone and reinstalls it. The installation talks to a local npm registry.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { windowFor, freePort } from "../lib/harness.mjs";
import { Page } from "../lib/page.mjs";
import { baseScenario, PASS, ranCommand, unlockedWindow, writeWallet } from "../lib/flows.mjs";
import { installStandInCopy, installedVersion, registryEnv, startRegistry } from "../lib/registry.mjs";

const VERSION = JSON.parse(fs.readFileSync(new URL("../../fake-cli/package.json", import.meta.url), "utf8")).version;
let registry;
before(async () => {
  registry = await startRegistry();
  await registry.publish("@corvantis-network/node", VERSION);
});
after(() => registry?.close());

const progress = (phase, status, message = "") => ({ out: "[INSTALL_PROGRESS] " + JSON.stringify({ phase, status, message }) });

test("a fresh machine installs the program, shows the Python steps, then the creation screen", async (t) => {
  const s = await windowFor(t, {
    standIn: false,
    env: registryEnv(registry),
    scenario: {
      "install-deps": [
        progress("venv", "running", "creating .venv"),
        { sleep: 1500 },
        progress("venv", "done"),
        progress("torch", "running", "downloading wheels"),
        { out: "pip: collecting torch" },
        { sleep: 2500 },
        progress("torch", "done"),
        progress("docking", "skip", "no conda on this machine"),
        { sleep: 2500 },
      ],
    },
  });
  const page = new Page(s.driver);
  await page.role("heading", "Setting up Corvantis node", { timeout: 30000 });
  // The first install runs under the overlay, with the installation's own words.
  await page.role("heading", "Updating node CLI", { timeout: 30000 });
  await page.text("Installing @corvantis-network/node from npm registry...", { partial: true });
  // Then the Python step, entry by entry, in the order of first arrival.
  await page.role("heading", "Python environment", { timeout: 60000 });
  await page.text("Creating Python venv", { partial: true });
  await page.text("Installing PyTorch — downloading wheels", { partial: true, timeout: 15000 });
  await page.text("Installing AutoDock Vina + Open Babel (docking) — no conda on this machine", { partial: true, timeout: 15000 });
  const labels = await s.driver.executeScript(
    "return [...document.querySelectorAll('[role=img]')].map((e) => e.getAttribute('aria-label'))");
  assert.deepEqual(labels.filter((l) => ["running", "done", "error", "skip"].includes(l)), ["done", "done", "skip"]);
  await page.gone({ role: "heading", name: "Updating node CLI" });

  await page.role("heading", "Create Your Node", { timeout: 30000 });
  assert.equal(installedVersion(s.dirs), VERSION);
  await page.gone({ text: "Python deps install had errors. Some work order types may not be available. Re-run from the menu to retry." });
});

test("an upgrade shows the overlay until it completes", async (t) => {
  const s = await windowFor(t, {
    standIn: false,
    env: registryEnv(registry),
    scenario: baseScenario(),
    beforeStart(dirs) {
      installStandInCopy(dirs, "0.8.5");
      writeWallet(dirs);
    },
  });
  const page = new Page(s.driver);
  const seen = await page.sample((text) => text.includes("Unlock your node to begin"), "the unlock screen");
  const overlay = seen.filter((text) => text.includes("Updating node CLI"));
  assert.ok(overlay.length > 0, "the overlay showed during the upgrade:\n" + seen.join("\n---\n"));
  assert.ok(overlay.every((text) => text.includes("Do not close the app — this only happens when a new version is available.")));
  assert.ok(overlay.some((text) => text.includes(`CLI v0.8.5 -> v${VERSION}, upgrading...`) ||
    text.includes("Installing @corvantis-network/node from npm registry...")), overlay.join("\n---\n"));
  await page.gone({ role: "heading", name: "Updating node CLI" });
  assert.equal(installedVersion(s.dirs), VERSION);
});

test("a failed upgrade shows its failure box; Dismiss goes on to the wallet", async (t) => {
  const s = await windowFor(t, {
    standIn: false,
    // Nobody answers at this registry: npm fails at once.
    env: { ...registryEnv({ url: `http://127.0.0.1:${await freePort()}` }) },
    scenario: baseScenario({ "install-deps": [{ sleep: 8000 }] }),
    beforeStart(dirs) {
      installStandInCopy(dirs, "0.8.5");
      writeWallet(dirs);
    },
  });
  const page = new Page(s.driver);
  await page.text("Installation failed", { timeout: 60000 });
  await page.text("npm install failed:", { partial: true });
  // The overlay of the upgrade came down with the failure: the box and its button are usable.
  await page.gone({ role: "heading", name: "Updating node CLI" });
  await page.click("Dismiss");
  await page.text("Unlock your node to begin", { timeout: 15000 });
  await page.gone({ text: "Installation failed" });
  assert.equal(installedVersion(s.dirs), "0.8.5", "the old copy stays when the upgrade fails");
});

test("a start that finds the program missing reinstalls it and starts", async (t) => {
  const { s, page } = await unlockedWindow(t, { env: registryEnv(registry) });
  // The program disappears behind the window's back.
  fs.rmSync(path.join(s.dirs.home, ".corvantis/npm-global/lib/node_modules/@corvantis-network/node"), { recursive: true });
  await page.click("Start Node");
  await page.role("heading", "Setting up Corvantis node", { timeout: 15000 });
  await page.text("Node Online", { timeout: 90000 });
  assert.equal(installedVersion(s.dirs), VERSION);
  const [start] = await ranCommand(s, page, "start");
  assert.match(start.script, /npm-global\/lib\/node_modules\/@corvantis-network\/node\/dist\/index\.js$/);
  await page.gone({ text: "Could not start node" });
});
