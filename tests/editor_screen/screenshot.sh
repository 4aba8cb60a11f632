#!/bin/bash
# Takes a screenshot of the starting editor on the SDL2 software renderer under its own X
# server, with an empty settings file and motion reduced, so the picture depends only on
# the program and its fonts.
# usage: screenshot.sh PROGRAM WIDGET_MODULE_DIR APPDIR OUT.png
set -euo pipefail
program=$1 modules=$2 appdir=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_MCP_PORT=0 \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 SDL_RENDER_DRIVER=software \
  QUOVIX_SHOT="$work/shot.bmp" QUOVIX_SHOT_FRAMES=10 \
  timeout 240 /usr/bin/xvfb-run -a -s "-screen 0 1280x1024x24" "$program" >"$work/log" 2>&1 || {
  cat "$work/log"
  exit 1
}
[ -s "$work/shot.bmp" ] || { echo "no screenshot written"; cat "$work/log"; exit 1; }
/usr/bin/convert "$work/shot.bmp" "$out"
