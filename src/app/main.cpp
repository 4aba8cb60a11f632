// Program entry: creates the runtime, reads the command line, registers the built-in
// libraries, the graphics and editor libraries, opens the editor window and runs the loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "startup.h"

// Weak: until the editor is built the program still links and reports the missing types.
extern "C" {
__attribute__((weak)) const qv_lib_desc* qv_graphics_get_library(void);
__attribute__((weak)) const qv_lib_desc* qv_editor_get_library(void);
__attribute__((weak)) void qv_editor_preload(const char* path);
__attribute__((weak)) bool qv_editor_watch_unloads(void);
}

namespace {

// Ends a run that cannot go on. The runtime is destroyed on these paths too: nothing the
// editor owns exists yet, and the sanitizer build then sees a clean exit.
int fail(qv_rt** rt) {
    quovix_deinit(rt);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe or socket) must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    qv_rt* rt = nullptr;
    if (!quovix_init(&rt, nullptr)) return 1;
    // The editor hears of every library that goes, so it takes its place among the unload
    // watchers before any library file loads (a plug-in may fill them as it loads). The
    // editor says so itself when it is refused.
    if (qv_editor_watch_unloads) qv_editor_watch_unloads();

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--backend") == 0 && i + 1 < argc) {
            // The graphics layer prints why a backend file was refused.
            if (!qv_graphics_load_backend(argv[++i])) return fail(&rt);
        } else if (qv_editor_preload) {
            qv_editor_preload(argv[i]);
        }
    }

    qv_api_init(rt);
    for (const auto& lib : qv::k_builtin_libraries) qv::app::reg_core(rt, lib.name, lib.get);
    if (qv_graphics_get_library) qv_library_register(rt, qv_graphics_get_library());
    if (qv_editor_get_library) qv_library_register(rt, qv_editor_get_library());

    qv::app::window_size size = qv::app::parse_window_size(std::getenv("QUOVIX_WIN_SIZE"));
    if (!qv_type_block_find(rt, "Graphics.Input") || !qv_type_block_find(rt, "Editor.Scene") ||
        !qv_type_block_find(rt, "Graphics.Window")) {
        std::fputs("blocos Graphics.Input / Editor.Scene / Graphics.Window não encontrados\n",
                   stderr);
        return fail(&rt);
    }
    qv_block* window = qv::app::build_main_window(rt, size);
    if (!window) return fail(&rt);

    qv_block_eval(window, rt);
    qv::app::hold_least_size(window);
    std::printf("Backend gráfico: %s\n", qv_graphics_backend()->name);
    std::fflush(stdout);
    qv_graphics_run(rt);
    // The editor goes first: a run it left going holds runtime blocks and variables that
    // the runtime's teardown would otherwise destroy under it.
    qv_block_destroy(window->inputs[3].default_value.payload.block, rt);
    quovix_deinit(&rt);
    return 0;
}
