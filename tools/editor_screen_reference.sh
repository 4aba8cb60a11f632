#!/bin/bash
# Regenerates the reference picture of the starting editor that the screenshot test
# compares against. Run it by hand, after a change of the editor's look, from a build
# directory made with -DQV_PLUGINS_IN_BUILD_TREE=ON; look at the picture before committing.
# usage: tools/editor_screen_reference.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
"$root/tests/editor_screen/screenshot.sh" "$build/quovix" \
  "$build/libraries/quovix-editor/libraries/quovix-editor-widgets/build" "$root/assets" \
  "$root/tests/data/editor_screen/start.png"
echo "wrote $root/tests/data/editor_screen/start.png"
