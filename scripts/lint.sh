#!/usr/bin/env bash
# The native code's style and static checks, as the build gate runs them:
#   scripts/lint.sh format          clang-format finds nothing to change in src/ and tests/
#   scripts/lint.sh tidy BUILD_DIR  clang-tidy (.clang-tidy's checks) passes on every file of src/
#   scripts/lint.sh page            ESLint (ui/eslint.config.js) finds nothing in the page
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  format)
    git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' |
      xargs -0 clang-format --dry-run --Werror
    ;;
  tidy)
    build=${2:?usage: scripts/lint.sh tidy BUILD_DIR}
    [ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 2; }
    jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
    mapfile -t files < <(git ls-files -- 'src/*.cpp')
    # WarningsAsErrors in .clang-tidy makes any finding fail the run.
    out=$(run-clang-tidy -p "$build" -quiet -j "$jobs" "${files[@]/#/$PWD/}" 2>&1) || { echo "$out"; exit 1; }
    echo "clang-tidy: ${#files[@]} files clean"
    ;;
  page)
    [ -x ui/node_modules/.bin/eslint ] || { echo "ui/node_modules is missing: run npm ci in ui/ first" >&2; exit 2; }
    source scripts/node-env.sh
    cd ui && npm run --silent lint
    ;;
  *)
    echo "usage: scripts/lint.sh format | tidy BUILD_DIR | page" >&2
    exit 2
    ;;
esac
