#!/usr/bin/env bash
# Stops or starts again only the S3 gateway of the engine that
# scripts/s3/start_store.sh started in WORKDIR: the store goes away and comes
# back on the same endpoint with all it held (the monitor and the OSD, which
# keep the data in memory, run on). "start" returns once it answers S3.
# Usage: scripts/s3/gateway.sh WORKDIR stop|start [DEADLINE_SECONDS]
set -uo pipefail
work=${1:?usage: gateway.sh WORKDIR stop|start [DEADLINE_SECONDS]}
what=${2:?usage: gateway.sh WORKDIR stop|start [DEADLINE_SECONDS]}
deadline_s=${3:-60}
dir=$(cd "$work" 2>/dev/null && pwd)/engine || { echo "gateway: no engine in $work" >&2; exit 1; }
conf=$dir/ceph.conf
[ -f "$conf" ] || { echo "gateway: no engine in $work" >&2; exit 1; }
pidfile=$dir/run/rgw.daemon

case $what in
stop)
  [ -f "$pidfile" ] || exit 0
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null && grep -q "$conf" "/proc/$pid/cmdline" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    for _ in $(seq 200); do
      [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
      sleep 0.05
    done
  fi
  rm -f "$pidfile"
  ;;
start)
  endpoint=$(sed -n 's/^TOLMIR_S3_ENDPOINT=//p' "$dir/store.env")
  setsid radosgw -c "$conf" -n client.rgw.tolmir -f </dev/null >>"$dir/log/rgw.out" 2>&1 &
  echo $! >"$pidfile"
  end=$(($(date +%s) + deadline_s))
  until curl -s -o /dev/null --max-time 2 "$endpoint/"; do
    kill -0 "$(cat "$pidfile")" 2>/dev/null || { echo "gateway: radosgw ended" >&2; exit 1; }
    [ "$(date +%s)" -lt "$end" ] || { echo "gateway: no S3 answer at $endpoint within ${deadline_s} s" >&2; exit 1; }
    sleep 0.2
  done
  ;;
*)
  echo "usage: gateway.sh WORKDIR stop|start" >&2
  exit 2
  ;;
esac
exit 0
