#!/bin/bash
# The program opens the editor's window on the SDL2 backend, keeps its frame loop running
# until the window is closed, and then ends with status 0. Runs under its own X server.
# usage: window_close_test.sh PROGRAM CLOSE_WINDOW
program=$1
close_window=$2
source "$(dirname "$0")/../fixtures/x_session.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# No MCP listener: another run on this machine may hold the default port.
QUOVIX_MCP_PORT=0 "$program" >"$out" 2>&1 &
pid=$!
if ! window=$(window_of "$pid" '^Quovix Editor$'); then
  echo "no window appeared"; cat "$out"; kill "$pid"; exit 1
fi
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the program ended before its window was closed"; cat "$out"; exit 1
fi
"$close_window" "$window" || { kill "$pid"; exit 1; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
if ! wait_for ended; then
  echo "still running after the close request"; kill "$pid"; exit 1
fi
wait "$pid"
status=$?
cat "$out"
grep -q '^Backend gráfico: sdl2$' "$out" || { echo "not on the sdl2 backend"; exit 1; }
[ "$status" -eq 0 ] || { echo "status $status"; exit 1; }
