#!/bin/bash
# Detached windows at an interface scale of 2 under a real window manager: the window system
# reports window positions and the desktop pointer in screen pixels, the editor works in
# interface units. The stage is detached through its button in the main window, then the
# button drawn in the stage's own window, pressed through the X server where it is drawn,
# brings the stage back. Every wait is bounded; the program and the window manager are
# stopped by their ids.
# usage: detach_scaled_test.sh PROGRAM WIDGET_MODULE_DIR APPDIR
set -uo pipefail
program=$1 modules=$2 appdir=$3
source "$(dirname "$0")/../fixtures/window_test.sh"
need_tools "xvfb, openbox, wmctrl, xdotool, imagemagick" /usr/bin/xvfb-run /usr/bin/openbox /usr/bin/wmctrl /usr/bin/xdotool /usr/bin/import

# 2000 x 1400 screen pixels are 1000 x 700 interface units (not the compact layout).
env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_MCP_PORT=0 \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=2000x1400 QUOVIX_UI_SCALE=2 \
  SDL_RENDER_DRIVER=software \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 2600x1800x24" /bin/bash -c '
    work=$2
    source "$3"
    fail() { echo "FAIL: $*" >"$work/result"; }
    listed() { /usr/bin/wmctrl -l | grep -q " $1\$"; }
    start_openbox "$work/openbox.log" || fail "openbox did not start: $(cat "$work/openbox.log")"
    "$1" >"$work/log" 2>&1 &
    pid=$!
    wid=$(window_of "$pid" "^Quovix Editor\$") && wait_for listed "Quovix Editor" ||
      fail "no main window"
    wid=$(drawn_window "$pid" "^Quovix Editor\$") || fail "nothing drawn in the main window"
    sleep 1
    if [ ! -e "$work/result" ]; then
      # The stage button, right of the stage view header: interface (975, 76).
      /usr/bin/xdotool mousemove --window "$wid" 1950 152 click 1
      wait_for listed "Palco - Quovix" || fail "no window titled \"Palco - Quovix\""
    fi
    if [ ! -e "$work/result" ]; then
      sid=$(/usr/bin/xdotool search --name "^Palco - Quovix\$" | head -1)
      # Away from the main window, so that the two do not overlap on the desktop.
      /usr/bin/xdotool windowmove "$sid" 2000 1200
      sleep 1
      width=$(/usr/bin/xdotool getwindowgeometry "$sid" | sed -n "s/.*Geometry: \([0-9]*\)x.*/\1/p")
      # At least 240 interface units wide, in screen pixels.
      [ "${width:-0}" -ge 480 ] || fail "the stage window is ${width:-?} px wide"
      # Its button, 30 units left of the window edge and 20 down, in screen pixels.
      /usr/bin/xdotool mousemove --window "$sid" $((width - 60)) 40
      sleep 0.5
      /usr/bin/xdotool click 1
      wait_for eval "! listed \"Palco - Quovix\"" ||
        fail "the stage window'"'"'s own button did not bring the stage back (window ${width} px wide)"
    fi
    if [ ! -e "$work/result" ]; then
      kill -0 "$pid" 2>/dev/null || fail "the program ended"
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
echo "at scale 2 the detached stage's own button, pressed where it is drawn, brought it back"
