#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and builds.
# Usage: [BUILD_TARGETS="a b"] scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

packages=(cmake g++ make qtbase5-dev libqt5serialport5-dev libcurl4-openssl-dev xvfb xauth fonts-liberation2)
"$here/scripts/install_packages.sh" "${packages[@]}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
