#!/bin/sh
# Prints the variable benchmarks beside lua5.4 running the same loop of global gets and sets.
# Figures are medians of five runs, in ns per iteration (the benchmark loop included).
# Usage: bench/vars/compare.sh [build dir]   (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
bench="$build/bench/vars/vars_bench"
if [ ! -x "$bench" ]; then
  echo "no $bench: build the vars_bench target first" >&2
  exit 1
fi
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ { gsub(/"|_median/, "", $1); printf "quovix %-26s %8.2f ns per iteration\n", $1, $4 }'
if command -v lua5.4 >/dev/null 2>&1; then
  lua5.4 "$here/globals.lua"
else
  echo "lua5.4 not installed: no peer figure" >&2
fi
