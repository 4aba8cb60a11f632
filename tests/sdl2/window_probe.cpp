// A small program that starts like the editor's program, with a scene of its own: it loads
// an optional backend file, opens a Graphics.Window whose scene draws a test pattern, prints
// the backend in use and runs the main loop.
//
//   sdl2_window_probe [--backend FILE] [--frames N] [--size WxH]
//
// The scene draws, on black, a white bar 10 pixels high whose width in pixels is the number
// of the frame (1, 2, ...), so a screenshot tells which frame it shows; below it a red
// rectangle at (10, 20, 30, 15), a text and an icon. With --frames N the window is closed
// after N frames, which ends the loop (under the null backend nothing else would).
#include "quovix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const qv_lib_desc* qv_graphics_get_library(void);

namespace {

long s_frames = 0;
long s_limit = 0;
qv_block* s_window = nullptr;

void scene_eval(qv_block*, qv_rt* rt) {
    ++s_frames;
    if (s_limit && s_frames > s_limit && s_window) {
        qv_block_destroy(s_window, rt);
        s_window = nullptr;
    }
}

bool scene_draw(qv_block*, qv_rt*, qv_renderable** out) {
    qv_renderable* l = qv_renderable_acquire();
    if (!l) return false;
    qv_draw_clear(l, 0, 0, 0, 1);
    qv_draw_fill_rect(l, 0, 0, float(s_frames), 10, 1, 1, 1, 1);
    qv_draw_fill_rect(l, 10, 20, 30, 15, 1, 0, 0, 1);
    qv_draw_text(l, "Quovix ação", 10, 60, 16, 1, 1, 1, 1);
    qv_draw_text_font(l, "\xee\x97\x8d", 2, 150, 60, 24, 1, 1, 1, 1);
    *out = l;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int w = 320, h = 200;
    const char* backend_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--backend") && i + 1 < argc)
            backend_file = argv[++i];
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            s_limit = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &w, &h);
    }
    qv_rt* rt = nullptr;
    if (!quovix_init(&rt, nullptr)) return 1;
    if (backend_file && !qv_graphics_load_backend(backend_file)) {
        quovix_deinit(&rt);
        return 1;
    }
    qv_library_register(rt, qv_graphics_get_library());
    qv_type_block* scene_type =
        qv_type_block_create(rt, "Probe.Scene", nullptr, 0, nullptr, 0, scene_eval);
    scene_type->on_draw = scene_draw;
    qv_block* scene = qv_block_create(rt, scene_type);
    qv_block* input = qv_block_create(rt, qv_type_block_find(rt, "Graphics.Input"));
    s_window = qv_block_create(rt, qv_type_block_find(rt, "Graphics.Window"));
    if (!scene || !input || !s_window) {
        std::fprintf(stderr, "probe: %s\n", quovix_last_error(rt));
        quovix_deinit(&rt);
        return 1;
    }
    qv_value title = qv_value_text("Quovix Probe");
    qv_block_set_default(s_window, 0, title);  // copies it
    qv_value_free(&title);
    qv_block_set_default(s_window, 1, qv_value_integer(w));
    qv_block_set_default(s_window, 2, qv_value_integer(h));
    qv_block_set_default(s_window, 3, qv_value_block(scene));
    qv_block_set_default(s_window, 4, qv_value_block(input));
    qv_block_eval(s_window, rt);
    std::printf("Backend gráfico: %s\n", qv_graphics_backend()->name);
    std::fflush(stdout);
    qv_graphics_run(rt);
    quovix_deinit(&rt);
    return 0;
}
