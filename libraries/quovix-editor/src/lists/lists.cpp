// The lists library's named-list functions, found in the copy whose List.Var runs.
#include "lists/lists.h"

#include <dlfcn.h>

// The copy linked into the program, when there is one (weak: the editor links without it).
extern "C" [[gnu::weak]] void qv_vector_named_push(const char* name, qv_value value,
                                                   int32_t* cache);
extern "C" [[gnu::weak]] qv_value qv_vector_named_length(const char* name, int32_t* cache);
extern "C" [[gnu::weak]] qv_value qv_vector_named_sum(const char* name, int32_t* cache);
extern "C" [[gnu::weak]] qv_value qv_vector_named_item(const char* name, qv_value position,
                                                       int32_t* cache);
extern "C" [[gnu::weak]] int32_t qv_vector_named_count(void);
extern "C" [[gnu::weak]] qv_json_node* qv_vector_named_at(int32_t index, const char** name);
extern "C" [[gnu::weak]] void qv_vector_named_clear_all(void);
extern "C" [[gnu::weak]] bool qv_vector_named_restore(const char* name, qv_json_node* items);

namespace {

// The last lookup and what it was made for. Library files are never unmapped while the
// program runs, so List.Var's code address names one loaded copy; a reload registers a
// new type with code in a new copy.
struct lookup {
    bool made;
    bool found;
    qv_rt* runtime;
    const qv_type_block* type;
    qv_eval_fn eval;
    ed_lists lists;
};

lookup s_last;

const void* base_of(const void* code) {
    Dl_info info{};
    return code && dladdr(code, &info) ? info.dli_fbase : nullptr;
}

template <typename F>
void take(F* out, F linked, void* file, const char* symbol, const void* base) {
    void* f = linked && base_of((const void*)linked) == base ? (void*)linked
              : file                                         ? dlsym(file, symbol)
                                                             : nullptr;
    // dlsym searches the file's dependencies too: only the file's own function will do.
    *out = f && base_of(f) == base ? reinterpret_cast<F>(f) : nullptr;
}

bool find_copy(const qv_type_block* var, ed_lists* out) {
    *out = ed_lists{};
    Dl_info running{};
    if (!var->eval || !dladdr((const void*)var->eval, &running) || !running.dli_fbase) return false;
    const void* base = running.dli_fbase;
    out->base = base;
    // The linked copy is not found by its file name (it is the program); a plug-in file is,
    // and RTLD_NOLOAD only takes a count on it.
    bool linked = qv_vector_named_push && base_of((const void*)qv_vector_named_push) == base;
    void* file =
        !linked && running.dli_fname ? dlopen(running.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    if (!linked && !file) return false;
    take(&out->push, qv_vector_named_push, file, "qv_vector_named_push", base);
    take(&out->length, qv_vector_named_length, file, "qv_vector_named_length", base);
    take(&out->sum, qv_vector_named_sum, file, "qv_vector_named_sum", base);
    take(&out->item, qv_vector_named_item, file, "qv_vector_named_item", base);
    take(&out->count, qv_vector_named_count, file, "qv_vector_named_count", base);
    take(&out->at, qv_vector_named_at, file, "qv_vector_named_at", base);
    take(&out->clear_all, qv_vector_named_clear_all, file, "qv_vector_named_clear_all", base);
    take(&out->restore, qv_vector_named_restore, file, "qv_vector_named_restore", base);
    if (file) dlclose(file);  // drops only the count this lookup took: the file stays
    return true;
}

}  // namespace

const ed_lists* lists_of(ed_state* ed) {
    qv_type_block* var = ed && ed->runtime ? qv_type_block_find(ed->runtime, "List.Var") : nullptr;
    if (!var) return nullptr;
    if (!s_last.made || s_last.runtime != ed->runtime || s_last.type != var ||
        s_last.eval != var->eval) {
        s_last.made = true;
        s_last.runtime = ed->runtime;
        s_last.type = var;
        s_last.eval = var->eval;
        s_last.found = find_copy(var, &s_last.lists);
    }
    return s_last.found ? &s_last.lists : nullptr;
}

bool lists_same_copy(const ed_lists* lists, const qv_type_block* type) {
    return lists && type && type->eval && base_of((const void*)type->eval) == lists->base;
}

void lists_forget() { s_last.made = false; }
