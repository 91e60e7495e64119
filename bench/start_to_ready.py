#!/usr/bin/env python3
"""Start-up of the headless client and of the JSON-lines driver, timed from
outside with a monotonic clock: from the spawn to the "[app] ready" line
(headless) or to the driver's reply to its first call. The child's output is
read through a pipe as it comes, so nothing polls and the measurement adds
no processes of its own while the client starts.

In turn with each client run, a floor is timed the same way: a process that
prints the line at once (what spawning and reading cost on this machine at
this moment), so load weighs on both alike.

Once ready, the headless client's resident memory, threads and shared
libraries are read from /proc.

  start_to_ready.py RUNS CLIENT
Prints one JSON object with the medians (milliseconds, KiB).
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

READY = b"[app] ready"


def spawn(cmd, stdin=subprocess.DEVNULL):
    return subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def wait_for_line(proc, marker):
    for line in proc.stdout:
        if marker in line:
            return True
    return False


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    if proc.stdin:
        proc.stdin.close()
    # The client logs its exit steps: read them, so it never writes into a
    # closed pipe.
    proc.stdout.read()
    proc.stdout.close()
    return proc.wait(timeout=30)


def proc_figures(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == "VmRSS":
                figures["rss_kib"] = int(value.split()[0])
            elif key == "Threads":
                figures["threads"] = int(value)
    libraries = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and ".so" in parts[5]:
                libraries.add(parts[5])
    figures["libraries"] = len(libraries)
    return figures


def time_headless(client):
    start = time.perf_counter()
    proc = spawn([client])
    if not wait_for_line(proc, READY):
        raise SystemExit(f"{client} ended before it was ready (exit {proc.wait()})")
    elapsed = (time.perf_counter() - start) * 1000
    figures = proc_figures(proc.pid)
    code = stop(proc)
    if code != 0:
        raise SystemExit(f"{client} exited with {code} after SIGTERM")
    return elapsed, figures


def time_driver(client):
    # The call is written before the driver starts reading, as a test
    # harness would: the figure is spawn to the first answered call.
    start = time.perf_counter()
    proc = spawn([client, "--json-lines"], stdin=subprocess.PIPE)
    proc.stdin.write(b'{"id":1,"cmd":"get_version","args":{}}\n')
    proc.stdin.flush()
    if not wait_for_line(proc, b'"id":1'):
        raise SystemExit(f"{client} --json-lines ended before it answered (exit {proc.wait()})")
    elapsed = (time.perf_counter() - start) * 1000
    stop(proc)
    return elapsed


def time_floor():
    start = time.perf_counter()
    proc = spawn(["sh", "-c", 'echo "[app] ready"; exec sleep 60'])
    wait_for_line(proc, READY)
    elapsed = (time.perf_counter() - start) * 1000
    stop(proc)
    return elapsed


def main():
    runs, client = int(sys.argv[1]), sys.argv[2]
    # Headless: no display, so the desktop shell is never chosen.
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    headless, driver, floor, figures = [], [], [], []
    time_headless(client)  # warm-up: the page cache holds the libraries
    for _ in range(runs):
        floor.append(time_floor())
        ms, fig = time_headless(client)
        headless.append(ms)
        figures.append(fig)
        driver.append(time_driver(client))
    med = statistics.median
    print(json.dumps({
        "runs": runs,
        "headless_ready_ms": round(med(headless), 1),
        "headless_ready_ms_min_max": [round(min(headless), 1), round(max(headless), 1)],
        "driver_first_reply_ms": round(med(driver), 1),
        "driver_first_reply_ms_min_max": [round(min(driver), 1), round(max(driver), 1)],
        "floor_ms": round(med(floor), 1),
        "rss_kib": med(f["rss_kib"] for f in figures),
        "threads": med(f["threads"] for f in figures),
        "libraries": med(f["libraries"] for f in figures),
    }))


if __name__ == "__main__":
    main()
