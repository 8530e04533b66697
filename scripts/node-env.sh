# Sourced by the scripts that run Node.js or npm: the project-local Node.js that scripts/setup-node.sh
# provides on a machine whose own is too old goes first on PATH.
cnui_toolchain=${CNUI_TOOLCHAIN_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.toolchain}
if [ -x "$cnui_toolchain/node/bin/node" ]; then
  export PATH="$cnui_toolchain/node/bin:$PATH"
fi
unset cnui_toolchain
