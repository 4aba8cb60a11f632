// Weak references to the linked-in copies: a library this build lacks is simply null.
#include "linked.h"

#include <cstring>

extern "C" {
// A weak function without a definition still links and its address is null, so a build may leave
// out any of these libraries. The address must be tested before a call. C linkage keeps the symbol
// names unmangled, to match what each library exports.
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
__attribute__((weak)) const qv_lib_desc* qv_toml_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_blueprint_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_syntax_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_environ_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_graphics_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_editor_get_library(void);
}

namespace qv {

// The getters' addresses are stored, not called, so an entry for an absent library keeps its name
// and holds a null getter. The size is written out and must move with the list: a 29th entry would
// not compile, while a removed one would leave a null name at the end for strcmp to read in
// find_linked_library.
const linked_library k_builtin_libraries[28] = {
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

// Here the size follows from the entries, so adding one needs no other change than its weak
// declaration above. The table is private to this file and is reached through find_linked_library.
const linked_library k_support_libraries[] = {
    {"quovix-toml", qv_toml_get_library},         {"quovix-blueprint", qv_blueprint_get_library},
    {"quovix-syntax", qv_syntax_get_library},     {"quovix-environ", qv_environ_get_library},
    {"quovix-graphics", qv_graphics_get_library}, {"quovix-editor", qv_editor_get_library},
};

}  // namespace

// Matches the whole name, case included: "quovix-fs" is found, "fs" and "Quovix-FS" are not. The
// getter is returned without being called, so looking a name up does not register anything.
library_getter find_linked_library(const char* name) {
    if (!name) return nullptr;
    // The first equal name ends the search even if its getter is null. In a build without
    // qv_vk_get_library, "quovix-vk" returns null from this loop and the support table is not
    // consulted.
    for (const auto& lib : k_builtin_libraries)
        if (std::strcmp(lib.name, name) == 0) return lib.get;
    // Reached only when no builtin name matched, so a name present in both tables would resolve to
    // the builtin entry.
    for (const auto& lib : k_support_libraries)
        if (std::strcmp(lib.name, name) == 0) return lib.get;
    // An unknown name gives the same null as a known library that is not linked in, so callers
    // cannot tell the two apart from the result.
    return nullptr;
}

}  // namespace qv
