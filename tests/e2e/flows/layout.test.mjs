// Every screen and panel at the window's opening size (1100 × 750) and at its minimum (800 × 600),
// with large figures, long model names and long failure texts, under a locale that groups digits:
// nothing scrolls sideways, nothing runs outside its box or the window, nothing starts above the
// top that scrolling reaches, no text is cut without an ellipsis, no button label wraps, and the
// Logs box ends inside the window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";
import { sleep, windowFor } from "../lib/harness.mjs";
import { Page, resize } from "../lib/page.mjs";
import { PASS, base58, chainInfo, openPanel, verifyWallet, writeWallet } from "../lib/flows.mjs";

const SIZES = [
  [1100, 750],
  [800, 600],
];
// The figures follow the locale: under "C" no digit grouping appears.
const LOCALE = { LANG: "en_US.UTF-8", LC_ALL: "en_US.UTF-8" };
// The longest address a 32-byte key gives.
const ADDRESS = base58(Buffer.alloc(32, 0xff));
const withStdin = (...steps) => [{ read_stdin_line: true }, ...steps];
// A failure text of 40 lines, and one of a single line that wraps onto about as many.
const LINES = Array.from({ length: 40 }, (_, i) => `detail ${i + 1} of what went wrong, as the program printed it`);
const LONG_TEXT = LINES.join("\n");
const LONG_LINE = LINES.join("; ");

// Runs inside the page: every way the layout can fail, as readable lines.
const LAYOUT_FAULTS = `
const out = [];
const W = window.innerWidth;
const H = window.innerHeight;
const name = (el) => {
  const t = (el.getAttribute("aria-label") || el.value || el.textContent || "").replace(/\\s+/g, " ").trim();
  return el.tagName.toLowerCase() + (t ? ' "' + t.slice(0, 50) + '"' : "");
};
const style = (el) => getComputedStyle(el);
const shown = (el) => el.getClientRects().length > 0 && style(el).visibility !== "hidden";
const bordered = (el) => {
  const s = style(el);
  return s.borderLeftStyle !== "none" && parseFloat(s.borderLeftWidth) > 0 && parseFloat(s.borderRightWidth) > 0;
};
const clips = (el) => style(el).overflowX !== "visible";
const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
const canvas = document.createElement("canvas").getContext("2d");
const textWidth = (text, el) => {
  const s = style(el);
  canvas.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(" ");
  return canvas.measureText(text).width;
};
const transparent = (c) => /rgba\\(.*,\\s*0\\)$/.test(c) || c === "transparent";
// Where the content above which nothing can be scrolled to begins, in window coordinates: the
// top of the nearest scrolling box's content, the window's top for a fixed layer, else the document's top.
const reachableTop = (el) => {
  if (style(el).position === "fixed") return 0;
  for (let p = el.parentElement; p && p !== document.documentElement; p = p.parentElement) {
    const ps = style(p);
    if (["auto", "scroll"].includes(ps.overflowY)) return p.getBoundingClientRect().top + p.clientTop - p.scrollTop;
    if (ps.position === "fixed") return 0;
  }
  return -window.scrollY;
};
const doc = document.scrollingElement;
if (doc.scrollWidth > doc.clientWidth + 1) {
  const wide = [...document.body.querySelectorAll("*")].filter((d) => d.getBoundingClientRect().right > doc.clientWidth + 1).slice(-3).map(name);
  out.push("the page scrolls sideways by " + (doc.scrollWidth - doc.clientWidth) + " px (reaching past it: " + wide.join(", ") + ")");
}
for (const el of document.body.querySelectorAll("*")) {
  if (["SCRIPT", "STYLE", "OPTION"].includes(el.tagName) || el.closest("svg") !== null && el.tagName !== "svg") continue;
  if (!shown(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  const s = style(el);
  if (["auto", "scroll"].includes(s.overflowX) && el.scrollWidth > el.clientWidth + 1) {
    const edge = r.left + el.clientWidth;
    const wide = [...el.querySelectorAll("*")].filter((d) => d.getBoundingClientRect().right > edge + 1).slice(-3).map(name);
    out.push(name(el) + " scrolls sideways by " + (el.scrollWidth - el.clientWidth) + " px (reaching past it: " + wide.join(", ") + ")");
  }
  if (r.right > W + 1 || r.left < -1) out.push(name(el) + " runs outside the window (" + Math.round(r.left) + " to " + Math.round(r.right) + " of " + W + ")");
  const top = reachableTop(el);
  if (r.top < top - 1) out.push(name(el) + " starts " + Math.round(top - r.top) + " px above the top that scrolling reaches");
  let box = el.parentElement;
  while (box && box !== document.body && !clips(box) && !bordered(box)) box = box.parentElement;
  if (box && box !== document.body && !clips(box)) {
    const b = box.getBoundingClientRect();
    if (r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1) {
      out.push(name(el) + " runs outside its box " + name(box));
    }
  }
  if (el.tagName === "SELECT") {
    const chosen = el.options[el.selectedIndex];
    const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    if (chosen && !transparent(s.color) && textWidth(chosen.text, el) > room + 1) out.push(name(el) + " shows its choice cut: " + chosen.text);
  } else if (el.tagName === "INPUT") {
    if (el.readOnly && textWidth(el.value, el) > el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) + 1) {
      out.push(name(el) + " shows its text cut");
    }
  } else if (ownText(el) && s.display !== "inline" && el.scrollWidth > el.clientWidth + 1) {
    if (!clips(el)) out.push(name(el) + " has text running out of its box by " + (el.scrollWidth - el.clientWidth) + " px");
    else if (s.textOverflow !== "ellipsis") out.push(name(el) + " has text cut without an ellipsis");
  }
  if (el.tagName === "BUTTON") {
    const tops = new Set();
    for (const n of el.querySelectorAll("*")) if (ownText(n)) for (const q of n.getClientRects()) tops.add(Math.round(q.top));
    if (ownText(el)) {
      const range = document.createRange();
      for (const n of el.childNodes) if (n.nodeType === 3 && n.textContent.trim()) { range.selectNodeContents(n); for (const q of range.getClientRects()) tops.add(Math.round(q.top)); }
    }
    if (tops.size > 1) out.push(name(el) + " wraps onto " + tops.size + " lines");
  }
}
const log = document.querySelector("[role=log]");
if (log && log.getBoundingClientRect().bottom > H + 1) out.push("the log box ends " + Math.round(log.getBoundingClientRect().bottom - H) + " px below the window");
return out;
`;

// Checks the layout at both sizes; `what` names the view in the failure.
async function checkSizes(page, what, prepare = async () => {}) {
  const faults = [];
  for (const [w, h] of SIZES) {
    await resize(page.driver, w, h);
    await prepare();
    await page.painted();
    for (const f of await page.driver.executeScript(LAYOUT_FAULTS)) faults.push(`${what} at ${w} × ${h}: ${f}`);
  }
  return faults;
}

test("the first-run screens fit both sizes", async (t) => {
  let walletFile;
  const s = await windowFor(t, {
    env: LOCALE,
    scenario(dirs) {
      walletFile = path.join(dirs.corvantis, "wallet.json");
      // The first creation fails with 40 lines on standard error, the next one succeeds.
      const failOnce = { once: { marker: path.join(dirs.root, "create-failed"), steps: [...LINES.map((err) => ({ err })), { exit: 1 }] } };
      return {
        "wallet-create": withStdin(failOnce, { append: { path: walletFile, text: "{}" } }, { out: `__WALLET_OK__ ${ADDRESS}` }),
        "chain-info": [{ out: "__CHAIN_INFO__ " + JSON.stringify(chainInfo({ wallet: ADDRESS, sol: 0, vyr: 0, staked: 0, tokenAccountExists: false })) }],
      };
    },
  });
  const page = new Page(s.driver);
  await page.role("heading", "Create Your Node", { timeout: 30000 });
  const faults = [];
  await page.type("Node Name", "A node with a rather long name for the peers to see");
  await page.choose("Provider", "NVIDIA NIM (free)");
  await page.choose("Tier", "Top — nvidia/nemotron-3-super-120b-a12b (120B MoE — NVIDIA flagship)");
  faults.push(...(await checkSizes(page, "creation, NVIDIA top tier")));
  await page.choose("Provider", "Anthropic");
  faults.push(...(await checkSizes(page, "creation, Anthropic mid tier")));
  await page.choose("Provider", "Ollama (local)");
  await page.type("Endpoint", "http://localhost:11434/");
  await page.type("Wallet Password", PASS);
  await page.type("Confirm Password", PASS);
  await page.click("Create Node");
  await page.text("Invalid Ollama endpoint. Must start with http:// or https:// and have no trailing slash.");
  faults.push(...(await checkSizes(page, "creation with an error")));

  await page.type("Endpoint", "http://127.0.0.1:11434");
  await page.click("Create Node");
  await page.text("Wallet creation failed. stderr:", { partial: true, timeout: 20000 });
  faults.push(...(await checkSizes(page, "creation with a long failure")));
  await page.click("Create Node");
  await page.role("heading", "Activate Your Node", { timeout: 20000 });
  assert.equal(ADDRESS.length, 44);
  faults.push(...(await checkSizes(page, "activation")));
  assert.deepEqual(faults, []);
});

// A release offer that fails with a long text: the install target it names is missing.
async function failingRelease(dir) {
  fs.writeFileSync(path.join(dir, "any.tar.gz"), "not a release");
  execFileSync("minisign", ["-G", "-W", "-p", path.join(dir, "k.pub"), "-s", path.join(dir, "k.key")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", path.join(dir, "k.key"), "-m", path.join(dir, "any.tar.gz")], { stdio: "ignore" });
  const signature = fs.readFileSync(path.join(dir, "any.tar.gz.minisig")).toString("base64");
  const server = http.createServer((req, res) => {
    if (req.url === "/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" });
      const platform = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;
      const url = `${base}/releases/download/v9.9.9/corvantis_node_ui-9.9.9-${platform}-${"nightly-build-".repeat(6)}.tar.gz`;
      res.end(JSON.stringify({ version: "9.9.9", platforms: { [platform]: { url, signature } } }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    args: [`--updater-endpoint=${base}/latest.json`, `--updater-pubkey=${fs.readFileSync(path.join(dir, "k.pub")).toString("base64")}`,
      // Missing, and long in one piece: the failure names it.
      `--updater-target=${path.join(dir, "installed-" + "corvantis-node-ui-".repeat(5), "corvantis_node_ui")}`],
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

test("the unlock screen and every panel fit both sizes with large figures and long failures", async (t) => {
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "cnui-layout-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const release = await failingRelease(dir);
  t.after(() => release.close());
  const big = chainInfo({
    wallet: ADDRESS, sol: 1234567.891234, vyr: 9876543.21, staked: 98765.4321, rewardsPending: 1234567.5,
    presencePoints: 1234567, totalWins: 9876543, totalSubmissions: 12345678, vaultClaimableVyr: 1234567.1234,
    totalClaimedVyr: 98765432.1, canaryStrikes: 1234567, anomalyWarnings: 7654321, attestationFailures: 1234567,
    rewardsByType: { research: 1234567.89, training: 9876543.21, diloco: 1234.5, staking: 1, referral: 7654321.5 },
    tier: 5, nodeName: "A node with a rather long name that the identity card must cut with an ellipsis somewhere",
  });
  const config = {
    name: "A node with a rather long name", defaultModel: "nvidia/nvidia/nemotron-3-super-120b-a12b", llmKey: "nvapi-" + "k".repeat(60),
    inferenceEnabled: true, inferenceModels: ["ollama/qwen2.5:7b-instruct-q8_0-with-a-long-tag", "ollama/llama3:8b"],
  };
  const s = await windowFor(t, {
    env: LOCALE,
    args: release.args,
    scenario: {
      "wallet-verify": verifyWallet(),
      "chain-info": [{ out: "__CHAIN_INFO__ " + JSON.stringify(big) }],
      "config --show": withStdin({ out: JSON.stringify(config) }),
      start: withStdin({ out: "starting" }, { hang: true }),
    },
    beforeStart: writeWallet,
  });
  const page = new Page(s.driver);
  await page.text("Unlock your node to begin", { timeout: 30000 });
  const faults = [];
  faults.push(...(await checkSizes(page, "unlock")));
  await page.type("Vault passphrase", "wrong pass phrase");
  await page.click("Unlock Node");
  await page.role("alert", undefined, { timeout: 15000 });
  faults.push(...(await checkSizes(page, "unlock with an error")));
  await page.type("Vault passphrase", PASS);
  await page.click("Unlock Node");
  await page.role("navigation", "Main", { timeout: 15000 });

  // The update offer fails with its long download address.
  await page.click("Update & Restart", { timeout: 15000 });
  await page.text("Update failed:", { partial: true, timeout: 30000 });
  await page.text("9,876,543", { partial: true, timeout: 15000 });

  // A node started behind the page's back: the page's own start is refused, and says so.
  assert.ok((await page.invoke("start_node", { password: PASS })).ok, "the node starts");
  await openPanel(page, "Logs");
  await page.click("Start node");
  await page.text("Could not start node", { timeout: 15000 });

  for (const panel of ["My Node", "Wallet", "Stake", "System", "Settings", "Logs"]) {
    await openPanel(page, panel);
    if (panel === "Settings") {
      await page.until(async () => (await (await page.field("Provider")).getAttribute("value")) === "nvidia", "the loaded provider");
    }
    if (panel === "System") await sleep(1000);
    faults.push(...(await checkSizes(page, panel)));
  }
  // Settings with a local model whose name is long.
  await openPanel(page, "Settings");
  await page.until(async () => (await (await page.field("Provider")).getAttribute("value")) === "nvidia", "the loaded provider");
  await page.choose("Provider", "Ollama (local)");
  await page.choose("Local model", "gemma3:4b — small — Tier 1+");
  faults.push(...(await checkSizes(page, "Settings, local model")));
  assert.deepEqual(faults, []);
});

// Answers the page's calls of one command in place of the native side, for failures it cannot be
// made to give on demand: `{ error }` answers with that error, `{ hold: true }` keeps the call
// waiting until ANSWER_HELD answers it, null removes the stand-in.
const STUB = `
const [cmd, stub] = arguments;
if (!window.e2eStubs) {
  // Held from the window: the handler's wrapper, and what is set on it, would otherwise be collected.
  const handler = (window.e2eHandler = window.webkit.messageHandlers.corvantis);
  const post = handler.postMessage.bind(handler);
  window.e2eStubs = {};
  handler.postMessage = (message) => {
    const s = window.e2eStubs[JSON.parse(message).cmd];
    if (!s) return post(message);
    if (s.hold) return new Promise((resolve) => { s.answer = resolve; });
    return Promise.resolve(JSON.stringify({ error: s.error }));
  };
}
if (stub === null) delete window.e2eStubs[cmd];
else window.e2eStubs[cmd] = stub;
`;
const ANSWER_HELD = `
const [cmd, error] = arguments;
window.e2eStubs[cmd].answer(JSON.stringify({ error }));
`;

test("the centred views keep their top within reach with long texts", async (t) => {
  const s = await windowFor(t, {
    env: LOCALE,
    scenario: {
      "wallet-verify": [{ read_stdin_line: true }, { expect_stdin: PASS, else_exit: 1, else_err: LONG_LINE }, { out: `__WALLET_OK__ ${ADDRESS}` }],
      "chain-info": [{ out: "__CHAIN_INFO__ " + JSON.stringify(chainInfo({ wallet: ADDRESS })) }],
    },
    beforeStart: writeWallet,
  });
  const page = new Page(s.driver);
  await page.text("Unlock your node to begin", { timeout: 30000 });
  const faults = [];
  await page.type("Vault passphrase", "wrong pass phrase");
  await page.click("Unlock Node");
  await page.text("Failed to verify wallet. stderr:", { partial: true, timeout: 15000 });
  faults.push(...(await checkSizes(page, "unlock with a long failure")));
  await page.type("Vault passphrase", PASS);
  await page.click("Unlock Node");
  await page.role("navigation", "Main", { timeout: 15000 });

  // A start that finds the program missing: its reinstall is held while a long progress text shows.
  await s.driver.executeScript(STUB, "start_node", { error: "ERR_CLI_MISSING: the program is not installed" });
  await s.driver.executeScript(STUB, "install_corvantis_node", { hold: true });
  await page.click("Start Node");
  await page.role("heading", "Setting up Corvantis node", { timeout: 15000 });
  await s.driver.executeScript("window.__corvantisEmit('install-progress', { phase: 'upgrading', message: arguments[0] })", LONG_LINE);
  await page.role("heading", "Updating node CLI");
  faults.push(...(await checkSizes(page, "update overlay with a long message")));

  // The reinstall fails with 40 lines.
  await s.driver.executeScript(ANSWER_HELD, "install_corvantis_node", LONG_TEXT);
  await page.text("Installation failed");
  await page.gone({ role: "heading", name: "Updating node CLI" });
  faults.push(...(await checkSizes(page, "installer with a long failure")));

  // Then the wallet check does too.
  await s.driver.executeScript(STUB, "wallet_exists", { error: LONG_TEXT });
  await page.click("Dismiss");
  await page.text("Checking wallet…");
  await page.button("Try again");
  faults.push(...(await checkSizes(page, "wallet check with a long failure")));
  assert.deepEqual(faults, []);
});
