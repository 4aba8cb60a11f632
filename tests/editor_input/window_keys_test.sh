#!/bin/bash
# In a real window under its own X server: F5 typed through the X server reaches the editor's
# key routing and runs the starter stack, whose last output line the accessibility log
# reports. Nothing is printed before the key. The program is stopped by its id, and the
# whole run is bounded by timeouts.
# usage: window_keys_test.sh PROGRAM WIDGET_MODULE_DIR APPDIR
set -euo pipefail
program=$1 modules=$2 appdir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_MCP_PORT=0 \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 SDL_RENDER_DRIVER=software QUOVIX_A11Y=log \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 1280x1024x24" /bin/bash -c '
    source "$3"
    "$1" >"$2/log" 2>&1 &
    pid=$!
    key_window "$pid" "^Quovix Editor\$" >/dev/null
    grep -c "x vale" "$2/log" >"$2/before" || true
    /usr/bin/xdotool key F5
    wait_for grep -q "x vale = 5" "$2/log"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true' sh "$program" "$work" \
    "$(cd "$(dirname "$0")/../fixtures" && pwd)/x_session.sh"
if [ "$(cat "$work/before")" != 0 ]; then
  echo "output before F5:"
  cat "$work/log"
  exit 1
fi
grep -q "x vale = 5" "$work/log" || {
  echo "no output after F5:"
  cat "$work/log"
  exit 1
}
echo "F5 ran the starter stack"
