#!/usr/bin/env bash
# scripts/release.sh on a small program built with debug information, with a throw-away key: the
# shipped program is stripped and names its .debug file, which holds the line tables; the metainfo
# carries the release's day (that of latest.json) and its notes, and passes its validator; a
# program without debug information is refused.
set -euo pipefail
src=$(cd "$1" && pwd)
program=$2
for tool in minisign appstreamcli readelf python3 cc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup-deps.sh"; exit 1; }
done
tmp=$(mktemp -d /tmp/cnui-release-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.key" >/dev/null
release() { "$src/scripts/release.sh" --key "$tmp/k.key" --url-base https://example.invalid/r --version 0.9.1 \
  --platform linux-x86_64 "$@"; }
notes=$'Faster start & <fewer> stalls.\n\nThe log keeps its colours.'
release --out "$tmp/out" --program "$program" --notes "$notes" >"$tmp/release.log" 2>&1 ||
  { cat "$tmp/release.log"; exit 1; }
fail=0
base=corvantis_node_ui-0.9.1-linux-x86_64
mkdir "$tmp/unpacked"
tar -xzf "$tmp/out/$base.tar.gz" -C "$tmp/unpacked"
shipped=$tmp/unpacked/corvantis_node_ui
if readelf -S --wide "$shipped" | grep -Eq ' \.(symtab|debug_[a-z]+) '; then echo "the shipped program is not stripped"; fail=1; fi
readelf -S --wide "$shipped" | grep -q ' \.gnu_debuglink ' || { echo "the shipped program names no debug file"; fail=1; }
for section in debug_info debug_line; do
  readelf -S --wide "$tmp/out/$base.debug" 2>/dev/null | grep -q " \\.$section " || { echo "the .debug file has no .$section"; fail=1; }
done

metainfo=$tmp/out/network.corvantis.node-ui.metainfo.xml
[ -s "$metainfo" ] || { echo "the release has no metainfo"; exit 1; }
appstreamcli validate --no-net "$metainfo" >"$tmp/validate.log" || { cat "$tmp/validate.log"; fail=1; }
python3 - "$metainfo" "$tmp/out/latest.json" <<'PY' || fail=1
import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
day = json.load(open(sys.argv[2]))["pub_date"][:10]
releases = root.findall("releases/release")
problems = []
if len(releases) != 1:
    problems.append("%d release entries" % len(releases))
else:
    r = releases[0]
    if (r.get("version"), r.get("date"), r.get("type")) != ("0.9.1", day, None):
        problems.append("release entry %s, expected version 0.9.1 of %s" % (r.attrib, day))
    paras = [p.text for p in r.findall("description/p")]
    if paras != ["Faster start & <fewer> stalls.", "The log keeps its colours."]:
        problems.append("release notes %r" % paras)
lengths = {(d.get("side"), d.get("compare"), d.text) for d in root.findall("requires/display_length")}
if lengths != {("longest", "ge", "800"), ("shortest", "ge", "600")}:
    problems.append("display size %r" % lengths)
for p in problems:
    print("metainfo: " + p)
sys.exit(1 if problems else 0)
PY

# A program without debug information would leave a .debug file that resolves nothing.
printf 'int main(void) { return 0; }\n' >"$tmp/bare.c"
cc -O2 -o "$tmp/bare" "$tmp/bare.c"
if release --out "$tmp/bare-out" --program "$tmp/bare" >"$tmp/bare.log" 2>&1; then
  echo "a program without debug information was released"; fail=1
elif ! grep -q "has no debug information" "$tmp/bare.log"; then
  cat "$tmp/bare.log"; fail=1
fi
exit $fail
