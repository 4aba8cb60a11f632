// Block documentation rows declared by libraries for their types.
#include "internal.h"
#include "quovix/meta.h"

#include <cstdlib>

namespace {

qv_meta* s_rows;
uint32_t s_count;
uint32_t s_capacity;

}  // namespace

QV_API void qv_meta_declare(const char* type_name, const char* function, const char* source,
                            const char* description) {
    if (!type_name) return;
    for (uint32_t i = 0; i < s_count; ++i) {
        qv_meta& row = s_rows[i];
        if (std::strcmp(row.type_name, type_name) != 0) continue;
        if (function) row.function = function;
        if (source) row.source = source;
        if (description) row.description = description;
        return;
    }
    if (s_count == s_capacity) {
        uint32_t cap = s_capacity ? s_capacity * 2 : 64;
        auto* grown = static_cast<qv_meta*>(std::realloc(s_rows, sizeof(qv_meta) * cap));
        if (!grown) return;  // the declaration is dropped
        s_rows = grown;
        s_capacity = cap;
    }
    s_rows[s_count++] = qv_meta{type_name, function, source, description};
}

QV_API const qv_meta* qv_meta_find(const char* type_name) {
    if (!type_name) return nullptr;
    for (uint32_t i = 0; i < s_count; ++i)
        if (std::strcmp(s_rows[i].type_name, type_name) == 0) return &s_rows[i];
    return nullptr;
}

QV_API uint32_t qv_meta_count(void) { return s_count; }
QV_API const qv_meta* qv_meta_at(uint32_t index) { return index < s_count ? &s_rows[index] : nullptr; }
QV_API void qv_meta_clear(void) { s_count = 0; }
