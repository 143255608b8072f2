#!/usr/bin/env python3
"""A download station left running while loggers come and go.

Starts `tolmir watch download light` (or --command) on LINKS simulated-logger paths, then
plugs LINKS loggers in at once (one tolmir-sim process), waits until the
station has said "done, safe to unplug" for each, pulls them out, and again,
CYCLES times. Logger IDs cycle through IDS values, as a lab's box of loggers
does. Prints the station's resident memory (VmRSS) and open descriptors after
the warm-up cycles and at the end, and the growth per plug-in.

    bench/station_soak.py build/tolmir build/tolmir-sim [--cycles 40] [--links 8]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time


def status(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, fds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tolmir")
    ap.add_argument("sim")
    ap.add_argument("--cycles", type=int, default=40)
    ap.add_argument("--links", type=int, default=8)
    ap.add_argument("--ids", type=int, default=16)
    ap.add_argument("--warmup", type=int, default=5)
    ap.add_argument("--prefill", type=int, default=0,
                    help="dump files of other loggers put into the folder first")
    ap.add_argument("--command", default="download light",
                    help="the station's command (default: download light, into a temporary folder)")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="station-soak-")
    base = os.path.join(tmp, "logger")
    links = [f"{base}-{i}" for i in range(1, args.links + 1)]
    folder = os.path.join(tmp, "dumps")
    os.makedirs(folder)
    for i in range(args.prefill):
        with open(os.path.join(folder, f"TolmirMotion{900000 + i}_Light_Data_20260101000000.bin"), "wb") as f:
            f.write(b"\0" * 64)
    env = dict(os.environ, HOME=tmp, TOLMIR_EXTRA_PORTS=":".join(links))
    command = args.command.split()
    if command[0] == "download":
        command += ["--dir", folder]
    station = subprocess.Popen([args.tolmir, "watch"] + command,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    done = [0]
    cond = threading.Condition()

    def reader():
        for line in station.stdout:
            if "done, safe to unplug" in line:
                with cond:
                    done[0] += 1
                    cond.notify_all()

    threading.Thread(target=reader, daemon=True).start()

    plugged = 0
    warm = None
    started = time.time()
    for cycle in range(args.cycles):
        first_id = 1000 + (cycle * args.links) % args.ids
        sim = subprocess.Popen([args.sim, "--loggers", str(args.links), "--id", str(first_id), "--link", base,
                                "--blocks", "acc=0,mag=0,pressure=0,light=2,temp=0"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        target = plugged + args.links
        with cond:
            if not cond.wait_for(lambda: done[0] >= target, timeout=60):
                print(f"cycle {cycle}: the station finished {done[0] - plugged} of {args.links}", file=sys.stderr)
                sim.kill()
                station.kill()
                return 1
        plugged = target
        sim.send_signal(signal.SIGTERM)
        sim.wait()
        # Long enough for the station to see every port go.
        time.sleep(1.5)
        if cycle + 1 == args.warmup:
            warm = (plugged, *status(station.pid))
        print(f"cycle {cycle + 1}: {plugged} plug-ins, rss {status(station.pid)[0]} KiB, "
              f"fds {status(station.pid)[1]}", file=sys.stderr)
    end = (plugged, *status(station.pid))
    station.send_signal(signal.SIGINT)
    station.wait(timeout=30)
    print(f"plug-ins: {end[0]} in {time.time() - started:.0f} s")
    print(f"rss after {warm[0]} plug-ins: {warm[1]} KiB, fds {warm[2]}")
    print(f"rss after {end[0]} plug-ins: {end[1]} KiB, fds {end[2]}")
    print(f"rss growth per plug-in: {(end[1] - warm[1]) / (end[0] - warm[0]):.2f} KiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
