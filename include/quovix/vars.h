/* Quovix host API: variable scopes.
 *
 * Variables are named values kept as owned copies in hash tables: one global
 * table for the process and scopes chained to parent scopes. Lookups go from the
 * current scope up its parents to the global table; the first table holding the
 * name wins. A caller-held qv_vars_ref caches where a name was found; the epoch
 * counter moves whenever cached positions may have become stale. Main thread only. */
#ifndef QUOVIX_VARS_H
#define QUOVIX_VARS_H

#include "core.h"

QV_BEGIN_DECLS

typedef struct qv_vars_table qv_vars_table;
typedef struct qv_vars_scope qv_vars_scope;

/* The process-wide epoch: the counter (1 at start, 64-bit so it never wraps back
 * to a value a stale cache holds) and the current scope. */
typedef struct qv_vars_epoch_rec {
    uint64_t counter;
    qv_vars_scope* scope;
} qv_vars_epoch_rec;

/* Lookup cache, kept by the caller and zero-filled before first use. Set
 * name_const when the same name pointer is always passed with this ref: a hit
 * then needs no string comparison. */
typedef struct qv_vars_ref {
    uint64_t epoch;
    qv_vars_scope* scope;
    qv_vars_table* table;
    int32_t position;
    const char* name;
    uint8_t name_const;
} qv_vars_ref;

QV_API qv_vars_scope* qv_vars_scope_new(qv_vars_scope* parent);
/* Children of a freed scope lose their parent; a freed current scope stops being current. */
QV_API void qv_vars_scope_free(qv_vars_scope* scope);
QV_API qv_vars_scope* qv_vars_scope_current(void);
QV_API void qv_vars_scope_set(qv_vars_scope* scope);
QV_API const qv_vars_epoch_rec* qv_vars_epoch(void);

/* Null or empty names are ignored. Values are copied in; the pointers handed out
 * are borrowed and stay valid until that table gains or loses an entry. */
QV_API const qv_value* qv_vars_get(const char* name);
QV_API bool qv_vars_exists(const char* name);
/* Replaces the value where the name is found, else creates it in the global table. */
QV_API void qv_vars_set(const char* name, qv_value value);
QV_API void qv_vars_declare_local(const char* name, qv_value value);
QV_API void qv_vars_declare_global(const char* name, qv_value value);
QV_API bool qv_vars_delete(const char* name);
QV_API const qv_value* qv_vars_get_ref(const char* name, qv_vars_ref* ref);
QV_API void qv_vars_set_ref(const char* name, qv_value value, qv_vars_ref* ref);
/* The stored value itself, writable, so a caller can keep it and read or write the
 * variable without a call per access; null when the name is found nowhere. The
 * pointer stays the variable's slot while the epoch counter and the current scope
 * are the ones this call saw (qv_vars_epoch). Only a value that owns nothing (a
 * number or a block pointer) may be written in place, and only over one that owns
 * nothing; any other store goes through qv_vars_set_ref. */
QV_API qv_value* qv_vars_slot_ref(const char* name, qv_vars_ref* ref);

/* The global table in insertion order. */
QV_API int32_t qv_vars_global_count(void);
QV_API const char* qv_vars_global_name(int32_t position);
QV_API const qv_value* qv_vars_global_value(int32_t position);
QV_API void qv_vars_clear(void);
/* Every block value, global or in a live scope, becomes the integer 0. */
QV_API void qv_vars_reset_blocks(void);
/* Calls `visit` with every stored value, global or in a live scope, borrowed for the call;
 * `visit` must not change variables. */
QV_API void qv_vars_each_value(void (*visit)(const qv_value* value, void* user), void* user);

QV_END_DECLS

QV_STATIC_ASSERT(offsetof(qv_vars_epoch_rec, scope) == 8, "qv_vars_epoch_rec.scope");
QV_STATIC_ASSERT(offsetof(qv_vars_ref, table) == 16, "qv_vars_ref.table");
QV_STATIC_ASSERT(offsetof(qv_vars_ref, position) == 24, "qv_vars_ref.position");
QV_STATIC_ASSERT(offsetof(qv_vars_ref, name) == 32, "qv_vars_ref.name");
QV_STATIC_ASSERT(offsetof(qv_vars_ref, name_const) == 40, "qv_vars_ref.name_const");
QV_STATIC_ASSERT(sizeof(qv_vars_ref) == 48, "qv_vars_ref is 48 bytes");

#endif
