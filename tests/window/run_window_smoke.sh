#!/usr/bin/env bash
# Opens the real window under a virtual display and checks that the embedded page booted through
# the bridge to its first-run screen. The stand-in program is the installed one; every server the
# installation could ask is a closed local port, so nothing leaves the machine.
set -euo pipefail
prog="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" CORVANTIS_HOME="$tmp/corvantis"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
here=$(cd "$(dirname "$0")" && pwd)
export COORDINATOR_URL="http://127.0.0.1:9/smoke" CORVANTIS_NPM_REGISTRY_URL="http://127.0.0.1:9" \
  CORVANTIS_NODE_DIST_URL="http://127.0.0.1:9" CORVANTIS_UPDATE_ENDPOINT="http://127.0.0.1:9/latest.json"
cli="$HOME/.corvantis/npm-global/lib/node_modules/@corvantis-network/node"
mkdir -p "$(dirname "$cli")" && cp -R "$here/../fake-cli" "$cli"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
if [ -n "${DISPLAY:-}" ]; then run=(); else run=(xvfb-run -a -s "-screen 0 1600x1200x24"); fi
out=$(timeout 150 "${run[@]}" dbus-run-session -- "$prog" 2>"$tmp/stderr" || true)
echo "$out"
# A fresh home has no wallet: the boot ends on the creation screen.
if ! grep -qx "PAGE-ANSWER: first-run=Create Your Node" <<<"$out"; then
  echo "--- stderr ---"; tail -n 40 "$tmp/stderr"; exit 1
fi
grep -qx "WINDOW: Corvantis Node 1100x750" <<<"$out" || { echo "unexpected window title or size"; exit 1; }
# The product window keeps the web view's release defaults: no web inspector.
grep -qx "DEVELOPER-EXTRAS: off" <<<"$out" || { echo "web inspector enabled in the product window"; exit 1; }
# The logging plug-in wrote its file in the application's log folder.
test -d "$XDG_STATE_HOME/network.corvantis.node-ui/logs" || { echo "no log folder"; exit 1; }
# The application's identity names the program and window class, and WebKit's own folders.
id=network.corvantis.node-ui
grep -qx "IDENTITY: $id $id" <<<"$out" || { echo "program name or window class is not $id"; exit 1; }
test -d "$XDG_CACHE_HOME/$id/WebKitCache" || { echo "WebKit's cache is not in \$XDG_CACHE_HOME/$id"; ls -R "$XDG_CACHE_HOME" | head; exit 1; }
test -d "$XDG_DATA_HOME/$id/storage" || { echo "WebKit's data is not in \$XDG_DATA_HOME/$id"; ls -R "$XDG_DATA_HOME" | head; exit 1; }
prog_name=$(basename "$prog")
if [ -e "$XDG_CACHE_HOME/$prog_name" ] || [ -e "$XDG_DATA_HOME/$prog_name" ]; then
  echo "WebKit made folders named after the executable"; exit 1
fi
# A build without the development server shows the embedded page, never the server's.
grep -qx "PAGE-URI: corvantis://localhost/index.html" <<<"$out" || { echo "the page did not come from the embedded files"; exit 1; }
