#!/usr/bin/env python3
"""Writes a sample game directory for the benchmarks and its file list.

usage: make_sample.py <dir> <manifest> <total MiB> <files>

A third of the files each are text (compresses well), structured binary
(compresses somewhat) and random bytes (does not compress), with sizes
spread from a few bytes to several MiB, in three groups. The manifest has one
line per file: group, CRC-32, name.
"""
import os
import random
import sys
import zlib

root, manifest, total_mib, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(2021)

words = ("vorn ostrel sword shield quest dragon guild castle mana potion "
         "ranger knight forest river stone mountain village merchant").split()
text_block = " ".join(rng.choice(words) for _ in range(400000)).encode()
binary_block = b"".join(
    (i).to_bytes(4, "little") + bytes([i % 7, 0, 0, 0]) + rng.randbytes(4) + b"\0" * 4
    for i in range(80000))

# Log-normal sizes scaled to the total.
raw = [rng.lognormvariate(0, 1.6) for _ in range(count)]
scale = total_mib * 1024 * 1024 / sum(raw)
sizes = [max(1, int(r * scale)) for r in raw]

def content(kind, size):
    if kind == 2:
        return os.urandom(size)
    block = text_block if kind == 0 else binary_block
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(block) - 1)
        out += block[start:start + size - len(out)]
    return bytes(out)

with open(manifest, "w") as m:
    for i, size in enumerate(sizes):
        kind = i % 3
        group = 1 + i * 3 // count
        ext = (".txt", ".dat", ".bin")[kind]
        name = "data%d/sub%02d/file%05d%s" % (group, i % 17, i, ext)
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = content(kind, size)
        with open(path, "wb") as f:
            f.write(data)
        m.write("%d\t%d\t%s\n" % (group, zlib.crc32(data), name))
