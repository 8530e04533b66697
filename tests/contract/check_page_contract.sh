#!/usr/bin/env bash
# The page's call module against the native side's table: the commands (names, order, argument
# keys and kinds), the event names and the log-line cap. Usage: check_page_contract.sh PRINT_TOOL
set -euo pipefail
tool=${1:?usage: check_page_contract.sh PRINT_TOOL}
cd "$(dirname "$0")/../.."
source scripts/node-env.sh
[ -x ui/node_modules/.bin/vitest ] || { echo "ui/node_modules is missing: run npm ci in ui/ first" >&2; exit 2; }
out=$(mktemp /tmp/cnui-contract-XXXXXX.json)
trap 'rm -f "$out"' EXIT
"$tool" > "$out"
cd ui
# The file skips itself without the native table: make sure it ran.
result=$(CNUI_NATIVE_CONTRACT="$out" node_modules/.bin/vitest run src/native/contract.test.ts 2>&1) || { echo "$result"; exit 1; }
echo "$result"
grep -q "3 passed" <<<"$result" || { echo "the contract test did not run all its checks" >&2; exit 1; }
