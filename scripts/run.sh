#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the application and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quillmark
exec build/app/quillmark "$@"
