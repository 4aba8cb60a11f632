#!/bin/bash
# The starting editor looks like its reference picture: at most 0.5 % of the pixels differ
# by more than 2 %. The reference is made only by tools/editor_screen_reference.sh.
# usage: screenshot_test.sh PROGRAM WIDGET_MODULE_DIR APPDIR REFERENCE.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/screenshot.sh" "$1" "$2" "$3" "$work/shot.png"
size=$(/usr/bin/identify -format '%w %h' "$4")
read -r w h <<<"$size"
limit=$((w * h / 200))
# compare prints the differing pixel count on standard error and exits 1 when any differ.
diff=$(/usr/bin/compare -metric AE -fuzz 2% "$work/shot.png" "$4" "$work/diff.png" 2>&1 || true)
diff=${diff%% *}
if ! [[ "$diff" =~ ^[0-9]+(\.[0-9]+)?(e\+?[0-9]+)?$ ]]; then
  echo "compare failed: $diff"
  exit 1
fi
count=$(printf '%.0f' "$diff")
echo "pixels that differ: $count (at most $limit)"
[ "$count" -le "$limit" ]
