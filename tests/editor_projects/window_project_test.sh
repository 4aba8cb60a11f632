#!/bin/bash
# A saved project reopened in a real window: the harness builds a project (user block with
# an output, group, 0.1 + 0.2, "007", a 300-byte text, a list variable and a named list),
# runs it, saves it twice (the same bytes) and quits; `jq .` accepts the file; the program
# is started with the file under its own X server and F5 is typed through the X server; the
# lines it prints, one a frame, are read from the accessibility log and must be the console
# of the run before saving. The harness then opens the file again, runs it (the same
# console) and saves it: the same bytes. Every wait is bounded; the program is stopped by
# its id.
# usage: window_project_test.sh PROGRAM FIXTURE WIDGET_MODULE_DIR APPDIR
set -uo pipefail
program=$1 fixture=$2 modules=$3 appdir=$4
source "$(dirname "$0")/../fixtures/window_test.sh"
need_tools "xvfb, xdotool, jq" /usr/bin/xvfb-run /usr/bin/xdotool /usr/bin/jq
export QUOVIX_ED_MODULES="$modules" QUOVIX_SETTINGS="$work/settings.csv"

"$fixture" make "$work/p.json" "$work/before" || fail "the harness could not build and save"
/usr/bin/jq . "$work/p.json" >/dev/null || fail "jq refuses the saved file"
grep -q '0.30000000000000004' "$work/p.json" || fail "0.1 + 0.2 not written whole"

env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work" TMPDIR="$work" \
  QUOVIX_SETTINGS="$work/settings.csv" QUOVIX_ED_MODULES="$modules" QUOVIX_APPDIR="$appdir" \
  QUOVIX_REDUCE_MOTION=1 QUOVIX_WIN_SIZE=1280x800 SDL_RENDER_DRIVER=software QUOVIX_A11Y=log \
  QUOVIX_MCP_PORT=0 \
  timeout 540 /usr/bin/xvfb-run -a -s "-screen 0 1280x1024x24" /bin/bash -c '
    source "$3"
    "$1" "$2/p.json" >"$2/log" 2>&1 &
    pid=$!
    if key_window "$pid" "^Quovix Editor\$" >/dev/null; then
      /usr/bin/xdotool key F5
      wait_for grep -q "fim = ok" "$2/log"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true' sh "$program" "$work" "$x_session"

# The output view's value, one line an event: "[a11y] valor: Última saída, aviso, LINE".
sed -n 's/^\[a11y\] valor: Última saída, [^,]*, //p' "$work/log" >"$work/window"
if ! cmp -s "$work/before" "$work/window"; then
  echo "console before saving:"
  cat "$work/before"
  echo "lines after reopening in the window:"
  cat "$work/window"
  fail "the reopened project printed something else"
fi

"$fixture" resave "$work/p.json" "$work/p2.json" "$work/again" || fail "the harness could not reopen"
cmp -s "$work/before" "$work/again" || fail "the harness run after reopening differs"
cmp "$work/p.json" "$work/p2.json" || fail "saving the reopened project changed the file"
echo "the project reopened in a window printed the same $(wc -l <"$work/before") lines"
