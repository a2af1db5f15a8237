#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build and the tests need; does nothing
# when they are all present. Runs apt-get as root, or through sudo.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config
libwxgtk3.2-dev libopencv-dev libcairo2-dev zlib1g-dev libgif-dev libdeflate-dev libjpeg62-turbo-dev
libgtest-dev libgmock-dev libbenchmark-dev libpotrace-dev
xvfb xauth xdotool imagemagick librsvg2-bin poppler-utils python3-ezdxf"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "install-deps: missing packages:$missing (run as root or install sudo)" >&2
    exit 1
fi

echo "install-deps: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
