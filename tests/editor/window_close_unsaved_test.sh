#!/bin/bash
# The program's window holding typed code that no file holds: the first close request keeps
# the program running and says what would be lost (read out by the accessibility log); the
# second ends it with status 0. Runs under its own X server; every wait is bounded.
# usage: window_close_unsaved_test.sh PROGRAM CLOSE_WINDOW WIDGET_MODULE_DIR APPDIR
set -uo pipefail
program=$1 close_window=$2 modules=$3 appdir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x_session="$(cd "$(dirname "$0")/../fixtures" && pwd)/x_session.sh"
env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_MCP_PORT=0 QUOVIX_OPEN=codigo QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 \
  SDL_RENDER_DRIVER=software QUOVIX_A11Y=log \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 1280x1024x24" /bin/bash -c '
    program=$1 close_window=$2 work=$3
    source "$4"
    "$program" >"$work/log" 2>&1 &
    pid=$!
    result() { echo "$1" >"$work/result"; }
    wid=$(key_window "$pid" "^Quovix Editor\$") || { result "no window"; kill "$pid"; exit; }
    # Into the code tab the program opened with: a click on its text, then typing.
    /usr/bin/xdotool mousemove --window "$wid" 640 400 click 1
    sleep 0.5
    /usr/bin/xdotool type --delay 30 "int x;"
    sleep 0.5
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    said() { grep -q "alterações não salvas: Ctrl+S salva; feche de novo" "$work/log"; }
    "$close_window" "$wid"
    wait_for said || { result "nothing said at the first request"; kill "$pid"; exit; }
    sleep 1
    if ended; then result "ended at the first request"; exit; fi
    "$close_window" "$wid"
    wait_for ended || { result "still running after the second request"; kill "$pid"; exit; }
    wait "$pid"
    result "status $?"' sh "$program" "$close_window" "$work" "$x_session"
outcome=$(cat "$work/result" 2>/dev/null || echo "no result")
if [ "$outcome" != "status 0" ]; then
  echo "$outcome"
  cat "$work/log" 2>/dev/null
  exit 1
fi
echo "kept running after the first close request, ended after the second"
