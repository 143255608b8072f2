#!/usr/bin/env bash
# tolmir.exe's store commands under Wine against the real S3 engine on this
# Linux host (scripts/s3/start_store.sh, plain HTTP on 127.0.0.1): a folder
# with a completed dump pushed by tolmir.exe, then the Linux tolmir pushing a
# copy of the same folder finds each object already in the store, confirmed
# by its length, MD5 and SHA-256. What Wine cannot show: Schannel checking a
# real TLS endpoint's certificate against Windows' own store.
# Usage: scripts/windows/wine_store.sh WINDOWS-BUILD LINUX-BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "${1:?usage: wine_store.sh WINDOWS-BUILD LINUX-BUILD}" && pwd)
linux=$(cd "${2:?usage: wine_store.sh WINDOWS-BUILD LINUX-BUILD}" && pwd)
# shellcheck source=wine_env.sh
. "$here/scripts/windows/wine_env.sh" "$win/wineprefix"

work=$(mktemp -d)
# The Wine server is let go before the next step, as the other steps do: a
# server (and its desktop) started here without a display would otherwise
# serve the next step's windows.
cleanup() {
  wineserver -w 2>/dev/null || true
  "$here/scripts/s3/stop_store.sh" "$work" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$here/scripts/s3/start_store.sh" "$work" >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/engine/store.env"
set +a

mkdir -p "$work/folder"
name=TolmirMotion4711A20270101000000.bin
head -c 3000000 /dev/urandom > "$work/folder/$name"
(cd "$work/folder" && sha256sum "$name" > "$name.sha256")
cp -r "$work/folder" "$work/copy"
prefix=wine-$(date +%s)
args=(--store "s3://$TOLMIR_S3_BUCKET/$prefix" --store-endpoint "$TOLMIR_S3_ENDPOINT")

failed=0
t0=$(date +%s.%N)
if wine_run 120 "$win/tolmir.exe" store push --dir "Z:$work/folder" "${args[@]}" > "$work/push.out" 2> "$work/push.err" \
   && [ "$(grep -c '^uploaded and confirmed: ' "$work/push.out")" = 2 ]; then
  printf 'PASS tolmir.exe store push (%.1f s)\n' "$(awk "BEGIN {print $(date +%s.%N) - $t0}")"
else
  echo "FAIL tolmir.exe store push"; cat "$work/push.out" "$work/push.err"; failed=1
fi
if "$linux/tolmir" store push --dir "$work/copy" "${args[@]}" > "$work/check.out" 2> "$work/check.err" \
   && [ "$(grep -c '^already in the store: ' "$work/check.out")" = 2 ]; then
  echo "PASS the Linux tolmir finds tolmir.exe's uploads in the store, byte-equal"
else
  echo "FAIL the Linux tolmir does not find tolmir.exe's uploads"; cat "$work/check.out" "$work/check.err"; failed=1
fi
if wine_run 60 "$win/tolmir.exe" store status --dir "Z:$work/folder" "${args[@]}" > "$work/status.out" 2>&1 \
   && grep -q '^0 files, 0 bytes wait' "$work/status.out"; then
  echo "PASS tolmir.exe store status: nothing waits"
else
  echo "FAIL tolmir.exe store status"; cat "$work/status.out"; failed=1
fi
exit $failed
