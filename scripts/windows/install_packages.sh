#!/usr/bin/env bash
# The Debian packages the Windows build, its tests under Wine and its packages need.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# The posix thread model: the win32 one has no std::thread.
"$here/scripts/install_packages.sh" cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  mingw-w64-tools wine wine64 nsis dpkg-dev xvfb xauth x11-utils unzip python3
