// The named lists of the lists library (List.Push and its kin keep lists by name), as
// compiled code and projects reach them: always in the copy of the library whose List.Var
// runs. The program may register the library's plug-in file while a copy is also linked
// in; the linked copy's table is then one no block reads.
#pragma once

#include "ed.h"

struct ed_lists {
    // What List.Push, List.Length, List.Sum and List.Item do on a list by name, for compiled
    // code; `cache` is the caller's index cache (-1 at first).
    void (*push)(const char* name, qv_value value, int32_t* cache);
    qv_value (*length)(const char* name, int32_t* cache);
    qv_value (*sum)(const char* name, int32_t* cache);
    qv_value (*item)(const char* name, qv_value position, int32_t* cache);
    // Every named list, for saving and opening projects.
    int32_t (*count)(void);
    qv_json_node* (*at)(int32_t index, const char** name);
    void (*clear_all)(void);
    bool (*restore)(const char* name, qv_json_node* items);
    const void* base;  // where that copy is loaded
};

// The functions of the copy whose List.Var runs in the editor's runtime, or null when no
// lists library is registered or its copy cannot be found. A function that copy lacks is
// null. Looked up again when List.Var's type changes (a reload registers a new copy), when
// the runtime changes and after lists_forget; the record is the caller's only until then.
const ed_lists* lists_of(ed_state* ed);
// Whether the block type's code comes from the copy `lists` was taken from: a compiled
// block must write and read the table its interpreted self would.
bool lists_same_copy(const ed_lists* lists, const qv_type_block* type);
// Drops the cached lookup (every run reset does: compiled code is freed with it).
void lists_forget();
