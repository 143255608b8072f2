#!/usr/bin/env bash
# Ends every process scripts/s3/start_store.sh started in WORKDIR/engine and
# waits until they are gone. Safe to run twice, or when nothing runs.
# Usage: scripts/s3/stop_store.sh WORKDIR
set -uo pipefail
work=${1:?usage: stop_store.sh WORKDIR}
# The daemons were started with the folder's absolute path: match it as that.
dir=$(cd "$work" 2>/dev/null && pwd)/engine || exit 0
[ -d "$dir/run" ] || exit 0

pids=()
for d in rgw osd mon; do
  f=$dir/run/$d.daemon
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  # Only a process that still runs the daemon we started: a recycled id is not ours.
  if kill -0 "$pid" 2>/dev/null && grep -q "$dir/ceph.conf" "/proc/$pid/cmdline" 2>/dev/null; then
    # Killed, not asked to stop: the engine's data is thrown away, and a
    # clean stop costs seconds (memstore writes all it holds to the disk).
    kill -KILL "$pid" 2>/dev/null && pids+=("$pid")
  fi
  rm -f "$f"
done
# A killed process is gone once its parent (often not this shell) reaps it.
for pid in "${pids[@]}"; do
  for _ in $(seq 100); do
    [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
    sleep 0.05
  done
done
exit 0
