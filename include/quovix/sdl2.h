/* Quovix host API: the "quovix-sdl2" block library.
 *
 * The program carries a small block library that exposes SDL2 directly as blocks
 * (windows, renderers, rectangles, events, and SDL2.App, a whole window with its own
 * event loop). The program never registers it; whoever wants its blocks registers the
 * descriptor returned here. */
#ifndef QUOVIX_SDL2_H
#define QUOVIX_SDL2_H

#include "core.h"

QV_BEGIN_DECLS

/* The descriptor {"quovix-sdl2", "2.0.0", init, deinit}. */
QV_API const qv_lib_desc* qv_sdl2_get_library(void);

QV_END_DECLS

#endif
