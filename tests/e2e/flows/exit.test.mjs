// A termination signal to the window is an exit request, as closing it is: the exit hook reaps the
// running node (its whole process group) and its lock goes. A second signal while the reaper waits
// for a node that ignores SIGTERM neither hangs the exit nor cuts it short.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { baseScenario, ranCommand, unlockedWindow } from "../lib/flows.mjs";

// Members of the group that still run: ended ones wait as zombies for the session's reaper.
const groupRunning = (pgid) => fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d)).some((d) => {
  try {
    const [state, , pg] = fs.readFileSync(`/proc/${d}/stat`, "utf8").split(") ")[1].split(" ");
    return Number(pg) === pgid && state !== "Z" && state !== "X";
  } catch {
    return false;
  }
});
const processAlive = (pid) => {
  try { return !/\) [ZX] /.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8")); } catch { return false; }
};

const CASES = [
  { signal: "SIGTERM", node: "ends on SIGTERM" },
  { signal: "SIGINT", node: "ignores SIGTERM", second: "SIGINT" },
  { signal: "SIGHUP", node: "ignores SIGTERM", second: "SIGTERM" },
];

for (const c of CASES) {
  const title = `${c.signal} to the window reaps a node that ${c.node}` + (c.second ? `, ${c.second} again meanwhile` : "");
  test(title, async (t) => {
    const termLog = (dirs) => path.join(dirs.root, "node-sigterm.log");
    const { s, page } = await unlockedWindow(t, {
      scenario: (dirs) => baseScenario({
        start: [
          { read_stdin_line: true },
          { write_lock: { source: "ui" } },
          ...(c.node === "ignores SIGTERM" ? [{ ignore_sigterm: termLog(dirs) }] : []),
          // A second member of the node's group: the whole group must go, not only its leader.
          { grandchild: path.join(dirs.root, "grandchild.pid") },
          { out: "Corvantis node starting" },
          { hang: true },
        ],
      }),
    });
    await page.click("Start Node");
    await page.text("Node Online", { timeout: 20000 });
    const [node] = await ranCommand(s, page, "start");
    const lock = path.join(s.dirs.corvantis, "node.lock");
    await page.until(() => fs.existsSync(lock) && fs.existsSync(path.join(s.dirs.root, "grandchild.pid")), "the node's lock and helper");
    const grandchild = Number(fs.readFileSync(path.join(s.dirs.root, "grandchild.pid"), "utf8"));
    assert.equal(node.pgid, node.pid, "the node leads its own group");
    const windowPid = node.ppid;

    process.kill(windowPid, c.signal);
    if (c.second) {
      // The reaper has sent SIGTERM to the group and is waiting out the node's grace period.
      await page.until(() => fs.existsSync(termLog(s.dirs)), "the reaper's SIGTERM reaching the node", 10000);
      process.kill(windowPid, c.second);
    }
    await page.until(() => !processAlive(windowPid), "the window ending", 20000);
    await page.until(() => !groupRunning(node.pgid), "the node's process group ending", 10000);
    assert.equal(processAlive(grandchild), false);
    assert.equal(fs.existsSync(lock), false, "the lock file is gone");

    const log = fs.readFileSync(s.logPath, "utf8");
    assert.match(log, new RegExp(`\\[corvantis-node-ui\\] ${c.signal}: exit requested`));
    const reaped = c.node === "ignores SIGTERM"
      ? `[corvantis-node-ui] reap_on_exit: killed child pid=Some(${node.pid})`
      : `[corvantis-node-ui] reap_on_exit: pid=${node.pid} exited cleanly`;
    assert.ok(log.includes(reaped), `the reaper's line "${reaped}" in the window's log`);
    assert.equal(log.split("reap_on_exit:").length - 1, 1, "the node is reaped once");
  });
}
