#!/usr/bin/env bash
# publish.sh REGISTRY_URL NAME VERSION
# Publishes a copy of the stand-in command-line program (tests/fake-cli) under that package name
# and version to a local test registry. The registry takes anonymous publishes; npm still wants a
# token, so a dummy one is given for that registry only.
set -euo pipefail
source "$(dirname "$0")/../../scripts/node-env.sh"
registry=${1%/}
name=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/cnui-publish-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pkg"
cp -r "$here/../fake-cli/." "$work/pkg/"
cd "$work/pkg"
export npm_config_cache="$work/cache" npm_config_update_notifier=false npm_config_audit=false npm_config_fund=false
npm pkg set "name=$name" "version=$version"
npm publish --registry "$registry/" "--${registry#http:}/:_authToken=anonymous-test" >/dev/null
