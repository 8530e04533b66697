// The panels against the real native side and the stand-in: the claim, a withdrawal, a stake that
// confirms on a later chain refresh, the key export, Settings load and a failing save, and the
// System panel's report of this machine.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { PASS, WALLET, base58, baseScenario, chainInfoStep, openPanel, ranCommand, signature, unlockedWindow } from "../lib/flows.mjs";

const withStdin = (...steps) => [{ read_stdin_line: true }, ...steps];

test("a claim shows its signature and the claimed figures", async (t) => {
  const sig = signature();
  const rewards = { research: 12.5, training: 3, diloco: 0.25, staking: 4, referral: 1, some_thing: 0.5 };
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({
      "chain-info": [chainInfoStep({ vaultClaimableVyr: 16.25, rewardsByType: rewards, totalClaimedVyr: 1500 })],
      "claim-wo-rewards": withStdin({ out: "claiming from vault..." }, { out: `__VAULT_CLAIM_OK__ ${sig} slot=123` }),
    }),
  });
  const rewardsCard = await page.role("region", "Rewards");
  await page.text("Research Wins", { within: rewardsCard });
  await page.text("12.50 VYR", { within: rewardsCard });
  await page.text("3.25 VYR", { within: rewardsCard });
  await page.text("Some Thing", { within: rewardsCard });
  await page.text("0.5000 VYR", { within: rewardsCard });
  assert.equal(await page.has({ text: "Staking", within: rewardsCard }), false);

  const claim = await page.button("Claim", { within: rewardsCard });
  await claim.click();
  await page.text(`Claimed. Tx: ${sig.slice(0, 12)}…${sig.slice(-8)}`, { timeout: 15000 });
  const [run] = await ranCommand(s, page, "claim-wo-rewards");
  assert.deepEqual(run.argv, ["claim-wo-rewards"]);
  assert.equal(await (await page.button("Claim", { within: rewardsCard })).isEnabled(), false, "claimed: nothing left to claim");
  await page.text("No rewards yet — start running your node!", { within: rewardsCard });
});

test("a withdrawal, then a stake confirmed by a later chain refresh", async (t) => {
  const dest = base58(Buffer.alloc(32, 7));
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({
      "withdraw-sol": withStdin({ out: "withdrawal sent" }),
      stake: withStdin({ out: "stake sent" }),
    }),
  });
  await openPanel(page, "Wallet");
  await page.text(WALLET);
  await page.type("Destination address", dest);
  await page.type("Amount (SOL)", "0.25");
  await page.click("Withdraw SOL");
  await page.text("Withdrawal submitted. It may take a few seconds to confirm.", { timeout: 15000 });
  const [withdraw] = await ranCommand(s, page, "withdraw-sol");
  assert.deepEqual(withdraw.argv, ["withdraw-sol", "0.25", dest]);
  assert.equal(await (await page.field("Destination address")).getAttribute("value"), "");

  await openPanel(page, "Stake");
  const stakeCard = await page.role("region", "Stake VYR");
  await (await page.field("Amount (VYR)", { within: stakeCard })).sendKeys("10");
  const refreshesBefore = s.runs().filter((r) => r.argv[0] === "chain-info").length;
  await (await page.button("Stake", { within: stakeCard })).click();
  const [stake] = await ranCommand(s, page, "stake");
  assert.deepEqual(stake.argv, ["stake", "10"]);
  await page.text("Confirming on-chain…", { timeout: 10000 });
  // The chain shows the new stake only at a later refresh; the panel's polls pick it up.
  await ranCommand(s, page, "chain-info", refreshesBefore + 1, 10000);
  s.setScenario(baseScenario({ "chain-info": [chainInfoStep({ staked: 109.95 })] }));
  await page.text("Stake confirmed — staked is now 109.95 VYR", { timeout: 20000 });
});

test("the private key is exported, hidden, and exported again", async (t) => {
  const key = base58(Buffer.alloc(64, 42));
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({ "export-key": withStdin({ out: "exporting" }, { out: `__PRIVATE_KEY__ ${key}` }) }),
  });
  await openPanel(page, "Wallet");
  await page.text("Anyone with this key can move your funds. Never paste it into a website.");
  await page.click("Show private key");
  await page.text(key, { timeout: 15000 });
  await page.click("Hide private key");
  await page.gone({ text: key });
  await page.click("Show private key");
  await page.text(key, { timeout: 15000 });
  const runs = await ranCommand(s, page, "export-key", 2);
  assert.equal(runs.length, 2);
  const log = fs.readFileSync(s.logPath, "utf8");
  assert.ok(!log.includes(key), "the exported key never reaches the native log");
});

// The program's logger prints the configuration object line by line, coloured and time-stamped.
function loggerPrinted(obj) {
  const lines = JSON.stringify(obj, null, 2).split("\n");
  return [
    { out: "\x1b[32m12:00:01.000 INFO\x1b[0m loading config" },
    ...lines.map((l, i) => ({ out: `\x1b[36m12:00:01.${String(100 + i).padStart(3, "0")} INFO\x1b[0m ${l}` })),
    { out: "\x1b[33m12:00:02 WARN\x1b[0m done" },
  ];
}

test("Settings loads a logger-printed config; a save whose --set-name fails stops there", async (t) => {
  const config = { name: "logger node", defaultModel: "anthropic/claude-sonnet-4-6", llmKey: "", inferenceEnabled: true, inferenceModels: ["ollama/qwen2.5:7b", "ollama/llama3:8b"] };
  const { s, page } = await unlockedWindow(t, {
    scenario: baseScenario({
      "config --show": withStdin(...loggerPrinted(config)),
      "config --set-name": withStdin({ err: "Error: name already taken" }, { exit: 1 }),
      config: withStdin({ out: "ok" }),
    }),
  });
  await openPanel(page, "Settings");
  await page.until(async () => (await (await page.field("Node Name")).getAttribute("value")) === "logger node",
    "the node name from the program's config");
  const provider = await page.field("Provider");
  assert.equal(await provider.getAttribute("value"), "anthropic");
  assert.equal(await (await page.field("Inference Models")).getAttribute("value"), "ollama/qwen2.5:7b, ollama/llama3:8b");

  await page.type("Node Name", "renamed node");
  await page.click("Save");
  await page.text("Failed to apply CLI config update --set-name: Error: name already taken", { partial: true, timeout: 15000 });
  const configRuns = s.runs().filter((r) => r.argv[0] === "config").map((r) => r.argv.slice(1));
  assert.deepEqual(configRuns.at(-1), ["--set-name", "renamed node"]);
  assert.ok(!configRuns.some((a) => a[0] === "--set-model"), "later updates are not made");
  assert.ok(!fs.existsSync(path.join(s.dirs.corvantis, "ui-settings.json")), "the settings store is not written");
});

test("the System panel shows this machine's report", async (t) => {
  const { page } = await unlockedWindow(t);
  await openPanel(page, "System");
  const report = (await page.invoke("system_info")).ok;
  assert.ok(report, "system_info answers");
  const card = async (label) => page.role("group", label);
  await page.text(report.os, { within: await card("Operating System"), timeout: 15000 });
  await page.text(report.cpuModel, { within: await card("CPU") });
  if (report.cpuCores) await page.text(`${report.cpuCores} cores`, { within: await card("CPU") });
  await page.text(report.ramGb.toLocaleString("en-US", { maximumFractionDigits: 1 }) + " GB", { within: await card("Memory") });
  await page.text(report.gpuType ?? "None detected", { within: await card("GPU") });
  const tiers = ["CPU-Only", "Tier 1 · 8GB GPU", "Tier 2 · 16GB GPU", "Tier 3 · 24GB GPU", "Tier 4 · 32GB GPU", "Tier 5 · 80GB GPU"];
  await page.text(tiers[report.recommendedTier] ?? `Tier ${report.recommendedTier}`, { within: await card("Recommended") });
  await page.text(report.hasOllama ? "Available" : "Not detected", { within: await card("Local Inference (Ollama)") });
});
