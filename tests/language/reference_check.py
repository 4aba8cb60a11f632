#!/usr/bin/env python3
"""Expected outputs of number and operator blocks, computed independently in Python.

Reads lines "TYPE<TAB>INPUT..." (inputs as i:INT, r:REAL, t:TEXT) and prints, per line,
"int<TAB>N", "real<TAB>REPR" or "text<TAB>TEXT"."""
import math
import sys

K = 0.017453292519943295
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def parse(spec):
    kind, body = spec[0], spec[2:]
    return int(body) if kind == "i" else float(body) if kind == "r" else body


def c_round(a):
    """C round(): halves away from zero."""
    if not math.isfinite(a):
        return a
    f = math.floor(abs(a))
    if abs(a) - f >= 0.5:
        f += 1
    return math.copysign(f, a)


def round_to(x, n):
    n = max(0, min(12, n))
    p = 10.0 ** n
    s = x * p
    if not math.isfinite(s) or abs(s) >= 2.0 ** 52:
        return x
    return c_round(s) / p


def number(x, limit):
    if not math.isfinite(x):
        return ("real", 0.0)
    if x == math.trunc(x) and abs(x) < limit:
        return ("int", int(x))
    return ("real", x)


def casas(v):
    if isinstance(v, float):
        return 0 if math.isnan(v) else int(max(-1.0, min(13.0, math.trunc(v))))
    return max(-1, min(13, v))


def base_of(v):
    return int(max(2, min(36, c_round(float(v)))))


def trig(name, x):
    x = float(x)
    if name in ("Sin", "Cos", "Tan"):
        f = {"Sin": math.sin, "Cos": math.cos, "Tan": math.tan}[name]
        return round_to(f(x * K), 10)
    if name in ("Asin", "Acos"):
        if x < -1 or x > 1:
            return 0.0
        return round_to((math.asin(x) if name == "Asin" else math.acos(x)) / K, 10)
    return round_to(math.atan(x) / K, 10)


def truncating(name, a, b):
    a, b = float(a), float(b)
    if b == 0:
        return 0.0
    small = all(v == math.trunc(v) and abs(v) < 9e15 for v in (a, b))
    if small:
        ia, ib = int(a), int(b)
        q = abs(ia) // abs(ib) * (1 if (ia < 0) == (ib < 0) else -1)
        return float(q if name == "Div" else ia - ib * q)
    return a / b if name == "Div" else math.fmod(a, b)


def to_base(x, base):
    x = c_round(float(x))
    if not math.isfinite(x):
        x = 0.0
    n, b = int(x), base_of(base)
    digits = ""
    m = abs(n)
    while True:
        digits = DIGITS[m % b] + digits
        m //= b
        if m == 0:
            break
    return ("-" if n < 0 else "") + digits


def fmt(x, d):
    x, d = float(x), casas(d)
    if d >= 0:
        return "%.*f" % (min(d, 12), x)
    s = "%.10f" % x
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


def answer(line):
    fields = line.rstrip("\n").split("\t")
    t, args = fields[0], [parse(f) for f in fields[1:]]
    family, name = t.split(".")
    if t in ("Number.Sin", "Number.Cos", "Number.Tan", "Number.Asin", "Number.Acos", "Number.Atan"):
        return number(trig(name, args[0]), 1e15)
    if t == "Number.Round":
        return number(c_round(float(args[0])), 1e15)
    if t == "Number.Floor":
        return number(float(math.floor(args[0])), 1e15)
    if t == "Number.Ceil":
        return number(float(math.ceil(args[0])), 1e15)
    if t == "Number.RoundTo":
        return number(round_to(float(args[0]), casas(args[1])), 1e15)
    if t in ("Math.Div", "Math.Mod"):
        return number(truncating(name, args[0], args[1]), 9e15)
    if t == "Number.ToBase":
        return ("text", to_base(args[0], args[1]))
    if t == "Number.FromBase":
        return number(float(int(args[0].strip(), base_of(args[1]))), 1e15)
    if t == "Number.Format":
        return ("text", fmt(args[0], args[1]))
    raise SystemExit("tipo desconhecido: " + t)


for line in sys.stdin:
    kind, value = answer(line)
    print(kind + "\t" + (repr(value) if kind == "real" else str(value)))
