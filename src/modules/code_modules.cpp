// Code modules: plain shared libraries loaded under a name with global symbols, whose
// entry points the editor looks up by name.
#include <dlfcn.h>

#include <cstring>

#include "manager.h"

namespace qv::mod {

namespace {

int find_code(const char* name) {
    manager& m = state();
    for (int i = 0; i < m.n_codes; ++i)
        if (std::strcmp(m.codes[i].pub.name, name) == 0) return i;
    return -1;
}

void remove_code(int index) {
    manager& m = state();
    for (int i = index; i + 1 < m.n_codes; ++i) m.codes[i] = m.codes[i + 1];
    --m.n_codes;
}

// Opens the file; the handle goes into `slot` with the file's stamp and a clear flag.
bool open_code(const char* path, code_slot* slot) {
    file_stamp stamp;
    stamp_of(path, &stamp);
    void* handle = open_module_file(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) return false;
    slot->pub.handle = handle;
    slot->pub.mtime = stamp.mtime;
    slot->pub.changed = 0;
    slot->stamp = stamp;
    return true;
}

}  // namespace

}  // namespace qv::mod

using namespace qv::mod;

QV_API int qv_api_code_load(const char* name, const char* path) {
    manager& m = state();
    if (!name || !*name || !path || !*path) {
        set_error("qv_api: nome/caminho invalido");
        return -1;
    }
    if (std::strlen(path) >= QV_MODULE_PATH_SIZE) {
        set_error("qv_api: caminho longo demais (%zu bytes)", std::strlen(path));
        return -1;
    }
    int existing = find_code(name);
    if (existing >= 0 && m.codes[existing].pub.handle &&
        std::strcmp(m.codes[existing].pub.path, path) == 0)
        return existing;
    if (existing < 0 && m.n_codes >= QV_CODE_MODULE_MAX) {
        set_error("qv_api: limite de modulos de codigo");
        return -1;
    }
    // The new file is opened before the module of the same name is dropped: when it fails,
    // that module stays as it was.
    qv_api_poll_watch();  // queued events predate this file
    code_slot slot{};
    utf8_copy(slot.pub.name, sizeof slot.pub.name, name);
    utf8_copy(slot.pub.path, sizeof slot.pub.path, path);
    if (!open_code(path, &slot)) return -1;
    if (existing >= 0) remove_code(existing);
    m.codes[m.n_codes] = slot;
    int index = m.n_codes++;
    qv_api_watch(path);
    clear_error();
    return index;
}

QV_API bool qv_api_code_unload(const char* name) {
    int index = name ? find_code(name) : -1;
    if (index < 0) return false;
    // The file stays mapped: tables may still point into it until they are bound again.
    remove_code(index);
    return true;
}

QV_API void qv_api_code_unload_all(void) { state().n_codes = 0; }

QV_API int qv_api_code_count(void) { return state().n_codes; }

QV_API const char* qv_api_code_name(int index) {
    manager& m = state();
    return index >= 0 && index < m.n_codes ? m.codes[index].pub.name : nullptr;
}

QV_API const char* qv_api_code_path(int index) {
    manager& m = state();
    return index >= 0 && index < m.n_codes ? m.codes[index].pub.path : nullptr;
}

QV_API void* qv_api_code_handle(const char* name) {
    int index = name ? find_code(name) : -1;
    return index >= 0 ? state().codes[index].pub.handle : nullptr;
}

QV_API void* qv_api_code_symbol(const char* module, const char* symbol) {
    void* handle = qv_api_code_handle(module);
    if (!handle || !symbol) return nullptr;
    return dlsym(handle, symbol);
}

namespace {

// Loads the code modules again from their paths, all of them or only those whose file
// changed; the number loaded.
int reload_codes(bool only_changed) {
    manager& m = state();
    int loaded = 0;
    char failure[sizeof m.error] = "";
    for (int i = 0; i < m.n_codes; ++i) {
        code_slot& slot = m.codes[i];
        if (only_changed && !slot.pub.changed) continue;
        code_slot fresh = slot;
        if (open_code(slot.pub.path, &fresh)) {
            slot = fresh;
            ++loaded;
        } else {
            // The previous copy keeps serving; it is tried again when the file changes again.
            utf8_copy(failure, sizeof failure, m.error);
            stamp_of(slot.pub.path, &slot.stamp);
            slot.pub.changed = 0;
        }
    }
    utf8_copy(m.error, sizeof m.error, failure);
    return loaded;
}

}  // namespace

QV_API int qv_api_code_reload_all(void) { return reload_codes(false); }

QV_API int qv_api_code_reload_changed(void) {
    qv_api_code_changed();  // marks every module whose file moved
    return reload_codes(true);
}

// Only the code modules' own files count: an event for a library file marks that library
// for its own check, and must not reload modules whose files are as they were.
QV_API bool qv_api_code_changed(void) {
    manager& m = state();
    qv_api_poll_watch();
    bool any = false;
    for (int i = 0; i < m.n_codes; ++i) {
        code_slot& slot = m.codes[i];
        file_stamp now;
        if (stamp_of(slot.pub.path, &now) && !same_stamp(now, slot.stamp)) slot.pub.changed = 1;
        any = any || slot.pub.changed != 0;
    }
    return any;
}
