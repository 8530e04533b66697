#!/usr/bin/env bash
# Runs the end-to-end flows: the page in the real window, driven through WebKitWebDriver. Each
# session starts its own virtual display, driver, session bus and window in a throw-away home
# (lib/harness.mjs).
#   tests/e2e/run.sh WINDOW REAPER PRODUCT [FLOW-FILE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/node-env.sh"
export E2E_WINDOW=$(realpath "$1") E2E_REAPER=$(realpath "$2") E2E_PRODUCT=$(realpath "$3")
shift 3
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver missing (Debian package webkit2gtk-driver)"; exit 1; }
[ -d "$here/node_modules/selenium-webdriver" ] || { echo "WebDriver client missing: run npm ci in tests/e2e"; exit 1; }
cd "$here"
if [ $# -eq 0 ]; then set -- flows/*.test.mjs; fi
command -v Xvfb >/dev/null || { echo "Xvfb missing (Debian package xvfb)"; exit 1; }
exec node --test --test-concurrency="${E2E_JOBS:-2}" --test-reporter=spec "$@"
