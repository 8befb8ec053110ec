#!/usr/bin/env python3
"""Draws the launcher's desktop icon at the hicolor theme's usual sizes.

Usage: make-icons.py [OUT_DIR]   (default: icons/ beside this script)

The art is the page's emblem from frontend/tools/make-images.py, drawn at each
size rather than scaled from one picture, so small sizes stay sharp. Needs
python3 and ImageMagick's `convert`; writes OUT_DIR/<N>x<N>.png.
"""

import importlib.util
import os
import shutil
import sys
import tempfile

SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def image_tool():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "frontend", "tools", "make-images.py")
    found = importlib.util.spec_from_file_location("make_images", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "icons")
    os.makedirs(out, exist_ok=True)
    tool = image_tool()
    with tempfile.TemporaryDirectory() as tmp:
        for size in SIZES:
            tool.icon_art(tmp, size)
            png = os.path.join(tmp, f"icon-{size}.png")
            tool.im(png, "-strip", "-define", "png:exclude-chunks=date,time", "PNG32:" + png)
            shutil.copyfile(png, os.path.join(out, f"{size}x{size}.png"))


if __name__ == "__main__":
    main()
