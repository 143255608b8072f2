#!/usr/bin/env bash
# COM ports for Windows programs under Wine: a COM port of a Wine prefix is a
# link in its dosdevices folder (com5 -> /dev/pts/7); a value under
# HKLM\Software\Wine\Ports makes Wine list it as well (SERIALCOMM, the DOS
# device names), from the next start of the Wine server on.
#
# The prefix is $WINEPREFIX (an absolute path; it must be set): made on first
# use, reused after. Every Wine program here runs with WINEDEBUG=-all and a
# time limit.
#
# As a command:
#   wine_com.sh prefix               make the prefix unless it is there
#   wine_com.sh map COM5 /dev/pts/7 [COM6 /dev/pts/8 ...]
#                                    COM5 of the prefix is that device
#   wine_com.sh unmap COM5 [COM6 ...]  COM5 is gone again
#   wine_com.sh wait                 let the Wine server exit (wineserver -w)
#   wine_com.sh server [LOG]         start the Wine server, its output into LOG
#                                    (default /dev/null); it ends 5 s after
#                                    its last program
# Sourced (. scripts/windows/wine_com.sh), the same as functions:
#   wine_com_prefix, wine_com_map COMn DEVICE..., wine_com_unmap COMn..., wine_com_wait,
#   wine_com_server [LOG]
#
# map and unmap end with the Wine server gone, so the next Windows program
# sees the port. The device a port points at must outlive every Wine program
# that opened it: call wine_com_wait (or unmap) before closing it.
# A terminal opened through a COM port becomes the Wine server's controlling
# one; when its far end hangs up (a simulator's fault switch), the server gets
# SIGHUP and prints a dump of all its objects on its standard error. Start
# the server with wine_com_server before the Windows program to keep that out
# of the program's output.
#
# Example (a Windows build's tolmir.exe against the Linux build's simulator):
#   export WINEPREFIX=/tmp/tolmir-wine
#   build/tolmir-sim --link /tmp/logger & sleep 1
#   scripts/windows/wine_com.sh map COM5 "$(readlink -f /tmp/logger)"
#   WINEPATH=... wine build-win/tolmir.exe info --port COM5
#   scripts/windows/wine_com.sh unmap COM5

wine_com_wine_timeout=${WINE_COM_TIMEOUT:-300}

wine_com__check() {
  if [[ -z ${WINEPREFIX:-} || ${WINEPREFIX} != /* ]]; then
    echo "wine_com: WINEPREFIX must be set to an absolute path" >&2
    return 2
  fi
  export WINEPREFIX
  export WINEDEBUG=${WINEDEBUG:--all}
}

wine_com__name() {
  # COM5, com5 -> COM5; anything else is refused.
  local name=${1^^}
  if [[ ! $name =~ ^COM[1-9][0-9]*$ ]]; then
    echo "wine_com: not a COM port name: $1" >&2
    return 2
  fi
  printf '%s\n' "$name"
}

wine_com_wait() {
  wine_com__check || return
  timeout "$wine_com_wine_timeout" wineserver -w
}

wine_com_server() {
  wine_com__check || return
  local log=${1:-/dev/null}
  # Persistent for 5 s after its last program; it puts itself in the background.
  timeout "$wine_com_wine_timeout" wineserver -p5 2>>"$log" >>"$log"
}

wine_com_prefix() {
  wine_com__check || return
  if [[ -f $WINEPREFIX/system.reg && -d $WINEPREFIX/dosdevices ]]; then
    return 0
  fi
  mkdir -p "$WINEPREFIX"
  # No Mono or Gecko: nothing here needs them, and their installers ask.
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout "$wine_com_wine_timeout" wineboot --init >/dev/null 2>&1 || {
    echo "wine_com: could not make the Wine prefix $WINEPREFIX" >&2
    return 1
  }
  wine_com_wait
}

# Pairs of a COM port's name and its device.
wine_com_map() {
  local names=() devices=() name i
  if [[ $# -eq 0 || $(($# % 2)) -ne 0 ]]; then
    echo "wine_com: map takes pairs of a COM port and a device" >&2
    return 2
  fi
  while [[ $# -gt 0 ]]; do
    name=$(wine_com__name "$1") || return
    if [[ ! -e $2 ]]; then
      echo "wine_com: no such device: $2" >&2
      return 2
    fi
    names+=("$name")
    devices+=("$2")
    shift 2
  done
  wine_com_prefix || return
  wine_com_wait || return
  for i in "${!names[@]}"; do
    timeout "$wine_com_wine_timeout" wine reg add 'HKLM\Software\Wine\Ports' /v "${names[i]}" /d "${devices[i]}" /f \
      >/dev/null || { echo "wine_com: could not register ${names[i]}" >&2; return 1; }
  done
  wine_com_wait || return
  for i in "${!names[@]}"; do
    ln -sfn "${devices[i]}" "$WINEPREFIX/dosdevices/${names[i],,}"
  done
}

wine_com_unmap() {
  local names=() name given
  for given in "$@"; do
    name=$(wine_com__name "$given") || return
    names+=("$name")
  done
  wine_com__check || return
  wine_com_wait || return
  [[ -d $WINEPREFIX/dosdevices ]] || return 0
  for name in "${names[@]}"; do
    timeout "$wine_com_wine_timeout" wine reg delete 'HKLM\Software\Wine\Ports' /v "$name" /f >/dev/null 2>&1 || true
  done
  wine_com_wait || return
  for name in "${names[@]}"; do
    rm -f "$WINEPREFIX/dosdevices/${name,,}"
  done
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  case ${1:-} in
    prefix) wine_com_prefix ;;
    map) shift; wine_com_map "$@" ;;
    unmap) shift; wine_com_unmap "$@" ;;
    wait) wine_com_wait ;;
    server) wine_com_server "${2:-}" ;;
    *)
      sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
      exit 2
      ;;
  esac
fi
