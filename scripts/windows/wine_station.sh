#!/usr/bin/env bash
# The station on COM ports under Wine, against simulated loggers (the Linux
# tolmir-sim) on ports registered as Windows lists them:
#   - tolmir.exe download all --port all finds two loggers on COM ports,
#     skips one that another program holds, and writes each file byte for
#     byte as the Linux tolmir does;
#   - tolmir.exe watch download all sees a logger appear (its COM port
#     registered while the station runs), downloads it, sees it pulled out
#     in the middle, and continues its file when it comes back on another
#     COM port; the files end byte for byte as the Linux tolmir's.
# The ports are named in TOLMIR_EXTRA_PORTS, which makes any port a candidate.
# Usage: scripts/windows/wine_station.sh WINDOWS-BUILD LINUX-BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
source "$here/scripts/windows/wine_env.sh" "${WINEPREFIX:-$win/wineprefix}"
wine_com_prefix

work=$(mktemp -d)
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wine_com_unmap COM5 COM6 COM7 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
winpath() { winepath -w "$1" 2>/dev/null; }
# Waits up to $1 seconds for a line matching $2 in file $3.
wait_for() {
  local seconds=$1 pattern=$2 file=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Starts tolmir-sim with the given options; its pseudo-terminals, one a line,
# land in $work/$name.out.
start_sim() {
  local name=$1
  shift
  "$linux/tolmir-sim" "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  wait_for 10 . "$work/$name.out" || { echo "tolmir-sim did not start: $(cat "$work/$name.err")" >&2; return 1; }
}
# Every dump file of $2 has its twin, byte for byte, in $1 (the Linux
# reference), by logger and sensor; prints what differs.
same_files() {
  local ref=$1 got=$2 f prefix twin n=0
  for f in "$got"/TolmirMotion*.bin; do
    [ -e "$f" ] || continue
    prefix=$(basename "$f" | sed 's/[0-9]\{14\}\.bin$//')
    twin=$(ls "$ref/$prefix"*.bin 2>/dev/null | head -n 1)
    if [ -z "$twin" ] || ! cmp -s "$f" "$twin"; then echo "$(basename "$f") differs from the Linux file"; fi
    n=$((n + 1))
  done
  [ "$n" -eq "$(ls "$ref"/TolmirMotion*.bin | wc -l)" ] || echo "$n files, the Linux tolmir wrote $(ls "$ref"/TolmirMotion*.bin | wc -l)"
}

blocks="acc=3,mag=2,pressure=0,light=40,temp=5"
# The Linux tolmir's files of loggers 4711 and 4712.
start_sim ref --loggers 2 --id 4711 --blocks "$blocks"
mkdir -p "$work/ref"
TOLMIR_EXTRA_PORTS="$(paste -sd: "$work/ref.out")" "$linux/tolmir" download all --port all --dir "$work/ref" \
  > /dev/null 2> "$work/ref.log" || { echo "the Linux reference download failed: $(cat "$work/ref.log")" >&2; exit 1; }

# ---- download all --port all: COM5 and COM6 loggers, COM7 held by another tolmir.exe
start_sim two --loggers 2 --id 4711 --blocks "$blocks"
# A slow line, so that the download holding it lasts.
start_sim held --id 4713 --blocks "light=400" --link-rate 2000
wine_com_map COM5 "$(sed -n 1p "$work/two.out")" COM6 "$(sed -n 2p "$work/two.out")" COM7 "$(sed -n 1p "$work/held.out")"
wine_com_server "$work/wineserver.log"
mkdir -p "$work/held" "$work/all"
wine_run 120 "$win/tolmir.exe" download light --port COM7 --dir "$(winpath "$work/held")" \
  > /dev/null 2> "$work/holder.err" & holder=$!
pids+=($holder)
for _ in $(seq 300); do [ -n "$(ls "$work/held" 2>/dev/null)" ] && break; sleep 0.1; done
export TOLMIR_EXTRA_PORTS="COM5;COM6;COM7"
if wine_run 120 "$win/tolmir.exe" download all --port all --dir "$(winpath "$work/all")" \
     > "$work/all.out" 2> "$work/all.err"; then
  pass "download all --port all: exit status 0"
else
  fail "download all --port all: exit status $? ($(cat "$work/all.err"))"
fi
grep -q "^COM7: skipped: COM7 is in use by another program" "$work/all.err" \
  && pass "the held COM7 skipped" || fail "COM7 not skipped as held: $(cat "$work/all.err")"
for id in 4711 4712; do
  grep -q "\[$id\]" "$work/all.out" || fail "logger $id not found: $(cat "$work/all.out")"
done
differs=$(same_files "$work/ref" "$work/all")
[ -z "$differs" ] && pass "--port all: both loggers' files byte for byte the Linux ones" || fail "--port all: $differs"
kill "$holder" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wait "$holder" 2>/dev/null || true
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()
wine_com_unmap COM5 COM6 COM7

# ---- watch download all: logger 4711 on COM5, pulled out during its light
# blocks, plugged in again on COM6. Wine reads its list of COM ports when its
# server starts and does not see a port registered later (nor, through Qt, a
# COM name in TOLMIR_EXTRA_PORTS before the system lists it), so the station
# runs twice: with COM5 until the logger is pulled out, then, Wine's server
# started again with COM6 registered, with COM6.
mkdir -p "$work/station"
export TOLMIR_EXTRA_PORTS="COM5;COM6"
# Runs the station in the background ($station), output into $work/watch-$1.*.
start_station() {
  wine_com_server "$work/wineserver.log"
  # timeout hands a SIGINT on to the program, which Wine makes a Ctrl-C.
  timeout --kill-after=5 240 wine "$win/tolmir.exe" watch download all --dir "$(winpath "$work/station")" \
    --log "$(winpath "$work/station.txt")" > "$work/watch-$1.out" 2> "$work/watch-$1.err" & station=$!
}
# Ctrl-C, then the station's tally.
stop_station() {
  kill -INT "$station" 2>/dev/null || true
  wait_for 30 "station stopped" "$work/watch-$1.err" \
    && pass "watch ($1): $(grep -m1 "station stopped" "$work/watch-$1.err" | tr -d '\r')" \
    || fail "watch ($1): the station did not stop on Ctrl-C: $(cat "$work/watch-$1.err")"
  kill "$station" 2>/dev/null || true
  wait "$station" 2>/dev/null || true
  wine_com_wait
}
start_sim first --id 4711 --blocks "$blocks" --hangup-block 17
wine_com_map COM5 "$(sed -n 1p "$work/first.out")"
start_station first
if wait_for 60 "^COM5 \[4711\]: interrupted:" "$work/watch-first.out"; then
  pass "watch: pulled out on COM5: $(grep -m1 "^COM5 \[4711\]: interrupted:" "$work/watch-first.out" | tr -d '\r')"
else
  fail "watch: no interruption on COM5: $(cat "$work/watch-first.out" "$work/watch-first.err")"
fi
stop_station first
wine_com_unmap COM5
start_sim again --id 4711 --blocks "$blocks"
wine_com_map COM6 "$(sed -n 1p "$work/again.out")"
start_station again
if wait_for 60 "^COM6 \[4711\]: done, safe to unplug" "$work/watch-again.out"; then
  pass "watch: plugged in again on COM6 and done"
else
  fail "watch: not done on COM6: $(cat "$work/watch-again.out" "$work/watch-again.err")"
fi
stop_station again
cat "$work/watch-again.out" "$work/watch-again.err" | grep "^COM6 \[4711\]: " | grep -q "continuing from block 17" \
  && pass "watch: the light file continued, not started anew" \
  || fail "watch: the light file was not continued: $(grep -i light "$work/watch-again.err")"
differs=$(same_files "$work/ref" "$work/station" | grep -v "the Linux tolmir wrote" || true)
[ "$(ls "$work/station"/TolmirMotion4711_*.bin | wc -l)" -eq "$(ls "$work/ref"/TolmirMotion4711_*.bin | wc -l)" ] \
  || differs="$differs; $(ls "$work/station")"
[ -z "$differs" ] && pass "watch: logger 4711's files byte for byte the Linux ones" || fail "watch: $differs"
# The CSV record: the visit that finished names the continued light file
# with '\' and its 40 blocks among the sensors' (acc, mag, light, temp).
if grep -a ",COM6,4711," "$work/station.txt" | grep -a "\\\\TolmirMotion4711_Light_Data_[0-9]*\.bin" \
    | grep -a ",done" | grep -q ",3; 2; 40; 5,"; then
  pass "watch --log: the record names the continued file with '\\'"
else
  fail "watch --log: $(cat "$work/station.txt")"
fi

[ "$failures" -eq 0 ] || { echo "$failures station checks failed" >&2; exit 1; }
echo "station checks on COM ports passed"
