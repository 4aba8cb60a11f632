"""Independent answers for the regular-expression blocks, from Python's re module.

Reads one case a line on standard input (the block's name, then its text, pattern and
extra input, each as the hexadecimal digits of its UTF-8 bytes, separated by tabs) and
writes each answer, as the block would print it, as the hexadecimal digits of its UTF-8. The search loops
are those of the blocks: every search after the first starts inside the text, so '^' keeps
to its start and word boundaries see the letter before; after an empty match the search
moves one letter on, and the end of the text is never searched on its own. Patterns are
POSIX extended ones whose leftmost-longest match is also Python's leftmost one; the few
POSIX-only forms they use are translated."""
import json
import re
import sys

POSIX = [("[[:alpha:]]", r"[^\W\d_]"), ("[[:upper:]]", r"[^\W\d_a-z]"),
         ("\\<", r"\b(?=\w)"), ("\\>", r"\b(?<=\w)")]


def compiled(pattern):
    for posix, python in POSIX:
        pattern = pattern.replace(posix, python)
    return re.compile(pattern)


def matches(r, text):
    """The matches the blocks' loops find, and where each search started."""
    pos = 0
    while pos < len(text):
        m = r.search(text, pos)
        if not m:
            return
        yield m
        pos = m.end() if m.end() > m.start() else m.start() + 1


def expand(template, m):
    out, i = "", 0
    while i < len(template):
        c, d = template[i], template[i + 1:i + 2]
        if c == "$" and d == "$":
            out, i = out + "$", i + 2
        elif c == "$" and "0" <= d <= "9":
            n = int(d)
            out, i = out + ((m.group(n) or "") if n <= m.re.groups else ""), i + 2
        else:
            out, i = out + c, i + 1
    return out


def replace(r, text, template):
    out, pos = "", 0
    for m in matches(r, text):
        out += text[pos:m.start()] + expand(template, m)
        pos = m.end()
        if m.end() == m.start():
            out += text[m.start():m.start() + 1]
            pos += 1
    return out + text[pos:]


def split(r, text):
    pieces, pos = [], 0
    for m in matches(r, text):
        pieces.append(text[pos:m.start()])
        pos = m.end()
        if m.end() == m.start():
            if m.start() == len(text):
                return pieces  # an empty match at the end leaves no final piece
            pieces.append(text[m.start()])
            pos += 1
    return pieces + [text[pos:]]


def answer(block, text, pattern, extra):
    r = compiled(pattern)
    first = r.search(text)
    if block == "Regex.Test":
        return "1" if first else "0"
    if block == "Regex.Match":
        return "1" if r.fullmatch(text) else "0"
    if block == "Regex.Find":
        return first.group(0) if first else ""
    if block == "Regex.Group":
        n = int(extra)
        return (first.group(n) or "") if first and n <= r.groups else ""
    if block == "Regex.Count":
        return str(sum(1 for _ in matches(r, text)))
    if block == "Regex.Groups":
        return str(r.groups)
    if block == "Regex.Replace":
        return replace(r, text, extra)
    if block == "Regex.Split":
        return json.dumps(split(r, text), ensure_ascii=False, separators=(",", ":"))
    raise ValueError(block)


for line in sys.stdin.buffer:
    block, *fields = line.decode().rstrip("\n").split("\t")
    text, pattern, extra = (bytes.fromhex(f).decode() for f in fields)
    print(answer(block, text, pattern, extra).encode().hex())
