#!/usr/bin/env python3
"""What fontTools reads from a font, scaled to a pixel size, as JSON: units per em, glyph
count, the advances of a text and the on-curve points of one character's contours (y
negated, so y grows downwards from the baseline).

usage: font_reference.py FONT SIZE TEXT CHARACTER"""
import json
import sys

from fontTools.ttLib import TTFont

path, size, text, char = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
font = TTFont(path)
upem = font["head"].unitsPerEm
cmap = font.getBestCmap()
hmtx = font["hmtx"]
scale = size / upem
advances = [hmtx[cmap[ord(c)]][0] * scale for c in text]
glyph = font["glyf"][cmap[ord(char)]]
coords, ends, flags = glyph.getCoordinates(font["glyf"])
contours, start = [], 0
for end in ends:
    contours.append([[coords[i][0] * scale, -coords[i][1] * scale]
                     for i in range(start, end + 1) if flags[i] & 1])
    start = end + 1
print(json.dumps({"upem": upem, "glyphs": font["maxp"].numGlyphs, "advances": advances,
                  "contours": contours}))
