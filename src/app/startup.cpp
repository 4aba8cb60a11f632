// Start-up pieces: the window size, registering built-in libraries and the main window's wiring.
#include "startup.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "../graphics/layer.h"
#include "../graphics/sdl2/sdl2.h"
#include "quovix/editor.h"

namespace qv::app {

namespace {

constexpr window_size k_default_size{1280, 800};
constexpr int k_max_side = 16384;

// One "%d" as scanf reads it: blanks, an optional sign, digits; false on overflow.
bool read_int(const char*& p, int* out) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const char* end = p;
    while (*end >= '0' && *end <= '9') ++end;
    int value = 0;
    auto r = std::from_chars(p, end, value);
    if (r.ec != std::errc() || r.ptr != end) return false;
    *out = negative ? -value : value;
    p = end;
    return true;
}

}  // namespace

window_size parse_window_size(const char* text) {
    if (!text) return k_default_size;
    const char* p = text;
    window_size size{};
    if (!read_int(p, &size.width) || *p++ != 'x' || !read_int(p, &size.height))
        return k_default_size;
    // 0x0, negative or absurd sizes would ask the backend for a window it cannot open.
    if (size.width < 1 || size.height < 1 || size.width > k_max_side || size.height > k_max_side)
        return k_default_size;
    return size;
}

bool reg_core(qv_rt* rt, const char* name, qv::library_getter get) {
    char path[QV_MODULE_PATH_SIZE];
    if (qv_api_find_library(name, path, sizeof path)) {
        quovix_clear_error(rt);  // a failed registration leaves its reason here
        if (qv_api_load(path) >= 0) return true;
        // The linked copy serves instead, but whoever put the file there learns why it did not.
        const char* runtime_why = quovix_last_error(rt);
        std::fprintf(stderr,
                     "quovix: a biblioteca %s não carregou (%s%s%s); usando a cópia "
                     "embutida\n",
                     path, qv_api_last_error(), *runtime_why ? ": " : "", runtime_why);
        quovix_clear_error(rt);
    }
    return get && qv_library_register(rt, get()) != nullptr;
}

qv_block* build_main_window(qv_rt* rt, window_size size) {
    qv_type_block* input_type = qv_type_block_find(rt, "Graphics.Input");
    qv_type_block* scene_type = qv_type_block_find(rt, "Editor.Scene");
    qv_type_block* window_type = qv_type_block_find(rt, "Graphics.Window");
    if (!input_type || !scene_type || !window_type) return nullptr;
    qv_block* input = qv_block_create(rt, input_type);
    qv_block* scene = input ? qv_block_create(rt, scene_type) : nullptr;
    qv_block* window = scene ? qv_block_create(rt, window_type) : nullptr;
    if (!window) return nullptr;
    qv_block_set_default(scene, 0, qv_value_block(input));
    qv_value title = qv_value_text("Quovix Editor");
    qv_block_set_default(window, 0, title);
    qv_value_free(&title);
    qv_block_set_default(window, 1, qv_value_integer(size.width));
    qv_block_set_default(window, 2, qv_value_integer(size.height));
    qv_block_set_default(window, 3, qv_value_block(scene));
    qv_block_set_default(window, 4, qv_value_block(input));
    return window;
}

void hold_least_size(qv_block* window) {
    if (qv_graphics_backend() != qv_sdl2_graphics_backend()) return;
    if (!graphics::is_window_block(window)) return;
    const auto* data = static_cast<const graphics::window_data*>(window->data);
    if (data->open) sdl2::set_least_size(data->handle, ED_LEAST_WINDOW_W, ED_LEAST_WINDOW_H);
}

}  // namespace qv::app
