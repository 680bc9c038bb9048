#!/usr/bin/env python3
"""Times rleconv against the design floor and `cat` on the benchmark's inputs
and prints the table.

    measure.py SPAWN_STATS RLECONV FLOOR DATA_DIR RUNS TINY_RUNS [BASELINE]

Every process is started and reaped by spawn_stats (built beside this), so
that its wall time covers fork, exec and exit and its peak resident memory
comes from the kernel (ru_maxrss), as /usr/bin/time -v reports it. For each
input the converter and the floor (bench/floor.cpp: only the memory work
that holding the image as one byte per pixel per channel cannot avoid) run
in turn, RUNS times each, so that both see the same machine, and `cat
FILE > /dev/null` RUNS times; the ratio converter / floor is taken pair by
pair and its
median reported, as are the medians of the times; `cat` runs on its own
afterwards. BASELINE, an earlier build of the converter, runs in the same
turns when it is given (converter, floor, BASELINE), and the ratio
converter / BASELINE is taken pair by pair too: the inputs whose target is
"no slower than before" are judged by it. The plain-text input has no floor
worth the name (reading text is the converter's own work): its target is
the throughput of BASELINE, or without it the figure bench/README.md
recorded before the floor was set. The inputs and outputs must already have
been checked (bench/run.sh does that first).
"""

import os
import platform
import statistics
import subprocess
import sys
import time

MIB = 1 << 20

# name, file, what it is, target as (kind, limit): "floor" is the largest
# median ratio converter / floor, "before" the largest median ratio
# converter / BASELINE, "baseline" the smallest throughput (MB/s of input,
# the figure before this target was set), "like" an input of the same byte
# size whose median time this one must not exceed.
INPUTS = [
    ("photo", "photo.ppm", "raw 8-bit PPM, photo-like", ("floor", 1.4)),
    ("flatphoto", "flatphoto.ppm", "raw 8-bit PPM, photo with flat areas", ("floor", 1.4)),
    ("gray16", "gray16.pgm", "raw 16-bit PGM", ("floor", 1.4)),
    ("bitmap", "bitmap.pbm", "raw PBM, drawing", ("before", 1.0)),
    ("gradient", "gradient.ppm", "raw 8-bit PPM, colour gradient", ("before", 1.0)),
    ("dithered", "dithered.ppm", "raw 8-bit PPM, dithered colour gradient", ("floor", 3.0)),
    ("graphics", "graphics.ppm", "raw 8-bit PPM, graphics-like", ("before", 1.0)),
    ("textpage", "textpage.pbm", "raw PBM, scanned text page", ("before", 1.0)),
    ("plain", "plain.ppm", "plain 8-bit PPM", ("baseline", 435.0)),
    ("rgba", "rgba.pam", "raw 8-bit RGBA PAM, photo-like under a soft mask", ("like", "photo")),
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


def header_tokens(path, count):
    """The first `count` blank-separated tokens of a PNM header, comments skipped."""
    with open(path, "rb") as f:
        head = f.read(4096)
    tokens, i = [], 0
    while len(tokens) < count:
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
    return tokens


def image_bytes(path):
    """rows x columns x channels (alpha included) of the image in `path`."""
    magic = header_tokens(path, 1)[0]
    if magic == b"P7":
        tokens = header_tokens(path, 40)
        fields = dict(zip(tokens[1::2], tokens[2::2]))
        return int(fields[b"WIDTH"]) * int(fields[b"HEIGHT"]) * int(fields[b"DEPTH"])
    _, w, h = header_tokens(path, 3)
    channels = 3 if magic in (b"P3", b"P6") else 1
    return int(w) * int(h) * channels


def memory_bound(path):
    return 1.05 * image_bytes(path) + 16 * MIB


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


# The median converter time of each input measured so far.
times = {}


def measure(name, file, what, target, rleconv, floor, data, runs, baseline):
    path = os.path.join(data, file)
    size = os.path.getsize(path)
    out_size = os.path.getsize(os.path.join(data, name + ".rle"))
    floor_argv = [floor, path, str(out_size)]
    kind, limit = target
    # The file into the page cache, and fresh memory as warm as it will be:
    # a virtual machine may hand freed memory back to its host, and filling
    # memory it must fetch again costs many times more. Converter and floor
    # then run one right after the other, each finding the memory the other
    # has just given back.
    spawn(["/bin/cat", path])
    spawn(floor_argv)
    conv_t, floor_t, base_t, ratios, base_ratios, peak = [], [], [], [], [], 0
    for _ in range(runs):
        wall, rss, status = spawn([rleconv, path])
        if status != 0:
            sys.exit(f"measure.py: rleconv failed on {path} (status {status})")
        f_wall, _, f_status = spawn(floor_argv)
        if f_status != 0:
            sys.exit(f"measure.py: the floor failed on {path} (status {f_status})")
        conv_t.append(wall)
        floor_t.append(f_wall)
        ratios.append(wall / f_wall)
        peak = max(peak, rss)
        if baseline:
            b_wall, _, b_status = spawn([baseline, path])
            if b_status != 0:
                sys.exit(f"measure.py: BASELINE failed on {path} (status {b_status})")
            base_t.append(b_wall)
            base_ratios.append(wall / b_wall)
    cat_t = [t for t, _, _ in spawn_many(["/bin/cat", path], runs)]
    conv, fl, cat = statistics.median(conv_t), statistics.median(floor_t), statistics.median(cat_t)
    ratio = statistics.median(ratios)
    mbps = size / 1e6 / conv
    bound = memory_bound(path)
    base_cells = (f"{statistics.median(base_t):.3f} | {statistics.median(base_ratios):.2f}" if baseline else " | ")
    if kind == "floor":
        met = ratio <= limit
        verdict = f"<= {limit:g}x floor: {'met' if met else 'NOT met'}"
    elif kind == "before":
        if baseline:
            met = statistics.median(base_ratios) <= limit
            verdict = f"<= {limit:g}x BASELINE: {'met' if met else 'NOT met'}"
        else:
            met = True
            verdict = "<= BASELINE time: not measured (no BASELINE)"
    elif kind == "baseline":
        if baseline:
            limit = size / 1e6 / statistics.median(base_t)
        met = mbps >= limit
        verdict = f">= {limit:.0f} MB/s{' (baseline)' if baseline else ''}: {'met' if met else 'NOT met'}"
    else:
        other = times.get(limit)
        met = other is not None and conv <= other
        verdict = (f"<= {limit} time ({conv / other:.2f}x): {'met' if met else 'NOT met'}" if other
                   else f"<= {limit} time: not measured")
    times[name] = conv
    mem_met = peak <= bound
    print(f"| {what} ({file}) | {size / 1e6:.1f} | {conv:.3f} | {mbps:.0f} | {fl:.3f} | {ratio:.2f} | "
          f"{verdict} | {base_cells} | {cat:.4f} | {conv / cat:.1f} | {peak / MIB:.1f}{'' if mem_met else ' (over)'} | "
          f"{bound / MIB:.1f} | {out_size / 1e6:.1f} |", flush=True)
    failed = []
    if not met:
        failed.append(f"{name} time")
    if not mem_met:
        failed.append(f"{name} memory")
    return failed


def measure_tiny(rleconv, data, runs):
    """The 1 x 1 image: converter and cat alternate, `runs` times each."""
    tiny = os.path.join(data, "tiny.ppm")
    conv_t, cat_t, peak = [], [], 0
    for _ in range(runs):
        wall, rss, status = spawn([rleconv, tiny])
        if status != 0:
            sys.exit("measure.py: rleconv failed on the 1 x 1 image")
        conv_t.append(wall)
        peak = max(peak, rss)
        cat_t.append(spawn(["/bin/cat", tiny])[0])
    conv, cat = statistics.median(conv_t), statistics.median(cat_t)
    ratio = conv / cat
    bound = memory_bound(tiny)
    print(f"| 1 x 1 raw PPM (tiny.ppm), whole process, median of {runs} | {os.path.getsize(tiny)} B | "
          f"{conv * 1e3:.2f} ms | | | | as fast as cat ({ratio:.2f}x): {'met' if ratio <= 1.1 else 'NOT met'} | | | "
          f"{cat * 1e3:.2f} ms | {ratio:.2f} | {peak / MIB:.1f} | {bound / MIB:.1f} | "
          f"{os.path.getsize(os.path.join(data, 'tiny.rle'))} B |")
    return [] if ratio <= 1.1 else ["1x1 time"]


def main():
    global SPAWN_STATS
    SPAWN_STATS, rleconv, floor, data = sys.argv[1:5]
    runs, tiny_runs = int(sys.argv[5]), int(sys.argv[6])
    baseline = sys.argv[7] if len(sys.argv) > 7 else None
    only = set(os.environ.get("ONLY", "").split())
    print(f"Machine: {machine()}")
    turns = "converter, floor and BASELINE" if baseline else "converter and floor"
    print(f"Times are medians of {runs} runs ({turns} in turn, then cat); output to /dev/null.")
    if baseline:
        print(f"BASELINE: {baseline}")
    print()
    print("| input | size (MB) | rleconv (s) | MB/s | floor (s) | rleconv / floor | target | BASELINE (s) | "
          "rleconv / BASELINE | cat (s) | rleconv / cat | peak RSS (MiB) | memory bound (MiB) | output (MB) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    failed = []
    for name, file, what, target in INPUTS:
        if only and name not in only:
            continue
        failed += measure(name, file, what, target, rleconv, floor, data, runs, baseline)
    if not only or "tiny" in only:
        failed += measure_tiny(rleconv, data, tiny_runs)
    print()
    print("Targets not met: " + (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
