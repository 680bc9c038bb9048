#!/usr/bin/env python3
"""Times unrle against its design floor (and ImageMagick's reader, where a
real ImageMagick is installed) on the RLE outputs of the benchmark's inputs,
and prints the table.

    measure_unrle.py SPAWN_STATS UNRLE UNRLE_FLOOR DATA_DIR RUNS

Each RLE file (DATA_DIR/<name>.rle, written by the converter) is read by
unrle and by the floor (bench/unrle_floor.cpp: read the file, fill width x
height x channels bytes of fresh memory, write the output's size) in turn,
RUNS times each, output to /dev/null; the ratio unrle / floor is taken pair
by pair and its median reported. Where `convert -version` names ImageMagick,
`convert FILE ppm:-` runs in turn too, for the inputs without alpha. Peak
memory is the kernel's ru_maxrss; the bound is 1.05 x the output's raster
(width x height x channels) + 16 MiB. The outputs must already have been
checked (bench/run.sh does that first).
"""

import os
import shutil
import statistics
import subprocess
import sys

import measure

MIB = 1 << 20

# name, what it is, whether it has alpha.
INPUTS = [
    ("photo", "photo-like PPM", False),
    ("gradient", "colour gradient PPM", False),
    ("graphics", "graphics-like PPM", False),
    ("rgba", "RGBA PAM", True),
]

FLOOR_LIMIT = 2.0
MAGICK_LIMIT = 8.0


def raster_bytes(path):
    """width x height x channels of the output for the first image of an RLE file."""
    with open(path, "rb") as f:
        h = f.read(15)
    width = h[6] | h[7] << 8
    height = h[8] | h[9] << 8
    colours = 3 if h[13] == 3 else h[11]
    return width * height * (colours + (1 if h[10] & 0x04 else 0))


def imagemagick():
    """The path of a real ImageMagick convert, or None."""
    path = shutil.which("convert")
    if not path:
        return None
    try:
        out = subprocess.run([path, "-version"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    return path if "ImageMagick" in out.split("\n", 1)[0] else None


def main():
    measure.SPAWN_STATS, unrle, floor, data = sys.argv[1:5]
    runs = int(sys.argv[5])
    only = set(os.environ.get("ONLY", "").split())
    magick = imagemagick()
    print(f"Machine: {measure.machine()}")
    print(f"Times are medians of {runs} runs (unrle, floor{' and ImageMagick' if magick else ''} in turn); "
          "output to /dev/null.")
    if not magick:
        print("ImageMagick is not installed here: its column is empty.")
    print()
    print("| RLE of | RLE (MB) | output (MB) | unrle (s) | floor (s) | unrle / floor | ImageMagick (s) | "
          "ImageMagick / unrle | peak RSS (MiB) | memory bound (MiB) | targets |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    failed = []
    for name, what, alpha in INPUTS:
        if only and name not in only:
            continue
        path = os.path.join(data, name + ".rle")
        out_size = int(subprocess.run(f"'{unrle}' '{path}' | wc -c", shell=True, capture_output=True,
                                      text=True, check=True).stdout)
        floor_argv = [floor, path, str(out_size)]
        magick_argv = [magick, path, "ppm:-"] if magick and not alpha else None
        measure.spawn(["/bin/cat", path])
        measure.spawn(floor_argv)
        u_t, f_t, m_t, ratios, m_ratios, peak = [], [], [], [], [], 0
        for _ in range(runs):
            wall, rss, status = measure.spawn([unrle, path])
            if status != 0:
                sys.exit(f"measure_unrle.py: unrle failed on {path} (status {status})")
            f_wall, _, f_status = measure.spawn(floor_argv)
            if f_status != 0:
                sys.exit(f"measure_unrle.py: the floor failed on {path}")
            u_t.append(wall)
            f_t.append(f_wall)
            ratios.append(wall / f_wall)
            peak = max(peak, rss)
            if magick_argv:
                m_wall, _, _ = measure.spawn(magick_argv)
                m_t.append(m_wall)
                m_ratios.append(m_wall / wall)
        ratio = statistics.median(ratios)
        bound = 1.05 * raster_bytes(path) + 16 * MIB
        verdicts = [f"<= {FLOOR_LIMIT:g}x floor: {'met' if ratio <= FLOOR_LIMIT else 'NOT met'}"]
        if ratio > FLOOR_LIMIT:
            failed.append(f"{name} floor")
        m_cell = m_ratio_cell = ""
        if m_t and name in ("photo", "gradient"):
            m_ratio = statistics.median(m_ratios)
            m_cell, m_ratio_cell = f"{statistics.median(m_t):.3f}", f"{m_ratio:.1f}"
            verdicts.append(f">= {MAGICK_LIMIT:g}x ImageMagick: {'met' if m_ratio >= MAGICK_LIMIT else 'NOT met'}")
            if m_ratio < MAGICK_LIMIT:
                failed.append(f"{name} ImageMagick")
        mem_met = peak <= bound
        verdicts.append(f"memory: {'met' if mem_met else 'NOT met'}")
        if not mem_met:
            failed.append(f"{name} memory")
        print(f"| {what} ({name}.rle) | {os.path.getsize(path) / 1e6:.1f} | {out_size / 1e6:.1f} | "
              f"{statistics.median(u_t):.3f} | {statistics.median(f_t):.3f} | {ratio:.2f} | {m_cell} | "
              f"{m_ratio_cell} | {peak / MIB:.1f} | {bound / MIB:.1f} | {'; '.join(verdicts)} |", flush=True)
    print()
    print("Targets not met: " + (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
