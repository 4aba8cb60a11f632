#!/usr/bin/env bash
# Configures and builds into build/ with Ninja. "run" (the default) configures a new tree
# without the tests and benchmarks, whose packages only scripts/test.sh installs; "test" turns
# them on. A tree that has them keeps them, so one build/ serves both in either order.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-run}" in
  run) [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DQV_TESTS=OFF -DQV_BENCH=OFF ;;
  test)
    if [ ! -f build/build.ninja ] || grep -qE '^QV_(TESTS|BENCH):BOOL=OFF$' build/CMakeCache.txt; then
      cmake -S . -B build -G Ninja -DQV_TESTS=ON -DQV_BENCH=ON
    fi ;;
  *) echo "uso: build.sh [run|test]" >&2; exit 2 ;;
esac
cmake --build build --parallel "$(nproc)"
