#!/usr/bin/env bash
# Makes a release of the application, ready to upload: the stripped program packed alone in the
# update archive, its minisign signature (trusted comment "corvantis_node_ui VERSION PLATFORM", which
# the updater requires), the debug information beside it, the platform's latest.json and the
# AppStream metainfo whose release entry carries the release's day and notes.
#
#   scripts/release.sh --key FILE --url-base URL [--out DIR] [--notes TEXT]
#                      [--build-dir DIR | --program FILE] [--version VERSION] [--platform PLATFORM]
#
#   --key FILE        the minisign secret key (never inside the repository; minisign asks for its
#                     password when it has one)
#   --url-base URL    where the archive will be downloaded from: its address is URL/ARCHIVE-NAME
#   --out DIR         where the release files go (default: release/VERSION-PLATFORM)
#   --notes TEXT      the release notes in latest.json and the metainfo (one paragraph a line)
#   --build-dir DIR   take the program already built in DIR instead of building a Release (DIR is
#                     configured again with the release's day and notes, for `cmake --install`)
#   --program FILE    take this program file (the end-to-end tests' stand-in release)
#   --version V       the release's version (default: the project's version in CMakeLists.txt)
#   --platform P      linux-x86_64 or linux-aarch64 (default: this machine's)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=corvantis_node_ui

die() { echo "release.sh: $*" >&2; exit 1; }

key= url_base= out= notes= build_dir= program= version= platform=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --url-base) url_base=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --notes) notes=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --program) program=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --platform) platform=${2:?}; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done

[[ -n $key ]] || die "--key FILE is required"
[[ -n $url_base ]] || die "--url-base URL is required"
[[ -f $key ]] || die "no key file at $key"
[[ -z $build_dir || -z $program ]] || die "give --build-dir or --program, not both"
for tool in minisign objcopy readelf strip tar gzip python3 cmake; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

# The secret key stays out of the repository, where a commit could carry it away.
key_real=$(realpath "$key")
case "$key_real/" in
  "$repo"/*) die "the key $key lies inside the repository; keep it outside" ;;
esac

if [[ -z $version ]]; then
  version=$(sed -n 's/^project([a-z_]* VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
  [[ -n $version ]] || die "cannot read the project's version from CMakeLists.txt"
fi
if [[ -z $platform ]]; then
  case "$(uname -m)" in
    x86_64) platform=linux-x86_64 ;;
    aarch64) platform=linux-aarch64 ;;
    *) die "no update platform for $(uname -m)" ;;
  esac
fi
[[ $platform == linux-x86_64 || $platform == linux-aarch64 ]] || die "unknown platform $platform"

# One moment for the whole release: latest.json's pub_date and the metainfo's release day.
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
day=${now%%T*}
release_settings=(-DCORVANTIS_RELEASE_DATE="$day" -DCORVANTIS_RELEASE_NOTES="$notes")

if [[ -z $program ]]; then
  if [[ -z $build_dir ]]; then
    build_dir=$repo/build-release
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${release_settings[@]}"
    cmake --build "$build_dir" --target "$name"
  else
    # Only the installed metainfo changes: nothing is compiled again.
    cmake -S "$repo" -B "$build_dir" "${release_settings[@]}" >/dev/null
  fi
  program=$build_dir/$name
fi
[[ -f $program ]] || die "no program at $program"
# The .debug file must let a crash report resolve to source lines.
readelf -S --wide "$program" | grep -q ' \.debug_info ' ||
  die "$program has no debug information (a Release build of this project has it; build with -g)"

out=${out:-$repo/release/$version-$platform}
mkdir -p "$out"
out=$(realpath "$out")
base=$name-$version-$platform
archive=$base.tar.gz
comment="$name $version $platform"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Stripped program; its debug information kept beside the archive, found again through the link.
cp "$program" "$stage/$name"
chmod 0755 "$stage/$name"
objcopy --only-keep-debug "$stage/$name" "$out/$base.debug"
strip --strip-all --remove-section=.gnu_debuglink "$stage/$name"
objcopy --add-gnu-debuglink="$out/$base.debug" "$stage/$name"

# Exactly the one entry the updater accepts, with no owner names or other machine details.
tar --create --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 \
  --directory="$stage" "$name" | gzip -9 -n > "$out/$archive"

rm -f "$out/$archive.minisig"
minisign -S -s "$key" -m "$out/$archive" -x "$out/$archive.minisig" -t "$comment"

metainfo=network.corvantis.node-ui.metainfo.xml
if [[ -n $build_dir ]]; then
  cp "$build_dir/$metainfo" "$out/$metainfo"
else
  cmake -DTEMPLATE="$repo/config/desktop/$metainfo.in" -DOUT="$out/$metainfo" -DVERSION="$version" \
    -DHOMEPAGE="$(sed -n 's/^set(CORVANTIS_HOMEPAGE "\([^"]*\)".*/\1/p' "$repo/CMakeLists.txt")" \
    -DRELEASE_DATE="$day" -DRELEASE_NOTES="$notes" -P "$repo/config/desktop/metainfo.cmake"
fi

python3 - "$out" "$version" "$platform" "$url_base" "$archive" "$notes" "$now" <<'EOF'
import base64, json, os, sys
out, version, platform, url_base, archive, notes, now = sys.argv[1:]
with open(os.path.join(out, archive + ".minisig"), "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {
    "version": version,
    "notes": notes or None,
    "pub_date": now,
    "platforms": {platform: {"url": url_base.rstrip("/") + "/" + archive, "signature": signature}},
}
with open(os.path.join(out, "latest.json"), "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
EOF

echo "release $version for $platform in $out:"
echo "  $archive (signed as \"$comment\"), $archive.minisig, latest.json, $base.debug,"
echo "  $metainfo"
