#!/usr/bin/env bash
# Configures and builds into build/ with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja "$@"
cmake --build build --parallel "$(nproc)"
