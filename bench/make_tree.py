#!/usr/bin/env python3
"""Writes a reproducible file tree shaped like a PE boot image.

make_tree.py DEST SCALE_GIB: two large files sharing about 70 % of the size,
and about 2,000 small files of 300 B to 400 KiB in nested folders. The same
seed gives the same tree, byte for byte.
"""
import os
import random
import sys

CHUNK = 1 << 20


def write_file(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(CHUNK, left)
            f.write(rng.randbytes(n))
            left -= n


def main():
    dest, scale = sys.argv[1], float(sys.argv[2])
    rng = random.Random(20261215)
    total = int(scale * (1 << 30))
    os.makedirs(dest, exist_ok=True)

    small_budget = int(total * 0.3)
    folders = [""]
    count = 0
    written = 0
    while count < 2000 and written < small_budget:
        if rng.random() < 0.08 or len(folders) < 4:
            parent = rng.choice(folders)
            folder = os.path.join(parent, f"dir{len(folders):03d}")
            os.makedirs(os.path.join(dest, folder), exist_ok=True)
            folders.append(folder)
        size = min(int(rng.paretovariate(0.9) * 300), 400 * 1024)
        write_file(os.path.join(dest, rng.choice(folders), f"file{count:04d}.bin"), size, rng)
        written += size
        count += 1

    large = total - written
    parts = max(2, round(large / (1.2 * (1 << 30))))  # each under 4 GiB, as ISO 9660 needs
    os.makedirs(os.path.join(dest, "sources"), exist_ok=True)
    for i in range(parts):
        write_file(os.path.join(dest, "sources", f"install{i}.wim"), large // parts, rng)
    print(f"{count} small files in {len(folders)} folders, {parts} large files, {total} bytes")


if __name__ == "__main__":
    main()
