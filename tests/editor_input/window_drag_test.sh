#!/bin/bash
# In a real window under its own X server, with xdotool: "repita" dragged from the palette
# under the starter stack's hat, its count double-clicked and 3 typed, the rest of the stack
# dragged into its mouth, the project saved through the header, and F5. The pointer path is
# the one the harness plays and checks on the same 1280 x 800 layout (window_session plan).
# The stack's links are then read from the project the program saved (window_session
# check, which also runs it: the body's output three times), and the window's own console
# must end with the body's last line. Every wait is bounded; the program is stopped by its id.
# usage: window_drag_test.sh PROGRAM SESSION WIDGET_MODULE_DIR APPDIR
set -uo pipefail
program=$1 session=$2 modules=$3 appdir=$4
source "$(dirname "$0")/../fixtures/window_test.sh"
need_tools "xvfb, xdotool, imagemagick" /usr/bin/xvfb-run /usr/bin/xdotool /usr/bin/import
export QUOVIX_ED_MODULES="$modules" QUOVIX_SETTINGS="$work/settings.csv" HOME="$work"
"$session" plan "$work/planned.json" >"$work/plan" || fail "the harness could not play the session"
rm -f "$work/planned.json"

env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 SDL_RENDER_DRIVER=software QUOVIX_A11Y=log \
  QUOVIX_MCP_PORT=0 \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 1280x1024x24" /bin/bash -c '
    work=$2
    source "$3"
    "$1" >"$work/log" 2>&1 &
    pid=$!
    wid=$(drawn_window "$pid" "^Quovix Editor\$") ||
      { touch "$work/no-window"; kill "$pid"; exit; }
    sleep 1
    at() { /usr/bin/xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.1; }
    while read -r what a b c d; do
      case $what in
        click) at "$a" "$b"; /usr/bin/xdotool click 1; sleep 0.3 ;;
        dclick)
          # As a user double-clicks: two presses 80 ms apart, whenever the program reads them.
          at "$a" "$b"
          /usr/bin/xdotool click --repeat 2 --delay 80 1
          sleep 0.3 ;;
        drag)
          at "$a" "$b"
          /usr/bin/xdotool mousedown 1
          sleep 0.1
          for i in 1 2 3 4 5 6 7 8; do
            at $((a + (c - a) * i / 8)) $((b + (d - b) * i / 8))
          done
          /usr/bin/xdotool mouseup 1
          sleep 0.3 ;;
        key) /usr/bin/xdotool key "$a"; sleep 0.3 ;;
        keyrep) /usr/bin/xdotool key --repeat "$b" --delay 20 "$a"; sleep 0.3 ;;
        type) /usr/bin/xdotool type --delay 30 "$a"; sleep 0.3 ;;
      esac
    done <"$work/plan"
    wait_for grep -q "x vale = 5" "$work/log"
    sleep 0.5
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true' sh "$program" "$work" "$x_session"

[ -e "$work/no-window" ] && fail "no main window drawn"
[ -f "$work/planned.json" ] || fail "the program saved no project at the planned path"
"$session" check "$work/planned.json" >"$work/check" || {
  cat "$work/check"
  fail "the stack the program saved is not linked as dropped, or its run differs"
}
last=$(sed -n 's/^\[a11y\] valor: Última saída, [^,]*, //p' "$work/log" | tail -1)
[ "$last" = "x vale = 5" ] || fail "the window's console ends with \"$last\""
echo "repita under the hat, count 3, the rest in its mouth: the body ran three times"
