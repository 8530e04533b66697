#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian 12's default Boost (1.74) is older than the 1.81 the build needs, which it carries as a
# package of its own; later releases' default is newer.
boost=libboost-dev
if (. /etc/os-release && [ "${ID:-}" = debian ] && [ "${VERSION_ID:-}" = 12 ]); then boost=libboost1.81-dev; fi
PKGS=(
  build-essential cmake pkg-config ninja-build
  libwebkit2gtk-4.1-dev libgtk-3-dev
  "$boost"
  nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev liblzma-dev
  libsecret-1-dev libsodium-dev libspdlog-dev libbrotli-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev
  locales
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver xdg-user-dirs
  ca-certificates openssl curl xz-utils zip unzip python3 minisign
  clang-format clang-tidy desktop-file-utils appstream librsvg2-bin
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The layout flow runs the window under a locale that groups digits (en_US.UTF-8).
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
  echo "[setup] generating the en_US.UTF-8 locale"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i en_US -c -f UTF-8 -A /usr/share/locale/locale.alias en_US.UTF-8
fi
# Node.js for the page's toolchain: the system's when new enough, else a project-local one.
scripts/setup-node.sh
