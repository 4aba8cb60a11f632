// Library modules: block-library files loaded, registered, adopted, unloaded and reloaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "../core/meta_origin.h"
#include "manager.h"

namespace qv::mod {

manager& state() {
    static manager s_manager;
    return s_manager;
}

void set_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[sizeof state().error];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    utf8_copy(state().error, sizeof state().error, text);
}

void clear_error() { state().error[0] = '\0'; }

namespace {

using getter = const qv_lib_desc* (*)();

bool has_path(const library_slot& s) { return s.pub.path[0] != '\0'; }

struct opened {
    file_stamp stamp;
    void* handle = nullptr;
    const qv_lib_desc* desc = nullptr;
};

// Opens the file from a private copy and finds its descriptor; false with the error text.
bool open_library(const char* path, opened* out) {
    stamp_of(path, &out->stamp);  // before the copy: a later rewrite shows up as a change
    void* handle = open_module_file(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    auto get = reinterpret_cast<getter>(dlsym(handle, "quovix_get_library"));
    if (!get) {
        if (std::strncmp(base, "libquovix-", 10) != 0)
            set_error("'%s' nao exporta quovix_get_library", base);
        else
            set_error("'%s' e dependencia = carregue a library (ex: python.so)", base);
        return false;  // the handle is not closed: library code is never unmapped
    }
    out->handle = handle;
    out->desc = get();
    return true;
}

const char* name_of(const qv_lib_desc* desc) { return desc && desc->name ? desc->name : "?"; }

// Registers the descriptor opened from `path` into `out`; the table is not touched, so a
// reload can register the new copy while the old entry still stands.
bool register_file(const char* path, const opened& file, library_slot* out) {
    manager& m = state();
    const qv_lib_desc* desc = file.desc;
    qv_library* library = nullptr;
    {
        meta_library_scope from_file(nullptr, path);
        library = qv_library_register(m.rt, desc);
    }
    if (!library) {
        set_error("qv_library_register falhou para %s", path);
        return false;
    }
    *out = library_slot{};
    utf8_copy(out->pub.name, sizeof out->pub.name, name_of(desc));
    utf8_copy(out->pub.version, sizeof out->pub.version,
              desc && desc->version ? desc->version : "");
    utf8_copy(out->pub.path, sizeof out->pub.path, path);
    utf8_copy(out->origin, sizeof out->origin, path);
    out->pub.handle = file.handle;
    out->pub.library = library;
    out->pub.category = qv_library_category(library);
    out->pub.block_count = qv_library_block_count(library);
    out->pub.mtime = file.stamp.mtime;
    out->stamp = file.stamp;
    out->touched = false;
    return true;
}

bool load_file(const char* path, library_slot* out) {
    opened file;
    return open_library(path, &file) && register_file(path, file, out);
}

void remove_at(int index) {
    manager& m = state();
    for (int i = index; i + 1 < m.n_libs; ++i) m.libs[i] = m.libs[i + 1];
    --m.n_libs;
}

int append(const library_slot& slot) {
    manager& m = state();
    m.libs[m.n_libs] = slot;
    return m.n_libs++;
}

// Whether the file the entry was loaded from is still there under its own path as that
// very file (device and inode): once it is deleted, the system may give its inode to any
// other file.
bool origin_still_there(const library_slot& s) {
    file_stamp there;
    return s.origin[0] && stamp_of(s.origin, &there) && there.inode == s.stamp.inode &&
           there.device == s.stamp.device;
}

// The entry that holds the file at `path` (whose stamp is `now`): it was loaded from this
// very file (device and inode, while its own file still is that file) or from this path.
// -1 when none.
int holder_of(const char* path, const file_stamp& now) {
    manager& m = state();
    for (int i = 0; i < m.n_libs; ++i) {
        const library_slot& s = m.libs[i];
        bool same_file = now.inode != 0 && s.stamp.inode == now.inode &&
                         s.stamp.device == now.device && origin_still_there(s);
        if (same_file || (s.origin[0] && std::strcmp(s.origin, path) == 0)) return i;
    }
    return -1;
}

int entry_named(const char* name) {
    manager& m = state();
    for (int i = 0; i < m.n_libs; ++i)
        if (std::strcmp(m.libs[i].pub.name, name) == 0) return i;
    return -1;
}

// Whether the entry's file is not the one that was loaded. A file that cannot be examined
// is skipped: it is reloaded once it is back.
bool entry_changed(const library_slot& s) {
    if (!has_path(s)) return false;
    file_stamp now;
    if (!stamp_of(s.pub.path, &now)) return false;
    return s.touched || !same_stamp(now, s.stamp);
}

// Whoever keeps instances of a library's types, told before the library goes.
struct unload_watcher {
    qv_api_unload_fn fn;
    void* user;
};
unload_watcher s_watchers[QV_UNLOAD_WATCH_MAX];
int s_watcher_count = 0;

int watcher_at(qv_api_unload_fn fn, void* user) {
    for (int i = 0; i < s_watcher_count; ++i)
        if (s_watchers[i].fn == fn && s_watchers[i].user == user) return i;
    return -1;
}

// A watcher may add or remove watchers while it is told: each of those there at the start is
// told once, unless removed before its turn.
void tell_unload(qv_library* library) {
    if (!library || s_watcher_count == 0) return;
    unload_watcher told[QV_UNLOAD_WATCH_MAX];
    const int n = s_watcher_count;
    std::memcpy(told, s_watchers, sizeof told[0] * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (watcher_at(told[i].fn, told[i].user) >= 0) told[i].fn(library, told[i].user);
}

// Decisions: the new copy is registered before the old library is dropped; when the new one
// fails, the old stays registered and its stamp takes the file's current one, so a broken
// file is tried again only when it changes again.
bool reload_entry(int index) {
    manager& m = state();
    library_slot& old = m.libs[index];
    library_slot fresh;
    if (!load_file(old.pub.path, &fresh)) {
        stamp_of(old.pub.path, &old.stamp);
        old.touched = false;
        return false;
    }
    tell_unload(old.pub.library);
    qv_library_unload(m.rt, old.pub.library);
    remove_at(index);
    append(fresh);
    return true;
}

}  // namespace

}  // namespace qv::mod

using namespace qv::mod;

QV_API bool qv_api_init(qv_rt* rt) {
    manager& m = state();
    // What the forgotten entries were loaded from goes to their libraries when adopted, so
    // that loading one of those files again is known for what it is.
    if (!rt || rt != m.rt) m.n_forgotten = 0;
    for (int i = 0; i < m.n_libs && rt == m.rt && m.n_forgotten < QV_MODULE_MAX; ++i)
        if (m.libs[i].origin[0]) m.forgotten[m.n_forgotten++] = m.libs[i];
    m.rt = rt;
    m.n_libs = 0;
    clear_error();
    return rt != nullptr;
}

QV_API void qv_api_shutdown(void) {
    manager& m = state();
    qv_api_code_unload_all();
    if (m.inotify_fd >= 0) close_inotify();
    m.n_watches = 0;
    m.n_libs = 0;
    m.n_forgotten = 0;
    m.library_changed = false;
    m.rt = nullptr;
}

QV_API qv_rt* qv_api_runtime(void) { return state().rt; }

QV_API const char* qv_api_last_error(void) { return state().error; }

QV_API int qv_api_load(const char* path) {
    manager& m = state();
    if (!m.rt) {
        set_error("qv_api: runtime nao inicializado");
        return -1;
    }
    if (!path || !*path) {
        set_error("qv_api: caminho vazio");
        return -1;
    }
    // A cut path would name another file, and reloads go by the path kept.
    if (std::strlen(path) >= QV_MODULE_PATH_SIZE) {
        set_error("qv_api: caminho longo demais (%zu bytes)", std::strlen(path));
        return -1;
    }
    // Events already queued for this name (say, the copy that put the file there) belong to
    // the entries before this one: they are drained first, not charged to the new entry.
    qv_api_poll_watch();
    file_stamp now;
    stamp_of(path, &now);
    int holder = holder_of(path, now);
    if (holder >= 0) {
        // Never a second copy of a file loaded already: one that changed since is taken
        // by the reload, which drops the old library once the new one is registered.
        library_slot& held = m.libs[holder];
        bool changed = !same_stamp(now, held.stamp);
        if (changed) {
            utf8_copy(held.pub.path, sizeof held.pub.path, path);
            held.touched = true;
            m.library_changed = true;
            qv_api_watch(path);
        }
        m.load_outcome = changed ? QV_LOAD_CHANGED : QV_LOAD_ALREADY;
        clear_error();
        return holder;
    }
    if (m.n_libs >= QV_MODULE_MAX) {
        set_error("qv_api: limite de modulos atingido");
        return -1;
    }
    opened file;
    if (!open_library(path, &file)) return -1;
    // Another file of a library loaded already (another build, another folder): registering
    // it too would list the library twice.
    int same = entry_named(name_of(file.desc));
    if (same >= 0) {
        m.load_outcome = QV_LOAD_ALREADY;
        clear_error();
        return same;
    }
    library_slot slot;
    if (!register_file(path, file, &slot)) return -1;
    int index = append(slot);
    qv_api_watch(path);
    m.load_outcome = QV_LOAD_NEW;
    clear_error();
    return index;
}

QV_API int qv_api_load_outcome(void) { return state().load_outcome; }

QV_API int qv_api_load_named(const char* name) {
    char path[QV_MODULE_PATH_SIZE];
    if (!name || !*name || !qv_api_find_library(name, path, sizeof path)) {
        const char* n = name ? name : "";
        set_error("'%s' nao encontrado (lib%s.so)", n, n);
        return -1;
    }
    return qv_api_load(path);
}

QV_API bool qv_api_unload(int index) {
    manager& m = state();
    if (index < 0 || index >= m.n_libs) return false;
    // The file stays mapped (its handle is never closed); unloading unregisters the types.
    if (m.libs[index].pub.library && m.rt) {
        tell_unload(m.libs[index].pub.library);
        qv_library_unload(m.rt, m.libs[index].pub.library);
    }
    remove_at(index);
    return true;
}

QV_API bool qv_api_watch_unloads(qv_api_unload_fn fn, void* user) {
    if (!fn) {
        set_error("qv_api: observador sem funcao");
        return false;
    }
    clear_error();
    if (watcher_at(fn, user) >= 0) return true;
    if (s_watcher_count >= QV_UNLOAD_WATCH_MAX) {
        set_error("qv_api: limite de observadores atingido");
        return false;
    }
    s_watchers[s_watcher_count++] = {fn, user};
    return true;
}

QV_API void qv_api_unwatch_unloads(qv_api_unload_fn fn, void* user) {
    const int at = watcher_at(fn, user);
    if (at < 0) return;
    for (int i = at + 1; i < s_watcher_count; ++i) s_watchers[i - 1] = s_watchers[i];
    --s_watcher_count;
}

QV_API bool qv_api_reload(int index) {
    manager& m = state();
    if (index < 0 || index >= m.n_libs || !has_path(m.libs[index]) || !m.rt) return false;
    if (!reload_entry(index)) return false;
    clear_error();
    return true;
}

QV_API int qv_api_adopt_all(void) {
    manager& m = state();
    if (!m.rt) return 0;
    uint32_t n = qv_rt_library_count(m.rt);
    for (uint32_t i = 0; i < n && m.n_libs < QV_MODULE_MAX; ++i) {
        qv_library* lib = qv_rt_library_at(m.rt, i);
        bool known = false;
        for (int k = 0; k < m.n_libs && !known; ++k) known = m.libs[k].pub.library == lib;
        if (known) continue;
        library_slot slot{};
        for (int f = 0; f < m.n_forgotten; ++f) {
            if (m.forgotten[f].pub.library != lib) continue;
            slot.stamp = m.forgotten[f].stamp;  // the public path stays empty: never reloaded
            std::memcpy(slot.origin, m.forgotten[f].origin, sizeof slot.origin);
        }
        const char* name = qv_library_name(lib);
        utf8_copy(slot.pub.name, sizeof slot.pub.name, name ? name : "?");
        slot.pub.library = lib;
        slot.pub.category = qv_library_category(lib);
        slot.pub.block_count = qv_library_block_count(lib);
        append(slot);
    }
    m.n_forgotten = 0;
    return m.n_libs;
}

QV_API int qv_api_module_count(void) { return state().n_libs; }

QV_API const qv_module* qv_api_module(int index) {
    manager& m = state();
    return index >= 0 && index < m.n_libs ? &m.libs[index].pub : nullptr;
}

QV_API const qv_module* qv_api_module_find(const char* name) {
    manager& m = state();
    if (!name) return nullptr;
    for (int i = 0; i < m.n_libs; ++i)
        if (std::strcmp(m.libs[i].pub.name, name) == 0) return &m.libs[i].pub;
    return nullptr;
}

QV_API bool qv_api_is_loaded(const char* name) { return qv_api_module_find(name) != nullptr; }

QV_API bool qv_api_any_changed(void) {
    manager& m = state();
    qv_api_poll_watch();
    if (m.library_changed) {
        m.library_changed = false;
        return true;
    }
    for (int i = 0; i < m.n_libs; ++i)
        if (entry_changed(m.libs[i])) return true;
    return false;
}

QV_API int qv_api_poll_reload(void) {
    manager& m = state();
    clear_error();
    qv_api_poll_watch();
    m.library_changed = false;
    if (!m.rt) return 0;
    int count = 0;
    char failure[sizeof m.error] = "";
    // A success moves the entry to the end and a failure takes the file's current stamp, so
    // each pass settles one entry; the bound only matters for a file rewritten without end.
    for (int pass = 0; pass < 2 * QV_MODULE_MAX; ++pass) {
        int found = -1;
        for (int i = 0; i < m.n_libs && found < 0; ++i)
            if (entry_changed(m.libs[i])) found = i;
        if (found < 0) break;
        if (reload_entry(found))
            ++count;
        else
            utf8_copy(failure, sizeof failure, m.error);
    }
    // The last failure is what the caller reports; successes after it do not hide it.
    utf8_copy(m.error, sizeof m.error, failure);
    return count;
}

QV_API uint32_t qv_api_type_count(void) { return qv_rt_type_count(state().rt); }

QV_API qv_type_block* qv_api_type(int index) {
    if (index < 0) return nullptr;
    return qv_rt_type_at(state().rt, static_cast<uint32_t>(index));
}

QV_API qv_type_block* qv_api_type_find(const char* name) {
    qv_rt* rt = state().rt;
    return rt ? qv_rt_find_type(rt, name) : nullptr;
}
