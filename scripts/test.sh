#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the page's tests, then the
# native tests and the window smoke test inside a private session bus, with HOME and the XDG
# folders in a throw-away folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup-deps.sh
source scripts/node-env.sh
# The local npm registry server (pinned by its lock file) that the installation tests start.
(cd tests/registry && npm ci --no-audit --no-fund --loglevel=error)
# The WebDriver client of the end-to-end flows (pinned by its lock file).
(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
export CNUI_REQUIRE_TEST_REGISTRY=1
# Warnings are errors here (and so in CI); a plain build only reports them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIS_WERROR=ON
cmake --build build
(cd ui && npm test)

tmp=$(mktemp -d /tmp/cnui-tests-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{home,data,state,config,cache,run}
chmod 700 "$tmp/run"
env HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" \
  dbus-run-session -- ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" "$@"
