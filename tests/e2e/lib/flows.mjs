// Shared pieces of the flows: stand-in outputs, a wallet on disk, and the road to the main layout.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { windowFor } from "./harness.mjs";
import { Page } from "./page.mjs";

const ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

export function base58(bytes) {
  let n = BigInt("0x" + Buffer.from(bytes).toString("hex"));
  let out = "";
  while (n > 0n) {
    out = ALPHABET[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = "1" + out;
  }
  return out;
}

// A fixed, valid wallet address (32 bytes in base58) and a 64-byte signature (88 characters).
export const WALLET = base58(crypto.createHash("sha256").update("e2e wallet").digest());
export function signature() {
  for (let i = 0; ; i++) {
    const s = base58(crypto.createHash("sha512").update(`e2e signature ${i}`).digest());
    if (s.length === 88) return s;
  }
}

export const PASS = "correct horse battery";

// The "chain-info" report with all its keys; `over` replaces some.
export function chainInfo(over = {}) {
  return {
    wallet: WALLET, sol: 0.5, vyr: 250, staked: 100, rewardsPending: 3.5, stakeAccountExists: true,
    stakeLockedUntil: 0, tokenAccountExists: true, coordinatorReachable: true, vaultClaimableVyr: 0,
    rewardsByType: {}, presencePoints: 1234, totalWins: 7, totalSubmissions: 42, unclaimedVyr: 0,
    totalClaimedVyr: 0, canaryStrikes: 0, anomalyWarnings: 0, attestationFailures: 0, tier: 2,
    nodeName: "e2e node", ...over,
  };
}
export const chainInfoStep = (over) => ({ out: "__CHAIN_INFO__ " + JSON.stringify(chainInfo(over)) });

// Unlocking accepts PASS only, as the real program's "wallet-verify" does.
export const verifyWallet = (pass = PASS) => [
  { read_stdin_line: true },
  { expect_stdin: pass, else_exit: 1, else_err: "Error: INVALID_PASSWORD: wrong passphrase" },
  { out: `__WALLET_OK__ ${WALLET}` },
];

// The wallet files the program keeps in its home.
export function writeWallet(dirs) {
  fs.writeFileSync(path.join(dirs.corvantis, "wallet.json"), "{}");
  fs.writeFileSync(path.join(dirs.corvantis, "config.json"), "{}");
}

// Scenario with a funded, unlockable wallet; `over` adds or replaces subcommands.
export function baseScenario(over = {}) {
  return {
    "wallet-verify": verifyWallet(),
    "chain-info": [chainInfoStep()],
    ...over,
  };
}

// A window with a wallet on disk, unlocked with PASS: the main layout shows.
export async function unlockedWindow(t, opts = {}) {
  const s = await windowFor(t, {
    ...opts,
    scenario: opts.scenario ?? baseScenario(),
    beforeStart: async (dirs) => {
      writeWallet(dirs);
      if (opts.beforeStart) await opts.beforeStart(dirs);
    },
  });
  const page = new Page(s.driver);
  await page.text("Unlock your node to begin", { timeout: 30000 });
  await page.type("Vault passphrase", PASS);
  await page.click("Unlock Node");
  await page.role("navigation", "Main", { timeout: 15000 });
  return { s, page };
}

// Picks a panel from the sidebar.
export async function openPanel(page, label) {
  const nav = await page.role("navigation", "Main");
  const buttons = await nav.findElements({ xpath: ".//button" });
  for (const b of buttons) {
    if ((await b.getText()).trim() === label) {
      await b.click();
      await page.role("heading", label);
      return;
    }
  }
  throw new Error(`no sidebar entry ${label}`);
}

// Waits until the stand-in has run `sub` (its argv[0]) at least `count` times; the runs.
export async function ranCommand(s, page, sub, count = 1, timeout = 15000) {
  let runs = [];
  await page.until(async () => {
    runs = s.runs().filter((r) => r.argv[0] === sub);
    return runs.length >= count;
  }, `the stand-in running ${sub} ×${count}`, timeout);
  return runs;
}
