#!/usr/bin/env node
"use strict";
// Test stand-in for the network's command-line program; see ../README.md.
const fs = require("fs");
const path = require("path");
const { spawn } = require("child_process");

const argv = process.argv.slice(2);
const sub = argv[0] || "";
const home = process.env.CORVANTIS_HOME || path.join(require("os").homedir(), ".corvantis");
const lockPath = path.join(home, "node.lock");
let stdinText = "";
let ownsLock = false;
let ignoreTerm = false;

function log() {
  const file = process.env.CORVANTIS_FAKE_LOG;
  if (!file) return;
  const env = {};
  for (const k of Object.keys(process.env)) {
    if (/^(CORVANTIS_|LLM_|OLLAMA_URL$|NODE_ENV$|CI$|AGENT_BRAIN_PATH$|PATH$|npm_config_registry$|.*_API_KEY$)/.test(k)) env[k] = process.env[k];
  }
  let pgid = null;
  try { pgid = Number(fs.readFileSync(`/proc/${process.pid}/stat`, "utf8").split(") ")[1].split(" ")[2]); } catch (_) {}
  fs.appendFileSync(file, JSON.stringify({ argv, pid: process.pid, ppid: process.ppid, pgid, script: __filename, node: process.execPath, env }) + "\n");
}

function readAllStdin() {
  try { stdinText += fs.readFileSync(0, "utf8"); } catch (_) {}
  return stdinText;
}

function readStdinLine() {
  // Byte by byte up to the line feed, decoded once, so a multi-byte character survives.
  const buf = Buffer.alloc(1);
  const bytes = [];
  for (;;) {
    let n = 0;
    try { n = fs.readSync(0, buf, 0, 1, null); } catch (e) { if (e.code === "EAGAIN") continue; break; }
    if (n === 0 || buf[0] === 0x0a) break;
    bytes.push(buf[0]);
  }
  const line = Buffer.from(bytes).toString("utf8");
  stdinText += line + "\n";
  return line;
}

function removeOwnLock() {
  if (!ownsLock) return;
  try {
    const lock = JSON.parse(fs.readFileSync(lockPath, "utf8"));
    if (lock.pid === process.pid) fs.unlinkSync(lockPath);
  } catch (_) {}
  ownsLock = false;
}

function finish(code) {
  removeOwnLock();
  process.exitCode = code;
  // Let pending writes reach the pipes before leaving.
  process.stdout.write("", () => process.stderr.write("", () => process.exit(code)));
}

process.on("SIGTERM", () => {
  if (typeof ignoreTerm === "string") fs.appendFileSync(ignoreTerm, "SIGTERM\n");
  if (!ignoreTerm) finish(143);
});
process.on("SIGINT", () => finish(130));

const COLOURS = ["\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[36m", ""];
const LEVELS = ["INFO", "WARN", "ERROR", "DEBUG", "TRACE"];
function flood(n, seed) {
  let x = seed || 1;
  const rnd = () => (x = (x * 1103515245 + 12345) % 2147483648);
  let chunk = "";
  for (let i = 0; i < n; i++) {
    const len = rnd() % 300;
    const lvl = LEVELS[rnd() % LEVELS.length];
    const col = COLOURS[rnd() % COLOURS.length];
    const body = "x".repeat(len) + (rnd() % 50 === 0 ? "y".repeat(3000) : "");
    chunk += `${col}12:34:56.${String(i % 1000).padStart(3, "0")} ${lvl}\x1b[0m [worker] line ${i} ${body}\n`;
    if (chunk.length > 65536) { fs.writeSync(1, chunk); chunk = ""; }
  }
  if (chunk) fs.writeSync(1, chunk);
}

function sleep(ms) { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms); }

const STOP = Symbol("stop");

async function runSteps(steps, nested) {
  for (const step of steps) {
    if ("out" in step) fs.writeSync(1, step.out + "\n");
    else if ("err" in step) fs.writeSync(2, step.err + "\n");
    else if ("out_env" in step) fs.writeSync(1, step.out_env.replace(/\$\{(\w+)\}/g, (_, k) => k === "PID" ? String(process.pid) : process.env[k] ?? "") + "\n");
    else if ("once" in step) {
      if (fs.existsSync(step.once.marker)) continue;
      fs.writeFileSync(step.once.marker, String(process.pid));
      const r = await runSteps(step.once.steps, true);
      if (r === STOP) return STOP;
    }
    else if ("repeat" in step) {
      for (let i = 0; i < step.repeat.times; i++) if ((await runSteps(step.repeat.steps, true)) === STOP) return STOP;
    }
    else if ("out_raw" in step) fs.writeSync(1, step.out_raw);
    else if ("out_hex" in step) fs.writeSync(1, Buffer.from(step.out_hex, "hex"));
    else if ("err_raw" in step) fs.writeSync(2, step.err_raw);
    else if ("sleep" in step) await new Promise((r) => setTimeout(r, step.sleep));
    else if ("read_stdin" in step) readAllStdin();
    else if ("read_stdin_line" in step) readStdinLine();
    else if ("append" in step) fs.appendFileSync(step.append.path, step.append.text + "\n");
    else if ("record_stdin" in step) fs.writeFileSync(step.record_stdin, stdinText);
    else if ("expect_stdin" in step) {
      const first = stdinText.split("\n")[0];
      if (first !== step.expect_stdin) {
        if (step.else_err !== undefined) fs.writeSync(2, step.else_err + "\n");
        finish(step.else_exit ?? 1);
        return STOP;
      }
    } else if ("write_lock" in step) {
      fs.mkdirSync(home, { recursive: true });
      const lock = { pid: process.pid, startedAt: new Date().toISOString(), source: "cli", ...step.write_lock };
      fs.writeFileSync(lockPath, JSON.stringify(lock));
      ownsLock = true;
    } else if ("remove_lock" in step) removeOwnLock();
    else if ("grandchild" in step) {
      const c = spawn("sleep", ["3600"], { stdio: "ignore" });
      fs.writeFileSync(step.grandchild, String(c.pid));
    } else if ("slow_worker" in step) {
      // A worker that takes its time to shut down cleanly on SIGTERM, then notes that it did.
      const w = step.slow_worker;
      const code = `process.on("SIGTERM", () => setTimeout(() => { require("fs").writeFileSync(${JSON.stringify(w.done)}, "clean"); process.exit(0); }, ${Number(w.ms)}));` +
        `require("fs").writeFileSync(${JSON.stringify(w.pid)}, String(process.pid)); setInterval(() => {}, 1 << 30);`;
      spawn(process.execPath, ["-e", code], { stdio: "ignore" });
    } else if ("ignore_sigterm" in step) ignoreTerm = step.ignore_sigterm;
    else if ("flood" in step) flood(step.flood.lines, step.flood.seed);
    else if ("hang" in step) { setInterval(() => {}, 1 << 30); return STOP; }
    else if ("exit" in step) { finish(step.exit); return STOP; }
    else if ("kill" in step) { process.kill(process.pid, step.kill); sleep(1000); }
    else throw new Error("unknown step " + JSON.stringify(step));
  }
  if (!nested) finish(0);
}

// Without a scenario: a node that starts, writes its lock and runs until stopped; every other
// subcommand succeeds quietly.
const DEFAULTS = {
  start: [{ read_stdin_line: true }, { write_lock: { source: "ui" } }, { out: "Corvantis node starting" }, { hang: true }],
  "--version": [{ out: require("../package.json").version }],
  "*": [],
};

function scenario() {
  const file = process.env.CORVANTIS_FAKE_SCENARIO;
  let s = {};
  if (file) s = JSON.parse(fs.readFileSync(file, "utf8"));
  // "config --set-name" names one form of a subcommand and wins over "config".
  return s[`${sub} ${argv[1]}`] || s[sub] || DEFAULTS[sub] || s["*"] || DEFAULTS["*"];
}

log();
runSteps(scenario()).catch((e) => { fs.writeSync(2, String(e.stack || e) + "\n"); finish(70); });
