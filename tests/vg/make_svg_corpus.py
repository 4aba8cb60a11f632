#!/usr/bin/env python3
"""Writes fill-only SVG files of the subset the SVG library reads: rect, circle, ellipse,
polygon and path (M/L/H/V/C/Q/Z, absolute and relative), fill colours in every form, a
256 by 256 viewBox. Shapes are large, and fills use the even-odd rule, so that a renderer
without anti-aliasing and one with it agree on the mask.

usage: make_svg_corpus.py OUT_DIR [COUNT] [SEED]"""
import math
import os
import random
import sys

NAMES = ["black", "red", "green", "lime", "blue", "navy", "teal", "purple", "orange", "gray"]


def fill(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return "#%06x" % rng.randrange(1 << 24)
    if kind == 1:
        return "#%03x" % rng.randrange(1 << 12)
    if kind == 2:
        return "rgb(%d, %d, %d)" % tuple(rng.randrange(256) for _ in range(3))
    return rng.choice(NAMES)


def n(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def ring(rng, cx, cy, r, count, spread=0.75):
    """Points round a centre at increasing angles (a star-shaped outline)."""
    start = rng.uniform(0, 2 * math.pi)
    pts = []
    for k in range(count):
        a = start + 2 * math.pi * k / count
        rr = r * rng.uniform(spread, 1.0)
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    return pts


def path_data(rng, cx, cy, r):
    pts = ring(rng, cx, cy, r, rng.randrange(4, 9), 0.8)
    x, y = pts[0]
    d = ["M %s %s" % (n(x), n(y))]
    for k in range(1, len(pts) + 1):
        tx, ty = pts[k % len(pts)]
        rel = rng.random() < 0.5
        kind = rng.choice("LHCQ")
        if kind == "L":
            d.append(("l %s %s" % (n(tx - x), n(ty - y))) if rel else ("L %s %s" % (n(tx), n(ty))))
        elif kind == "H":  # H then V reaches the point round a corner
            d.append(("h %s" % n(tx - x)) if rel else ("H %s" % n(tx)))
            d.append(("v %s" % n(ty - y)) if rng.random() < 0.5 else ("V %s" % n(ty)))
        elif kind == "C":
            c1 = (x + (tx - x) / 3 + rng.uniform(-12, 12), y + (ty - y) / 3 + rng.uniform(-12, 12))
            c2 = (x + 2 * (tx - x) / 3 + rng.uniform(-12, 12), y + 2 * (ty - y) / 3 + rng.uniform(-12, 12))
            if rel:
                d.append("c %s %s %s %s %s %s" % (n(c1[0] - x), n(c1[1] - y), n(c2[0] - x),
                                                  n(c2[1] - y), n(tx - x), n(ty - y)))
            else:
                d.append("C %s %s %s %s %s %s" % (n(c1[0]), n(c1[1]), n(c2[0]), n(c2[1]), n(tx), n(ty)))
        else:
            c = ((x + tx) / 2 + rng.uniform(-15, 15), (y + ty) / 2 + rng.uniform(-15, 15))
            if rel:
                d.append("q %s %s %s %s" % (n(c[0] - x), n(c[1] - y), n(tx - x), n(ty - y)))
            else:
                d.append("Q %s %s %s %s" % (n(c[0]), n(c[1]), n(tx), n(ty)))
        x, y = tx, ty
    d.append(rng.choice("Zz"))
    return " ".join(d)


def shape(rng):
    kind = rng.choice(["rect", "circle", "ellipse", "polygon", "path"])
    f = fill(rng)
    cx, cy = rng.uniform(70, 186), rng.uniform(70, 186)
    if kind == "rect":
        w, h = rng.uniform(140, 230), rng.uniform(140, 230)
        return '<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>' % (
            n(rng.uniform(0, 256 - w)), n(rng.uniform(0, 256 - h)), n(w), n(h), f)
    if kind == "circle":
        return '<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (n(cx), n(cy), n(rng.uniform(45, 110)), f)
    if kind == "ellipse":
        return '<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s"/>' % (
            n(cx), n(cy), n(rng.uniform(70, 120)), n(rng.uniform(70, 120)), f)
    if kind == "polygon":
        pts = ring(rng, cx, cy, rng.uniform(90, 125), rng.randrange(5, 12), 0.8)
        return '<polygon points="%s" fill="%s" fill-rule="evenodd"/>' % (
            " ".join("%s,%s" % (n(x), n(y)) for x, y in pts), f)
    return '<path d="%s" fill="%s" fill-rule="evenodd"/>' % (path_data(rng, cx, cy, rng.uniform(90, 125)), f)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 25)
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        shapes = "\n  ".join(shape(rng) for _ in range(rng.randrange(1, 4)))
        with open(os.path.join(out, "corpus_%03d.svg" % i), "w") as f:
            f.write('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="256" '
                    'height="256" viewBox="0 0 256 256">\n  %s\n</svg>\n' % shapes)


if __name__ == "__main__":
    main()
