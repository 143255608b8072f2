#!/usr/bin/env bash
# Runs the Win32 serial layer's test (tests/windows) under Wine against
# simulated loggers: starts them with a Linux build's tolmir-sim, maps their
# pseudo-terminals to COM ports of a Wine prefix (wine_com.sh), runs the test
# program, and takes everything down again.
#
#   test_serial_wine.sh WIN_TEST_EXE LINUX_TOLMIR_SIM [test function...]
#
# WINEPREFIX: the prefix to use (default: a new one in a temporary folder,
# removed at the end). WINEPATH: where the DLLs are (default: the Qt of
# TOLMIR_WIN_QT, else ~/.cache/tolmirlogger/qt5-win64, and the MinGW runtime).
# Ports: COM5 a logger, COM6 a silent one, COM10 one that hangs up, COM11 a
# line that takes no bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_com.sh
. "$here/wine_com.sh"

if [[ $# -lt 2 ]]; then
  sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | sed '$d' >&2
  exit 2
fi
test_exe=$(readlink -f "$1")
sim=$(readlink -f "$2")
shift 2

work=$(mktemp -d /tmp/tolmir-wine-serial.XXXXXX)
if [[ -z ${WINEPREFIX:-} ]]; then
  export WINEPREFIX=$work/prefix
fi
export WINEDEBUG=-all
if [[ -z ${WINEPATH:-} ]]; then
  qt=${TOLMIR_WIN_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/tolmirlogger/qt5-win64}
  runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
  winpthread=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
  export WINEPATH="Z:$qt/bin;Z:$runtime;Z:$winpthread"
fi

pids=()
mapped=()
cleanup() {
  local rc=$?
  # The Wine server lets go of the terminals before they close.
  wine_com_wait || true
  if [[ ${#mapped[@]} -gt 0 ]]; then wine_com_unmap "${mapped[@]}" || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ $WINEPREFIX == "$work/prefix" ]]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
# A step that fails says which, rather than ending the test without a word.
trap 'echo "test_serial_wine: line $LINENO failed: $BASH_COMMAND" >&2' ERR

# Waits for the link a simulator makes to its terminal; prints the terminal.
terminal_of() {
  local link=$1
  for _ in $(seq 100); do
    if [[ -L $link ]]; then
      readlink -f "$link"
      return 0
    fi
    sleep 0.1
  done
  echo "test_serial_wine: no terminal appeared at $link" >&2
  return 1
}

start_sim() {
  local name=$1
  shift
  "$sim" --id 258 --link "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
}

start_sim logger --blocks light=12
start_sim silent --silent
start_sim hangup --blocks light=5 --hangup-block 3
# A terminal whose far end is held open but never read.
python3 -c '
import os, pty, sys, time, tty
master, slave = pty.openpty()
tty.setraw(slave)
os.symlink(os.ttyname(slave), sys.argv[1])
time.sleep(3600)
' "$work/deaf" &
pids+=($!)

wine_com_prefix
pairs=()
for pair in COM5:logger COM6:silent COM10:hangup COM11:deaf; do
  pairs+=("${pair%%:*}" "$(terminal_of "$work/${pair#*:}")")
  mapped+=("${pair%%:*}")
done
wine_com_map "${pairs[@]}"

# The hang-up makes the server dump its objects: into a file, not the output.
wine_com_server "$work/wineserver.log"
export WINEQT_FORCE_STDERR_LOGGING=1
export TOLMIR_WIN_TEST_LOGGER=COM5 TOLMIR_WIN_TEST_SILENT=COM6 TOLMIR_WIN_TEST_HANGUP=COM10 TOLMIR_WIN_TEST_DEAF=COM11
set +e
timeout 300 wine "$test_exe" "$@"
rc=$?
set -e
if [[ $rc -eq 124 ]]; then
  echo "test_serial_wine: the test did not end within 300 s" >&2
elif [[ $rc -eq 53 ]]; then
  echo "test_serial_wine: the test program did not start (exit 53: a DLL missing from WINEPATH=$WINEPATH?)" >&2
fi
exit "$rc"
