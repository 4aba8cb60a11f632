// The null backend: windows that exist only as their size, for running without a screen.
#include "layer.h"

#include <cstdlib>
#include <cstring>

namespace {

struct null_window {
    int32_t width;
    int32_t height;
};

// When another backend fails to start, ready_backend switches to this one without calling init, so
// nothing here may depend on it having run.
bool null_init() { return true; }
void null_nothing() {}

void* null_open(const char*, int32_t width, int32_t height) {
    auto* w = static_cast<null_window*>(std::malloc(sizeof(null_window)));
    if (w) *w = {width, height};
    return w;
}

void null_close(void* window) { std::free(window); }

void null_input(void* window, qv_window_input* input) {
    if (!input) return;
    // Clearing the record first means a window here never reports a close request, text or
    // touches; only the size given at opening is filled in.
    std::memset(input, 0, sizeof *input);
    if (const auto* w = static_cast<const null_window*>(window)) {
        input->win_w = w->width;
        input->win_h = w->height;
    }
}

void null_present(void*, const qv_renderable*) {}

// Operations left out stay null, and the layer then does the work itself: estimated text widths, a
// clipboard inside the process and its own frame pacing.
const qv_backend s_null = {.name = "null",
                           .init = null_init,
                           .shutdown = null_nothing,
                           .window_open = null_open,
                           .window_close = null_close,
                           .poll = null_nothing,
                           .window_input = null_input,
                           .window_present = null_present};

}  // namespace

QV_API const qv_backend* qv_graphics_null_backend(void) { return &s_null; }
