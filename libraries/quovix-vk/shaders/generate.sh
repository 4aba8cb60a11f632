#!/bin/sh
# Regenerates the SPIR-V and GLSL text the renderer embeds (run after changing a shader here).
set -e
cd "$(dirname "$0")"
glslc --target-env=vulkan1.0 -O -mfmt=num builtin.vert -o builtin.vert.inc
glslc --target-env=vulkan1.0 -O -mfmt=num builtin.frag -o builtin.frag.inc
cat block_head.vert default.vert block_main.vert > /tmp/qv_block_default.vert
glslc --target-env=vulkan1.0 -O -mfmt=num -fshader-stage=vert /tmp/qv_block_default.vert -o block.vert.inc
rm -f /tmp/qv_block_default.vert
# The block-shader frames as C text, for composing with a shader's function at run time.
{
    for pair in vert_head:block_head.vert vert_main:block_main.vert frag_head:block_head.frag \
                frag_main:block_main.frag; do
        printf 'const char* const k_%s =\n' "${pair%%:*}"
        sed 's/\\/\\\\/g; s/"/\\"/g; s/^/    "/; s/$/\\n"/' "${pair#*:}"
        printf ';\n'
    done
} > block_frames.inc
