#!/bin/bash
# The suite run from a shell that exports the program's variables, as the README's MCP example
# leaves one, and LC_ALL=C: CTest clears the variables and gives the tests a UTF-8 character
# type before they run, so a test as the suite defines it (the harness printing a
# description's console, which a started MCP server or a11y log would add to; the locale
# reading UTF-8) passes there. The same test without CTest's environment file must fail, or
# the variables chosen here no longer reach it and the check proves nothing.
# usage: caller_environment_test.sh TEST_FOLDER TEST_NAME
set -uo pipefail
folder=$1 name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the folder's test file, so that this CTest writes its logs here, not where the
# suite's own CTest writes them.
mkdir "$work/cleared" "$work/kept"
cp "$folder/CTestTestfile.cmake" "$work/cleared/"
grep -v '/tests/environment\.cmake' "$folder/CTestTestfile.cmake" >"$work/kept/CTestTestfile.cmake"
cmp -s "$work/cleared/CTestTestfile.cmake" "$work/kept/CTestTestfile.cmake" &&
  { echo "FAIL: $folder/CTestTestfile.cmake does not clear the environment"; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QUOVIX_MCP_PORT=$port QUOVIX_A11Y=log QUOVIX_NO_JIT=1 QUOVIX_VM_MS=1 \
  QUOVIX_SETTINGS="$work/missing/settings.csv" QUOVIX_OPEN="$work/missing.qvp" \
  SDL_VIDEODRIVER=wayland WAYLAND_DISPLAY=wayland-missing LC_ALL=C

status=0
ctest --test-dir "$work/cleared" -R "^$name\$" --no-tests=error --output-on-failure \
  --timeout 300 >"$work/cleared.out" 2>&1 || {
  cat "$work/cleared.out"
  echo "FAIL: $name fails with the caller's variables exported"
  status=1
}
ctest --test-dir "$work/kept" -R "^$name\$" --timeout 300 >"$work/kept.out" 2>&1
grep -q "1 tests failed out of 1" "$work/kept.out" || {
  cat "$work/kept.out"
  echo "FAIL: $name does not fail with the variables reaching it: the check proves nothing"
  status=1
}
[ $status = 0 ] && echo "$name passes with QUOVIX_MCP_PORT=$port, LC_ALL=C and others exported"
exit $status
