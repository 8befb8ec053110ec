#!/usr/bin/env python3
"""Pixel measurements on screenshots for visual_test.sh.

  black FILE                 fraction of pure black pixels
  box FILE X Y W H           background (most common colour) and text (the
                             colour that differs most from it) in a region,
                             with their contrast ratio
  diffbox A B                bounding box "X Y W H" of the pixels that differ
  sharp FILE                 mean edge strength (grey level steps between
                             neighbouring pixels)
Images are read through ImageMagick's `convert` as binary PPM.
"""
import subprocess
import sys
from collections import Counter


def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maxval, each followed by whitespace
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos : pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    px = data[pos : pos + w * h * 3]
    return w, h, px


def pixel(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]


def luminance(c):
    def lin(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4

    r, g, b = (lin(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def region(img, x, y, w, h):
    W, H, _ = img
    return [pixel(img, i, j) for j in range(max(0, y), min(H, y + h)) for i in range(max(0, x), min(W, x + w))]


def main():
    cmd = sys.argv[1]
    if cmd == "black":
        w, h, px = load(sys.argv[2])
        black = sum(1 for i in range(0, len(px), 3) if px[i] == 0 and px[i + 1] == 0 and px[i + 2] == 0)
        print("%.4f" % (black / (w * h)))
    elif cmd == "box":
        img = load(sys.argv[2])
        x, y, w, h = (int(v) for v in sys.argv[3:7])
        pixels = region(img, x, y, w, h)
        bg = Counter(pixels).most_common(1)[0][0]
        text = max(pixels, key=lambda c: contrast(c, bg))
        print("bg=%d,%d,%d text=%d,%d,%d contrast=%.2f" % (*bg, *text, contrast(bg, text)))
    elif cmd == "diffbox":
        a, b = load(sys.argv[2]), load(sys.argv[3])
        W, H, _ = a
        xs, ys = [], []
        for j in range(H):
            for i in range(W):
                pa, pb = pixel(a, i, j), pixel(b, i, j)
                if max(abs(pa[k] - pb[k]) for k in range(3)) > 24:
                    xs.append(i)
                    ys.append(j)
        if not xs:
            print("0 0 0 0")
        else:
            print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
    elif cmd == "sharp":
        w, h, px = load(sys.argv[2])
        grey = [(px[i] * 3 + px[i + 1] * 6 + px[i + 2]) // 10 for i in range(0, len(px), 3)]
        total = 0
        for j in range(h):
            row = j * w
            for i in range(w - 1):
                total += abs(grey[row + i] - grey[row + i + 1])
        print("%.3f" % (total / (w * h)))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
