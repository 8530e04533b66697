#!/usr/bin/env bash
# Builds the page and copies its output where the embedding step reads it.
set -euo pipefail
source "$(dirname "$0")/node-env.sh"
ui="$1"; out="$2"
cd "$ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build --silent
rm -rf "$out"; mkdir -p "$out"; cp -R dist/. "$out"/
