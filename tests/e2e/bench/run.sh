#!/usr/bin/env bash
# Runs one benchmark of the real window by hand (never by ctest). The window benchmarks start a
# virtual display per session (lib/harness.mjs); start-up runs under one unless one is set.
# Build first: cmake --build build --target e2e_window e2e_reaper bench_startup
#   tests/e2e/bench/run.sh log-burst [LINES] [ROUNDS]
#   tests/e2e/bench/run.sh startup [ROUNDS]
#   tests/e2e/bench/run.sh soak [ANSWERS] [FLOOD_MINUTES] [SAMPLE_SECONDS]
#   tests/e2e/bench/run.sh flood-soak [MINUTES] [SAMPLE_SECONDS] [open|closed|deliveries|bare]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/../../scripts/node-env.sh"
build=${BUILD_DIR:-$here/../../build}
export E2E_WINDOW="$build/tests/e2e_window" E2E_REAPER="$build/tests/e2e_reaper"
what=$1
shift
if [ -n "${DISPLAY:-}" ]; then run=(); else run=(xvfb-run -a -s "-screen 0 1600x1200x24"); fi
case "$what" in
  log-burst) cd "$here" && exec node bench/log-burst.mjs "$@" ;;
  soak) cd "$here" && exec node bench/soak.mjs "$@" ;;
  flood-soak) cd "$here" && exec node bench/flood-soak.mjs "$@" ;;
  startup) exec "${run[@]}" env DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 "$build/tests/bench_startup" "$@" ;;
  *) echo "unknown benchmark $what"; exit 2 ;;
esac
