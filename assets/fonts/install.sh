#!/usr/bin/env bash
# Places the interface fonts here: Roboto Regular and Medium from the Debian package
# fonts-roboto-unhinted, and Material Symbols Outlined and Filled made from the variable font
# of the npm package material-symbols (WOFF2) by fixing its axes with fontTools.
set -euo pipefail
cd "$(dirname "$0")"

roboto=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
for f in Roboto-Regular.ttf Roboto-Medium.ttf; do
  cmp -s "$roboto/$f" "$f" 2>/dev/null || { cp "$roboto/$f" "$f.tmp" && mv "$f.tmp" "$f"; }
done

# Exactly the version that package-lock.json pins.
woff2=node_modules/material-symbols/material-symbols-outlined.woff2
if [ ! -f "$woff2" ] || [ package.json -nt "$woff2" ] || [ package-lock.json -nt "$woff2" ]; then
  npm ci --no-audit --no-fund --silent
  touch "$woff2"
fi
if [ ! -s MaterialSymbolsOutlined.ttf ] || [ ! -s MaterialSymbolsFilled.ttf ] ||
   [ "$woff2" -nt MaterialSymbolsOutlined.ttf ] || [ "$woff2" -nt MaterialSymbolsFilled.ttf ]; then
  # Debian's interpreter: fontTools and brotli come from python3-fonttools and python3-brotli.
  /usr/bin/python3 - "$woff2" <<'PY'
import os, sys
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

source = sys.argv[1]
for fill, name in ((0, "MaterialSymbolsOutlined.ttf"), (1, "MaterialSymbolsFilled.ttf")):
    font = instancer.instantiateVariableFont(
        TTFont(source), {"FILL": fill, "wght": 400, "GRAD": 0, "opsz": 24})
    font.flavor = None
    font.save(name + ".tmp")
    os.replace(name + ".tmp", name)
PY
fi
