# Sourced by the Windows scripts: runs this build's Windows programs under
# Wine, in a prefix of their own, with COM ports mapped to pseudo-terminals.
#   source scripts/windows/wine_env.sh PREFIX-DIR [QT-DIR]
#   wine_prefix_ready            makes the prefix once (wineboot)
#   wine_map_com N DEVICE        COMn is DEVICE (a tolmir-sim pseudo-terminal)
#   wine_unmap_com N
#   wine_stop                    waits for the Wine server to exit; call it
#                                before closing a terminal a port points at
#   wine_run SECONDS PROGRAM ARGS...   every Wine run has a time limit: a
#                                program that misses a DLL or plugin can wait
#                                forever on a message box
# Windows programs find Qt's and the MinGW runtime's DLLs through WINEPATH.
export WINEPREFIX=${1:?usage: source wine_env.sh PREFIX-DIR [QT-DIR]}
tolmir_win_qt=${2:-${TOLMIR_WIN_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/tolmirlogger/qt5-win64}}
export WINEDEBUG=-all
# Wine does not hand QT_* variables to a Windows program, and QtTest's output
# would go to the debugger channel without this.
export WINEQT_FORCE_STDERR_LOGGING=1
WINEPATH="Z:$tolmir_win_qt/bin"
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  WINEPATH="$WINEPATH;Z:$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")"
done
export WINEPATH

wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not make the prefix $WINEPREFIX" >&2; return 1; }
  fi
}

# The link alone opens the port; the registry value makes Wine list it as a
# COM port (SERIALCOMM, QueryDosDevice) once the server has restarted.
wine_map_com() {
  local n=$1 device=$2
  ln -sfn "$device" "$WINEPREFIX/dosdevices/com$n"
  timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$device" /f >/dev/null
  wineserver -w
}

wine_unmap_com() {
  local n=$1
  rm -f "$WINEPREFIX/dosdevices/com$n"
  timeout 60 wine reg delete 'HKLM\Software\Wine\Ports' /v "COM$n" /f >/dev/null 2>&1 || true
  wineserver -w
}

wine_stop() { wineserver -w; }

wine_run() {
  local seconds=$1
  shift
  timeout --kill-after=5 "$seconds" wine "$@"
}
