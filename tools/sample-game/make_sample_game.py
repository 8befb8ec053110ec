#!/usr/bin/env python3
"""Makes a sample game folder for vorn-server: several update groups, nested
folders, text and binary files of several sizes, the game's option file and
the graphics wrapper's INI file, plus a groups file and an info document.

Usage: make_sample_game.py OUT_DIR [--exe=PATH] [--size-mb=N] [--seed=N]

OUT_DIR/game     the folder to serve (--root)
OUT_DIR/groups.txt  the groups file (--groups)
OUT_DIR/info.json   the info document (--info)
The output is the same for the same arguments, so it can be compared byte for byte.
"""
import json
import os
import random
import shutil
import sys

WORDS = ("ostrel vorn sword shield quest guild dragon castle forest river mage knight "
         "arrow potion gold silver ember frost storm shadow light north south east west "
         "ลมหนาว ดาบ โล่ ภารกิจ มังกร ปราสาท").split()


def text_blob(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line)
        n += len(line.encode())
    return "".join(out).encode()[:size]


def binary_blob(rng, size):
    # In parts: randbytes takes at most 256 MiB at once. Parts of a multiple
    # of 4 bytes join to exactly the bytes of one call.
    part = 64 << 20
    return b"".join(rng.randbytes(min(part, size - at)) for at in range(0, size, part))


def structured_blob(rng, size):
    # Compressible binary: repeated records with small variations, like game tables.
    rec = bytearray(rng.randbytes(64))
    out = bytearray()
    i = 0
    while len(out) < size:
        rec[i % 64] = i & 0xFF
        out += rec
        i += 1
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    opts = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
    if len(args) != 1 or "--help" in sys.argv:
        print(__doc__.strip())
        return 2
    out = os.path.abspath(args[0])
    size_mb = float(opts.get("size-mb", "24"))
    rng = random.Random(int(opts.get("seed", "2021")))
    game = os.path.join(out, "game")
    if os.path.exists(game):
        shutil.rmtree(game)
    os.makedirs(game)

    budget = int(size_mb * 1024 * 1024)
    # Core files: the executable, the wrapper's INI and the option file.
    exe = opts.get("exe")
    if exe:
        shutil.copyfile(exe, os.path.join(game, "Ostrel.exe"))
        os.chmod(os.path.join(game, "Ostrel.exe"), 0o755)
    else:
        write(os.path.join(game, "Ostrel.exe"), b"#!/bin/sh\necho Ostrel \"$@\"\n")
        os.chmod(os.path.join(game, "Ostrel.exe"), 0o755)
    write(os.path.join(game, "dgVoodoo.conf"),
          b"; dgVoodoo configuration\r\n[General]\r\nOutputAPI = bestavailable\r\n"
          b"Adapters = all\r\nFullScreenOutput = default\r\n\r\n[Glide]\r\nVideoCard = voodoo_2\r\n")
    option = bytearray(b"VOPT") + bytes([2]) + bytes(11)  # byte 4: resolution index 2 (1024x768)
    write(os.path.join(game, "data", "Display", "OptionFile.bin"), bytes(option))
    write(os.path.join(game, "readme.txt"), text_blob(rng, 3000))
    write(os.path.join(game, "bin", "engine.dll"), structured_blob(rng, 400_000))
    write(os.path.join(game, "bin", "sound.dll"), binary_blob(rng, 150_000))

    # Data: nested folders of text and structured tables.
    for area in ("maps/north", "maps/south/caves", "tables", "scripts/quests"):
        for i in range(6):
            size = rng.choice((0, 17, 900, 4096, 65_536, 200_000))
            name = os.path.join(game, "data", *area.split("/"), f"part{i:02d}.dat")
            write(name, structured_blob(rng, size) if i % 2 else text_blob(rng, size))
    write(os.path.join(game, "data", "lang", "th", "ข้อความ.txt"), text_blob(rng, 20_000))

    # Media: already-compressed files making up most of the size.
    used = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(game) for f in fs)
    left = max(budget - used, 1_000_000)
    sizes = [left // 2, left // 4, left // 8, left // 16]
    sizes.append(left - sum(sizes))
    for i, size in enumerate(sizes):
        ext = ("ogg", "png", "ogg", "jpg", "bik")[i]
        write(os.path.join(game, "media", f"pack{i}", f"asset{i}.{ext}"), binary_blob(rng, size))

    with open(os.path.join(out, "groups.txt"), "w") as f:
        f.write("""# Sample groups: the core first, then data, then the big media files.
[core]
no   dgVoodoo.conf
no   data/Display/**
yes  Ostrel.exe
yes  bin/*.dll
yes  readme.txt
[data]
yes  data/**
[media]
yes  media/**/*.ogg
no   media/**
""")
    with open(os.path.join(out, "info.json"), "w", encoding="utf-8") as f:
        json.dump({
            "news": [
                {"title": "เซิร์ฟเวอร์ทดสอบเปิดแล้ว", "date": "16/12/2569", "new": True,
                 "url": "https://example.com/news/1"},
                {"title": "แพตช์ตัวอย่าง 1.0", "date": "10/12/2569", "new": False, "url": ""},
            ],
            "banner": {"image": "", "title": "SAMPLE SERVER",
                       "subtitle": "เกมตัวอย่างจาก vorn-server", "url": "https://example.com"},
            "links": {"website": "https://example.com", "guide": "https://example.com/guide"},
            "players": 42,
        }, f, ensure_ascii=False, indent=2)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(game) for f in fs)
    count = sum(len(fs) for _, _, fs in os.walk(game))
    print(f"sample game: {game} ({count} files, {total} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
