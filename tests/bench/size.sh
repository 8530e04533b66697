#!/usr/bin/env bash
# The shipped program's size: each program given is stripped as scripts/release.sh strips it and
# its byte count printed with its largest sections, so two builds can be set side by side.
#
#   tests/bench/size.sh build-release/corvantis_node_ui [OTHER_PROGRAM...]
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: tests/bench/size.sh PROGRAM [PROGRAM...]" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for program in "$@"; do
  [[ -f $program ]] || { echo "size.sh: no program at $program" >&2; exit 1; }
  strip --strip-all -o "$tmp/stripped" "$program"
  bytes=$(stat -c %s "$tmp/stripped")
  awk -v p="$program" -v b="$bytes" 'BEGIN { printf "%s: %d bytes stripped (%.2f MB)\n", p, b, b / 1e6 }'
  size -A "$tmp/stripped" | awk '$1 ~ /^\./ && $2 > 20000 { printf "  %-20s %9d\n", $1, $2 }'
done
