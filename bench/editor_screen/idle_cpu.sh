#!/usr/bin/env bash
# What an idle editor costs: starts build/quovix, leaves it alone for a few seconds, then
# prints the share of one core its threads used (user + system, all threads) over the next
# ones. No other editor runs here to measure beside it.
#
#   bench/editor_screen/idle_cpu.sh x            a 1280x800 window under a private Xvfb
#   bench/editor_screen/idle_cpu.sh null 3000    the null backend, one stack of 3000 blocks
#
# Arguments: backend (x or null), blocks in one stack (0: the starter project), seconds
# measured (5). QUOVIX_IDLE_WARM sets the seconds left alone first (4).
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=${1:-x}
blocks=${2:-0}
secs=${3:-5}
work=$(mktemp -d)
xpid=
cleanup() {
    for p in ${pid:-} $xpid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

args=()
if [ "$blocks" -gt 0 ]; then
    # "when flag clicked", then "say" blocks with a "repeat (3)" every fifth.
    {
        echo "when flag clicked"
        for ((i = 1; i < blocks; ++i)); do
            if ((i % 5 == 0)); then printf 'repeat (3)\nend\n'; else echo "say [Olá!]"; fi
        done
    } >"$work/long.sb"
    args=("$work/long.sb")
fi

export QUOVIX_MCP_PORT=0 QUOVIX_WIN_SIZE=1280x800
if [ "$mode" = x ]; then
    for n in $(seq 317 399); do [ -e "/tmp/.X$n-lock" ] || break; done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xpid=$!
    sleep 1
    export DISPLAY=":$n"
else
    unset DISPLAY
fi
build/quovix "${args[@]}" >"$work/out" 2>&1 &
pid=$!
sleep "${QUOVIX_IDLE_WARM:-4}"
ticks=$(getconf CLK_TCK)
a=$(awk '{print $14 + $15}' "/proc/$pid/stat")
sleep "$secs"
b=$(awk '{print $14 + $15}' "/proc/$pid/stat")
awk -v a="$a" -v b="$b" -v t="$ticks" -v s="$secs" -v m="$mode" -v n="$blocks" \
    'BEGIN { printf "%s backend, %d blocks: %.1f %% of one core over %d s\n", m, n, (b - a) * 100 / t / s, s }'
