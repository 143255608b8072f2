#!/usr/bin/env bash
# Builds the Debian package from a built tree, lists it, unpacks it into a
# temporary folder (not the build folder) and checks that the unpacked
# programs start and that the window finds its pictures there.
# Usage: scripts/ci_package.sh [build-dir]   (the build must be complete)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

cd "$build"
rm -f tolmirlogger_*.deb
cpack -G DEB >/dev/null
debs=(tolmirlogger_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single tolmirlogger_*.deb was made" >&2; exit 1; }
deb=$build/${debs[0]}
version=$(sed -n 's/^#define TOLMIR_VERSION "\(.*\)"$/\1/p' generated/tolmir_version.h)
case "${debs[0]}" in
  "tolmirlogger_${version}_$(dpkg --print-architecture).deb") ;;
  *) echo "unexpected package name ${debs[0]} for version $version" >&2; exit 1 ;;
esac

echo "== ${debs[0]}"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb"

root=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin

fail() { echo "package check failed: $*" >&2; exit 1; }
for f in usr/bin/TolmirLogger usr/bin/TolmirStation usr/bin/tolmir-sim usr/share/tolmirlogger/logo180.gif \
         usr/share/tolmirlogger/tolmirstation.png \
         usr/share/applications/tolmirlogger.desktop usr/share/icons/hicolor/128x128/apps/tolmirlogger.png \
         usr/share/applications/tolmirstation.desktop usr/share/icons/hicolor/128x128/apps/tolmirstation.png; do
  [ -e "$root/$f" ] || fail "$f is missing"
done
dpkg-deb -f "$deb" Depends | grep -q libqt5serialport5 || fail "Depends does not name the Qt serial port library"

[ "$("$bin/TolmirLogger" --version)" = "TolmirLogger $version" ] || fail "TolmirLogger --version"
[ "$("$bin/TolmirStation" --version)" = "TolmirStation $version" ] || fail "TolmirStation --version"
# Each desktop entry starts its own program with its own icon.
for entry in tolmirlogger:TolmirLogger tolmirstation:TolmirStation; do
  desktop=$root/usr/share/applications/${entry%%:*}.desktop
  grep -qx "Exec=${entry#*:}" "$desktop" || fail "$desktop does not start ${entry#*:}"
  grep -qx "Icon=${entry%%:*}" "$desktop" || fail "$desktop does not name the icon ${entry%%:*}"
done
if [ -e "$bin/tolmir" ] || [ -e "$build/tolmir" ] || [ -e "$build/cli/tolmir" ]; then
  [ -x "$bin/tolmir" ] || fail "tolmir was built but is not in the package"
  "$bin/tolmir" --version | grep -qF "$version" || fail "tolmir --version does not print $version"
fi
"$bin/tolmir-sim" --help >/dev/null || fail "tolmir-sim --help"

# The window from another working directory, so that only the installed pictures can be found.
out=$root/window.out
err=$root/window.err
(cd / && QT_QPA_PLATFORM=offscreen exec "$bin/TolmirLogger" >"$out" 2>"$err") & app_pid=$!
for _ in $(seq 100); do
  [ -s "$out" ] && break
  sleep 0.1
done
[ "$(head -n 1 "$out")" = "$app_pid" ] || fail "the window did not print its process id (stderr: $(cat "$err"))"
sleep 0.5 # let it build the window; it stays running until closed
kill -0 "$app_pid" 2>/dev/null || fail "the window ended at once (stderr: $(cat "$err"))"
if grep -q "window icon not found" "$err"; then fail "$(cat "$err")"; fi
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# The station window likewise; SIGTERM ends it (nothing is running, so at once).
(cd / && QT_QPA_PLATFORM=offscreen exec "$bin/TolmirStation" --dir "$root" >"$out" 2>"$err") & app_pid=$!
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "TolmirStation ended at once (stderr: $(cat "$err"))"
if grep -q "window icon not found" "$err"; then fail "$(cat "$err")"; fi
kill -TERM "$app_pid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "TolmirStation did not end on SIGTERM"
wait "$app_pid" || fail "TolmirStation ended with status $? on SIGTERM"
app_pid=""
echo "package check passed: ${debs[0]}"
