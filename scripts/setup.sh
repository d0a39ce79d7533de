#!/bin/sh
# Installs what the build, the tests and the demo need on a Debian machine,
# and only what is missing.  Run as root.
set -eu
pkgs="build-essential cmake pkg-config googletest libgtest-dev liblz4-dev libxxhash-dev
      libjsmn-dev libdfp-dev curl python3 clang libclang-rt-14-dev"
missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
