# Sourced by the Windows scripts: runs this build's Windows programs under
# Wine, in a prefix of their own, with COM ports mapped to pseudo-terminals
# (wine_com.sh's functions: wine_com_prefix, wine_com_map, wine_com_unmap,
# wine_com_wait, wine_com_server).
#   source scripts/windows/wine_env.sh PREFIX-DIR [QT-DIR]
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
# shellcheck source=wine_com.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine_com.sh"

wine_run() {
  local seconds=$1
  shift
  timeout --kill-after=5 "$seconds" wine "$@"
}

# An X display of our own for the window (DISPLAY and tolmir_xvfb_pid set);
# kill "$tolmir_xvfb_pid" when done.
wine_display() {
  Xvfb ":$1" -screen 0 1024x900x24 -nolisten tcp > /dev/null 2>&1 & tolmir_xvfb_pid=$!
  export DISPLAY=":$1"
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
}

# The window titled "Tolmir..." as xwininfo lists it, once it is there (up to
# 30 s); empty when none came.
wine_window_line() {
  local line=""
  for _ in $(seq 300); do
    line=$(xwininfo -root -tree 2>/dev/null | grep -m1 '"Tolmir' || true)
    [ -n "$line" ] && break
    sleep 0.1
  done
  printf '%s' "$line"
}

# Wine hands the window's icon to X a moment after the window is mapped, so
# the icon is waited for as the window is, not looked at once.
wine_window_has_icon() {
  for _ in $(seq 100); do
    xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q "Icon (" && return 0
    sleep 0.1
  done
  return 1
}
