#!/usr/bin/env python3
"""Runs the three examples and checks what they give.

    check_examples.py EXAMPLES_DIR UNRLE RLECONV SOURCE_DIR [EVERY]

With EVERY, only every EVERY-th input file is taken (a quick check).

- rle_to_pam, on every RLE file of the fuzz seeds and the test fixtures and
  on what rleconv makes of the PNM and PAM seeds: the pixels unrle gives
  (alpha 255 where unrle writes none), or a failure where unrle fails.
- write_rle: a file that unrle reads back as the picture it describes.
- pnm_to_rle, on the PNM and PAM seeds: what unrle reads back is what it
  reads back from rleconv's own output, and a failure where rleconv fails.
"""

import concurrent.futures
import glob
import os
import subprocess
import sys
import tempfile


def run(argv, stdin=b""):
    return subprocess.run(argv, input=stdin, capture_output=True, timeout=60)


def pictures(data):
    """The images of unrle's or a PAM writer's output: (width, height, depth, samples) each."""
    images, at = [], 0
    while at < len(data):
        if data[at:at + 3] == b"P7\n":
            end = data.index(b"ENDHDR\n", at) + 7
            fields = dict(line.split(b" ", 1) for line in data[at + 3:end - 7].splitlines())
            width, height, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        else:
            magic, size, _maxval, rest = data[at:].split(b"\n", 3)
            width, height = (int(v) for v in size.split())
            depth = 1 if magic == b"P5" else 3
            end = len(data) - len(rest)
        n = width * height * depth
        images.append((width, height, depth, data[end:end + n]))
        at = end + n
    return images


def with_alpha(image):
    """An image as grey and alpha or RGBA: alpha 255 where it has none."""
    width, height, depth, samples = image
    if depth in (2, 4):
        return image
    out = bytearray()
    for k in range(0, len(samples), depth):
        out += samples[k:k + depth] + b"\xff"
    return (width, height, depth + 1, bytes(out))


def each(check, items):
    """The failures of check(item) over the items, several at a time."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return sum(pool.map(check, items))


def check_rle_to_pam(examples, unrle, rle_files):
    def check(path):
        want = run([unrle, path])
        got = run([os.path.join(examples, "rle_to_pam"), path])
        if want.returncode != 0:
            ok = got.returncode != 0
        else:
            ok = got.returncode == 0 and pictures(got.stdout) == [with_alpha(i) for i in pictures(want.stdout)]
        if not ok:
            print(f"rle_to_pam differs from unrle on {path}: {got.stderr.decode(errors='replace')}")
        return 0 if ok else 1
    return each(check, rle_files)


def check_write_rle(examples, unrle, scratch):
    out = os.path.join(scratch, "write_rle.rle")
    made = run([os.path.join(examples, "write_rle"), out])
    back = run([unrle, out]) if made.returncode == 0 else made
    if back.returncode != 0:
        print(f"write_rle: {back.stderr.decode(errors='replace')}")
        return 1
    width, height = 64, 48
    samples = bytearray()
    for y in range(height):
        for x in range(width):
            dx, dy = x - width // 2, y - height // 2
            samples += bytes([x * 4 & 0xff, y * 5 & 0xff, 200 if x < width // 2 else 40,
                              255 if dx * dx + dy * dy < 400 else 0])
    if pictures(back.stdout) != [(width, height, 4, bytes(samples))]:
        print("write_rle: unrle does not read back the picture")
        return 1
    return 0


def pnm_bytes(path):
    """A PNM stream: the converter's fuzz seeds start with a byte of options."""
    with open(path, "rb") as f:
        data = f.read()
    return data[1:] if "/fuzz/corpus/convert/" in path else data


def check_pnm_to_rle(examples, unrle, rleconv, pnm_files):
    def check(path):
        data = pnm_bytes(path)
        want = run([rleconv], data)
        got = run([os.path.join(examples, "pnm_to_rle")], data)
        if want.returncode != 0:
            ok = got.returncode != 0
        else:
            ok = got.returncode == 0 and run([unrle], got.stdout).stdout == run([unrle], want.stdout).stdout
        if not ok:
            print(f"pnm_to_rle differs from rleconv on {path}: {got.stderr.decode(errors='replace')}")
        return 0 if ok else 1
    return each(check, pnm_files)


def main():
    examples, unrle, rleconv, source = sys.argv[1:5]
    every = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    pnm_files = sorted(glob.glob(os.path.join(source, "fuzz/corpus/convert/*")) +
                       glob.glob(os.path.join(source, "fuzz/corpus/pnm_reader/*")))[::every]
    pnm_files += glob.glob(os.path.join(source, "samples/*"))
    with tempfile.TemporaryDirectory() as scratch:
        rle_files = sorted(glob.glob(os.path.join(source, "fuzz/corpus/rle_reader/*")) +
                           glob.glob(os.path.join(source, "tests/data/hostile-rle/*.rle")))[::every]
        def convert(job):
            k, path, flags = job
            made = run([rleconv] + flags, pnm_bytes(path))
            if made.returncode != 0:
                return None
            rle = os.path.join(scratch, f"{k}{''.join(flags)}.rle")
            with open(rle, "wb") as f:
                f.write(made.stdout)
            return rle
        jobs = [(k, path, flags) for k, path in enumerate(pnm_files) for flags in ([], ["-a"])]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            rle_files += [rle for rle in pool.map(convert, jobs) if rle]
        failures = check_rle_to_pam(examples, unrle, rle_files)
        failures += check_write_rle(examples, unrle, scratch)
        failures += check_pnm_to_rle(examples, unrle, rleconv, pnm_files)
    print(f"examples: {len(rle_files)} RLE files through rle_to_pam, write_rle, {len(pnm_files)} PNM files "
          f"through pnm_to_rle: {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
