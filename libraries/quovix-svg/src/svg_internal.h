// What the SVG reader and the block library of quovix-svg share.
#pragma once

#include "qv_svg.h"

// Sets the text qv_svg_last_error returns (printf format, cut on a character boundary).
void svg_set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
