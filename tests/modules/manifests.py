#!/usr/bin/env python3
"""Prints every library.toml under a directory as the library manager should list it,
read with Python's own TOML reader: one line per manifest, tab-separated fields."""
import os
import sys
import tomllib


def pack(colour):
    parts = [c for c in (colour or [])][:4]
    parts = [min(255, max(0, c)) if isinstance(c, int) and not isinstance(c, bool) else 255
             for c in parts]
    parts += [255] * (4 - len(parts))
    return parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24


def main(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith('.') and d != 'build')
        depth = os.path.relpath(dirpath, root).count(os.sep) + (dirpath != root)
        if depth > 3:
            dirnames[:] = []
            continue
        if 'library.toml' not in filenames:
            continue
        path = os.path.join(dirpath, 'library.toml')
        with open(path, 'rb') as f:
            doc = tomllib.load(f)
        lib = doc.get('library', {})
        build = doc.get('build', {})
        shared = build.get('shared', '')
        if shared and not shared.startswith('/'):
            shared = dirpath + '/' + shared
        print('\t'.join([path, lib.get('name', ''), lib.get('version', ''), lib.get('category', ''),
                         str(pack(lib.get('color'))), str(pack(lib.get('dark'))), shared]))


main(sys.argv[1])
