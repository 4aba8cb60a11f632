// The current graphics backend: choosing it, readiness with its fallback, replacing it and
// loading it from a shared-library file.
#include "layer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../modules/private_copy.h"

// The SDL2 backend is linked into the program; builds without it fall back to the null one.
extern "C" __attribute__((weak)) const qv_backend* qv_sdl2_graphics_backend(void);

namespace {

const qv_backend* s_current = nullptr;
bool s_ready = false;
void* s_library = nullptr;  // the one backend file kept open

bool usable(const qv_backend* b) { return b && b->window_open && b->window_present; }

const qv_backend* choose() {
    if (!s_current) {
        const qv_backend* sdl2 = qv_sdl2_graphics_backend ? qv_sdl2_graphics_backend() : nullptr;
        s_current = sdl2 ? sdl2 : qv_graphics_null_backend();
    }
    return s_current;
}

const char* name_of(const qv_backend* b) { return b->name ? b->name : "?"; }

}  // namespace

namespace qv::graphics {

const qv_backend* ready_backend() {
    const qv_backend* b = choose();
    if (!s_ready) {
        if (b->init && !b->init()) {
            std::fprintf(stderr, "quovix-graphics: backend '%s' falhou ao iniciar; usando 'null'\n",
                         name_of(b));
            s_current = b = qv_graphics_null_backend();
        }
        s_ready = true;
    }
    return b;
}

bool backend_is_ready() { return s_ready; }

void backend_stop() {
    if (s_ready && s_current && s_current->shutdown) s_current->shutdown();
    s_ready = false;
}

}  // namespace qv::graphics

QV_API const qv_backend* qv_graphics_backend(void) { return choose(); }

QV_API bool qv_graphics_set_backend(const qv_backend* backend) {
    if (!usable(backend)) return false;
    if (backend == s_current) return true;
    if (qv::graphics::window_count() > 0) {
        std::fputs("quovix-graphics: feche as janelas antes de trocar o backend\n", stderr);
        return false;
    }
    qv::graphics::backend_stop();
    s_current = backend;
    return true;
}

QV_API bool qv_graphics_load_backend(const char* path) {
    // Opened once and loaded from a private copy of what was read, like library files: a
    // FIFO or another file put at the path after a check never reaches the loader. Never
    // unmapped: a backend may leave threads or records behind.
    std::string why = "caminho vazio";
    void* handle = path ? qv::mod::open_private_copy(path, RTLD_NOW | RTLD_LOCAL, &why) : nullptr;
    if (!handle) {
        std::fprintf(stderr, "quovix-graphics: dlopen: %s\n", why.c_str());
        return false;
    }
    using entry_fn = const qv_backend* (*)();
    auto entry = reinterpret_cast<entry_fn>(dlsym(handle, "quovix_get_graphics_backend"));
    const qv_backend* record = entry ? entry() : nullptr;
    if (!usable(record)) {
        std::fprintf(stderr, "quovix-graphics: '%s' não exporta um backend válido (%s)\n", path,
                     "quovix_get_graphics_backend");
        dlclose(handle);
        return false;
    }
    // A valid backend refused because windows are open has already said why.
    if (!qv_graphics_set_backend(record)) {
        dlclose(handle);
        return false;
    }
    if (s_library) dlclose(s_library);
    s_library = handle;
    return true;
}

QV_API const qv_backend* quovix_get_graphics_backend(void) {
    return qv_sdl2_graphics_backend ? qv_sdl2_graphics_backend() : nullptr;
}
