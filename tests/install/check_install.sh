#!/usr/bin/env bash
# Installs the build into a throw-away prefix and checks what a desktop reads from it: the program,
# the desktop entry and metainfo (each passing its validator) and the themed icons, installed as the
# README says (stripped).
set -euo pipefail
build="$1"
for tool in desktop-file-validate appstreamcli rsvg-convert readelf; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup-deps.sh"; exit 1; }
done
prefix=$(mktemp -d /tmp/cnui-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
id=network.corvantis.node-ui
share="$prefix/share"
fail=0
for f in "$prefix/bin/corvantis_node_ui" "$share/applications/$id.desktop" "$share/metainfo/$id.metainfo.xml" \
  "$share/icons/hicolor/32x32/apps/$id.png" "$share/icons/hicolor/128x128/apps/$id.png" \
  "$share/icons/hicolor/256x256/apps/$id.png" "$share/icons/hicolor/scalable/apps/$id.svg"; do
  [ -s "$f" ] || { echo "missing: ${f#"$prefix"/}"; fail=1; }
done
[ -x "$prefix/bin/corvantis_node_ui" ] || { echo "the program is not executable"; fail=1; }
# Each PNG is as large as the folder it sits in says.
for size in 32 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -s "$png" ] || continue
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$got" = "${size}x${size}" ] || { echo "$png is $got"; fail=1; }
done
# Every PNG is the scalable logo drawn at its size, not a drawing of its own.
"$(dirname "$0")/../../tools/make_icons.py" --same-drawing "$share/icons/hicolor/scalable/apps/$id.svg" \
  "$share"/icons/hicolor/*x*/apps/"$id".png || fail=1
# The installed program carries no symbols or debug information (a release keeps them in its .debug file).
if readelf -S --wide "$prefix/bin/corvantis_node_ui" | grep -Eq ' \.(symtab|debug_[a-z]+) '; then
  echo "the installed program is not stripped"; fail=1
fi
desktop-file-validate "$share/applications/$id.desktop" || fail=1
appstreamcli validate --no-net --explain "$share/metainfo/$id.metainfo.xml" || fail=1
# The entry starts the installed program and names the installed icon.
grep -qx "Exec=corvantis_node_ui" "$share/applications/$id.desktop" || { echo "Exec does not name the program"; fail=1; }
grep -qx "Icon=$id" "$share/applications/$id.desktop" || { echo "Icon does not name the themed icon"; fail=1; }
exit $fail
