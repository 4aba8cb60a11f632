// Program entry: creates the runtime, registers the built-in libraries and opens the editor window.
#include "../core/linked.h"

#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
    qv_rt* rt = nullptr;
    if (!quovix_init(&rt, nullptr)) return 1;
    for (const auto& lib : qv::k_builtin_libraries)
        if (lib.get) qv_library_register(rt, lib.get());
    for (const char* name : {"quovix-graphics", "quovix-editor"})
        if (qv::library_getter get = qv::find_linked_library(name)) qv_library_register(rt, get());
    if (!qv_type_block_find(rt, "Graphics.Input") || !qv_type_block_find(rt, "Editor.Scene") ||
        !qv_type_block_find(rt, "Graphics.Window")) {
        std::fputs("blocos Graphics.Input / Editor.Scene / Graphics.Window não encontrados\n", stderr);
        quovix_deinit(&rt);
        return 1;
    }
    quovix_deinit(&rt);
    return 0;
}
