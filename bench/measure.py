#!/usr/bin/env python3
"""Times rleconv against `cat` on the benchmark's inputs and prints the table.

    measure.py SPAWN_STATS RLECONV DATA_DIR RUNS TINY_RUNS

Every process is started and reaped by spawn_stats (built beside this), so
that its wall time covers fork, exec and exit and its peak resident memory
comes from the kernel (ru_maxrss), as /usr/bin/time -v reports it. For each input the
converter and `cat FILE > /dev/null` run alternately, RUNS times each, so that
both see the same machine; the medians are compared. The inputs must already
have been checked (bench/run.sh does that first).
"""

import os
import platform
import statistics
import subprocess
import sys
import time

MIB = 1 << 20

# name, file, what it is, target as (kind, limit): ratio to cat, or MB/s.
INPUTS = [
    ("photo", "photo.ppm", "raw 8-bit PPM, photo-like", ("ratio", 5.0)),
    ("graphics", "graphics.ppm", "raw 8-bit PPM, graphics-like", ("ratio", 3.0)),
    ("gray16", "gray16.pgm", "raw 16-bit PGM", ("ratio", 5.0)),
    ("plain", "plain.ppm", "plain 8-bit PPM", ("mbps", 150.0)),
    ("bitmap", "bitmap.pbm", "raw PBM", ("ratio", 5.0)),
]


SPAWN_STATS = None


def spawn_many(argv, runs):
    """Runs argv `runs` times; returns a list of (wall seconds, peak RSS bytes, status)."""
    out = subprocess.run([SPAWN_STATS, str(runs), "/dev/null"] + argv, capture_output=True, text=True,
                         check=True).stdout
    return [(float(w), int(m), int(s)) for w, m, s in (line.split() for line in out.splitlines())]


def spawn(argv):
    """Runs argv once; returns (wall seconds, peak RSS bytes, status)."""
    return spawn_many(argv, 1)[0]


def pnm_geometry(path):
    """(format digit, width, height) from a PNM header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    tokens, i = [], 0
    while len(tokens) < 3:
        while head[i:i + 1].isspace():
            i += 1
        if head[i:i + 1] == b"#":
            while head[i:i + 1] not in (b"\n", b"\r"):
                i += 1
            continue
        j = i
        while not head[j:j + 1].isspace() and head[j:j + 1] != b"#":
            j += 1
        tokens.append(head[i:j])
        i = j
    return int(tokens[0][1:]), int(tokens[1]), int(tokens[2])


def memory_bound(path):
    digit, w, h = pnm_geometry(path)
    channels = 3 if digit in (3, 6) else 1
    return 1.05 * w * h * channels + 16 * MIB


def machine():
    model = "unknown"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return (f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {model}, "
            f"{os.cpu_count()} CPUs ({platform.machine()}), {mem_kib / MIB:.1f} GiB memory; "
            f"load average before the run {load}")


def main():
    global SPAWN_STATS
    SPAWN_STATS, rleconv, data = sys.argv[1], sys.argv[2], sys.argv[3]
    runs, tiny_runs = int(sys.argv[4]), int(sys.argv[5])
    cat = "/bin/cat"
    print(f"Machine: {machine()}")
    print(f"Each time is the median of {runs} runs (converter and cat alternating); output to /dev/null.")
    print()
    print("| input | size (MB) | rleconv (s) | MB/s | cat (s) | rleconv / cat | target | "
          "peak RSS (MiB) | memory bound (MiB) | output (MB) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    failed = []
    for name, file, what, (kind, limit) in INPUTS:
        path = os.path.join(data, file)
        size = os.path.getsize(path)
        spawn([cat, path])  # into the page cache
        conv_times, cat_times, peak = [], [], 0
        for _ in range(runs):
            wall, rss, status = spawn([rleconv, path])
            if status != 0:
                sys.exit(f"measure.py: rleconv failed on {path} (status {status})")
            conv_times.append(wall)
            peak = max(peak, rss)
            cat_times.append(spawn([cat, path])[0])
        conv, cat_t = statistics.median(conv_times), statistics.median(cat_times)
        mbps = size / 1e6 / conv
        ratio = conv / cat_t
        bound = memory_bound(path)
        out_size = os.path.getsize(os.path.join(data, name + ".rle"))
        if kind == "ratio":
            met = ratio <= limit
            target = f"<= {limit:g}x cat: {'met' if met else 'NOT met'}"
        else:
            met = mbps >= limit
            target = f">= {limit:g} MB/s: {'met' if met else 'NOT met'}"
        mem_met = peak <= bound
        if not met:
            failed.append(f"{name} time")
        if not mem_met:
            failed.append(f"{name} memory")
        print(f"| {what} ({file}) | {size / 1e6:.1f} | {conv:.3f} | {mbps:.0f} | {cat_t:.4f} | "
              f"{ratio:.1f} | {target} | {peak / MIB:.1f}{'' if mem_met else ' (over)'} | "
              f"{bound / MIB:.1f} | {out_size / 1e6:.1f} |")

    tiny = os.path.join(data, "tiny.ppm")
    times, peak = [], 0
    for wall, rss, status in spawn_many([rleconv, tiny], tiny_runs):
        if status != 0:
            sys.exit("measure.py: rleconv failed on the 1 x 1 image")
        times.append(wall)
        peak = max(peak, rss)
    tiny_ms = statistics.median(times) * 1e3
    if tiny_ms >= 2.0:
        failed.append("1x1 time")
    bound = memory_bound(tiny)
    print(f"| 1 x 1 raw PPM (tiny.ppm), whole process, median of {tiny_runs} | "
          f"{os.path.getsize(tiny)} B | {tiny_ms / 1e3:.4f} | | | | < 2 ms: "
          f"{'met' if tiny_ms < 2.0 else 'NOT met'} | {peak / MIB:.1f} | {bound / MIB:.1f} | "
          f"{os.path.getsize(os.path.join(data, 'tiny.rle'))} B |")
    print()
    print("Targets not met: " + (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
