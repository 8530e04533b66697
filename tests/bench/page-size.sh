#!/usr/bin/env bash
# The page's scripts, what loads before the first screen and all of them, beside a minimal React 19
# page built with the same Vite configuration in the same run, and what each script is made of
# (ui/scripts/page-size.mjs). Needs `npm ci` in ui/.
#
#   tests/bench/page-size.sh [--files]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/node-env.sh"
cd "$here/../../ui"
exec node scripts/page-size.mjs "$@"
