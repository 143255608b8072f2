#!/bin/sh
# What the proof before an erase costs a visit, on a link as slow as a real
# logger's (1,000,000 bytes/s, 1 ms before each reply, as the folder part of
# tolmir-bench): one simulated logger on a pseudo-terminal, `tolmir download
# all --port all --then erase` timed from start to exit, the middle of RUNS.
#
#   bench/erase_figures.sh [BUILD_DIR] [RUNS]
#
# Each line: "name: seconds". Needs tolmir and tolmir-sim in BUILD_DIR.
set -eu
build=${1:-build}
runs=${2:-3}
tolmir=$build/tolmir
sim=$build/tolmir-sim
blocks=acc=20,mag=10,pressure=30,light=100,temp=50
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Serves one logger with the sim's further options "$@"; its path in $port.
serve() {
    rm -f "$work/sim.out"
    "$sim" --blocks "$blocks" --link-rate 1000000 --latency 1 --seconds 120 "$@" >"$work/sim.out" 2>"$work/sim.err" &
    simpid=$!
    while [ ! -s "$work/sim.out" ]; do sleep 0.05; done
    port=$(head -n 1 "$work/sim.out")
}
stop_serving() { kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; }

seconds() { # runs tolmir "$@" against $port, prints its wall time
    start=$(date +%s.%N)
    TOLMIR_EXTRA_PORTS=$port "$tolmir" "$@" >"$work/out.txt" 2>"$work/err.txt" || true
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }'
}

middle() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# $1: name; $2: what is done to the folder between the first download and the rerun
# (none, nosum); the sim's options follow.
figure() {
    name=$1 between=$2
    shift 2
    for _ in $(seq "$runs"); do
        rm -rf "$work/d" && mkdir "$work/d"
        serve "$@"
        if [ "$between" = fresh ]; then
            seconds download all --port all --dir "$work/d" --then erase
        else
            seconds download all --port "$port" --dir "$work/d" >/dev/null
            [ "$between" = nosum ] && rm -f "$work"/d/*.sha256
            seconds download all --port all --dir "$work/d" --then erase
        fi
        grep -q "erase done" "$work/err.txt" "$work/out.txt" || { echo "$name: the erase was not done" >&2; cat "$work/err.txt" "$work/out.txt" >&2; }
        stop_serving
    done | middle | sed "s/^/$name: /"
}

figure "a visit with --then erase" fresh
figure "a rerun with --then erase over a complete folder" rerun
figure "the same, no checksums kept" nosum
figure "a visit with --then erase, a 7 s erase" fresh --slow-erase 7000
