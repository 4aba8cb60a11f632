#!/usr/bin/python3
"""PNG fixtures and references for the image tests.

usage:
  png_tools.py make DIR          writes 8-bit files without colour chunks made by Pillow and
                                 netpbm (palette, grey, interlaced, tRNS); prints their names
  png_tools.py strip SRC DST     copies a PNG without its gAMA, sRGB, iCCP and cHRM chunks
  png_tools.py oracle PNG        prints the 8-bit RGBA that a decoder honouring gAMA gives:
                                 sRGB encoding of sample^(1/gamma), as a PAM (RGB_ALPHA),
                                 the encoding being libpng's power 1/2.2
  png_tools.py oracle-exact PNG  the same with the piecewise sRGB curve
  png_tools.py oracles DIR PNG...  both, for each PNG, in DIR/NAME.pam and DIR/NAME.exact.pam
                                 (one start of Python for many files)
  png_tools.py huge DST W H      a valid PNG whose header asks for W x H pixels
  png_tools.py cut SRC DST       SRC cut in the middle of its first IDAT chunk
"""
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

COLOUR_CHUNKS = {b"gAMA", b"sRGB", b"iCCP", b"cHRM"}


def chunks(data):
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length], at, at + 12 + length
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def strip(src, dst):
    data = open(src, "rb").read()
    out = data[:8] + b"".join(data[s:e] for k, _, s, e in chunks(data) if k not in COLOUR_CHUNKS)
    open(dst, "wb").write(out)


def run(cmd, out_path=None, stdin=None):
    out = subprocess.run(cmd, shell=True, check=True, capture_output=True, input=stdin).stdout
    if out_path:
        open(out_path, "wb").write(out)
    return out


def make(d):
    names = []
    w, h = 37, 23
    rgb = bytes((x * 7 + y * 3) & 255 if c == 0 else (x * y) & 255 if c == 1 else (x ^ y) * 5 & 255
                for y in range(h) for x in range(w) for c in range(3))
    grey = bytes((x * 11 + y * 5) & 255 for y in range(h) for x in range(w))
    im = Image.frombytes("RGB", (w, h), rgb)
    # Pillow: palette, palette with tRNS, grey, grey with tRNS, RGB, RGBA
    pal = im.quantize(colors=50)
    pal.save(f"{d}/pil-palette.png")
    pal.save(f"{d}/pil-palette-trns.png", transparency=3)
    Image.frombytes("L", (w, h), grey).save(f"{d}/pil-grey.png")
    Image.frombytes("L", (w, h), grey).save(f"{d}/pil-grey-trns.png", transparency=55)
    im.save(f"{d}/pil-rgb.png")
    rgba = im.copy()
    rgba.putalpha(Image.frombytes("L", (w, h), grey))
    rgba.save(f"{d}/pil-rgba.png")
    names += ["pil-palette", "pil-palette-trns", "pil-grey", "pil-grey-trns", "pil-rgb", "pil-rgba"]
    # netpbm: plain, interlaced, palette (few colours), transparent colour, alpha, grey
    ppm = b"P6\n%d %d\n255\n" % (w, h) + rgb
    pgm = b"P5\n%d %d\n255\n" % (w, h) + grey
    few = b"P6\n%d %d\n255\n" % (w, h) + bytes(v & 0xC0 for v in rgb)
    open(f"{d}/src.ppm", "wb").write(ppm)
    open(f"{d}/src.pgm", "wb").write(pgm)
    open(f"{d}/few.ppm", "wb").write(few)
    run(f"/usr/bin/pnmtopng {d}/src.ppm", f"{d}/nb-rgb.png")
    run(f"/usr/bin/pnmtopng -interlace {d}/src.ppm", f"{d}/nb-rgb-interlaced.png")
    run(f"/usr/bin/pnmtopng {d}/src.pgm", f"{d}/nb-grey.png")
    run(f"/usr/bin/pnmtopng -interlace {d}/src.pgm", f"{d}/nb-grey-interlaced.png")
    run(f"/usr/bin/pnmtopng {d}/few.ppm", f"{d}/nb-palette.png")
    run(f"/usr/bin/pnmtopng -transparent=rgb:40/80/c0 {d}/few.ppm", f"{d}/nb-palette-trns.png")
    run(f"/usr/bin/pnmtopng -transparent=rgb:00/00/00 -interlace {d}/few.ppm",
        f"{d}/nb-palette-trns-interlaced.png")
    run(f"/usr/bin/pnmtopng -alpha={d}/src.pgm {d}/src.ppm", f"{d}/nb-rgba.png")
    names += ["nb-rgb", "nb-rgb-interlaced", "nb-grey", "nb-grey-interlaced", "nb-palette",
              "nb-palette-trns", "nb-palette-trns-interlaced", "nb-rgba"]
    for n in names:  # the files carry no colour information: that is what they test
        data = open(f"{d}/{n}.png", "rb").read()
        assert not any(k in COLOUR_CHUNKS for k, _, _, _ in chunks(data)), n
    print("\n".join(names))


def srgb_encode(v, exact):
    """libpng's simplified API means by sRGB the power 1/2.2 (PNG_GAMMA_sRGB, 2.2); the
    exact piecewise curve differs from it by up to 8 levels in the darkest tones."""
    v = min(max(v, 0.0), 1.0)
    if not exact:
        return v ** (1 / 2.2)
    return 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def read_pam(data):
    head_end = data.index(b"ENDHDR\n") + 7
    fields = dict(l.split(b" ", 1) for l in data[:head_end].split(b"\n")[1:-2] if b" " in l)
    w, h, depth, maxval = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"))
    size = 2 if maxval > 255 else 1
    raw = data[head_end:]
    samples = [int.from_bytes(raw[i:i + size], "big") for i in range(0, w * h * depth * size, size)]
    return w, h, depth, maxval, samples


def oracle(path, exact=False, out_path=None):
    data = open(path, "rb").read()
    gamma, key = 45455, None
    for k, body, _, _ in chunks(data):
        if k == b"gAMA":
            gamma = struct.unpack(">I", body)[0]
        if k == b"IHDR":
            colour_type = body[9]
        if k == b"tRNS" and colour_type in (0, 2):  # one transparent grey or colour
            key = list(struct.unpack(">%dH" % (len(body) // 2), body))
    g = gamma / 100000.0
    w, h, depth, maxval, s = read_pam(run(f"/usr/bin/pngtopam -alphapam {path}"))
    out = bytearray()
    for p in range(w * h):
        px = s[p * depth:(p + 1) * depth]
        colour = px[:1] * 3 if depth <= 2 else px[:3]
        alpha = px[-1] if depth in (2, 4) else maxval
        if key is not None and list(px[:len(key)]) == key:  # pngtopam does not apply it
            alpha = 0
        for c in colour:
            out.append(round(255 * srgb_encode((c / maxval) ** (1 / g), exact)))
        out.append(round(alpha * 255 / maxval))
    pam = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
    if out_path:
        open(out_path, "wb").write(pam + bytes(out))
    else:
        sys.stdout.buffer.write(pam + bytes(out))


def huge(dst, w, h):
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\0" * (w * 4 + 1) * 2)  # two rows of many
    open(dst, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) +
                          chunk(b"IEND", b""))


def cut(src, dst):
    data = open(src, "rb").read()
    for k, body, start, end in chunks(data):
        if k == b"IDAT":
            open(dst, "wb").write(data[:start + 8 + len(body) // 2])
            return
    raise SystemExit("no IDAT")


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "make":
        make(args[0])
    elif cmd == "strip":
        strip(args[0], args[1])
    elif cmd == "oracle":
        oracle(args[0])
    elif cmd == "oracle-exact":
        oracle(args[0], exact=True)
    elif cmd == "oracles":
        for png in args[1:]:
            name = os.path.basename(png)
            oracle(png, out_path=os.path.join(args[0], name + ".pam"))
            oracle(png, exact=True, out_path=os.path.join(args[0], name + ".exact.pam"))
    elif cmd == "huge":
        huge(args[0], int(args[1]), int(args[2]))
    elif cmd == "cut":
        cut(args[0], args[1])
