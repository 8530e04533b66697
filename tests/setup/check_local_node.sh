#!/usr/bin/env bash
# A machine whose own Node.js is too old for the page's toolchain (18.20.4, first on PATH): set-up
# provides the project-local Node.js, and the page is built and checked by it. The old node and npm
# only answer --version; anything else they are asked to run fails the test. Downloads are reused
# from the project's .toolchain/downloads once fetched.
set -euo pipefail
src=$(cd "$1" && pwd)
tmp=$(mktemp -d /tmp/cnui-old-node-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/old-bin"
for tool in node:v18.20.4 npm:9.2.0; do
  name=${tool%%:*}
  cat >"$tmp/old-bin/$name" <<SH
#!/bin/sh
echo "$name \$*" >>"$tmp/old-calls"
if [ "\$1" = --version ]; then echo ${tool#*:}; exit 0; fi
echo "the old $name was asked to run: \$*" >&2
exit 1
SH
  chmod 755 "$tmp/old-bin/$name"
done
export PATH="$tmp/old-bin:$PATH" CNUI_TOOLCHAIN_DIR="$tmp/toolchain"
[ "$(node --version)" = v18.20.4 ]

"$src/scripts/setup-deps.sh"
local_node="$tmp/toolchain/node/bin/node"
[ -x "$local_node" ] || { echo "set-up provided no project-local Node.js"; exit 1; }
version=$("$local_node" --version)
IFS=. read -r major minor _ <<<"${version#v}"
((major > 20 || (major == 20 && minor >= 19))) || { echo "the project-local Node.js is $version"; exit 1; }
"$tmp/toolchain/node/bin/npm" --version >/dev/null

# The page in a copy of its folder (its installed packages shared), built as the build does it.
mkdir "$tmp/ui"
(cd "$src/ui" && find . -mindepth 1 -maxdepth 1 ! -name node_modules ! -name dist -exec cp -a {} "$tmp/ui/" \;)
if [ -d "$src/ui/node_modules" ]; then ln -s "$src/ui/node_modules" "$tmp/ui/node_modules"; fi
"$src/scripts/build-ui.sh" "$tmp/ui" "$tmp/dist"
[ -s "$tmp/dist/index.html" ] || { echo "the page was not built"; exit 1; }
# Every script that runs npm puts the project-local Node.js first itself, not only the build's.
"$src/scripts/lint.sh" page
if grep -v -e '--version$' "$tmp/old-calls"; then
  echo "the old Node.js or npm ran more than its version report"
  exit 1
fi
# Set-up left the system's Node.js alone, and a second run finds the local one ready.
[ "$(node --version)" = v18.20.4 ]
"$src/scripts/setup-node.sh"
echo "page built by the project-local Node.js $version"
