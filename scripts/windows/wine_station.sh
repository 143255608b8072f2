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

# ---- watch download all: logger 4711 plugged in on COM5, pulled out during
# its light blocks, plugged in again on COM6.
start_sim first --id 4711 --blocks "$blocks" --hangup-block 17
start_sim again --id 4711 --blocks "$blocks"
mkdir -p "$work/station"
wine_com_server "$work/wineserver.log"
export TOLMIR_EXTRA_PORTS="COM5;COM6"
# timeout hands a SIGINT on to the program, which Wine makes a Ctrl-C.
timeout --kill-after=5 240 wine "$win/tolmir.exe" watch download all --dir "$(winpath "$work/station")" \
  --log "$(winpath "$work/station.txt")" > "$work/watch.out" 2> "$work/watch.err" & station=$!
wait_for 30 "waiting for loggers" "$work/watch.err" || fail "the station did not start: $(cat "$work/watch.err")"
# A port appears as Windows gets it: the registry's port, then the device.
plug() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f > /dev/null
  ln -sfn "$2" "$WINEPREFIX/dosdevices/${1,,}"
}
plug COM5 "$(sed -n 1p "$work/first.out")"
if wait_for 60 "^COM5 \[4711\]: interrupted:" "$work/watch.out"; then
  pass "watch: pulled out on COM5: $(grep -m1 "^COM5 \[4711\]: interrupted:" "$work/watch.out" | tr -d '\r')"
else
  fail "watch: no interruption on COM5: $(cat "$work/watch.out" "$work/watch.err")"
fi
rm -f "$WINEPREFIX/dosdevices/com5"
plug COM6 "$(sed -n 1p "$work/again.out")"
if wait_for 60 "^COM6 \[4711\]: done, safe to unplug" "$work/watch.out"; then
  pass "watch: plugged in again on COM6 and done"
else
  fail "watch: not done on COM6: $(cat "$work/watch.out" "$work/watch.err")"
fi
cat "$work/watch.out" "$work/watch.err" | grep -q "^COM6 \[4711\]: .*continuing from block 17" \
  && pass "watch: the light file continued, not started anew" \
  || fail "watch: the light file was not continued: $(grep -i light "$work/watch.err")"
differs=$(same_files "$work/ref" "$work/station" | grep -v "the Linux tolmir wrote" || true)
[ "$(ls "$work/station"/TolmirMotion4711_*.bin | wc -l)" -eq "$(ls "$work/ref"/TolmirMotion4711_*.bin | wc -l)" ] \
  || differs="$differs; $(ls "$work/station")"
[ -z "$differs" ] && pass "watch: logger 4711's files byte for byte the Linux ones" || fail "watch: $differs"
# Ctrl-C: the station ends with its tally.
kill -INT "$station" 2>/dev/null || true
wait_for 30 "station stopped" "$work/watch.err" && pass "watch: $(grep -m1 "station stopped" "$work/watch.err" | tr -d '\r')" \
  || echo "note: the station did not stop on SIGINT under Wine; ended it"
kill "$station" 2>/dev/null || true
wait "$station" 2>/dev/null || true
if grep -q "COM6	4711	light	.*\\\\TolmirMotion4711_Light_Data_[0-9]*\.bin	40	done" "$work/station.txt"; then
  pass "watch --log: the record names the continued file with '\\'"
else
  fail "watch --log: $(cat "$work/station.txt")"
fi

[ "$failures" -eq 0 ] || { echo "$failures station checks failed" >&2; exit 1; }
echo "station checks on COM ports passed"
