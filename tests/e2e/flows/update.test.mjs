// The application's own update in the real window: a release made by scripts/release.sh is served
// locally, the banner offers it, "Update & Restart" installs the signed archive over the install target and the
// application restarts into the new program, with the node from before stopped; a tampered archive
// is refused with "Update failed: …" and the offer stays.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";
import { baseScenario, ranCommand, unlockedWindow } from "../lib/flows.mjs";
import { WINDOW_BINARY } from "../lib/harness.mjs";

const NEW_VERSION = "0.9.0";
const PLATFORM = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;
const ARCHIVE = `corvantis_node_ui-${NEW_VERSION}-${PLATFORM}.tar.gz`;

const RELEASE_SCRIPT = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../scripts/release.sh");
// The stand-in release, built beside the test window: it records its run and ends.
const NEW_PROGRAM = path.join(path.dirname(WINDOW_BINARY), "e2e_new_program");

// A release made by the release procedure itself (scripts/release.sh, with a throw-away key) from
// the stand-in program, and a server for it.
async function release(dir, { tamper = false } = {}) {
  const marker = path.join(dir, "new-program-ran.txt");
  const out = path.join(dir, "release");
  let archive = null;
  const server = http.createServer((req, res) => {
    if (req.url === "/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(fs.readFileSync(path.join(out, "latest.json")));
    } else if (req.url === `/${ARCHIVE}`) {
      res.writeHead(200, { "Content-Length": archive.length });
      res.end(archive);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  execFileSync("minisign", ["-G", "-W", "-p", path.join(dir, "k.pub"), "-s", path.join(dir, "k.key")], { stdio: "ignore" });
  execFileSync(RELEASE_SCRIPT, ["--key", path.join(dir, "k.key"), "--url-base", base, "--out", out,
    "--program", NEW_PROGRAM, "--version", NEW_VERSION, "--platform", PLATFORM, "--notes", "faster start"], { stdio: "ignore" });
  archive = fs.readFileSync(path.join(out, ARCHIVE));
  if (tamper) archive[archive.length - 10] ^= 0xff;
  // The install target: a copy of the test window, which the update replaces.
  const target = path.join(dir, "installed", "corvantis-node");
  fs.mkdirSync(path.dirname(target));
  fs.copyFileSync(WINDOW_BINARY, target);
  fs.chmodSync(target, 0o755);
  return {
    marker,
    target,
    program: execFileSync("tar", ["-xzOf", path.join(out, ARCHIVE), "corvantis_node_ui"]),
    args: [`--updater-endpoint=${base}/latest.json`, `--updater-pubkey=${fs.readFileSync(path.join(dir, "k.pub")).toString("base64")}`,
      `--updater-target=${target}`],
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const digest = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
const running = (pid) => {
  try { return !/\) [ZX] /.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8")); } catch { return false; }
};

test("Update & Restart installs the signed release and restarts into it, the node stopped first", async (t) => {
  const dir = fs.mkdtempSync("/tmp/cnui-e2e-update-");
  const rel = await release(dir);
  t.after(async () => { await rel.close(); fs.rmSync(dir, { recursive: true, force: true }); });
  const { s, page } = await unlockedWindow(t, { args: rel.args, scenario: baseScenario() });
  await page.text(`Version ${NEW_VERSION} is available.`, { timeout: 20000 });
  await page.click("Start Node");
  await page.text("Node Online", { timeout: 20000 });
  const [node] = await ranCommand(s, page, "start");

  await page.click("Update & Restart");
  // The window goes away: it became the new program, which records its run and ends.
  await page.until(() => fs.existsSync(rel.marker), "the new program running", 60000).catch(async (e) => {
    throw new Error(e.message + "\n" + fs.readFileSync(s.logPath, "utf8").split("\n").slice(-20).join("\n"));
  });
  assert.deepEqual(fs.readFileSync(rel.marker, "utf8").trim().split("\n"), ["--automation", ...rel.args]);
  assert.equal(Buffer.compare(fs.readFileSync(rel.target), rel.program), 0, "the install target is the released program");
  assert.equal(running(node.pid), false, "the node from before was stopped before the restart");
  assert.deepEqual(fs.readdirSync(path.dirname(rel.target)), ["corvantis-node"], "no staging or temporary file left");
});

test("a tampered archive is refused: Update failed, the target unchanged, the offer stays", async (t) => {
  const dir = fs.mkdtempSync("/tmp/cnui-e2e-update-");
  const rel = await release(dir, { tamper: true });
  t.after(async () => { await rel.close(); fs.rmSync(dir, { recursive: true, force: true }); });
  const before = digest(rel.target);
  const { page } = await unlockedWindow(t, { args: rel.args });
  await page.text(`Version ${NEW_VERSION} is available.`, { timeout: 20000 });
  await page.click("Update & Restart");
  await page.text("Update failed: signature verification failed", { partial: true, timeout: 30000 });
  await page.button("Update & Restart");
  assert.equal(digest(rel.target), before);
  assert.deepEqual(fs.readdirSync(path.dirname(rel.target)), ["corvantis-node"]);
  assert.equal(fs.existsSync(rel.marker), false);
});
