#!/usr/bin/python3
"""Writes the crafted archives of the archive tests into OUTDIR.

usage: make_archives.py OUTDIR ABSNAME"""
import io
import os
import sys
import tarfile
import zlib

out, absname = sys.argv[1], sys.argv[2]


def member(name, data=b"", kind=tarfile.REGTYPE, **extra):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data) if kind in (tarfile.REGTYPE, tarfile.AREGTYPE) else 0
    for k, v in extra.items():
        setattr(info, k, v)
    return info, (io.BytesIO(data) if info.size else None)


def write(name, members, fmt=tarfile.PAX_FORMAT):
    with tarfile.open(os.path.join(out, name), "w", format=fmt) as t:
        for info, data in members:
            t.addfile(info, data)


# Names that lead out of the folder, and one that is fine.
write("escape.tar", [member("a/x", b"por dentro"), member("../x", b"fora"),
                     member(absname, b"absoluto"), member("a/../../x", b"fora"),
                     member("folha", b"folha")])

# Part-style edge cases.
write("edges.tar", [member("d", kind=tarfile.DIRTYPE), member("d/f.txt", b"f"),
                    member("a/b/c.txt", b"c"),
                    member("ligacao", kind=tarfile.SYMTYPE, linkname="/etc/passwd")])

# A hard link: its data is the other file's, not written again.
write("hardlink.tar", [member("original.txt", b"dados"),
                       member("copia.txt", kind=tarfile.LNKTYPE, linkname="original.txt")])

# A pax record whose value holds " path=" must not rename the entry; "size" is honoured.
blob = b"0123456789" * 100
info, data = member("certo.txt", blob)
info.pax_headers = {"comment": "x path=errado.txt", "size": str(len(blob))}
write("pax_records.tar", [(info, data)])


def header(name, size_field, typeflag=b"0", magic=b"ustar\x0000"):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\x00"
    h[124:136] = size_field
    h[156:157] = typeflag
    h[257:265] = magic
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\x00 " % sum(h)
    return bytes(h)


def pad(data):
    return data + b"\x00" * (-len(data) % 512)


# A size in base-256 (read), and a negative one (refused).
payload = b"base-256!" * 7
size256 = b"\x80" + len(payload).to_bytes(11, "big")
open(os.path.join(out, "base256.tar"), "wb").write(
    header(b"b256.txt", size256) + pad(payload) + b"\x00" * 1024)
# An entry larger than any free space, and one larger than any size (2^62 bytes): only
# the header is present.
open(os.path.join(out, "huge_entry.tar"), "wb").write(
    header(b"enorme.bin", b"\x80" + (1 << 50).to_bytes(11, "big")))
open(os.path.join(out, "absurd_entry.tar"), "wb").write(
    header(b"absurdo.bin", b"\x80" + (1 << 62).to_bytes(11, "big")))
open(os.path.join(out, "negative.tar"), "wb").write(
    header(b"neg.txt", b"\xff" * 12) + b"\x00" * 1024)

# A pax "size" larger than the data present: the archive is cut.
h_pax = b"30 size=99999999999999999999\n"
open(os.path.join(out, "pax_huge_size.tar"), "wb").write(
    header(b"PaxHeader", b"%011o\x00" % len(h_pax), b"x") + pad(h_pax) +
    header(b"f.txt", b"%011o\x00" % 3) + pad(b"abc") + b"\x00" * 1024)
# A pax record whose length prefix runs past the data.
bad = b"99 path=x\n"
open(os.path.join(out, "pax_bad_length.tar"), "wb").write(
    header(b"PaxHeader", b"%011o\x00" % len(bad), b"x") + pad(bad) +
    header(b"f.txt", b"%011o\x00" % 3) + pad(b"abc") + b"\x00" * 1024)
# A long name past what a name may hold.
long_name = b"n/" * 2100 + b"fim.txt"
rec = b"path=" + long_name + b"\n"
n = len(rec) + 5
rec = b"%d " % n + rec
assert len(rec) == n
open(os.path.join(out, "name_too_long.tar"), "wb").write(
    header(b"PaxHeader", b"%011o\x00" % len(rec), b"x") + pad(rec) +
    header(b"f.txt", b"%011o\x00" % 3) + pad(b"abc") + b"\x00" * 1024)

# A good first entry, then a header whose checksum is wrong.
first = header(b"bom.txt", b"%011o\x00" % 2) + pad(b"ok")
broken = bytearray(header(b"ruim.txt", b"%011o\x00" % 2))
broken[0] ^= 0x20
open(os.path.join(out, "bad_checksum.tar"), "wb").write(
    first + bytes(broken) + pad(b"xx") + b"\x00" * 1024)
# Cut inside the first entry's data, inside a header, and at a header boundary.
open(os.path.join(out, "cut_data.tar"), "wb").write(header(b"a.txt", b"%011o\x00" % 3000) + b"a" * 700)
open(os.path.join(out, "cut_header.tar"), "wb").write(first + header(b"b.txt", b"%011o\x00" % 1)[:300])
plain = first + header(b"b.txt", b"%011o\x00" % 1) + pad(b"b") + b"\x00" * 1024
open(os.path.join(out, "no_end_marker.tar"), "wb").write(first)

# The same archive gzip-compressed: whole, cut at a header boundary (a stream flushed but
# never finished), and with one byte flipped in the middle.
gz = zlib.compressobj(9, zlib.DEFLATED, 31)
whole = gz.compress(plain) + gz.flush()
open(os.path.join(out, "good.tar.gz"), "wb").write(whole)
gz = zlib.compressobj(9, zlib.DEFLATED, 31)
open(os.path.join(out, "cut_at_header.tar.gz"), "wb").write(
    gz.compress(plain[:1024]) + gz.flush(zlib.Z_FULL_FLUSH))
flipped = bytearray(whole)
flipped[len(flipped) // 2] ^= 0x01
open(os.path.join(out, "flipped.tar.gz"), "wb").write(bytes(flipped))
# A bomb: one entry of 64 MiB of zeros compresses to about 64 KiB.
gz = zlib.compressobj(9, zlib.DEFLATED, 31)
bomb = [gz.compress(header(b"zeros.bin", b"%011o\x00" % (64 << 20)))]
chunk = b"\x00" * (1 << 20)
for _ in range(64):
    bomb.append(gz.compress(chunk))
bomb.append(gz.compress(b"\x00" * 1024) + gz.flush())
open(os.path.join(out, "bomb.tar.gz"), "wb").write(b"".join(bomb))
# Many tiny entries.
write("many.tar", [member("f%04d" % i, b"") for i in range(300)])
