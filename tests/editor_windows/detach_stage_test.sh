#!/bin/bash
# The stage view in a window of its own under a real window manager: its detach button,
# pressed through the X server, opens a window titled "Palco - Quovix"; closing that window
# through the window manager puts the stage back where it was in the main window (compared
# on screenshots of the main window) and leaves the program running. Every wait is bounded;
# the program and the window manager are stopped by their ids.
# usage: detach_stage_test.sh PROGRAM WIDGET_MODULE_DIR APPDIR
set -uo pipefail
program=$1 modules=$2 appdir=$3
source "$(dirname "$0")/../fixtures/window_test.sh"
need_tools "xvfb, openbox, wmctrl, xdotool, imagemagick" /usr/bin/xvfb-run /usr/bin/openbox /usr/bin/wmctrl /usr/bin/xdotool /usr/bin/import /usr/bin/compare

env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_MCP_PORT=0 \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 SDL_RENDER_DRIVER=software \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 1600x1200x24" /bin/bash -c '
    work=$2
    source "$3"
    fail() { echo "FAIL: $*" >"$work/result"; }
    listed() { /usr/bin/wmctrl -l | grep -q " $1\$"; }
    shot() {
      # The pointer rests on the main window, in the scripts area away from the stage.
      /usr/bin/xdotool mousemove --window "$wid" 700 700
      sleep 0.8
      /usr/bin/import -window "$wid" -crop 360x310+920+56 +repage "$work/$1.png"
    }
    start_openbox "$work/openbox.log" || fail "openbox did not start: $(cat "$work/openbox.log")"
    "$1" >"$work/log" 2>&1 &
    pid=$!
    wid=$(window_of "$pid" "^Quovix Editor\$") && wait_for listed "Quovix Editor" ||
      fail "no main window"
    wid=$(drawn_window "$pid" "^Quovix Editor\$") || fail "nothing drawn in the main window"
    sleep 1
    if [ ! -e "$work/result" ]; then
      shot before
      # The stage detach button, right of the stage view header in the default layout.
      /usr/bin/xdotool mousemove --window "$wid" 1250 76 click 1
      wait_for listed "Palco - Quovix" || fail "no window titled \"Palco - Quovix\""
    fi
    if [ ! -e "$work/result" ]; then
      shot detached
      /usr/bin/wmctrl -c "Palco - Quovix"
      wait_for eval "! listed \"Palco - Quovix\"" || fail "the stage window did not close"
    fi
    if [ ! -e "$work/result" ]; then
      shot after
      kill -0 "$pid" 2>/dev/null || fail "closing the stage window ended the program"
    fi
    [ -e "$work/result" ] || echo ok >"$work/result"
    kill "$pid" "$wm" 2>/dev/null
    wait "$pid" "$wm" 2>/dev/null
    true' sh "$program" "$work" "$x_session"

result=$(cat "$work/result" 2>/dev/null || echo "FAIL: the X session did not finish")
if [ "$result" != ok ]; then
  echo "$result"
  cat "$work/log" 2>/dev/null
  exit 1
fi
# Pixels that differ in the stage's place: none once the stage is back, many while it is away.
differ() { /usr/bin/compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | cut -d' ' -f1; }
back=$(differ before after) away=$(differ before detached)
echo "stage area pixels differing: after closing $back, while detached $away (of 111600)"
if [ "${back%.*}" -gt 200 ] || [ "${away%.*}" -lt 10000 ]; then
  echo "FAIL: the stage did not come back to its place"
  exit 1
fi
echo "the stage detached into \"Palco - Quovix\" and came back when that window closed"
