#!/usr/bin/env bash
# The Windows programs under Wine against tolmir-sim (Linux) through a COM
# port mapped to the simulator's pseudo-terminal (the serial layer's own test
# runs in ctest, scripts/windows/test_serial_wine.sh):
#   - tolmir.exe info, download (a hang-up, then --resume) and verify, each
#     dump byte for byte what the Linux tolmir writes;
#   - the window: its process id, its title and icon, and a logger read.
# Usage: scripts/windows/wine_with_sim.sh WINDOWS-BUILD LINUX-BUILD
# (WINEPREFIX and friends from scripts/windows/wine_env.sh.)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
source "$here/scripts/windows/wine_env.sh" "${WINEPREFIX:-$win/wineprefix}"
wine_com_prefix

work=$(mktemp -d)
sim_pid=""
xvfb_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
cleanup() {
  wineserver -k 2>/dev/null || true
  stop_sim
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

COM=7
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Starts a simulated logger with the given options and maps COM$COM to it.
start_sim() {
  stop_sim
  "$linux/tolmir-sim" "$@" > "$work/sim.out" 2> "$work/sim.err" & sim_pid=$!
  local dev=""
  for _ in $(seq 100); do
    dev=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.1
  done
  [ -n "$dev" ] || { echo "tolmir-sim did not start: $(cat "$work/sim.err")" >&2; return 1; }
  wine_com_map "COM$COM" "$dev"
  # A hang-up would reach the server as its controlling terminal's: keep its
  # report out of the programs' output.
  wine_com_server "$work/wineserver.log"
}
# The Wine server lets go of the terminal before the simulator closes it.
end_sim() { wine_com_wait; stop_sim; }

winpath() { winepath -w "$1" 2>/dev/null; }
tolmir_exe() { wine_run 120 "$win/tolmir.exe" "$@"; }

# ---- tolmir.exe against the Linux tolmir's files
blocks="acc=3,mag=2,pressure=0,light=40,temp=5"
mkdir -p "$work/linux" "$work/win"
"$linux/tolmir-sim" --id 4711 --blocks "$blocks" > "$work/ref.out" 2>/dev/null & ref_pid=$!
for _ in $(seq 100); do [ -s "$work/ref.out" ] && break; sleep 0.1; done
"$linux/tolmir" download light --port "$(head -n 1 "$work/ref.out")" --dir "$work/linux" 2>/dev/null \
  || fail "the Linux tolmir's reference download"
kill "$ref_pid" 2>/dev/null; wait "$ref_pid" 2>/dev/null || true
reference=$(ls "$work/linux"/*.bin 2>/dev/null | head -n 1)

start_sim --id 4711 --blocks "$blocks"
if tolmir_exe info --port "COM$COM" > "$work/info.out" 2> "$work/info.err" && grep -q 4711 "$work/info.out"; then
  pass "tolmir.exe info"
else
  fail "tolmir.exe info: $(cat "$work/info.err")"
fi
if tolmir_exe ports > "$work/ports.out" 2>&1 && grep -q "COM$COM\b" "$work/ports.out"; then
  pass "tolmir.exe ports lists COM$COM"
else
  fail "tolmir.exe ports does not list COM$COM: $(cat "$work/ports.out")"
fi
if tolmir_exe download light --port "COM$COM" --dir "$(winpath "$work/win")" > /dev/null 2> "$work/dl.err"; then
  got=$(ls "$work/win"/*.bin 2>/dev/null | head -n 1)
  if [ -n "$got" ] && [ -n "$reference" ] && cmp -s "$got" "$reference"; then
    pass "tolmir.exe download: byte for byte the Linux file"
  else
    fail "tolmir.exe download differs from the Linux file ($got, $reference)"
  fi
  if tolmir_exe verify "$(winpath "$got")" > "$work/verify.out" 2>&1 && grep -q "ok" "$work/verify.out"; then
    pass "tolmir.exe verify"
  else
    fail "tolmir.exe verify: $(cat "$work/verify.out")"
  fi
else
  fail "tolmir.exe download: $(cat "$work/dl.err")"
fi
end_sim

# A hang-up in the middle, then --resume on a fresh line.
rm -f "$work/win"/*.bin
start_sim --id 4711 --blocks "$blocks" --hangup-block 17
tolmir_exe download light --port "COM$COM" --dir "$(winpath "$work/win")" > /dev/null 2> "$work/hang.err" \
  && fail "tolmir.exe download went through a hang-up"
grep -qi "hung up\|unplugged" "$work/hang.err" && pass "hang-up named: $(grep -i -m1 "hung up\|unplugged" "$work/hang.err")" \
  || fail "the hang-up was not named: $(cat "$work/hang.err")"
end_sim
partial=$(ls "$work/win"/*.bin 2>/dev/null | head -n 1)
start_sim --id 4711 --blocks "$blocks"
if [ -n "$partial" ] && tolmir_exe download light --port "COM$COM" --resume "$(winpath "$partial")" > /dev/null 2> "$work/resume.err" \
   && cmp -s "$partial" "$reference"; then
  pass "tolmir.exe download --resume after a hang-up: byte for byte the Linux file"
else
  fail "tolmir.exe --resume: $(cat "$work/resume.err" 2>/dev/null)"
fi
end_sim

# ---- the window
wine_display 87
xvfb_pid=$tolmir_xvfb_pid
wine_run 60 "$win/TolmirLogger.exe" > "$work/window.out" 2> "$work/window.err" & window_pid=$!
title_window=$(wine_window_line)
first=$(head -n 1 "$work/window.out" 2>/dev/null | tr -d '\r' || true)
[[ "$first" =~ ^[0-9]+$ ]] && pass "window printed its process id ($first)" \
  || fail "the window did not print its process id (stdout: $first; stderr: $(cat "$work/window.err"))"
if [ -n "$title_window" ]; then
  pass "window shown: $(echo "$title_window" | sed 's/^ *//')"
  wid=$(echo "$title_window" | awk '{print $1}')
  xprop -id "$wid" _NET_WM_ICON 2>/dev/null | grep -q "Icon (" && pass "window icon set" || fail "the window has no icon"
else
  fail "no window titled Tolmir... appeared"
fi
grep -qi "icon" "$work/window.err" && fail "$(cat "$work/window.err")"
kill "$window_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true

window_test=$(find "$win/tests" -name 'test_window_on_com.exe' | head -n 1)
if [ -z "$window_test" ]; then
  fail "test_window_on_com.exe was not built"
else
  start_sim --id 4711
  if TOLMIR_TEST_COM_PORT="COM$COM" wine_run 120 "$window_test" > "$work/wtest.out" 2>&1; then
    pass "the window reads a logger through COM$COM"
  else
    fail "the window on COM$COM"; cat "$work/wtest.out" >&2
  fi
  end_sim
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all Wine checks against tolmir-sim passed"
