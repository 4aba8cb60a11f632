#!/usr/bin/env bash
# Sets up, builds and runs the program. Without a display the program uses its null backend.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/build.sh run
exec build/quovix "$@"
