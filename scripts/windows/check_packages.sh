#!/usr/bin/env bash
# The Windows packages as a user gets them, under Wine:
#   - the zip unpacked into an empty folder and its programs started from
#     there with nothing else on their DLL path;
#   - every program's and the installer's version details as Windows reads
#     them (GetFileVersionInfo, in a small MinGW program);
#   - the installer, silently: for the current user (asking for no rights;
#     the user's programs folder and Start menu, TolmirStation at log-in),
#     its Start-menu entries started; then an upgrade from the previous
#     version with TolmirStation running, which is asked to close and ends
#     its session itself; then the uninstaller with TolmirLogger running:
#     entries and the start at log-in gone, the download folder's files
#     kept; and for all users (Program Files, every user's Start menu, the
#     machine's PATH) and removed again.
# The previous version's installer is this one's script with an older
# version number, made here with makensis.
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
bg_pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in "${bg_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bg_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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

# ---- version details, as Explorer's Properties and Windows' prompts read them
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/version_info.exe" "$here/scripts/windows/version_info.c" -lversion
for program in TolmirLogger.exe TolmirStation.exe tolmir.exe "$(basename "$installer")"; do
  file=$root/$program
  [ "$program" = "$(basename "$installer")" ] && file=$installer
  line=$(wine_run 60 "$work/version_info.exe" "$(winepath -w "$file" 2>/dev/null)" 2>&1 | tr -d '\r') || true
  if [[ "$line" == *"ProductName=TolmirLogger|ProductVersion=$version|FileVersion=$version"* ]] \
     && [[ "$line" == *"CompanyName=TolmirLogger developers|LegalCopyright=Copyright"* ]] \
     && [[ "$line" =~ FileDescription=[^|]*(TolmirLogger|TolmirStation|tolmir) ]]; then
    pass "version details of $program: ${line#*: }"
  else
    fail "version details of $program: $line"
  fi
done

# ---- the installer
# Registry values as reg.exe shows them; empty when missing.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
uninst='Software\Microsoft\Windows\CurrentVersion\Uninstall\TolmirLogger'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# A prefix that ran these checks before holds nothing of theirs.
for root_key in HKCU HKLM; do wine reg delete "$root_key\\$uninst" /f > /dev/null 2>&1 || true; done
wine reg delete "$run_key" /v TolmirStation /f > /dev/null 2>&1 || true
local_appdata=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
user_dir=$(winepath -u "$local_appdata\\Programs\\TolmirLogger" | tr -d '\r')
user_menu=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs\\TolmirLogger" | tr -d '\r')
all_dir="$WINEPREFIX/drive_c/Program Files/TolmirLogger"
all_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TolmirLogger"
rm -rf "$user_dir" "$user_menu" "$all_dir" "$all_menu"
stations="$work/station downloads"
mkdir -p "$stations"
echo "a lab's file" > "$stations/TolmirMotion4711_Light_Data_20260101120000.bin"
stations_win=$(winepath -w "$stations" | tr -d '\r')

# Asks Windows for no administrator rights: a user without them runs it.
grep -aq 'requestedExecutionLevel level="asInvoker"' "$installer" \
  && pass "the installer asks for no administrator rights" || fail "the installer asks for administrator rights"

# The previous version: this installer's script with an older number.
previous=0.9.0
nsi=$(find "$win/_CPack_Packages" -name project.nsi | head -n 1)
sed -e "s/^  !define VERSION .*/  !define VERSION \"$previous\"/" \
    -e "s#^  OutFile .*#  OutFile \"$work/previous.exe\"#" \
    -e 's/^  SetCompressor .*/  SetCompressor zlib/' "$nsi" > "$work/previous.nsi"
makensis -V1 "$work/previous.nsi" > "$work/makensis.log" 2>&1 || fail "the previous version's installer: $(cat "$work/makensis.log")"

# For the current user, TolmirStation at log-in into its folder.
wine_run 300 "$work/previous.exe" /S /CurrentUser "/StartStation=$stations_win" || fail "the per-user install failed"
wineserver -w
for f in "${expected[@]}" Uninstall.exe; do [ -f "$user_dir/$f" ] || fail "the per-user install lacks $f"; done
[ "$(reg_value "HKCU\\$uninst" DisplayVersion)" = "$previous" ] && pass "installed for the current user: $user_dir" \
  || fail "no uninstall entry of $previous for the current user"
[ -z "$(reg_value "HKLM\\$uninst" DisplayVersion)" ] || fail "the per-user install wrote the machine's uninstall entry"
[ ! -e "$all_menu" ] || fail "the per-user install put entries into every user's Start menu"
startup=$(reg_value "$run_key" TolmirStation)
[ "$startup" = "\"$(winepath -w "$user_dir" | tr -d '\r')\\TolmirStation.exe\" --dir \"$stations_win\" --start" ] \
  && pass "TolmirStation at log-in: $startup" || fail "TolmirStation at log-in: '$startup'"
for entry in TolmirLogger TolmirStation; do
  link="$user_menu/$entry.lnk"
  target=$([ -f "$link" ] && lnk_target "$link" || true)
  target_unix=$(winepath -u "$target" 2>/dev/null | tr -d '\r' || true)
  [ -n "$target" ] && [ "$(readlink -f "$target_unix")" = "$(readlink -f "$user_dir/$entry.exe")" ] \
    && pass "the user's Start-menu entry $entry points at $target" || fail "the user's Start-menu entry $entry: '$target'"
done
[[ "$(lnk_target "$user_menu/tolmir command line.lnk" 2>/dev/null)" =~ cmd\.exe$ ]] \
  && pass "Start-menu entry for tolmir in a console" || fail "no Start-menu entry for tolmir in a console"
kill "$xvfb_pid" 2>/dev/null || true
wine_display 89
xvfb_pid=$tolmir_xvfb_pid
(cd / && exec timeout 60 wine start /unix "$user_menu/TolmirLogger.lnk" > "$work/menu.out" 2> "$work/menu.err") & menu_pid=$!
shown=$(wine_window_line)
[ -n "$shown" ] && pass "the Start-menu entry starts the window" \
  || fail "the Start-menu entry started no window ($(cat "$work/menu.err"))"
wineserver -k 2>/dev/null || true
wait "$menu_pid" 2>/dev/null || true

# The upgrade with TolmirStation running (started at once, as at log-in).
timeout --kill-after=5 240 wine "$(winepath -w "$user_dir/TolmirStation.exe" | tr -d '\r')" --dir "$stations_win" --start \
  > "$work/station.out" 2> "$work/station.err" & station_pid=$!
bg_pids+=("$station_pid")
shown=$(wine_window_line)
[ -n "$shown" ] || fail "the installed TolmirStation showed no window ($(cat "$work/station.err"))"
if wine_run 300 "$installer" /S; then pass "the upgrade over $previous ran"; else fail "the upgrade failed ($?)"; fi
station_status=0
wait "$station_pid" || station_status=$?
[ "$station_status" -eq 0 ] && pass "TolmirStation was asked to close and ended itself (status 0)" \
  || fail "TolmirStation ended with status $station_status: $(cat "$work/station.err")"
wineserver -w
[ "$(reg_value "HKCU\\$uninst" DisplayVersion)" = "$version" ] && pass "upgraded from $previous to $version in place" \
  || fail "after the upgrade the entry says '$(reg_value "HKCU\\$uninst" DisplayVersion)'"
[ "$(reg_value "HKCU\\$uninst" InstallLocation)" = "$(winepath -w "$user_dir" | tr -d '\r')" ] \
  || fail "the upgrade moved the program to $(reg_value "HKCU\\$uninst" InstallLocation)"
out=$(wine_run 60 "$user_dir/TolmirStation.exe" --version 2>&1 | tr -d '\r') || true
[ "$out" = "TolmirStation $version" ] || fail "after the upgrade TolmirStation.exe --version: $out"
[ "$(reg_value "$run_key" TolmirStation)" = "$startup" ] && pass "the upgrade kept TolmirStation at log-in" \
  || fail "the upgrade changed the start at log-in: '$(reg_value "$run_key" TolmirStation)'"

# The uninstaller, as Windows starts it, with TolmirLogger running.
(cd / && exec timeout 120 wine "$(winepath -w "$user_dir/TolmirLogger.exe" | tr -d '\r')" > "$work/logger.out" 2> "$work/logger.err") & logger_pid=$!
bg_pids+=("$logger_pid")
shown=$(wine_window_line)
[ -n "$shown" ] || fail "the installed TolmirLogger showed no window"
uninstaller=$(reg_value "HKCU\\$uninst" UninstallString | tr -d '"')
wine_run 300 "$uninstaller" /S || fail "the uninstaller failed"
logger_status=0
wait "$logger_pid" || logger_status=$?
[ "$logger_status" -eq 0 ] && pass "TolmirLogger was asked to close and closed (status 0)" \
  || fail "TolmirLogger ended with status $logger_status"
# The uninstaller runs a copy of itself and returns at once: wait for it.
wineserver -w
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
[ ! -e "$user_dir/TolmirLogger.exe" ] && pass "uninstalled" || fail "the uninstaller left $(ls "$user_dir")"
[ ! -e "$user_menu" ] && pass "the uninstaller removed the Start-menu entries" || fail "Start-menu entries left: $(ls "$user_menu")"
[ -z "$(reg_value "$run_key" TolmirStation)" ] && pass "the uninstaller removed the start at log-in" \
  || fail "the start at log-in is left"
[ -z "$(reg_value "HKCU\\$uninst" DisplayVersion)" ] || fail "the uninstall entry is left"
[ -f "$stations/TolmirMotion4711_Light_Data_20260101120000.bin" ] && pass "the download folder's file is kept" \
  || fail "the uninstaller took the download folder's file: $(ls "$stations")"

# For all users, with the folder on the machine's PATH; then removed.
machine_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
all_win=$(winepath -w "$all_dir" | tr -d '\r')
wine_run 300 "$installer" /S /AllUsers /AddToPath || fail "the all-users install failed"
wineserver -w
for f in "${expected[@]}" Uninstall.exe; do [ -f "$all_dir/$f" ] || fail "the all-users install lacks $f"; done
[ -f "$all_menu/TolmirLogger.lnk" ] && [ -f "$all_menu/TolmirStation.lnk" ] \
  && pass "installed for all users, entries in every user's Start menu" || fail "no all-users Start-menu entries"
[ "$(reg_value "HKLM\\$uninst" DisplayVersion)" = "$version" ] || fail "no machine uninstall entry"
[[ ";$(reg_value "$machine_env" Path);" == *";$all_win;"* ]] && pass "the machine's PATH names $all_win" \
  || fail "the machine's PATH lacks $all_win: $(reg_value "$machine_env" Path)"
out=$(wine_run 60 "$all_dir/tolmir.exe" --version 2>&1 | tr -d '\r') || true
[ "$out" = "tolmir $version" ] && pass "installed tolmir.exe runs" || fail "installed tolmir.exe --version: $out"
wine_run 300 "$all_win\\Uninstall.exe" /S || fail "the all-users uninstaller failed"
wineserver -w
[ ! -e "$all_dir/TolmirLogger.exe" ] && [ ! -e "$all_menu" ] && pass "the all-users copy and its entries removed" \
  || fail "the all-users uninstaller left files or entries"
[[ ";$(reg_value "$machine_env" Path);" != *";$all_win;"* ]] && pass "the machine's PATH no longer names it" \
  || fail "the machine's PATH still names $all_win"

[ "$failures" -eq 0 ] || { echo "$failures package checks failed" >&2; exit 1; }
echo "Windows package checks passed"
