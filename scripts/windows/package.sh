#!/usr/bin/env bash
# Builds the Windows programs and their packages on this Debian machine:
# installs what it needs, builds Qt for Windows once (into a cache folder, see
# build_qt.sh), cross-builds the project and runs cpack. Leaves
# TolmirLogger-<version>-win64.zip and TolmirLogger-<version>-win64.exe (the
# installer) in the build folder and prints their paths.
# Usage: scripts/windows/package.sh [windows-build-dir [extra cmake args...]]
#        (default build-win)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
win=${1:-$here/build-win}
mkdir -p "$win" && win=$(cd "$win" && pwd)
shift || true

"$here/scripts/windows/install_packages.sh"
qt=$("$here/scripts/windows/build_qt.sh" | tail -n 1)
curl=$("$here/scripts/windows/build_curl.sh" | tail -n 1)
cmake -S "$here" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DTOLMIR_WIN_QT="$qt" -DTOLMIR_WIN_CURL="$curl" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$win" -j"$(nproc)"
cd "$win"
rm -f TolmirLogger-*-win64.zip TolmirLogger-*-win64.exe
cpack >/dev/null
ls "$win"/TolmirLogger-*-win64.zip "$win"/TolmirLogger-*-win64.exe
