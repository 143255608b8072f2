#!/usr/bin/env bash
# Builds everything and runs the whole test suite (GUI tests on the offscreen platform).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/build}
# Warnings fail the build here (and so in CI); a plain cmake build only shows them.
"$here/scripts/setup.sh" "$build" -DTOLMIR_WERROR=ON "$@"
cd "$build"
# Each test's time limit is its TIMEOUT property (tests/CMakeLists.txt).
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
