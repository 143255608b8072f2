#!/usr/bin/env bash
# The Windows stage of CI: builds Qt for Windows when its cache lacks it,
# builds the project for Windows, and under Wine runs
#   - every test that needs no pseudo-terminal of its own (ctest, on Xvfb);
#   - the Win32 serial layer against tolmir-sim through a mapped COM port;
#   - tolmir.exe info, download (a hang-up, then --resume) and verify against
#     tolmir-sim, each dump byte for byte the Linux build's;
#   - tolmir.exe's output through a pipe and into a file (UTF-8, JSON too), a
#     Documents folder moved away from the profile, paths in one form;
#   - the window: its process id, title and icon, and a logger read through a
#     COM port;
#   - the station on COM ports: download all --port all (two loggers, one port
#     held) and watch download all (a logger plugged in, pulled out, plugged
#     in again on another port), each file byte for byte the Linux build's;
#   - tolmir.exe store push and status against the real S3 engine on this
#     host (scripts/s3/start_store.sh), its uploads found byte-equal by the
#     Linux tolmir;
#   - the zip unpacked into an empty folder, both programs started from there;
#     every program's and the installer's version details read back; the
#     installer for the current user without rights (Start-menu entry
#     started), an upgrade from the previous version with TolmirStation
#     running (asked to close, it ends itself), the uninstaller with
#     TolmirLogger running (entries and the start at log-in gone, the
#     download folder's files kept), and an install for all users.
# The store's signing and configuration tests run with the unit tests; libcurl
# for Windows (Schannel) is built into its cache when missing (build_curl.sh).
# Prints the time of each step. Needs the Linux build (tolmir, tolmir-sim) in
# build/ and makes it when it is missing.
# Usage: scripts/windows/ci_windows.sh [windows-build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
win=${1:-$here/build-win}
linux=${TOLMIR_LINUX_BUILD:-$here/build}

t_start=$(date +%s)
step_t=$t_start
step() { local now; now=$(date +%s); echo "== $1 ($((now - step_t)) s since the last step)"; step_t=$now; }

"$here/scripts/windows/install_packages.sh"
step "Linux programs for the comparison"
if [ ! -x "$linux/tolmir" ] || [ ! -x "$linux/tolmir-sim" ]; then
  BUILD_TARGETS="tolmir tolmir-sim" "$here/scripts/setup.sh" "$linux"
fi

step "Qt for Windows"
qt=$("$here/scripts/windows/build_qt.sh" | tail -n 1)
t_qt=$(date +%s)

step "project and packages for Windows"
# With a Linux tolmir-sim named, ctest also runs the Win32 serial layer's
# test against simulated loggers on COM ports. Warnings are errors, as in
# the Linux builds.
"$here/scripts/windows/package.sh" "$win" -DTOLMIR_LINUX_SIM="$linux/tolmir-sim" -DTOLMIR_WERROR=ON
t_build=$(date +%s)

source "$here/scripts/windows/wine_env.sh" "$win/wineprefix"
step "Wine prefix"
wine_com_prefix

failed=()
step "unit tests under Wine"
(cd "$win" && xvfb-run -a ctest --output-on-failure -j2) || failed+=(ctest)

step "serial layer, tolmir.exe and the window against tolmir-sim"
"$here/scripts/windows/wine_with_sim.sh" "$win" "$linux" || failed+=(sim)

step "the station on COM ports"
"$here/scripts/windows/wine_station.sh" "$win" "$linux" || failed+=(station)

step "tolmir.exe's store commands against the S3 engine on this host"
"$here/scripts/windows/wine_store.sh" "$win" "$linux" || failed+=(store)

step "packages"
"$here/scripts/windows/check_packages.sh" "$win" || failed+=(packages)
t_end=$(date +%s)

echo "Windows stage: Qt $((t_qt - t_start)) s, project build $((t_build - t_qt)) s, Wine $((t_end - t_build)) s, total $((t_end - t_start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Windows stage failed in: ${failed[*]}"
  exit 1
fi
echo "Windows stage passed"
