#!/usr/bin/env python3
"""Draws the launcher page's images (our own art) with ImageMagick.

Usage: make-images.py [OUT_DIR]   (default: ../dist/images beside this script)

Needs python3 (standard library only) and ImageMagick's `convert`. The output
is deterministic for a given ImageMagick build: every random choice comes from
a seeded generator.
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile

W, H = 1672, 941  # background size

FROST = "#7cb6ff"
ICE = "#dbeafe"
NAVY = "#041030"
NAVY_LIGHT = "#0a2a6b"


def im(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def ridge(rng, x0, x1, base, rough, peaks, step=6):
    """A mountain ridge as (x, y) points: a few main peaks shaped by layered noise."""
    import math
    octaves = [(rng.uniform(0, 6.28), f, a) for f, a in
               ((1 / 140, 1.0), (1 / 61, 0.55), (1 / 23, 0.28), (1 / 9, 0.12))]
    pts = []
    for x in range(x0, x1 + step, step):
        y = base
        for px, py, spread in peaks:
            d = abs(x - px) / spread
            if d < 1.0:
                y = min(y, py + (base - py) * (d ** 0.9))
        n = sum(a * math.sin(x * f * 6.28 + ph) for ph, f, a in octaves)
        # rougher on high ground, calmer in the valleys
        height = max(0.2, (base - y) / max(1, base - min(p[1] for p in peaks)))
        pts.append([x, y + n * rough * (0.6 + height)])
    return pts


def snowcap(rng, points, snowline, depth):
    """The snow on a ridge: from the crest down a depth that grows with height."""
    import math
    lower = []
    for x, y in points:
        above = max(0.0, snowline - y)
        d = min(depth, above * 0.55) * (0.75 + 0.25 * math.sin(x / 7.0 + rng.random()))
        lower.append((x, y + d))
    pts = [tuple(p) for p in points] + list(reversed(lower))
    return "polygon " + " ".join(f"{x:.1f},{y:.1f}" for x, y in pts)


def polygon(points, bottom=H + 10):
    pts = [(points[0][0], bottom)] + [tuple(p) for p in points] + [(points[-1][0], bottom)]
    return "polygon " + " ".join(f"{x:.1f},{y:.1f}" for x, y in pts)


def mountain_layer(tmp, name, points, top_colour, bottom_colour, top_y, bottom_y, rim=None, snow=None, seed=1):
    """An RGBA layer: the ridge's shape filled with a vertical gradient, textured, with snow on the crest."""
    mask = os.path.join(tmp, f"{name}-mask.png")
    grad = os.path.join(tmp, f"{name}-grad.png")
    out = os.path.join(tmp, f"{name}.png")
    im("-size", f"{W}x{H}", "xc:black", "-fill", "white", "-draw", polygon(points), "-blur", "0x0.7", mask)
    span = max(1, int(bottom_y - top_y))
    im("-size", f"{W}x{span}", f"gradient:{top_colour}-{bottom_colour}",
       "-background", bottom_colour, "-gravity", "north", "-splice", f"0x{max(0, int(top_y))}",
       "-extent", f"{W}x{H}", "-gravity", "south", "-background", bottom_colour, "-extent", f"{W}x{H}",
       "-crop", f"{W}x{H}+0+0", "+repage", grad)
    tex = os.path.join(tmp, f"{name}-tex.png")
    im("-seed", str(seed), "-size", f"{W // 3}x{H // 3}", "plasma:grey50-grey50", "-colorspace", "gray",
       "-resize", f"{W}x{H}!", "-blur", "0x1.5", "-auto-level", "+level", "72%,100%", tex)
    im(grad, tex, "-compose", "Multiply", "-composite", grad)
    if snow:
        snow_png = os.path.join(tmp, f"{name}-snow.png")
        colour, shape = snow
        im("-size", f"{W}x{H}", "xc:none", "-fill", colour, "-draw", shape, "-blur", "0x2.2", snow_png)
        im(grad, snow_png, "-compose", "Over", "-composite", grad)
    im(grad, mask, "-alpha", "off", "-compose", "CopyOpacity", "-composite", out)
    if rim:
        # frost on the crest: a thin bright line along the ridge, blurred into a glow
        rim_png = os.path.join(tmp, f"{name}-rim.png")
        line = "polyline " + " ".join(f"{x:.1f},{y + 1.5:.1f}" for x, y in points)
        im("-size", f"{W}x{H}", "xc:none", "-fill", "none", "-stroke", rim, "-strokewidth", "2", "-draw", line,
           "-blur", "0x1.2", rim_png)
        im(out, rim_png, "-compose", "Over", "-composite", out)
    return out


def castle(rng, x, y, scale, foot):
    """Dark towers on a crest with a few lit windows, as MVG primitives."""
    body, lights = [], []
    towers = [(-46, 58, 11), (-22, 92, 14), (0, 128, 17), (24, 84, 13), (48, 62, 10), (66, 44, 8)]
    for dx, h, w in towers:
        cx = x + dx * scale
        top = y - h * scale
        ww = w * scale
        body.append(f"rectangle {cx - ww:.1f},{top:.1f} {cx + ww:.1f},{foot:.1f}")
        body.append(f"polygon {cx - ww * 1.25:.1f},{top:.1f} {cx:.1f},{top - ww * 2.6:.1f} {cx + ww * 1.25:.1f},{top:.1f}")
        for _ in range(rng.randint(1, 3)):
            wy = rng.uniform(top + 8 * scale, min(y, top + 60 * scale) - 4 * scale)
            lights.append((cx + rng.uniform(-ww * 0.5, ww * 0.5), wy))
    body.append(f"rectangle {x - 58 * scale:.1f},{y - 30 * scale:.1f} {x + 74 * scale:.1f},{foot:.1f}")
    return body, lights


def background(path, tmp):
    rng = random.Random(1672941)

    sky = os.path.join(tmp, "sky.png")
    im("-size", f"{W}x{H}", "xc:#020818", "-sparse-color", "Shepards",
       f"0,0 #01030c {W},0 #020a22 {W * 0.72:.0f},{H * 0.55:.0f} #1b4e96 "
       f"{W * 0.35:.0f},{H * 0.62:.0f} #0d2a5c 0,{H * 0.6:.0f} #061634 {W / 2:.0f},{H} #020818 "
       f"{W * 0.72:.0f},{H * 0.12:.0f} #0a2150",
       "-blur", "0x20", sky)

    # aurora-like veils of light drifting across the upper sky
    veil = os.path.join(tmp, "veil.png")
    im("-seed", "7", "-size", f"{W // 4}x{H // 4}", "plasma:grey50-grey50", "-colorspace", "gray",
       "-blur", "0x6", "-auto-level", "-sigmoidal-contrast", "6x60%",
       "-resize", f"{W}x{H}!", "-blur", "0x14", veil)
    veil_mask = os.path.join(tmp, "veil-mask.png")
    im("-size", f"{H}x{W}", "gradient:white-black", "-rotate", "90", "-flop",
       "-size", f"{W}x{H}", "gradient:white-black", "-compose", "Multiply", "-composite",
       "-level", "0,70%", veil_mask)
    im(veil, veil_mask, "-compose", "Multiply", "-composite", "-fill", "#3f9bff", "-tint", "100",
       "+level-colors", "black,#5fb8ff", veil)
    im(sky, veil, "-compose", "Screen", "-define", "compose:args=55", "-composite", sky)

    # stars, more of them high up, a few larger with a soft glow
    stars = []
    for _ in range(650):
        x = rng.uniform(0, W)
        y = (rng.random() ** 1.7) * H * 0.62
        b = rng.uniform(0.25, 1.0) * (1 - y / (H * 0.7))
        r = 0.6 if rng.random() < 0.85 else rng.uniform(1.0, 1.6)
        g = int(150 + 105 * b)
        stars.append(f"fill rgba({g - 25},{g - 5},255,{max(0.15, b):.2f}) circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}")
    star_png = os.path.join(tmp, "stars.png")
    im("-size", f"{W}x{H}", "xc:none", "-draw", "\n".join(stars), star_png)
    glow = os.path.join(tmp, "stars-glow.png")
    im(star_png, "-blur", "0x2.5", glow)
    im(sky, glow, "-compose", "Screen", "-composite", star_png, "-compose", "Screen", "-composite", sky)

    # a cold moon with a wide halo
    mx, my, mr = 1245, 178, 54
    moon = os.path.join(tmp, "moon.png")
    im("-size", f"{W}x{H}", "xc:none",
       "-fill", "rgba(120,180,255,0.22)", "-draw", f"circle {mx},{my} {mx + mr * 3.2},{my}",
       "-blur", "0x60",
       "-fill", "rgba(170,210,255,0.35)", "-draw", f"circle {mx},{my} {mx + mr * 1.5},{my}",
       "-blur", "0x18",
       "-fill", "#e8f2ff", "-draw", f"circle {mx},{my} {mx + mr},{my}",
       "-fill", "rgba(150,185,230,0.35)",
       "-draw", f"circle {mx - 16},{my - 12} {mx - 4},{my - 12}",
       "-draw", f"circle {mx + 18},{my + 14} {mx + 26},{my + 14}",
       "-draw", f"circle {mx + 10},{my - 24} {mx + 15},{my - 24}",
       "-blur", "0x1.2", moon)
    im(sky, moon, "-compose", "Over", "-composite", sky)

    # three mountain ranges, far to near, each darker and lower
    far = ridge(rng, -20, W + 20, 660, 14,
                [(330, 420, 330), (700, 350, 280), (1000, 410, 220), (1420, 320, 300), (1660, 430, 200)])
    mid = ridge(rng, -20, W + 20, 740, 16,
                [(140, 520, 280), (560, 470, 260), (960, 545, 230), (1330, 440, 250), (1610, 530, 190)])
    near = ridge(rng, -20, W + 20, 880, 10,
                 [(90, 690, 320), (520, 770, 300), (900, 790, 260), (1250, 720, 320), (1630, 660, 280)])

    # the citadel stands on the middle range's highest peak; its walls reach
    # down the slopes and the range in front hides their feet
    cx = 1330
    cy = min(y for x, y in mid if abs(x - cx) < 16) + 26
    for p in mid:
        dx = (p[0] - cx) / 100
        if abs(dx) < 1.25:
            rock = 5 * math.sin(p[0] / 6.0) + 3 * math.sin(p[0] / 2.3) if abs(dx) > 0.55 else 0
            p[1] = min(p[1], cy + 95 * dx * dx + rock)
    foot = max(y for x, y in mid if -50 <= x - cx <= 62) + 14

    layers = [
        mountain_layer(tmp, "far", far, "#7ea9de", "#11305c", 320, 700, rim="rgba(225,238,255,0.8)",
                       snow=("rgba(222,236,255,0.85)", snowcap(rng, far, 520, 70)), seed=3),
        mountain_layer(tmp, "mid", mid, "#3c67a3", "#071937", 430, 790, rim="rgba(200,225,255,0.7)",
                       snow=("rgba(205,226,255,0.75)", snowcap(rng, mid, 600, 55)), seed=5),
    ]

    fog = os.path.join(tmp, "fog.png")
    im("-seed", "21", "-size", f"{W // 4}x{H // 8}", "plasma:grey60-grey40", "-colorspace", "gray",
       "-resize", f"{W}x{H // 2}!", "-blur", "0x18", "-auto-level", fog)
    fog_band = os.path.join(tmp, "fog-band.png")
    im("-size", f"{W}x{H // 2}", "gradient:black-white", "-size", f"{W}x{H // 2}", "gradient:white-black",
       "-append", "-resize", f"{W}x{H // 3}!", "-background", "black", "-gravity", "north",
       "-splice", f"0x{int(H * 0.52)}", "-extent", f"{W}x{H}", fog_band)
    fog_full = os.path.join(tmp, "fog-full.png")
    im(fog, "-gravity", "north", "-background", "black", "-splice", f"0x{int(H * 0.45)}", "-extent", f"{W}x{H}",
       fog_band, "-compose", "Multiply", "-composite", "-level", "0,160%", fog_full)
    fog_col = os.path.join(tmp, "fog-col.png")
    im("-size", f"{W}x{H}", "xc:#8fb8ee", fog_full, "-alpha", "off", "-compose", "CopyOpacity", "-composite",
       "-channel", "A", "-evaluate", "multiply", "0.42", "+channel", fog_col)

    # the citadel on the middle range's plateau
    body, lights = castle(rng, cx, cy, 0.78, foot)
    cas = os.path.join(tmp, "castle.png")
    cas_mvg = "fill #0a1c40\n" + "\n".join(body)
    lit = [f"fill rgba(255,205,120,0.95) rectangle {x - 1.6:.1f},{y - 2.6:.1f} {x + 1.6:.1f},{y + 2.6:.1f}"
           for x, y in lights]
    lit_mvg = "\n".join(lit)
    im("-size", f"{W}x{H}", "xc:none", "-draw", cas_mvg,
       "(", "-size", f"{W}x{H}", "xc:none", "-draw", lit_mvg, "-blur", "0x3", ")",
       "-compose", "Over", "-composite", "-draw", lit_mvg, cas)

    near_layer = mountain_layer(tmp, "near", near, "#1a3566", "#020818", 640, 900, rim="rgba(170,205,255,0.5)",
                                snow=("rgba(170,200,240,0.55)", snowcap(rng, near, 760, 30)), seed=9)

    scene = os.path.join(tmp, "scene.png")
    im(sky, layers[0], "-compose", "Over", "-composite", fog_col, "-compose", "Over", "-composite",
       cas, "-compose", "Over", "-composite", layers[1], "-compose", "Over", "-composite",
       near_layer, "-compose", "Over", "-composite", scene)

    # drifting snow: small soft flakes, a few close ones larger and blurred
    flakes = []
    for _ in range(420):
        x, y = rng.uniform(0, W), rng.uniform(0, H)
        r = rng.choice([0.7, 0.9, 1.1, 1.4, 1.8]) if rng.random() < 0.93 else rng.uniform(2.4, 3.4)
        a = rng.uniform(0.35, 0.85)
        flakes.append(f"fill rgba(230,240,255,{a:.2f}) circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}")
    snow = os.path.join(tmp, "snow.png")
    im("-size", f"{W}x{H}", "xc:none", "-draw", "\n".join(flakes), "-blur", "0x0.8", snow)

    vignette = os.path.join(tmp, "vignette.png")
    im("-size", f"{W}x{W}", "radial-gradient:white-black", "-resize", f"{W}x{H}!",
       "-level", "0,120%", "+level", "45%,100%", vignette)
    im(scene, snow, "-compose", "Over", "-composite", vignette, "-compose", "Multiply", "-composite",
       "-alpha", "off", "-strip", "-depth", "8", "-define", "png:color-type=2",
       "-define", "png:compression-level=9", f"PNG24:{path}")


def rounded_panel(path, w, h, top, bottom, border, glow, radius, extra=()):
    """A translucent panel with a gradient fill, a frost border and an inner glow."""
    im("-size", f"{w}x{h}", "xc:none",
       "(", "-size", f"{w}x{h}", f"gradient:{top}-{bottom}", ")",
       "(", "-size", f"{w}x{h}", "xc:black", "-fill", "white",
       "-draw", f"roundrectangle 1,1 {w - 2},{h - 2} {radius},{radius}", ")",
       "-delete", "0", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
       "-fill", "none", "-stroke", glow, "-strokewidth", "5",
       "-draw", f"roundrectangle 4,4 {w - 5},{h - 5} {radius - 2},{radius - 2}",
       "-blur", "0x0.6",
       "-stroke", border, "-strokewidth", "1.5",
       "-draw", f"roundrectangle 1,1 {w - 2},{h - 2} {radius},{radius}",
       *extra, "-strip", "-depth", "8", f"PNG32:{path}")


def round_button(path, w, h, inner, outer, ring, symbol, symbol_colour, stroke=None):
    """A round glassy button drawn 4x larger and scaled down for smooth edges."""
    s = 4
    W4, H4 = w * s, h * s
    cx, cy = W4 / 2, H4 / 2
    r = min(W4, H4) / 2 - 6 * s
    im("-size", f"{W4}x{H4}", "xc:none",
       "-fill", "rgba(80,160,255,0.55)", "-draw", f"circle {cx},{cy} {cx + r + 4 * s},{cy}", "-blur", f"0x{4 * s}",
       "(", "-size", f"{W4}x{H4}", f"radial-gradient:{inner}-{outer}", "(", "-size", f"{W4}x{H4}", "xc:black",
       "-fill", "white", "-draw", f"circle {cx},{cy} {cx + r},{cy}", ")",
       "-alpha", "off", "-compose", "CopyOpacity", "-composite", ")",
       "-compose", "Over", "-composite",
       "-fill", "none", "-stroke", ring, "-strokewidth", f"{2.2 * s}", "-draw", f"circle {cx},{cy} {cx + r},{cy}",
       "-stroke", "rgba(255,255,255,0.35)", "-strokewidth", f"{0.8 * s}",
       "-draw", f"circle {cx},{cy} {cx + r - 3 * s},{cy}",
       "-fill", "rgba(255,255,255,0.16)", "-stroke", "none",
       "-draw", f"ellipse {cx},{cy - r * 0.45} {r * 0.7},{r * 0.38} 0,360",
       "-fill", symbol_colour if not stroke else "none", "-stroke", symbol_colour if stroke else "none",
       "-strokewidth", f"{(stroke or 0) * s}", "-draw", f"stroke-linecap round {symbol(cx, cy, r)}",
       "-resize", f"{w}x{h}!", "-strip", "-depth", "8", f"PNG32:{path}")


def icon_art(tmp, size):
    """The launcher's emblem: a frost-rimmed crystal diamond with a V."""
    s = 8
    n = size * s
    c = n / 2
    png = os.path.join(tmp, f"icon-{size}.png")
    d = n * 0.46
    im("-size", f"{n}x{n}", "xc:none",
       "(", "-size", f"{n}x{n}", "gradient:#4d8cff-#0a2468", "(", "-size", f"{n}x{n}", "xc:black", "-fill", "white",
       "-draw", f"polygon {c},{c - d} {c + d},{c} {c},{c + d} {c - d},{c}", ")",
       "-alpha", "off", "-compose", "CopyOpacity", "-composite", ")",
       "-compose", "Over", "-composite",
       "-fill", "none", "-stroke", FROST, "-strokewidth", f"{n * 0.055}",
       "-draw", f"polygon {c},{c - d} {c + d},{c} {c},{c + d} {c - d},{c}",
       "-stroke", "#ffffff", "-strokewidth", f"{n * 0.085}", "-draw",
       f"stroke-linecap round stroke-linejoin round polyline {c - n * 0.17},{c - n * 0.12} {c},{c + n * 0.2} "
       f"{c + n * 0.17},{c - n * 0.12}",
       "-resize", f"{size}x{size}", "-depth", "8", png)
    raw = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    return [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]


def ico_entry(pixels, size):
    """One 8-bit paletted BMP image of an .ico, with its 1-bit transparency mask."""
    palette, index = [], {}
    rows = []
    # quantise to at most 256 colours: drop low bits until the colours fit
    for shift in range(0, 8):
        palette, index = [], {}
        for r, g, b, a in pixels:
            if a < 128:
                continue
            key = (r >> shift << shift, g >> shift << shift, b >> shift << shift)
            if key not in index:
                index[key] = len(palette)
                palette.append(key)
        if len(palette) <= 256:
            break
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 0, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette) + b"\0" * 4 * (256 - len(palette))
    xor, mask = bytearray(), bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):  # bottom-up
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixels[y * size + x]
            if a < 128:
                xor.append(0)
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                xor.append(index[(r >> shift << shift, g >> shift << shift, b >> shift << shift)])
        xor.extend(b"\0" * ((4 - size % 4) % 4))
        mask.extend(bits)
    rows.append(header + pal + bytes(xor) + bytes(mask))
    return rows[0]


def favicon(path, tmp):
    sizes = [32, 48]
    images = [ico_entry(icon_art(tmp, s), s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 8, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def small_assets(out, tmp):
    j = lambda name: os.path.join(out, name)

    rounded_panel(j("bar_info_1-1.png"), 532, 68, "rgba(29,80,200,0.85)", "rgba(4,16,48,0.85)",
                  FROST, "rgba(124,182,255,0.35)", 12,
                  ["-stroke", "none", "-fill", "rgba(124,182,255,0.9)",
                   "-draw", "polygon 22,34 30,26 38,34 30,42", "-fill", "rgba(124,182,255,0.5)",
                   "-draw", "rectangle 48,33 500,35"])
    rounded_panel(j("bar_info_2-2.png"), 532, 68, "rgba(85,24,94,0.85)", "rgba(29,11,58,0.85)",
                  "#f0b86a", "rgba(240,150,80,0.3)", 12,
                  ["-stroke", "none", "-fill", "rgba(251,191,36,0.9)",
                   "-draw", "polygon 22,34 30,26 38,34 30,42", "-fill", "rgba(251,191,36,0.45)",
                   "-draw", "rectangle 48,33 500,35"])

    play = lambda cx, cy, r: (f"polygon {cx - r * 0.28},{cy - r * 0.42} {cx + r * 0.45},{cy} "
                              f"{cx - r * 0.28},{cy + r * 0.42}")
    hourglass = lambda cx, cy, r: (f"polygon {cx - r * 0.3:.1f},{cy - r * 0.45:.1f} {cx + r * 0.3:.1f},{cy - r * 0.45:.1f} "
                                   f"{cx - r * 0.3:.1f},{cy + r * 0.45:.1f} {cx + r * 0.3:.1f},{cy + r * 0.45:.1f}")
    cross = lambda cx, cy, r: (f"path 'M {cx - r * 0.32},{cy - r * 0.32} L {cx + r * 0.32},{cy + r * 0.32} "
                               f"M {cx + r * 0.32},{cy - r * 0.32} L {cx - r * 0.32},{cy + r * 0.32}'")

    round_button(j("btnStart-1.png"), 128, 128, "#5fa0ff", "#0a2468", FROST, play, "#ffffff")
    round_button(j("btnWait.png"), 128, 128, "#5a6a88", "#151d2e", "#8a9bb8", hourglass, "#c8d3e6", stroke=7)
    round_button(j("exit-x-blue.png"), 63, 65, "#3d7bff", "#0a2468", FROST, cross, "#ffffff", stroke=5)
    round_button(j("exit.png"), 63, 65, "#ff6b6b", "#7a0f16", "#ffb4b4", cross, "#ffffff", stroke=5)

    gear = ("path 'M 19.07,9.81 L 21.41,10.09 L 21.41,13.91 L 19.07,14.19 L 18.55,15.45 L 20,17.3 L 17.3,20 "
            "L 15.45,18.55 L 14.19,19.07 L 13.91,21.41 L 10.09,21.41 L 9.81,19.07 L 8.55,18.55 L 6.7,20 L 4,17.3 "
            "L 5.45,15.45 L 4.93,14.19 L 2.59,13.91 L 2.59,10.09 L 4.93,9.81 L 5.45,8.55 L 4,6.7 L 6.7,4 "
            "L 8.55,5.45 L 9.81,4.93 L 10.09,2.59 L 13.91,2.59 L 14.19,4.93 L 15.45,5.45 L 17.3,4 L 20,6.7 "
            "L 18.55,8.55 Z'")
    im("-size", "424x432", "xc:none", "-fill", "rgba(80,160,255,0.5)", "-draw", "circle 212,216 392,216",
       "-blur", "0x24", "-fill", NAVY, "-stroke", FROST, "-strokewidth", "10",
       "-draw", "circle 212,216 380,216", "-stroke", "none",
       "-draw", f"push graphic-context translate 72,76 scale 11.7,11.7 fill {ICE} {gear} "
                f"fill {NAVY} circle 12,12 15.2,12 pop graphic-context",
       "-resize", "53x54!", "-strip", "-depth", "8", "PNG32:" + j("setting.png"))

    # the wide frame of the main bar: dark glass with ornamented frost corners
    w, h = 831, 224
    corners = []
    for x, y, sx, sy in ((14, 14, 1, 1), (w - 15, 14, -1, 1), (14, h - 15, 1, -1), (w - 15, h - 15, -1, -1)):
        corners.append(f"polyline {x},{y + sy * 48} {x},{y} {x + sx * 48},{y}")
        corners.append(f"polygon {x + sx * 8},{y + sy * 8} {x + sx * 14},{y + sy * 2} "
                       f"{x + sx * 20},{y + sy * 8} {x + sx * 14},{y + sy * 14}")
    rounded_panel(j("main_bar.png"), w, h, "rgba(10,42,107,0.82)", "rgba(2,8,24,0.9)", FROST,
                  "rgba(124,182,255,0.3)", 18,
                  ["-stroke", ICE, "-strokewidth", "2.5", "-fill", "none", "-draw", " ".join(corners[0::2]),
                   "-fill", FROST, "-stroke", "none", "-draw", " ".join(corners[1::2]),
                   "-fill", "rgba(124,182,255,0.4)", "-draw", f"rectangle 80,{h - 48} {w - 80},{h - 47}"])

    # update art: a small night scene with a glowing arrow over the crystals
    art = os.path.join(out, "update-art-580.png")
    im("-size", "580x193", "xc:none",
       "(", "-size", "580x193", "gradient:#123a86-#041030", "(", "-size", "580x193", "xc:black", "-fill", "white",
       "-draw", "roundrectangle 0,0 579,192 16,16", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", ")",
       "-compose", "Over", "-composite",
       "-fill", "rgba(124,182,255,0.55)", "-stroke", "none",
       "-draw", "polygon 40,193 90,90 120,193", "-draw", "polygon 100,193 150,60 200,193",
       "-draw", "polygon 380,193 440,80 480,193", "-draw", "polygon 460,193 500,110 540,193",
       "-fill", "rgba(219,234,254,0.85)",
       "-draw", "polygon 150,60 165,100 150,193 135,100", "-draw", "polygon 440,80 452,110 440,193 428,110",
       "(", "+clone", "-alpha", "transparent", "-fill", "rgba(95,212,255,0.9)",
       "-draw", "polygon 290,32 340,92 310,92 310,150 270,150 270,92 240,92", "-blur", "0x8", ")",
       "-compose", "Screen", "-composite",
       "-fill", ICE, "-draw", "polygon 290,40 332,90 306,90 306,144 274,144 274,90 248,90",
       "-fill", "none", "-stroke", FROST, "-strokewidth", "2", "-draw", "roundrectangle 1,1 578,191 16,16",
       "-strip", "-depth", "8", "PNG32:" + art)

    for name, grad, border in (("userbar-track.png", f"{NAVY}-#020818", "rgba(124,182,255,0.6)"),
                               ("userbar-fill.png", "#1d6bff-#5fd4ff", "rgba(200,235,255,0.8)")):
        im("-size", "12x128", f"gradient:{grad.split('-')[1] if name.startswith('x') else grad}",
           "-rotate", "-90" if "fill" in name else "0", "-resize", "128x12!",
           "(", "-size", "128x12", "xc:black", "-fill", "white", "-draw", "roundrectangle 0,0 127,11 6,6", ")",
           "-alpha", "off", "-compose", "CopyOpacity", "-composite",
           "-fill", "none", "-stroke", border, "-strokewidth", "1", "-draw", "roundrectangle 0.5,0.5 127,11 5.5,5.5",
           "-strip", "-depth", "8", "PNG32:" + j(name))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "dist", "images")
    os.makedirs(out, exist_ok=True)
    only = set(sys.argv[2:])
    with tempfile.TemporaryDirectory() as tmp:
        if not only or "bg" in only:
            background(os.path.join(out, "bg.png"), tmp)
        if not only or "favicon" in only:
            favicon(os.path.join(out, "favicon.ico"), tmp)
        if not only or "small" in only:
            small_assets(out, tmp)


if __name__ == "__main__":
    main()
