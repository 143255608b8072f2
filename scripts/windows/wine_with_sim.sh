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
# Output other programs read: JSON through a pipe is UTF-8 whatever the code
# page, as is plain text into a file ("°C", "±4 g" intact).
tolmir_exe info --port "COM$COM" --json 2> "$work/json.err" | cat > "$work/info.json"
if python3 -c '
import json, sys
d = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
assert d["temperature"].endswith("\u00b0C"), d["temperature"]
assert d["sensors"]["acc"]["range"].startswith("\u00b1"), d["sensors"]["acc"]["range"]
' "$work/info.json" 2> "$work/json.check"; then
  pass "tolmir.exe info --json through a pipe: UTF-8 JSON with °C and ±"
else
  fail "tolmir.exe info --json through a pipe: $(cat "$work/json.check" "$work/json.err")"
fi
if iconv -f UTF-8 -t UTF-8 "$work/info.out" > /dev/null 2>&1 && grep -q "°C" "$work/info.out" && grep -q "±" "$work/info.out"; then
  pass "tolmir.exe info into a file: UTF-8 text with °C and ±"
else
  fail "tolmir.exe info into a file is not UTF-8 with °C and ±: $(grep -a -m1 Temperature "$work/info.out")"
fi

# The Documents folder where Windows keeps it: moved away from the profile
# (as OneDrive's folder backup or a company's redirection does), the info
# file and a download without --dir land there, and the paths shown are in
# one form, with '\'.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
old_documents=$(wine reg query "$shell_folders" /v Personal 2>/dev/null | tr -d '\r' | sed -n 's/^ *Personal *REG_[A-Z_]* *//p')
moved="$work/OneDrive - Tolmir Lab/Documents"
mkdir -p "$moved"
wine reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "$(winpath "$moved")" /f > /dev/null
tolmir_exe set-time --port "COM$COM" > "$work/settime.out" 2> "$work/settime.err" || true
tolmir_exe download acc --port "COM$COM" > "$work/docs.out" 2> "$work/docs.err" || true
if [ -n "$(ls "$moved"/Info_Motion4711_*.txt 2>/dev/null)" ] && [ -n "$(ls "$moved"/TolmirMotion4711_*.bin 2>/dev/null)" ]; then
  pass "the info file and the download went to the moved Documents folder"
else
  fail "not in the moved Documents folder: $(cat "$work/settime.out" "$work/settime.err" "$work/docs.out" "$work/docs.err")"
fi
shown=$(tr -d '\r' < "$work/docs.out" | head -n 1)
[[ "$shown" == "$(winpath "$moved")\\"* && "$shown" != */* ]] && pass "download path shown as Windows writes it: $shown" \
  || fail "download path shown as '$shown'"
if [ -n "$old_documents" ]; then
  wine reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "$old_documents" /f > /dev/null
else
  wine reg delete "$shell_folders" /v Personal /f > /dev/null 2>&1 || true
fi

# A folder given with '/': every line names its file with '\' (created,
# then left alone as complete).
mkdir -p "$work/slashed"
slashed=$(winpath "$work/slashed" | tr '\\' /)
tolmir_exe download temp --port "COM$COM" --dir "$slashed" > "$work/slash1.out" 2> "$work/slash1.err" || true
tolmir_exe download temp --port "COM$COM" --dir "$slashed" > "$work/slash2.out" 2> "$work/slash2.err" || true
first=$(tr -d '\r' < "$work/slash1.out" | head -n 1)
if [ -n "$first" ] && [[ "$first" != */* ]] && cat "$work/slash2.out" "$work/slash2.err" | grep -qF "$first" && ! grep -q "$slashed" "$work/slash1.out" "$work/slash2.out" "$work/slash2.err"; then
  pass "one form of a path in every line: $first"
else
  fail "paths in two forms: $(cat "$work/slash1.out" "$work/slash2.out" "$work/slash2.err")"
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
  wine_window_has_icon "$wid" && pass "window icon set" || fail "the window has no icon"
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
