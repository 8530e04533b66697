// The local npm registry of the installation tests (tests/registry): Verdaccio on 127.0.0.1 in a
// throw-away folder, with the stand-in published under the network program's name.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { TESTS_DIR, freePort, sleep } from "./harness.mjs";

const VERDACCIO = path.join(TESTS_DIR, "registry/node_modules/verdaccio/bin/verdaccio");

export async function startRegistry() {
  if (!fs.existsSync(VERDACCIO)) throw new Error("the test registry server is missing: run npm ci in tests/registry");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "cnui-e2e-registry-"));
  fs.copyFileSync(path.join(TESTS_DIR, "registry/config.yaml"), path.join(dir, "config.yaml"));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const log = fs.openSync(path.join(dir, "verdaccio.log"), "a");
  const child = spawn(process.execPath, [VERDACCIO, "--config", path.join(dir, "config.yaml"), "--listen", `127.0.0.1:${port}`],
    { stdio: ["ignore", log, log] });
  fs.closeSync(log);
  const exited = new Promise((r) => child.on("exit", r));
  // Only a hang ends the wait: on a loaded machine the server takes well over 30 s to load.
  const deadline = Date.now() + 120000;
  for (;;) {
    try {
      if ((await fetch(`${url}/-/ping`)).ok) break;
    } catch {}
    if (Date.now() > deadline || child.exitCode !== null) {
      child.kill("SIGKILL");
      throw new Error("the local registry did not start: " + fs.readFileSync(path.join(dir, "verdaccio.log"), "utf8"));
    }
    await sleep(100);
  }
  return {
    url,
    async publish(name, version) {
      await promisify(execFile)(path.join(TESTS_DIR, "registry/publish.sh"), [url, name, version]);
    },
    async close() {
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(5000).then(() => child.kill("SIGKILL"))]);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Environment for a window whose installation talks to this registry.
// The dist-tag query goes to CORVANTIS_NPM_REGISTRY_URL; npm itself takes its own setting.
export function registryEnv(registry) {
  return {
    CORVANTIS_NPM_REGISTRY_URL: registry.url,
    npm_config_registry: `${registry.url}/`,
    npm_config_fetch_retries: "0",
    npm_config_update_notifier: "false",
    npm_config_audit: "false",
    npm_config_fund: "false",
  };
}

// A copy of the stand-in at `version`, installed where npm would have put it.
export function installStandInCopy(dirs, version) {
  const root = path.join(dirs.home, ".corvantis/npm-global/lib/node_modules/@corvantis-network/node");
  fs.mkdirSync(root, { recursive: true });
  fs.cpSync(path.join(TESTS_DIR, "fake-cli"), root, { recursive: true });
  const pkg = JSON.parse(fs.readFileSync(path.join(root, "package.json"), "utf8"));
  pkg.version = version;
  fs.writeFileSync(path.join(root, "package.json"), JSON.stringify(pkg, null, 2));
  return root;
}

export function installedVersion(dirs) {
  const file = path.join(dirs.home, ".corvantis/npm-global/lib/node_modules/@corvantis-network/node/package.json");
  return JSON.parse(fs.readFileSync(file, "utf8")).version;
}
