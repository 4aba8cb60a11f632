#!/usr/bin/env python3
"""Compares the alpha masks of SVG files rendered by the SVG library with rsvg-convert's.

usage: compare_masks.py DIR RSVG_CONVERT
DIR holds NAME.svg and NAME.ours.pgm (the library's alpha at 256 x 256). Each file is
rendered with rsvg-convert -w 256 -h 256; both alphas are thresholded at 128 and the
intersection over union printed as "NAME IOU"."""
import glob
import os
import subprocess
import sys

from PIL import Image

directory, rsvg = sys.argv[1:3]
for svg in sorted(glob.glob(os.path.join(directory, "*.svg"))):
    name = svg[:-4]
    png = name + ".rsvg.png"
    subprocess.run([rsvg, "-w", "256", "-h", "256", "-o", png, svg], check=True)
    theirs = Image.open(png).convert("RGBA").getchannel("A").tobytes()
    ours = Image.open(name + ".ours.pgm").tobytes()
    a = [v >= 128 for v in ours]
    b = [v >= 128 for v in theirs]
    inter = sum(1 for x, y in zip(a, b) if x and y)
    union = sum(1 for x, y in zip(a, b) if x or y)
    print("%s %.4f" % (os.path.basename(name), inter / union if union else 1.0))
