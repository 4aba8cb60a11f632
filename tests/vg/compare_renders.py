#!/usr/bin/env python3
"""Compares SVG files rendered by the SVG library with rsvg-convert's renderings, colour and all.

usage: compare_renders.py DIR RSVG_CONVERT WIDTH HEIGHT
DIR holds NAME.svg and NAME.ours.rgba (the library's pixels, WIDTH x HEIGHT, 4 bytes each).
Each file is rendered with rsvg-convert at that size. Both alphas are thresholded at 128;
printed per file as "NAME IOU COLOUR": the intersection over union of the two masks, and the
share of the pixels both cover whose colours differ by at most 24 in every channel."""
import glob
import os
import subprocess
import sys

from PIL import Image

directory, rsvg, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for svg in sorted(glob.glob(os.path.join(directory, "*.svg"))):
    name = svg[:-4]
    png = name + ".rsvg.png"
    subprocess.run([rsvg, "-w", str(width), "-h", str(height), "-o", png, svg], check=True)
    theirs = Image.open(png).convert("RGBA").tobytes()
    with open(name + ".ours.rgba", "rb") as f:
        ours = f.read()
    inter = union = same = 0
    for i in range(0, width * height * 4, 4):
        a, b = ours[i + 3] >= 128, theirs[i + 3] >= 128
        union += a or b
        if a and b:
            inter += 1
            same += all(abs(ours[i + k] - theirs[i + k]) <= 24 for k in range(3))
    print("%s %.4f %.4f" % (os.path.basename(name), inter / union if union else 1.0,
                            same / inter if inter else 1.0))
