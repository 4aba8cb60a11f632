// What the rasteriser and the block library of quovix-vg share.
#pragma once

#include "qv_vg.h"

// Sets the text qv_vg_last_error returns (printf format, cut to 199 bytes).
void vg_set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
