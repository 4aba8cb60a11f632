// Internals of the runtime core shared between its source files.
#pragma once

#include "quovix.h"
#include "quovix/util/utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

template <typename T>
struct qv_registry {
    T** items;
    uint32_t count;
    uint32_t capacity;
};

struct qv_rt {
    qv_alloc_fn alloc;
    qv_free_fn free;
    void* user;
    qv_registry<qv_block> blocks;
    qv_registry<qv_type_block> types;
    qv_registry<qv_library> libraries;
    qv_registry<void> handles;
    uint64_t next_id;
    char error[QV_ERROR_SIZE];
    char caught[QV_ERROR_SIZE];
};

namespace qv {

// snprintf into a fixed buffer, never failing, cut at a UTF-8 character boundary.
void format_into(char* buffer, size_t size, const char* format, va_list args);
// Cuts `text` (NUL-terminated) so that it holds at most `max` bytes, at a character boundary.
using quovix::util::utf8_cut_length;
// Length of `text` without a trailing character whose bytes are incomplete.
size_t utf8_trim_incomplete(const char* text, size_t length);

// 32-bit FNV-1a of a NUL-terminated text: the hash of variable names.
uint32_t fnv1a(const char* text);

bool registry_grow(qv_rt* rt, void*** items, uint32_t* capacity, uint32_t count);

// Writes a text form into (buffer, size) snprintf-style and returns its full length.
int write_text(char* buffer, size_t size, const char* text, size_t length);

}  // namespace qv
