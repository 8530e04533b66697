// One end-to-end session: the real window, started by WebKitWebDriver inside its own session bus
// and a subreaper, with a throw-away home, the stand-in command-line program and local servers.
// `openWindow` returns the driver and the test's handles; `close` ends the session and fails when
// any process of the run is left behind.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export const TESTS_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const FAKE_CLI = path.join(TESTS_DIR, "fake-cli");
const WINDOW = process.env.E2E_WINDOW;
export const WINDOW_BINARY = WINDOW;
export const PRODUCT = process.env.E2E_PRODUCT;
const REAPER = process.env.E2E_REAPER;
// Time the window's descendants (WebKit's helpers, the session bus) get to end after the driver.
const GRACE_MS = 5000;
// Bound on session creation: a window that never answers would hang it for ever.
const SESSION_TIMEOUT_MS = 60000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms} ms`)), ms);
    }),
  ]);
}

// Every session gets an X server of its own: windows of flows that run side by side would
// otherwise take the keyboard focus from each other, and with it `:focus` and `:focus-visible`.
// E2E_SHARED_DISPLAY=1 uses $DISPLAY instead (to watch one flow at a time).
const liveDisplays = new Set();
process.on("exit", () => { for (const x of liveDisplays) try { x.kill("SIGKILL"); } catch {} });

export async function startDisplay() {
  if (process.env.E2E_SHARED_DISPLAY) {
    if (!process.env.DISPLAY) throw new Error("E2E_SHARED_DISPLAY is set but DISPLAY is not");
    return { name: process.env.DISPLAY, xauthority: process.env.XAUTHORITY, close: async () => {} };
  }
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  liveDisplays.add(x);
  let errText = "";
  x.stderr.on("data", (d) => { if (errText.length < 4000) errText += d; });
  const exited = new Promise((resolve) => {
    x.on("exit", resolve);
    x.on("error", (e) => { errText += e.message; resolve(null); });
  });
  const close = async () => {
    if (!liveDisplays.delete(x)) return;
    x.kill("SIGTERM");
    await withTimeout(exited, 10000, "the X server's exit").catch(() => x.kill("SIGKILL"));
  };
  // The server writes its display number on fd 3 once it accepts clients.
  const number = await withTimeout(new Promise((resolve, reject) => {
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    exited.then(() => reject(new Error(`Xvfb ended before it took a display: ${errText.trim()}`)));
  }), 20000, "starting Xvfb").catch(async (e) => {
    await close();
    throw e;
  });
  x.stdio[3].destroy();
  return { name: `:${number}`, xauthority: undefined, close };
}

// A throw-away HOME, XDG folders and application home.
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "cnui-e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    corvantis: path.join(root, "corvantis"),
    data: path.join(root, "data"),
    state: path.join(root, "state"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    run: path.join(root, "run"),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  fs.chmodSync(dirs.run, 0o700);
  return dirs;
}

// The stand-in where the application's package search finds it (as an npm install would leave it).
export function installStandIn(dirs) {
  const scope = path.join(dirs.home, ".corvantis/npm-global/lib/node_modules/@corvantis-network");
  fs.mkdirSync(scope, { recursive: true });
  fs.symlinkSync(FAKE_CLI, path.join(scope, "node"), "dir");
}

// A coordinator on 127.0.0.1 whose capacity answer the test sets.
export async function startCoordinator() {
  const state = { status: 200, body: { limit: 100, current: 10, accepting: true }, requests: [] };
  const server = http.createServer((req, res) => {
    state.requests.push(`${req.method} ${req.url}`);
    const body = typeof state.body === "string" ? state.body : JSON.stringify(state.body);
    res.writeHead(state.status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    state,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

async function driverReady(port, child) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended early (${child.exitCode})`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      const body = await res.json();
      if (body.value?.ready) return;
    } catch {}
    await sleep(50);
  }
  throw new Error("WebKitWebDriver did not become ready");
}

// Starts the window. Options:
//   scenario: the stand-in's scenario (an object, or a function of the home's folders), or null for
//     its defaults
//   standIn: false to leave the program uninstalled (default: installed)
//   env: extra environment entries
//   beforeStart(dirs): prepares files in the home before the window starts
//   args: more arguments for the window (the updater's test settings)
//   binary, sessionTimeout: another program to start, and the bound on session creation
export async function openWindow(opts = {}) {
  if (!WINDOW || !REAPER) throw new Error("E2E_WINDOW and E2E_REAPER must name the test window and the reaper (see run.sh)");
  const dirs = makeHome();
  const scenarioPath = path.join(dirs.root, "scenario.json");
  const runLog = path.join(dirs.root, "runs.jsonl");
  const setScenario = (s) => fs.writeFileSync(scenarioPath, JSON.stringify(s ?? {}));
  setScenario(typeof opts.scenario === "function" ? opts.scenario(dirs) : opts.scenario);
  if (opts.standIn !== false) installStandIn(dirs);
  const coordinator = await startCoordinator();
  if (opts.beforeStart) await opts.beforeStart(dirs);

  const display = await startDisplay().catch(async (e) => {
    await coordinator.close();
    throw e;
  });
  const port = await freePort();
  const closedPort = `http://127.0.0.1:${await freePort()}`;
  const env = {
    PATH: process.env.PATH,
    DISPLAY: display.name,
    XAUTHORITY: display.xauthority,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.run,
    CORVANTIS_HOME: dirs.corvantis,
    CORVANTIS_NODE_BIN: process.execPath,
    CORVANTIS_FAKE_SCENARIO: scenarioPath,
    CORVANTIS_FAKE_LOG: runLog,
    COORDINATOR_URL: coordinator.url,
    // Nobody listens here: the freshness check fails at once and the installed stand-in is kept;
    // npm, should it run, reaches no registry but this one.
    CORVANTIS_NPM_REGISTRY_URL: closedPort,
    npm_config_registry: `${closedPort}/`,
    npm_config_fetch_retries: "0",
    // The application's own update check asks here, not the release host.
    CORVANTIS_UPDATE_ENDPOINT: `${closedPort}/latest.json`,
    CORVANTIS_NODE_DIST_URL: `http://127.0.0.1:${await freePort()}/dist`,
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
    LANG: "C.UTF-8",
    TZ: "UTC",
    ...opts.env,
  };
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  const logPath = path.join(dirs.root, "window.log");
  const log = fs.openSync(logPath, "a");
  const child = spawn(
    REAPER,
    [String(GRACE_MS), "dbus-run-session", "--", "WebKitWebDriver", `--port=${port}`],
    { env, stdio: ["ignore", log, log], detached: true },
  );
  fs.closeSync(log);
  // A reaper that could not start reports an error and never exits.
  const exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => resolve({ code, signal }));
    child.on("error", (error) => resolve({ code: null, signal: null, error }));
  });

  const session = {
    dirs,
    env,
    coordinator,
    setScenario,
    logPath,
    runs: () => readRuns(runLog),
    driver: null,
    closed: false,
  };
  const killGroup = (sig) => { try { process.kill(-child.pid, sig); } catch {} };

  // Ends the driver and the session bus (the reaper passes SIGTERM to their group), waits for
  // every descendant, and reports any that was still running after the grace period.
  const shutDown = async () => {
    try { process.kill(child.pid, "SIGTERM"); } catch {}
    let end;
    try {
      end = await withTimeout(exited, GRACE_MS + 20000, "the session's processes").catch((e) => {
        killGroup("SIGKILL");
        throw e;
      });
    } finally {
      // An open coordinator would keep the test process alive after a failure.
      await coordinator.close();
      await display.close();
    }
    if (end.error) throw new Error(`the reaper did not start: ${end.error.message}`);
    const left = fs.readFileSync(logPath, "utf8").split("\n").filter((l) => l.startsWith("e2e_reaper: left behind:"));
    if (left.length || end.code === 3) {
      throw new Error(`processes left behind after the session:\n${left.join("\n")}\n(log: ${logPath})`);
    }
  };

  session.close = async () => {
    if (session.closed) return;
    session.closed = true;
    if (session.driver) {
      await withTimeout(session.driver.quit(), 15000, "ending the WebDriver session").catch(() => {});
    }
    await shutDown();
    if (!process.env.E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  };

  try {
    await driverReady(port, child);
    const caps = new Capabilities();
    caps.set("browserName", "corvantis-node-ui");
    caps.set("webkitgtk:browserOptions", { binary: opts.binary ?? WINDOW, args: ["--automation", ...(opts.args ?? [])] });
    caps.set("unhandledPromptBehavior", "ignore");
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
    const driver = WebDriver.createSession(executor, caps);
    await withTimeout(driver.getSession(), opts.sessionTimeout ?? SESSION_TIMEOUT_MS, "creating the WebDriver session");
    session.driver = driver;
  } catch (e) {
    session.closed = true;
    await shutDown().catch((left) => { e.message += "\n" + left.message; });
    e.message += `\n(log: ${logPath})\n` + tail(logPath);
    throw e;
  }
  return session;
}

function tail(file, lines = 30) {
  try { return fs.readFileSync(file, "utf8").split("\n").slice(-lines).join("\n"); } catch { return ""; }
}

function readRuns(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

// Opens a window for one test of the node test runner and closes it (checking for leftovers)
// when the test ends; the window's log is printed when the test failed.
export async function windowFor(t, opts) {
  const s = await openWindow(opts);
  t.after(() => s.close());
  return s;
}
