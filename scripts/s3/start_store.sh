#!/usr/bin/env bash
# Starts a real S3 engine for the tests: a one-node Ceph (one monitor, one OSD
# on memstore, no manager) with its S3 gateway, on 127.0.0.1 only, all in
# WORKDIR/engine. Creates a user and a bucket, and writes the endpoint, the
# keys and the bucket into WORKDIR/engine/store.env (KEY=VALUE lines a shell
# can source). Prints the endpoint. On any failure it ends what it started.
# Usage: scripts/s3/start_store.sh WORKDIR [DEADLINE_SECONDS]
# Stop with scripts/s3/stop_store.sh WORKDIR.
set -eEuo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: start_store.sh WORKDIR [DEADLINE_SECONDS]}
deadline_s=${2:-180}
"$here/scripts/install_packages.sh" ceph-mon ceph-osd radosgw ceph-common curl uuid-runtime python3

mkdir -p "$work"
dir=$(cd "$work" && pwd)/engine
# A start over an old engine ends that one first: one engine per folder.
"$here/scripts/s3/stop_store.sh" "$work" >/dev/null 2>&1 || true
rm -rf "$dir"
mkdir -p "$dir"/{run,log,mon,osd,rgw}
t0=$(date +%s.%N)

fail() {
  echo "start_store: $*" >&2
  for f in "$dir"/log/*.log "$dir"/log/*.out; do
    [ -f "$f" ] && { echo "--- last lines of $f" >&2; tail -n 15 "$f" >&2; }
  done
  "$here/scripts/s3/stop_store.sh" "$work" >/dev/null 2>&1 || true
  exit 1
}
trap 'fail "a step failed (line $LINENO)"' ERR

# Ports the system has free right now, so that engines of parallel runs and
# other services on this machine do not collide.
read -r mon_port rgw_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')

fsid=$(uuidgen)
conf=$dir/ceph.conf
cat >"$conf" <<EOF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
public addr = 127.0.0.1
ms bind ipv6 = false
# No keys inside the engine; the gateway checks S3 signatures on its own.
auth cluster required = none
auth service required = none
auth client required = none
# Without this the gateway's monitor connection asks for "secure" mode,
# which needs keys, and the gateway never listens.
ms mon client mode = crc
run dir = $dir/run
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
pid file = $dir/run/\$name.pid
keyring = $dir/keyring
mon data = $dir/mon/\$name
osd data = $dir/osd/\$name
osd objectstore = memstore
memstore device bytes = 2147483648
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
# memstore keeps everything in memory; the defaults expect a real disk.
osd memory target = 268435456
bluestore cache size = 0

[client.rgw.tolmir]
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
rgw data = $dir/rgw
rgw dns name = 127.0.0.1
rgw enable usage log = false
EOF

ceph-authtool --create-keyring "$dir/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
monmaptool --create --addv a "[v2:127.0.0.1:$mon_port]" --fsid "$fsid" "$dir/monmap" >/dev/null
ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" --keyring "$dir/keyring"

# Each daemon runs in the foreground, in the background of this script, so
# its process id is ours to end; setsid keeps a terminal's signals off it.
start_daemon() {
  local name=$1; shift
  setsid "$@" -f </dev/null >"$dir/log/$name.out" 2>&1 &
  echo $! >"$dir/run/$name.daemon"
}
start_daemon mon ceph-mon -c "$conf" -i a

ceph_cli() { timeout 30 ceph -c "$conf" --connect-timeout 20 "$@"; }
osd_uuid=$(uuidgen)
osd_id=$(ceph_cli osd new "$osd_uuid")
mkdir -p "$dir/osd/osd.$osd_id"
ceph-osd -c "$conf" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >"$dir/log/osd-mkfs.out" 2>&1
start_daemon osd ceph-osd -c "$conf" -i "$osd_id"
start_daemon rgw radosgw -c "$conf" -n client.rgw.tolmir

endpoint=http://127.0.0.1:$rgw_port
end=$(($(date +%s) + deadline_s))
# The gateway listens once its pools are made; anonymous list answers then.
until curl -s -o /dev/null --max-time 2 "$endpoint/"; do
  for d in mon osd rgw; do
    kill -0 "$(cat "$dir/run/$d.daemon")" 2>/dev/null || fail "the $d daemon ended"
  done
  [ "$(date +%s)" -lt "$end" ] || fail "no S3 answer at $endpoint within ${deadline_s} s"
  sleep 0.2
done

access_key=TOLMIRTEST$(uuidgen | tr -d - | tr a-f A-F | cut -c1-10)
secret_key=$(uuidgen | tr -d -)$(uuidgen | tr -d - | cut -c1-8)
radosgw-admin -c "$conf" --admin-socket "$dir/run/radosgw-admin.asok" user create --uid=tolmir-test \
  --display-name="tolmir test" --access-key="$access_key" --secret-key="$secret_key" >/dev/null
bucket=tolmir-test
# A new user is visible to the gateway at once; make the bucket the tests use.
until [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X PUT \
        --aws-sigv4 aws:amz:us-east-1:s3 --user "$access_key:$secret_key" \
        -H 'x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' \
        "$endpoint/$bucket")" = 200 ]; do
  [ "$(date +%s)" -lt "$end" ] || fail "the bucket could not be made within ${deadline_s} s"
  sleep 0.2
done

umask 077
cat >"$dir/store.env" <<EOF
TOLMIR_S3_ENDPOINT=$endpoint
TOLMIR_S3_BUCKET=$bucket
TOLMIR_S3_REGION=us-east-1
AWS_ACCESS_KEY_ID=$access_key
AWS_SECRET_ACCESS_KEY=$secret_key
EOF
trap - ERR
t1=$(date +%s.%N)
rss_kib=0
for d in mon osd rgw; do
  r=$(awk '/^VmRSS/ {print $2}' "/proc/$(cat "$dir/run/$d.daemon")/status")
  rss_kib=$((rss_kib + r))
done
printf 'start_store: ready in %.1f s, %d MiB resident (monitor, OSD, gateway)\n' \
  "$(awk "BEGIN {print $t1 - $t0}")" $((rss_kib / 1024)) >&2
echo "$endpoint"
