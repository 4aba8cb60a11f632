// The runtime record: allocation hooks, registries, error texts, path base.
#include "internal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Creates and tears down the runtime record, which keeps blocks, types, libraries and loaded
// handles in growable arrays obtained through its own allocation hooks. Registration appends to
// these arrays and removal moves the last entry into the gap, so an index or order seen before a
// removal may not hold after it. Error texts sit in fixed buffers inside the record and are cut at
// character boundaries. The path base is the exception: it is shared by the whole process, and
// qv_path_set_base decides how later qv_path_resolve calls treat relative paths.
void* default_alloc(size_t size, void*) { return std::malloc(size); }
void default_free(void* mem, void*) { std::free(mem); }

// The path base is process-wide, not per runtime: absolute, or empty. After a base that could
// not be stored, relative paths fail rather than resolve against the wrong folder.
char s_path_base[1024];
// Tells "a base was asked for but could not be stored" from "no base": both leave s_path_base
// empty, but only the first makes relative paths fail.
bool s_path_base_refused;

// On failure the registry is left with null items and capacity 0, a state registry_release
// accepts.
template <typename T>
bool registry_init(qv_rt* rt, qv_registry<T>& reg, uint32_t capacity) {
    reg.items = static_cast<T**>(rt->alloc(sizeof(T*) * capacity, rt->user));
    reg.count = 0;
    reg.capacity = reg.items ? capacity : 0;
    return reg.items != nullptr;
}

template <typename T>
void registry_release(qv_rt* rt, qv_registry<T>& reg) {
    if (reg.items) rt->free(reg.items, rt->user);
    reg.items = nullptr;
    reg.count = reg.capacity = 0;
}

// Grows only when full. The type-erased registry_grow replaces the array and the capacity, while
// the count changes here, after there is room.
template <typename T>
bool registry_append(qv_rt* rt, qv_registry<T>& reg, T* item) {
    if (reg.count == reg.capacity &&
        !qv::registry_grow(rt, reinterpret_cast<void***>(&reg.items), &reg.capacity, reg.count))
        return false;
    reg.items[reg.count++] = item;
    return true;
}

// Swap-remove, searching from the end: recently created entries go first.
template <typename T>
void registry_remove(qv_registry<T>& reg, T* item) {
    for (uint32_t i = reg.count; i-- > 0;) {
        if (reg.items[i] == item) {
            // Removing B from [A, B, C, D] gives [A, D, C]. When the item is the last one it is
            // copied onto itself and only the count drops.
            reg.items[i] = reg.items[--reg.count];
            return;
        }
    }
}

}  // namespace

namespace qv {

// The hooks offer no realloc, so growing is allocate, copy, free. The old array and capacity stay
// untouched until the new block exists, so a failure loses no entry. Capacity goes from 0 to 16,
// then 32, 64 and so on.
bool registry_grow(qv_rt* rt, void*** items, uint32_t* capacity, uint32_t count) {
    uint32_t cap = *capacity ? *capacity * 2 : 16;
    // Doubling 2^31 wraps to 0 in 32 bits; the growth is refused instead of yielding a smaller
    // array.
    if (cap <= *capacity) return false;
    auto** grown = static_cast<void**>(rt->alloc(sizeof(void*) * cap, rt->user));
    if (!grown) return false;
    if (count) std::memcpy(grown, *items, sizeof(void*) * count);
    if (*items) rt->free(*items, rt->user);
    *items = grown;
    *capacity = cap;
    return true;
}

void format_into(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0) return;
    int n = std::vsnprintf(buffer, size, format ? format : "", args);
    if (n < 0) {
        buffer[0] = '\0';
        return;
    }
    // vsnprintf returns the length the whole text needed, so n equal to size already means one
    // byte was lost. Only a cut text needs its tail checked for a split character.
    if (static_cast<size_t>(n) < size) return;
    buffer[utf8_trim_incomplete(buffer, size - 1)] = '\0';
}

// Returns the length to keep. For E2 82 AC cut after two bytes, the loop steps back over 82, the
// lead E2 needs 3 bytes and only 2 are there, so the result is 0. A complete last character leaves
// the length unchanged.
size_t utf8_trim_incomplete(const char* text, size_t length) {
    // Find the lead byte of the last character and drop it when its sequence is cut short.
    size_t start = length;
    while (start > 0 && length - start < 4 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    // Nothing but continuation bytes, or an empty text: there is no lead byte to judge by, so the
    // length stays.
    if (start == 0) return length;
    auto lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < need ? start - 1 : length;
}

// Returns the full length, as snprintf does, whatever was copied: a result of size or more tells
// the caller the text was cut. A null buffer or zero size just measures.
int write_text(char* buffer, size_t size, const char* text, size_t length) {
    if (buffer && size) {
        size_t n = std::min(length, size - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return static_cast<int>(length);
}

}  // namespace qv

QV_API bool quovix_init(qv_rt** out, const qv_rt_config* config) {
    if (!out) return false;
    qv_alloc_fn alloc = config && config->alloc ? config->alloc : default_alloc;
    qv_free_fn release = config && config->free ? config->free : default_free;
    void* user = config ? config->user : nullptr;
    auto* rt = static_cast<qv_rt*>(alloc(sizeof(qv_rt), user));
    if (!rt) return false;
    // Zeroing comes before the registries are set up: if one allocation fails, those not reached
    // yet have null items and can go through registry_release with the others.
    std::memset(rt, 0, sizeof *rt);
    rt->alloc = alloc;
    rt->free = release;
    rt->user = user;
    rt->next_id = 1;
    uint32_t cap_blocks = config && config->cap_blocks ? config->cap_blocks : 64;
    uint32_t cap_types = config && config->cap_types ? config->cap_types : 32;
    uint32_t cap_libs = config && config->cap_libraries ? config->cap_libraries : 16;
    if (!registry_init(rt, rt->blocks, cap_blocks) || !registry_init(rt, rt->types, cap_types) ||
        !registry_init(rt, rt->libraries, cap_libs) || !registry_init(rt, rt->handles, cap_libs)) {
        registry_release(rt, rt->blocks);
        registry_release(rt, rt->types);
        registry_release(rt, rt->libraries);
        registry_release(rt, rt->handles);
        release(rt, user);
        return false;
    }
    *out = rt;
    return true;
}

// The order matters: instances, then libraries, then leftover blocks, then the shared objects, and
// last the arrays and the record. Callbacks such as on_unload get the runtime, so it has to stay
// usable until they have run.
QV_API void quovix_deinit(qv_rt** prt) {
    if (!prt || !*prt) return;
    qv_rt* rt = *prt;
    // Instances first, each time the one nearest the end, so no instance outlives its type.
    for (uint32_t i = rt->blocks.count; i > 0;) {
        // Destroying one block may shrink the list by more than one entry, so the position is
        // brought back into range before it is used.
        i = std::min(i, rt->blocks.count);
        if (i == 0) break;
        qv_block* b = rt->blocks.items[i - 1];
        if (b->kind == QV_KIND_INSTANCE) {
            qv_block_destroy(b, rt);  // the last entry moves into slot i-1: look at it again
        } else {
            --i;
        }
    }
    while (rt->libraries.count > 0) {
        qv_library* lib = rt->libraries.items[rt->libraries.count - 1];
        if (lib->on_unload) lib->on_unload(lib, rt);
        // on_unload may have removed it already
        if (rt->libraries.count && rt->libraries.items[rt->libraries.count - 1] == lib)
            qv_library_block_destroy(lib, rt);
    }
    while (rt->blocks.count > 0) qv_block_destroy(rt->blocks.items[rt->blocks.count - 1], rt);
    // Closed only after the unload callbacks and block destruction, since code called there can
    // live in these shared objects.
    for (uint32_t i = 0; i < rt->handles.count; ++i) dlclose(rt->handles.items[i]);
    registry_release(rt, rt->blocks);
    registry_release(rt, rt->types);
    registry_release(rt, rt->libraries);
    registry_release(rt, rt->handles);
    // The hook and its user pointer are copied out because they are stored in the very memory
    // being released.
    qv_free_fn release = rt->free;
    void* user = rt->user;
    release(rt, user);
    *prt = nullptr;
}

// Returns zeroed memory. A size of 0 still asks the hook for one byte, so null means failure or no
// runtime, not an empty request.
QV_API void* qv_alloc(qv_rt* rt, size_t size) {
    if (!rt) return nullptr;
    void* mem = rt->alloc(size ? size : 1, rt->user);
    if (mem) std::memset(mem, 0, size);
    return mem;
}

QV_API void qv_free(qv_rt* rt, void* mem) {
    if (rt && mem) rt->free(mem, rt->user);
}

QV_API char* qv_strdup(qv_rt* rt, const char* text) {
    if (!rt || !text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(rt->alloc(n, rt->user));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Ids start at 1, so the 0 returned without a runtime does not match the first ids handed out.
QV_API uint64_t qv_rt_next_id(qv_rt* rt) { return rt ? rt->next_id++ : 0; }

QV_API bool qv_rt_register_block(qv_rt* rt, qv_block* block) {
    if (!rt || !block) return false;
    // Stored before the append, as the slot the block will take. If the append fails, the index is
    // stale, and qv_rt_unregister_block finds out by comparing the slot's content.
    block->registry_index = rt->blocks.count;
    return registry_append(rt, rt->blocks, block);
}

QV_API bool qv_rt_register_type(qv_rt* rt, qv_type_block* type) {
    return rt && type && registry_append(rt, rt->types, type);
}

QV_API bool qv_rt_register_library(qv_rt* rt, qv_library* library) {
    return rt && library && registry_append(rt, rt->libraries, library);
}

// Removes without a search by using the block's stored index. With 5 blocks, removing index 1
// moves the block at index 4 into slot 1 and sets its index to 1; without that last update, its
// own removal would be taken for an unlisted block.
QV_API void qv_rt_unregister_block(qv_rt* rt, qv_block* block) {
    if (!rt || !block) return;
    auto& reg = rt->blocks;
    uint32_t i = block->registry_index;
    if (i >= reg.count || reg.items[i] != block) return;  // not listed (failed registration)
    qv_block* last = reg.items[--reg.count];
    reg.items[i] = last;
    last->registry_index = i;
}

QV_API void qv_rt_unregister_type(qv_rt* rt, qv_type_block* type) {
    if (rt && type) registry_remove(rt->types, type);
}

QV_API void qv_rt_unregister_library(qv_rt* rt, qv_library* library) {
    if (rt && library) registry_remove(rt->libraries, library);
}

QV_API qv_block* qv_rt_find_block(qv_rt* rt, uint64_t id) {
    if (!rt) return nullptr;
    for (uint32_t i = 0; i < rt->blocks.count; ++i)
        if (rt->blocks.items[i]->id == id) return rt->blocks.items[i];
    return nullptr;
}

// Exact, case-sensitive comparison; types without a name are skipped, and among duplicates the one
// in the lowest slot is returned.
QV_API qv_type_block* qv_rt_find_type(qv_rt* rt, const char* name) {
    if (!rt || !name) return nullptr;
    for (uint32_t i = 0; i < rt->types.count; ++i) {
        qv_type_block* t = rt->types.items[i];
        if (t->type_name && std::strcmp(t->type_name, name) == 0) return t;
    }
    return nullptr;
}

QV_API qv_library* qv_rt_find_library(qv_rt* rt, const char* name) {
    if (!rt || !name) return nullptr;
    for (uint32_t i = 0; i < rt->libraries.count; ++i) {
        qv_library* l = rt->libraries.items[i];
        if (l->base.name && std::strcmp(l->base.name, name) == 0) return l;
    }
    return nullptr;
}

QV_API uint32_t qv_rt_type_count(qv_rt* rt) { return rt ? rt->types.count : 0; }
QV_API qv_type_block* qv_rt_type_at(qv_rt* rt, uint32_t index) {
    return rt && index < rt->types.count ? rt->types.items[index] : nullptr;
}
QV_API uint32_t qv_rt_library_count(qv_rt* rt) { return rt ? rt->libraries.count : 0; }
QV_API qv_library* qv_rt_library_at(qv_rt* rt, uint32_t index) {
    return rt && index < rt->libraries.count ? rt->libraries.items[index] : nullptr;
}
QV_API uint32_t qv_rt_block_count(qv_rt* rt) { return rt ? rt->blocks.count : 0; }

QV_API void quovix_set_error(qv_rt* rt, const char* format, ...) {
    if (!rt) return;
    va_list args;
    va_start(args, format);
    qv::format_into(rt->error, sizeof rt->error, format, args);
    va_end(args);
}

QV_API const char* quovix_last_error(qv_rt* rt) { return rt ? rt->error : ""; }
QV_API void quovix_clear_error(qv_rt* rt) {
    if (rt) rt->error[0] = '\0';
}

// A null text clears the message. Longer texts are cut to leave room for the terminator.
QV_API void quovix_set_caught_error(qv_rt* rt, const char* text) {
    if (!rt) return;
    if (!text) text = "";
    size_t n = qv::utf8_cut_length(text, std::strlen(text), sizeof rt->caught - 1);
    std::memcpy(rt->caught, text, n);
    rt->caught[n] = '\0';
}

QV_API const char* quovix_caught_error(qv_rt* rt) { return rt ? rt->caught : ""; }

// The old base is dropped first, so a failed call does not leave it in force. Null or empty
// removes the base and succeeds. With working directory /work, "data/" is stored as /work/data; a
// lone "/" keeps its slash.
QV_API bool qv_path_set_base(const char* dir) {
    s_path_base[0] = '\0';
    s_path_base_refused = false;
    if (!dir || !*dir) return true;
    // Stored absolute: a relative base is taken from the working directory once, here, so a
    // later change of directory or a second call with the same text resolves to the same place.
    std::string base;
    if (dir[0] != '/') {
        char cwd[sizeof s_path_base];
        if (!getcwd(cwd, sizeof cwd)) {
            s_path_base_refused = true;
            return false;
        }
        base = cwd;
        if (base.back() != '/') base += '/';
    }
    base += dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A cut base would name another folder; relative paths fail until a base that fits is set.
    if (base.size() >= sizeof s_path_base) {
        s_path_base_refused = true;
        return false;
    }
    std::memcpy(s_path_base, base.c_str(), base.size() + 1);
    return true;
}

// Absolute paths pass unchanged even after a refused base. With base /data, "a.png" becomes
// /data/a.png, 11 characters, so the buffer needs at least 12 bytes.
QV_API const char* qv_path_resolve(const char* path, char* buffer, size_t size) {
    if (!path) path = "";
    bool plain = path[0] == '/' || (s_path_base[0] == '\0' && !s_path_base_refused);
    if (!plain && s_path_base_refused) {
        if (buffer && size) buffer[0] = '\0';
        return nullptr;
    }
    // Without a buffer the path itself is returned if it needs no base; a joined path has nowhere
    // to go, so that case gives null.
    if (!buffer) return plain ? path : nullptr;
    // A result that does not fit is refused whole: a shorter path would name another file.
    const char* sep = !plain && s_path_base[std::strlen(s_path_base) - 1] != '/' ? "/" : "";
    // Only the root base ends in a slash, so the separator is left out there and "/" with "a"
    // gives "/a", not "//a".
    int n = plain ? std::snprintf(buffer, size, "%s", path)
                  : std::snprintf(buffer, size, "%s%s%s", s_path_base, sep, path);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}
