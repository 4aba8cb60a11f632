// Start-up pieces: the window size, the built-in libraries and the main window's wiring.
#include "startup.h"

#include <charconv>
#include <cstring>

// Weak: a library this build does not carry yet is simply missing.
extern "C" {
__attribute__((weak)) const qv_lib_desc* qv_events_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_control_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_errors_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_input_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_operators_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_number_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_string_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_variables_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_vector_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_appearance_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_ppm_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_bmp_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_png_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_imglib_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_pen_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_fs_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_os_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_socket_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_ssl_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_http_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_archive_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_tensor_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_ai_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_plot_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_3d_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_shader_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_gl_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_vk_get_library(void);
}

namespace qv::app {

const builtin_library k_builtin[28] = {
    {"quovix-events", qv_events_get_library},
    {"quovix-control", qv_control_get_library},
    {"quovix-errors", qv_errors_get_library},
    {"quovix-input", qv_input_get_library},
    {"quovix-operators", qv_operators_get_library},
    {"quovix-number", qv_number_get_library},
    {"quovix-string", qv_string_get_library},
    {"quovix-variables", qv_variables_get_library},
    {"quovix-vector", qv_vector_get_library},
    {"quovix-appearance", qv_appearance_get_library},
    {"quovix-ppm", qv_ppm_get_library},
    {"quovix-bmp", qv_bmp_get_library},
    {"quovix-png", qv_png_get_library},
    {"quovix-image", qv_imglib_get_library},
    {"quovix-pen", qv_pen_get_library},
    {"quovix-fs", qv_fs_get_library},
    {"quovix-os", qv_os_get_library},
    {"quovix-socket", qv_socket_get_library},
    {"quovix-ssl", qv_ssl_get_library},
    {"quovix-http", qv_http_get_library},
    {"quovix-archive", qv_archive_get_library},
    {"quovix-tensor", qv_tensor_get_library},
    {"quovix-ai", qv_ai_get_library},
    {"quovix-plot", qv_plot_get_library},
    {"quovix-3d", qv_3d_get_library},
    {"quovix-shader", qv_shader_get_library},
    {"quovix-gl", qv_gl_get_library},
    {"quovix-vk", qv_vk_get_library},
};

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

bool reg_core(qv_rt* rt, const char* name, library_getter get) {
    if (qv_api_load_named(name) >= 0) return true;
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

}  // namespace qv::app
