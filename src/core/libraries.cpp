// Libraries: records, members, registration from descriptors, loading from files.
#include "internal.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "../modules/private_copy.h"
#include "meta_origin.h"

namespace {

void library_eval(qv_block* b, qv_rt*) { b->dirty = 0; }

// Every failed creation or registration also ends up here, so this can run on a library that was
// never entered in the registry. Unregistering comes first, so the runtime's list does not keep a
// record whose members are being torn down.
void library_destroy(qv_block* b, qv_rt* rt) {
    auto* lib = reinterpret_cast<qv_library*>(b);
    qv_rt_unregister_library(rt, lib);
    // Members go in member order; each member's owner pointer dies with the library.
    for (uint32_t i = 0; i < lib->n_members; ++i) qv_block_destroy(lib->members[i], rt);
    qv_free(rt, lib->members);
    lib->members = nullptr;
    lib->n_members = lib->cap_members = 0;
}

// Returns what snprintf returns: the full length wanted, even when the text was cut. A library
// "math" with 3 members gives "[Library:math (3 blocks)]" and 25; with size 10 only "[Library:" is
// stored and the result is still 25.
int library_to_string(qv_block* b, qv_rt*, char* buffer, size_t size) {
    auto* lib = reinterpret_cast<qv_library*>(b);
    return std::snprintf(buffer, size, "[Library:%s (%u blocks)]", b->name ? b->name : "?",
                         lib->n_members);
}

// Only the name carries over. The clone starts with no members and is registered with the runtime
// as a library in its own right.
qv_block* library_clone(qv_block* b, qv_rt* rt) {
    qv_library* c = qv_library_block_create(rt, b->name);
    return c ? &c->base : nullptr;
}

const qv_block_ops s_library_ops = {.eval = library_eval,
                                    .destroy = library_destroy,
                                    .to_string = library_to_string,
                                    .clone = library_clone};

}  // namespace

QV_API qv_library* qv_library_block_create(qv_rt* rt, const char* name) {
    auto* lib = reinterpret_cast<qv_library*>(
        qv_block_alloc_base(rt, QV_KIND_LIBRARY, sizeof(qv_library), 0, 0, &s_library_ops));
    if (!lib) return nullptr;
    lib->base.name = name ? qv_strdup(rt, name) : nullptr;
    lib->members = static_cast<qv_block**>(qv_alloc(rt, sizeof(qv_block*) * 16));
    // A null name is allowed and leaves the library unnamed; only a failed copy of a given name
    // counts as an error.
    if (!lib->members || (name && !lib->base.name)) {
        qv_block_destroy(&lib->base, rt);
        return nullptr;
    }
    lib->cap_members = 16;
    // qv_library_add takes the runtime from here when it has to grow the member array.
    lib->rt = rt;
    // Registration comes last, so the registry receives a record whose name, array and capacity
    // are already set.
    if (!qv_rt_register_library(rt, lib)) {
        qv_block_destroy(&lib->base, rt);
        return nullptr;
    }
    return lib;
}

QV_API void qv_library_block_destroy(qv_library* library, qv_rt* rt) {
    if (library) qv_block_destroy(&library->base, rt);
}

QV_API bool qv_library_add(qv_library* library, qv_block* block) {
    if (!library || !block) return false;
    // The first 16 members fit the initial array, so the 17th is the first to trigger growth. If
    // that fails, the block's owner is untouched and the caller still has to deal with the block.
    if (library->n_members == library->cap_members) {
        qv_rt* rt = library->rt;
        if (!rt || !qv::registry_grow(rt, reinterpret_cast<void***>(&library->members),
                                      &library->cap_members, library->n_members))
            return false;
    }
    library->members[library->n_members++] = block;
    block->owner = library;
    return true;
}

// Detaches the block without destroying it; library_destroy will no longer reach it.
QV_API bool qv_library_remove_at(qv_library* library, uint32_t index) {
    if (!library || index >= library->n_members) return false;
    library->members[index]->owner = nullptr;
    // The last member fills the gap, so order is not kept: removing index 1 from A B C D leaves A
    // D C. A loop that removes while walking upwards must look at the same index again.
    library->members[index] = library->members[--library->n_members];
    return true;
}

// The first match in member order wins, and each member is tested by name and then by type name.
// An earlier member's type name therefore beats a later member's own name.
QV_API qv_block* qv_library_find(qv_library* library, const char* name) {
    if (!library || !name) return nullptr;
    for (uint32_t i = 0; i < library->n_members; ++i) {
        qv_block* m = library->members[i];
        if (m->name && std::strcmp(m->name, name) == 0) return m;
        qv_type_block* t = qv_block_as_type(m);
        if (t && t->type_name && std::strcmp(t->type_name, name) == 0) return m;
    }
    return nullptr;
}

QV_API void qv_library_set_category(qv_library* library, const qv_category* category) {
    // Only the pointer is stored, so the category must outlive its use through the library.
    if (library) library->category = category;
}

QV_API const char* qv_library_name(const qv_library* library) {
    return library ? library->base.name : nullptr;
}

QV_API const qv_category* qv_library_category(const qv_library* library) {
    return library ? library->category : nullptr;
}

QV_API uint32_t qv_library_block_count(const qv_library* library) {
    return library ? library->n_members : 0;
}

QV_API void qv_library_unload(qv_rt* rt, qv_library* library) {
    if (!library) return;
    // The hook runs while the members still exist. Calling qv_library_block_destroy directly skips
    // it.
    if (library->on_unload) library->on_unload(library, rt);
    qv_library_block_destroy(library, rt);
}

QV_API qv_library* qv_library_register(qv_rt* rt, const qv_lib_desc* descriptor) {
    if (!descriptor) {
        quovix_set_error(rt, "qv_library_register: descriptor is NULL");
        return nullptr;
    }
    qv_library* lib = qv_library_block_create(rt, descriptor->name);
    if (!lib) return nullptr;
    // Lives until the function returns, so it covers both init and the on_registered hook.
    qv::meta_library_scope declaring(descriptor->name ? descriptor->name : "", nullptr);
    if (descriptor->init && !descriptor->init(rt, lib)) {
        quovix_set_error(rt, "qv_library_register: init failed for '%s'",
                         descriptor->name ? descriptor->name : "?");
        qv_library_block_destroy(lib, rt);
        return nullptr;
    }
    // Read only after init has run, which lets init install the hook on the new library.
    if (lib->on_registered && !lib->on_registered(lib, rt)) {
        qv_library_block_destroy(lib, rt);
        return nullptr;
    }
    return lib;
}

QV_API qv_library* qv_library_load(qv_rt* rt, const char* path) {
    if (!rt) return nullptr;
    // Opened once and loaded from a private copy of what was read: a FIFO or another file
    // put at the path after a check never reaches the loader. Never unmapped: threads,
    // interface records and metadata rows of a library stay valid.
    std::string why = "caminho vazio";
    // A null path skips the open and reports the text preset in why. RTLD_NOW makes unresolved
    // symbols fail here instead of at a later call, and RTLD_LOCAL keeps the library's symbols
    // from resolving those of others.
    void* handle = path ? qv::mod::open_private_copy(path, RTLD_NOW | RTLD_LOCAL, &why) : nullptr;
    if (!handle) {
        quovix_set_error(rt, "qv_library_load: dlopen failed: %s", why.c_str());
        return nullptr;
    }
    using getter = const qv_lib_desc* (*)();
    auto get = reinterpret_cast<getter>(dlsym(handle, "quovix_get_library"));
    if (!get) {
        quovix_set_error(rt, "qv_library_load: symbol '%s' not found in %s", "quovix_get_library",
                         path ? path : "");
        dlclose(handle);
        return nullptr;
    }
    qv_library* lib = nullptr;
    {
        // Encloses the call to get() as well as the registration, whose own scope nests inside
        // this one. A null descriptor from get() is turned away by qv_library_register.
        qv::meta_library_scope from_file(nullptr, path);
        lib = qv_library_register(rt, get());
    }
    if (!lib) {
        dlclose(handle);
        return nullptr;
    }
    auto& handles = rt->handles;
    if (handles.count == handles.capacity &&
        !qv::registry_grow(rt, reinterpret_cast<void***>(&handles.items), &handles.capacity,
                           handles.count)) {
        // Unloading must precede dlclose, because on_unload and the members' operations may be
        // code inside the mapped file.
        qv_library_unload(rt, lib);
        dlclose(handle);
        return nullptr;
    }
    handles.items[handles.count++] = handle;
    return lib;
}
