#!/usr/bin/env bash
# Sets up a fresh machine, builds the application and runs it (under a virtual display when there
# is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
source scripts/node-env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target corvantis_node_ui
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/corvantis_node_ui
else
  exec xvfb-run -a -s "-screen 0 1600x1200x24" build/corvantis_node_ui
fi
