#!/usr/bin/env bash
# Sets up, builds and runs every test. QV_SANITIZE=1 builds a second tree, build-asan/,
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the same tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(nproc)
if [ "${QV_SANITIZE:-0}" = 1 ]; then
  tree=build-asan
  [ -f build-asan/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_PLUGINS_IN_BUILD_TREE=ON -DQV_BENCH=OFF
  cmake --build build-asan --parallel "$jobs"
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
  tree=build
  bash scripts/build.sh test
fi
# Each run writes its temporary files in a folder of its own under its tree, so that two
# runs at once (the plain and the sanitizer trees, or two checkouts) never meet there; the
# folder goes when the run ends. Open to all as /tmp is: some tests act as another user, and
# the test servers' workers read what the tests put there.
run_tmp=$(mktemp -d "$PWD/$tree/tmp.XXXXXX")
chmod 1777 "$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR="$run_tmp" TEST_TMPDIR="$run_tmp"
# CTest itself clears the program's variables and gives the tests a UTF-8 character type
# (tests/fixtures/environment.cmake.in), also when it is started by hand in the tree.
cd "$tree" && ctest --output-on-failure -j "$jobs" --timeout 600
