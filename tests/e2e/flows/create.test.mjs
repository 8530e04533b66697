// A machine without a wallet: the creation form with each of its checks, the wallet made by the
// program, activation once the balance rises, then the main layout and the node's start.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { windowFor } from "../lib/harness.mjs";
import { Page } from "../lib/page.mjs";
import { PASS, WALLET, chainInfoStep, ranCommand } from "../lib/flows.mjs";

const ENTER = "\uE007";

test("creation checks each field, then activation and the first start", async (t) => {
  let walletFile, stdinCopy;
  const scenario = (sol) => ({
    "wallet-create": [
      { read_stdin_line: true },
      { append: { path: walletFile, text: "{}" } },
      { out: "Creating wallet..." },
      { out: `__WALLET_OK__ ${WALLET}` },
    ],
    "chain-info": [chainInfoStep({ sol, tokenAccountExists: sol > 0.001, vyr: 0, staked: 0 })],
    start: [{ read_stdin_line: true }, { record_stdin: stdinCopy }, { write_lock: { source: "ui" } }, { out: "Corvantis node starting" }, { hang: true }],
  });
  const s = await windowFor(t, {
    scenario(dirs) {
      walletFile = path.join(dirs.corvantis, "wallet.json");
      stdinCopy = path.join(dirs.root, "start-stdin.txt");
      return scenario(0);
    },
  });
  const page = new Page(s.driver);
  await page.role("heading", "Create Your Node", { timeout: 30000 });
  assert.equal(await page.focused(), "Node Name", "the first field has the focus on arrival");

  await page.click("Create Node");
  await page.text("Node name is required.");

  await page.type("Node Name", "e2e node");
  await page.type("Wallet Password", "seven77");
  await page.click("Create Node");
  await page.text("Password must be at least 8 characters.");

  await page.type("Wallet Password", PASS);
  await page.type("Confirm Password", PASS + "!");
  await page.click("Create Node");
  await page.text("Passwords do not match.");

  await page.type("Confirm Password", PASS);
  await page.choose("Provider", "Ollama (local)");
  await page.type("Endpoint", "http://localhost:11434/");
  await page.click("Create Node");
  await page.text("Invalid Ollama endpoint. Must start with http:// or https:// and have no trailing slash.");
  assert.equal(s.runs().filter((r) => r.argv[0] === "wallet-create").length, 0, "no wallet is made while a check fails");

  // A scheme in capitals passes the page and reaches the store in lower case.
  await page.type("Endpoint", "HTTP://127.0.0.1:11434");
  await (await page.field("Confirm Password")).sendKeys(ENTER);
  await page.role("heading", "Activate Your Node", { timeout: 20000 });
  const [create] = await ranCommand(s, page, "wallet-create");
  assert.deepEqual(create.argv.slice(0, 3), ["wallet-create", "--name", "e2e node"]);
  assert.equal(create.argv[3], "--model");
  assert.match(create.argv[4], /^ollama\//);
  assert.ok(!create.argv.includes("--llm-key"));
  assert.equal(create.env.OLLAMA_URL, "http://127.0.0.1:11434", "the endpoint was stored before the wallet was made");
  const stored = JSON.parse(fs.readFileSync(path.join(s.dirs.corvantis, "ui-settings.json"), "utf8"));
  assert.equal(stored.llmProvider, "ollama");
  assert.equal(stored.ollamaUrl, "http://127.0.0.1:11434");

  await page.text("Send SOL to activate your wallet");
  await page.text("Waiting for deposit…");
  assert.equal(await (await page.field("Your Wallet Address")).getAttribute("value"), WALLET);

  // The deposit arrives: the next activation check (every 10 s) sees it.
  s.setScenario(scenario(0.0011));
  await page.text("Deposit detected", { timeout: 25000 });
  await page.role("navigation", "Main", { timeout: 10000 });
  // Activation starts the node by itself, after asking the coordinator.
  await page.text("Node Online", { timeout: 20000 });
  assert.ok(s.coordinator.state.requests.includes("GET /peer/capacity"), s.coordinator.state.requests.join(","));
  await ranCommand(s, page, "start");
  await page.until(() => fs.existsSync(stdinCopy), "the node reading its standard input");
  assert.equal(fs.readFileSync(stdinCopy, "utf8"), PASS + "\n", "the node got the pass phrase on its standard input");
  await page.button("Stop Node");
});
