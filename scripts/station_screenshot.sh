#!/usr/bin/env bash
# The README's pictures of the station window, against simulated loggers on a
# private Xvfb display:
#   docs/station-window.png     three loggers (one done, one cut off
#                               mid-download, one still downloading)
#   docs/station-window-30.png  thirty loggers plugged in within seconds and
#                               a device that answers nothing, on a 1366 x 768
#                               screen with the details pane hidden
# Usage: scripts/station_screenshot.sh [three|thirty|both]   (default both)
# Needs the Linux build in build/ (TolmirStation, tolmir-sim).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-both}
build=${BUILD_DIR:-$here/build}
"$here/scripts/install_packages.sh" xvfb imagemagick

work=$(mktemp -d /tmp/lab.XXXX)
pids=()
# The station first, so that it never opens a pseudo-terminal number that a
# stopped simulated logger has given back to the system.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_display() { for d in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$d" ] || { echo "$d"; return; }; done; }

three() {
  local out=$here/docs/station-window.png
  mkdir -p "$work/three/files" "$work/three/home"
  # Loggers 6101 (every block) and 6102 (its line hangs up at light block 60)
  # on slow links, 6103 quick and small.
  "$build/tolmir-sim" --loggers 2 --id 6101 --link "$work/three/ttyACM" \
    --blocks acc=20,mag=0,pressure=0,light=3000,temp=0 \
    --latency 3 --faulty 2 --hangup-block 60 --seconds 60 >/dev/null & pids+=($!)
  "$build/tolmir-sim" --id 6103 --link "$work/three/ttyUSB0" --blocks acc=10,mag=0,pressure=0,light=30,temp=20 \
    --seconds 60 >/dev/null & pids+=($!)
  local d; d=$(free_display)
  Xvfb ":$d" -screen 0 1000x700x24 >/dev/null 2>&1 & pids+=($!)
  sleep 1
  DISPLAY=":$d" QT_QPA_PLATFORM=xcb HOME="$work/three/home" \
    TOLMIR_EXTRA_PORTS="$work/three/ttyUSB0:$work/three/ttyACM-2:$work/three/ttyACM-1" \
    "$build/TolmirStation" --dir "$work/three/files" --start & pids+=($!)
  sleep 5
  DISPLAY=":$d" import -window root -crop 985x685+0+0 -resize 75% -colors 96 "$out"
  echo "saved $out"
}

thirty() {
  local out=$here/docs/station-window-30.png
  mkdir -p "$work/thirty/files" "$work/thirty/home/.config/Tolmir"
  # The details pane hidden: the table has the window's height.
  printf '[General]\nshowDetails=false\n' > "$work/thirty/home/.config/Tolmir/TolmirStation.conf"
  # Thirty loggers 7001..7030, the 29th with a block that never comes whole (its
  # line stays up: a line hung up would leave its pseudo-terminal's number to
  # whatever program takes it next); a device that answers nothing.
  "$build/tolmir-sim" --loggers 30 --id 7001 --link "$work/thirty/tty" \
    --blocks acc=20,mag=10,pressure=30,light=400,temp=100 --latency 2 \
    --faulty 29 --bad-crc-block 100 --seconds 120 >/dev/null & pids+=($!)
  "$build/tolmir-sim" --id 7099 --link "$work/thirty/silent" --silent --seconds 120 >/dev/null & pids+=($!)
  local ports="" i
  for i in $(seq 1 30); do ports+="$work/thirty/tty-$i:"; done
  ports+="$work/thirty/silent"
  local d; d=$(free_display)
  Xvfb ":$d" -screen 0 1366x768x24 >/dev/null 2>&1 & pids+=($!)
  sleep 1
  DISPLAY=":$d" QT_QPA_PLATFORM=xcb HOME="$work/thirty/home" TOLMIR_EXTRA_PORTS="$ports" \
    "$build/TolmirStation" --dir "$work/thirty/files" --start & pids+=($!)
  sleep "${THIRTY_SECONDS:-25}"
  DISPLAY=":$d" import -window root -colors 128 "$out"
  echo "saved $out"
}

case $which in
  three) three ;;
  thirty) thirty ;;
  both) three; thirty ;;
  *) echo "usage: $0 [three|thirty|both]" >&2; exit 2 ;;
esac
