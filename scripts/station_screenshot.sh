#!/usr/bin/env bash
# The README's picture of the station window: three simulated loggers (one
# done, one cut off mid-download, one still downloading) plugged into
# TolmirStation, on a private Xvfb display, saved small.
# Usage: scripts/station_screenshot.sh [OUT.png]   (default docs/station-window.png)
# Needs the Linux build in build/ (TolmirStation, tolmir-sim).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/station-window.png}
build=${BUILD_DIR:-$here/build}
"$here/scripts/install_packages.sh" xvfb imagemagick

work=$(mktemp -d /tmp/lab.XXXX)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/files" "$work/home"

# Loggers 6101 (every block) and 6102 (its line hangs up at light block 60)
# on slow links, 6103 quick and small.
"$build/tolmir-sim" --loggers 2 --id 6101 --link "$work/ttyACM" --blocks acc=20,mag=0,pressure=0,light=3000,temp=0 \
  --latency 3 --faulty 2 --hangup-block 60 --seconds 60 >/dev/null & pids+=($!)
"$build/tolmir-sim" --id 6103 --link "$work/ttyUSB0" --blocks acc=10,mag=0,pressure=0,light=30,temp=20 \
  --seconds 60 >/dev/null & pids+=($!)

for d in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$d" ] || break; done
Xvfb ":$d" -screen 0 1000x700x24 >/dev/null 2>&1 & pids+=($!)
sleep 1
DISPLAY=":$d" QT_QPA_PLATFORM=xcb HOME="$work/home" TOLMIR_EXTRA_PORTS="$work/ttyUSB0:$work/ttyACM-2:$work/ttyACM-1" \
  "$build/TolmirStation" --dir "$work/files" --start & pids+=($!)
sleep 5
DISPLAY=":$d" import -window root -crop 985x685+0+0 -resize 75% -colors 96 "$out"
echo "saved $out"
