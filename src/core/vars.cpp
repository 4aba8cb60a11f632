// Variable scopes: FNV-1a hash tables of owned values, the global table, the scope
// chain and the epoch that tells cached references when they went stale.
#include "internal.h"
#include "quovix/vars.h"

#include <cstdlib>

struct var_entry {
    char* name;
    uint32_t hash;
    qv_value value;
};

struct qv_vars_table {
    var_entry* entries;  // insertion order
    int32_t count;
    int32_t capacity;
    int32_t* index;      // entry position + 1 per slot, 0 when empty
    int32_t index_size;  // twice the capacity, a power of two
};

struct qv_vars_scope {
    qv_vars_table table;  // first, so a scope is also its table
    qv_vars_scope* parent;
    qv_vars_scope* next_live;
};

namespace {

qv_vars_table s_global;
qv_vars_scope* s_live;
qv_vars_epoch_rec s_epoch = {1, nullptr};

// Tables can hold at most this many entries, so index sizes stay within int32.
constexpr int32_t k_max_capacity = 1 << 28;

struct found {
    qv_vars_table* table;
    int32_t position;
};

bool plain_kind(uint32_t kind) { return kind <= QV_REAL || kind == QV_BLOCK; }

// Replaces a stored value with a copy of `value`; numbers and block pointers own nothing,
// so the common case skips the value classes.
void store_value(qv_value* slot, qv_value value) {
    if (plain_kind(value.kind) && plain_kind(slot->kind)) {
        *slot = value;
        return;
    }
    // Copy first: `value` may be the stored value itself.
    qv_value copy = qv_value_clone(value);
    qv_value old = *slot;
    *slot = copy;
    qv_value_free(&old);
}

int32_t table_find(const qv_vars_table* t, const char* name, uint32_t hash) {
    if (!t->index) return -1;
    const uint32_t mask = static_cast<uint32_t>(t->index_size) - 1;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        int32_t at = t->index[slot];
        if (at == 0) return -1;
        const var_entry& e = t->entries[at - 1];
        if (e.hash == hash && std::strcmp(e.name, name) == 0) return at - 1;
    }
}

void index_insert(qv_vars_table* t, int32_t position) {
    const uint32_t mask = static_cast<uint32_t>(t->index_size) - 1;
    uint32_t slot = t->entries[position].hash & mask;
    while (t->index[slot] != 0) slot = (slot + 1) & mask;
    t->index[slot] = position + 1;
}

void index_rebuild(qv_vars_table* t) {
    if (!t->index) return;
    std::memset(t->index, 0, sizeof(int32_t) * static_cast<size_t>(t->index_size));
    for (int32_t i = 0; i < t->count; ++i) index_insert(t, i);
}

bool table_grow(qv_vars_table* t) {
    if (t->capacity >= k_max_capacity) return false;
    int32_t cap = t->capacity ? t->capacity * 2 : 16;
    auto* index = static_cast<int32_t*>(std::calloc(static_cast<size_t>(cap) * 2, sizeof(int32_t)));
    if (!index) return false;
    auto* entries = static_cast<var_entry*>(
        std::realloc(t->entries, sizeof(var_entry) * static_cast<size_t>(cap)));
    if (!entries) {
        std::free(index);
        return false;
    }
    std::free(t->index);
    t->entries = entries;
    t->capacity = cap;
    t->index = index;
    t->index_size = cap * 2;
    for (int32_t i = 0; i < t->count; ++i) index_insert(t, i);
    return true;
}

// Appends a new variable; -1 when memory runs out (nothing is stored then).
int32_t table_append(qv_vars_table* t, const char* name, uint32_t hash, qv_value value) {
    if (t->count == t->capacity && !table_grow(t)) return -1;
    size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return -1;
    std::memcpy(copy, name, length + 1);
    int32_t position = t->count++;
    t->entries[position] = var_entry{copy, hash, qv_value_clone(value)};
    ++s_epoch.counter;
    index_insert(t, position);
    return position;
}

void table_store(qv_vars_table* t, const char* name, qv_value value) {
    uint32_t hash = qv::fnv1a(name);
    int32_t at = table_find(t, name, hash);
    if (at >= 0)
        store_value(&t->entries[at].value, value);
    else
        table_append(t, name, hash, value);
}

void table_release(qv_vars_table* t) {
    for (int32_t i = 0; i < t->count; ++i) {
        std::free(t->entries[i].name);
        qv_value_free(&t->entries[i].value);
    }
    t->count = 0;
}

// The first table on the lookup chain holding the name.
found lookup(const char* name, uint32_t hash) {
    for (qv_vars_scope* s = s_epoch.scope; s; s = s->parent) {
        int32_t at = table_find(&s->table, name, hash);
        if (at >= 0) return {&s->table, at};
    }
    int32_t at = table_find(&s_global, name, hash);
    return {at >= 0 ? &s_global : nullptr, at};
}

bool named(const char* name) { return name && *name; }

// The warm path of the variables library and the JIT: same epoch, same scope and the same
// constant name pointer mean the cached slot is still the one the name resolves to.
// A matching epoch implies a table: only successful lookups fill a cache, and the counter
// starts at 1 so a zero-filled cache never matches.
inline bool fast_hit(const qv_vars_ref* ref, const char* name) {
    return ref && ref->name == name && ref->name_const && ref->epoch == s_epoch.counter &&
           ref->scope == s_epoch.scope;
}

bool cache_hit(const qv_vars_ref* ref, const char* name) {
    if (ref->epoch != s_epoch.counter || ref->scope != s_epoch.scope || !ref->table) return false;
    if (ref->name_const && ref->name == name) return true;
    return std::strcmp(ref->table->entries[ref->position].name, name) == 0;
}

void cache_fill(qv_vars_ref* ref, found f, const char* name) {
    ref->epoch = s_epoch.counter;
    ref->scope = s_epoch.scope;
    ref->table = f.table;
    ref->position = f.position;
    ref->name = name;
}

// A block value, or the innermost value of a chain of results, becomes the integer 0. The
// result is changed in place: whoever else holds it would otherwise keep the dead block
// too. Results nest through one value each, so the walk is a loop, however deep.
void reset_block_value(qv_value* v) {
    while (v->kind == QV_RESULT && v->payload.result) v = &v->payload.result->value;
    if (v->kind == QV_BLOCK) *v = qv_value_integer(0);
}

void reset_blocks_in(qv_vars_table* t) {
    for (int32_t i = 0; i < t->count; ++i) reset_block_value(&t->entries[i].value);
}

}  // namespace

uint32_t qv::fnv1a(const char* text) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

QV_API qv_vars_scope* qv_vars_scope_new(qv_vars_scope* parent) {
    auto* scope = static_cast<qv_vars_scope*>(std::calloc(1, sizeof(qv_vars_scope)));
    if (!scope) return nullptr;
    scope->parent = parent;
    scope->next_live = s_live;
    s_live = scope;
    return scope;
}

QV_API void qv_vars_scope_free(qv_vars_scope* scope) {
    if (!scope) return;
    // Only live scopes are freed: a second free of the same scope is ignored.
    qv_vars_scope** link = &s_live;
    while (*link && *link != scope) link = &(*link)->next_live;
    if (!*link) return;
    *link = scope->next_live;
    for (qv_vars_scope* s = s_live; s; s = s->next_live)
        if (s->parent == scope) s->parent = nullptr;
    if (s_epoch.scope == scope) s_epoch.scope = nullptr;
    ++s_epoch.counter;
    table_release(&scope->table);
    std::free(scope->table.entries);
    std::free(scope->table.index);
    std::free(scope);
}

QV_API qv_vars_scope* qv_vars_scope_current(void) { return s_epoch.scope; }
QV_API void qv_vars_scope_set(qv_vars_scope* scope) { s_epoch.scope = scope; }
QV_API const qv_vars_epoch_rec* qv_vars_epoch(void) { return &s_epoch; }

QV_API const qv_value* qv_vars_get(const char* name) {
    if (!named(name)) return nullptr;
    found f = lookup(name, qv::fnv1a(name));
    return f.table ? &f.table->entries[f.position].value : nullptr;
}

QV_API bool qv_vars_exists(const char* name) { return qv_vars_get(name) != nullptr; }

QV_API void qv_vars_set(const char* name, qv_value value) {
    if (!named(name)) return;
    uint32_t hash = qv::fnv1a(name);
    found f = lookup(name, hash);
    if (f.table)
        store_value(&f.table->entries[f.position].value, value);
    else
        table_append(&s_global, name, hash, value);
}

QV_API void qv_vars_declare_local(const char* name, qv_value value) {
    if (!named(name)) return;
    table_store(s_epoch.scope ? &s_epoch.scope->table : &s_global, name, value);
}

QV_API void qv_vars_declare_global(const char* name, qv_value value) {
    if (!named(name)) return;
    table_store(&s_global, name, value);
}

QV_API bool qv_vars_delete(const char* name) {
    if (!named(name)) return false;
    found f = lookup(name, qv::fnv1a(name));
    if (!f.table) return false;
    qv_vars_table* t = f.table;
    std::free(t->entries[f.position].name);
    qv_value_free(&t->entries[f.position].value);
    std::memmove(&t->entries[f.position], &t->entries[f.position + 1],
                 sizeof(var_entry) * static_cast<size_t>(t->count - f.position - 1));
    --t->count;
    index_rebuild(t);
    ++s_epoch.counter;
    return true;
}

namespace {

[[gnu::noinline]] qv_value* get_ref_slow(const char* name, qv_vars_ref* ref) {
    if (!named(name)) return nullptr;
    if (!ref) {
        found f = lookup(name, qv::fnv1a(name));
        return f.table ? &f.table->entries[f.position].value : nullptr;
    }
    if (cache_hit(ref, name)) return &ref->table->entries[ref->position].value;
    found f = lookup(name, qv::fnv1a(name));
    if (!f.table) return nullptr;
    cache_fill(ref, f, name);
    return &f.table->entries[f.position].value;
}

[[gnu::noinline]] void set_ref_slow(const char* name, qv_value value, qv_vars_ref* ref) {
    if (!ref) return qv_vars_set(name, value);
    if (!named(name)) return;
    if (cache_hit(ref, name)) {
        store_value(&ref->table->entries[ref->position].value, value);
        return;
    }
    uint32_t hash = qv::fnv1a(name);
    found f = lookup(name, hash);
    if (f.table) {
        store_value(&f.table->entries[f.position].value, value);
    } else {
        f = {&s_global, table_append(&s_global, name, hash, value)};
        if (f.position < 0) return;
    }
    cache_fill(ref, f, name);
}

}  // namespace

QV_API const qv_value* qv_vars_get_ref(const char* name, qv_vars_ref* ref) {
    if (fast_hit(ref, name)) [[likely]]
        return &ref->table->entries[ref->position].value;
    return get_ref_slow(name, ref);
}

QV_API void qv_vars_set_ref(const char* name, qv_value value, qv_vars_ref* ref) {
    if (fast_hit(ref, name)) [[likely]] {
        qv_value* slot = &ref->table->entries[ref->position].value;
        if (plain_kind(value.kind) && plain_kind(slot->kind)) {
            *slot = value;
            return;
        }
    }
    set_ref_slow(name, value, ref);
}

QV_API qv_value* qv_vars_slot_ref(const char* name, qv_vars_ref* ref) {
    if (fast_hit(ref, name)) [[likely]]
        return &ref->table->entries[ref->position].value;
    return get_ref_slow(name, ref);
}

QV_API int32_t qv_vars_global_count(void) { return s_global.count; }

QV_API const char* qv_vars_global_name(int32_t position) {
    return position >= 0 && position < s_global.count ? s_global.entries[position].name : "";
}

QV_API const qv_value* qv_vars_global_value(int32_t position) {
    return position >= 0 && position < s_global.count ? &s_global.entries[position].value : nullptr;
}

QV_API void qv_vars_clear(void) {
    table_release(&s_global);
    index_rebuild(&s_global);
    ++s_epoch.counter;
}

QV_API void qv_vars_reset_blocks(void) {
    reset_blocks_in(&s_global);
    for (qv_vars_scope* s = s_live; s; s = s->next_live) reset_blocks_in(&s->table);
}

QV_API void qv_vars_each_value(void (*visit)(const qv_value* value, void* user), void* user) {
    if (!visit) return;
    for (int32_t i = 0; i < s_global.count; ++i) visit(&s_global.entries[i].value, user);
    for (qv_vars_scope* s = s_live; s; s = s->next_live)
        for (int32_t i = 0; i < s->table.count; ++i) visit(&s->table.entries[i].value, user);
}
