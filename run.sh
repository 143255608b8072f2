#!/usr/bin/env bash
# Builds the tool if needed and starts it. With no logger plugged in (no USB
# or ACM serial device), a simulated logger is started on a pseudo-terminal
# and offered in the port list: press R, pick it, press Connect.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The command line and the station window are built too, beside the window.
BUILD_TARGETS="TolmirLogger tolmir TolmirStation tolmir-sim" "$here/scripts/setup.sh" "$here/build"

# The tool writes its info files and downloads into the desktop's Documents
# folder (XDG_DOCUMENTS_DIR in user-dirs.dirs, ~/Dokumente on a German
# desktop; ~/Documents when none is named or it names the home folder) and
# does not create that folder itself.
documents=""
user_dirs="${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs"
if [ -f "$user_dirs" ]; then
  documents=$(sed -n 's/^XDG_DOCUMENTS_DIR="\(.*\)"[[:space:]]*$/\1/p' "$user_dirs" | tail -n 1)
  documents=${documents/#\$HOME/$HOME}
  documents=${documents%/}
fi
if [ -z "$documents" ] || [ "$documents" = "$HOME" ] || [[ "$documents" != /* ]]; then
  documents=$HOME/Documents
fi
if [ ! -d "$documents" ]; then
  mkdir -p "$documents"
  echo "Created $documents: the tool saves its info files and downloads there"
fi

sim_pid=""
sim_out=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$sim_out" ] && rm -f "$sim_out"
  true
}
trap cleanup EXIT

if ! ls /dev/ttyUSB* /dev/ttyACM* >/dev/null 2>&1; then
  sim_out=$(mktemp)
  "$here/build/tolmir-sim" > "$sim_out" & sim_pid=$!
  sim_path=""
  for _ in $(seq 100); do
    sim_path=$(head -n 1 "$sim_out")
    [ -n "$sim_path" ] && break
    sleep 0.1
  done
  [ -n "$sim_path" ] || { echo "The simulated logger did not start" >&2; exit 1; }
  echo "No logger found: simulated logger on $sim_path"
  export TOLMIR_EXTRA_PORTS="$sim_path${TOLMIR_EXTRA_PORTS:+:$TOLMIR_EXTRA_PORTS}"
fi
cd "$here/build"
./TolmirLogger "$@"
