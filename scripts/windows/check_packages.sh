#!/usr/bin/env bash
# The Windows packages as a user gets them: the zip unpacked into an empty
# folder and both programs started from there under Wine with nothing else
# on their DLL path; the installer run silently, its files and Start-menu
# entry checked, then the uninstaller run silently and the folder gone.
# Usage: scripts/windows/check_packages.sh WINDOWS-BUILD   (after package.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
source "$here/scripts/windows/wine_env.sh" "${WINEPREFIX:-$win/wineprefix}"
wine_com_prefix
# The package must carry every DLL itself.
unset WINEPATH

version=$(sed -n 's/^#define TOLMIR_VERSION "\(.*\)"$/\1/p' "$win/generated/tolmir_version.h")
zip=$win/TolmirLogger-$version-win64.zip
installer=$win/TolmirLogger-$version-win64.exe
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The target path a shell link (.lnk) holds: the first Windows path to an
# .exe in it, as ANSI or UTF-16 text.
lnk_target() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
wide = re.findall(rb'(?:[A-Za-z]\x00:\x00\\\x00(?:[^\x00]\x00)*?\.\x00[eE]\x00[xX]\x00[eE]\x00)', data)
narrow = re.findall(rb'[A-Za-z]:\\[\x20-\x7e]*?\.[eE][xX][eE]', data)
found = [w.decode('utf-16-le') for w in wide] + [n.decode('latin-1') for n in narrow]
print(found[0] if found else '')
PY
}
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

[ -f "$zip" ] || { echo "no $zip" >&2; exit 1; }
[ -f "$installer" ] || { echo "no $installer" >&2; exit 1; }
echo "== $(basename "$zip") ($(du -k "$zip" | cut -f1) KiB), $(basename "$installer") ($(du -k "$installer" | cut -f1) KiB)"
unzip -l "$zip"

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
root="$work/unpacked/TolmirLogger-$version-win64"
expected=(TolmirLogger.exe TolmirStation.exe tolmirstation.png tolmir.exe logo180.gif Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll
          platforms/qwindows.dll imageformats/qgif.dll styles/qwindowsvistastyle.dll
          libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "the zip lacks $f"; done
size=$(stat -c %s "$root/libstdc++-6.dll" 2>/dev/null || echo 0)
[ "$size" -lt 8000000 ] || fail "libstdc++-6.dll is not stripped ($size bytes)"

# From another working directory, so that only what sits beside the programs is found.
out=$(cd / && wine_run 60 "$root/tolmir.exe" --version 2>&1 | tr -d '\r') || true
[ "$out" = "tolmir $version" ] && pass "unpacked tolmir.exe --version: $out" || fail "unpacked tolmir.exe --version: $out"

# The window program answers --version and --help where it was started.
out=$(cd / && wine_run 60 "$root/TolmirLogger.exe" --version 2>&1 | tr -d '\r') || true
[ "$out" = "TolmirLogger $version" ] && pass "TolmirLogger.exe --version: $out" || fail "TolmirLogger.exe --version: $out"
out=$(cd / && wine_run 60 "$root/TolmirLogger.exe" --help 2>&1 | tr -d '\r') || true
[[ "$out" == Usage:* ]] && pass "TolmirLogger.exe --help" || fail "TolmirLogger.exe --help: $out"

wine_display 88
xvfb_pid=$tolmir_xvfb_pid
(cd / && exec timeout 60 wine "$root/TolmirLogger.exe" > "$work/window.out" 2> "$work/window.err") & window_pid=$!
shown=$(wine_window_line)
[ -n "$shown" ] && pass "unpacked TolmirLogger.exe shows its window" \
  || fail "unpacked TolmirLogger.exe showed no window (stderr: $(cat "$work/window.err"))"
[[ "$(head -n 1 "$work/window.out" | tr -d '\r')" =~ ^[0-9]+$ ]] || fail "unpacked TolmirLogger.exe printed no process id"
grep -qi "icon" "$work/window.err" && fail "$(cat "$work/window.err")"
wineserver -k 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true

# The installer, silently, into a folder of our choosing; then the uninstaller.
target='C:\TolmirLogger-test'
dir="$WINEPREFIX/drive_c/TolmirLogger-test"
rm -rf "$dir"
wine_run 300 "$installer" /S "/D=$target" || fail "the installer failed"
wineserver -w
for f in "${expected[@]}" Uninstall.exe; do [ -f "$dir/$f" ] || fail "the installer did not install $f"; done
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -iname 'TolmirLogger.lnk' 2>/dev/null | head -n 1)
if [ -n "$menu" ]; then
  pass "Start-menu entry: ${menu#"$WINEPREFIX/drive_c/"}"
  # The entry's target as the shell link holds it, then the entry started as
  # the Start menu starts it: the installed window must come up.
  target=$(lnk_target "$menu")
  target_unix=$(winepath -u "$target" 2>/dev/null | tr -d '\r' || true)
  if [ -n "$target" ] && [ -f "$target_unix" ] && [ "$(readlink -f "$target_unix")" = "$(readlink -f "$dir/TolmirLogger.exe")" ]; then
    pass "the Start-menu entry points at the installed window: $target"
  else
    fail "the Start-menu entry points at '$target', not the installed TolmirLogger.exe"
  fi
  wine_display 89
  xvfb_pid=$tolmir_xvfb_pid
  (cd / && exec timeout 60 wine start /unix "$menu" > "$work/menu.out" 2> "$work/menu.err") & menu_pid=$!
  shown=$(wine_window_line)
  [ -n "$shown" ] && pass "the Start-menu entry starts the window" \
    || fail "the Start-menu entry started no window ($(cat "$work/menu.err"))"
  wineserver -k 2>/dev/null || true
  wait "$menu_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
else
  fail "no Start-menu entry"
fi
station_menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -iname 'TolmirStation.lnk' 2>/dev/null | head -n 1)
station_target=$( [ -n "$station_menu" ] && lnk_target "$station_menu" || true)
station_unix=$(winepath -u "$station_target" 2>/dev/null | tr -d '\r' || true)
[ -n "$station_target" ] && [ -f "$station_unix" ] \
  && [ "$(readlink -f "$station_unix")" = "$(readlink -f "$dir/TolmirStation.exe")" ] \
  && pass "the Start-menu entry of the station window points at it: $station_target" \
  || fail "no Start-menu entry for the installed TolmirStation.exe ('$station_target')"
out=$(wine_run 60 "$dir/TolmirStation.exe" --version 2>&1 | tr -d '\r') || true
[ "$out" = "TolmirStation $version" ] && pass "installed TolmirStation.exe --version: $out" \
  || fail "installed TolmirStation.exe --version: $out"
console_menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -iname 'tolmir command line.lnk' 2>/dev/null | head -n 1)
[ -n "$console_menu" ] && [[ "$(lnk_target "$console_menu")" =~ cmd\.exe$ ]] \
  && pass "Start-menu entry for tolmir in a console" || fail "no Start-menu entry for tolmir in a console"
# The PATH page adds (and the uninstaller removes) the folder the programs are in.
nsi=$(find "$win/_CPack_Packages" -name project.nsi | head -n 1)
if [ -n "$nsi" ] && grep -q 'Push \$INSTDIR$' "$nsi" && ! grep -q 'INSTDIR\\bin' "$nsi"; then
  pass "the installer's PATH option names the installed folder"
else
  fail "the installer's PATH option does not name the installed folder ($nsi)"
fi
out=$(wine_run 60 "$dir/tolmir.exe" --version 2>&1 | tr -d '\r') || true
[ "$out" = "tolmir $version" ] && pass "installed tolmir.exe runs" || fail "installed tolmir.exe --version: $out"
wine_run 300 "$dir/Uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs a copy of itself and returns at once: wait for it.
wineserver -w
for _ in $(seq 100); do [ -e "$dir/TolmirLogger.exe" ] || break; sleep 0.2; done
[ ! -e "$dir/TolmirLogger.exe" ] && pass "uninstalled" || fail "the uninstaller left $(ls "$dir")"
left=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -ipath '*tolmir*' 2>/dev/null)
[ -z "$left" ] && pass "the uninstaller removed the Start-menu entries" || fail "Start-menu entries left: $left"

[ "$failures" -eq 0 ] || { echo "$failures package checks failed" >&2; exit 1; }
echo "Windows package checks passed"
