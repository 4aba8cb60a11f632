// The project record: tabs of block slots, user-defined blocks and variables, and the few
// operations that keep its invariants. Callers read and write the fields directly.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <locale.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bp_text.h"
#include "qv_blueprint.h"

namespace {

void init_slot(qv_bp_block* b) {
    std::memset(b, 0, sizeof *b);
    b->parent = b->prel = b->next = -1;
    for (int& s : b->sub) s = -1;
    for (int& a : b->args) a = -1;
}

// The place of an index in a top list, or -1. An import adds every stack it reads and each
// is looked for in the whole list first, so the list is compared four entries at a time.
int find_top(const int32_t* top, int n, int index) {
    int i = 0;
#ifdef __SSE2__
    const __m128i want = _mm_set1_epi32(index);
    for (; i + 16 <= n; i += 16) {
        auto at = [&](int k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i + k));
            return _mm_cmpeq_epi32(v, want);
        };
        __m128i hits = _mm_or_si128(_mm_or_si128(at(0), at(4)), _mm_or_si128(at(8), at(12)));
        if (_mm_movemask_epi8(hits)) break;
    }
#endif
    for (; i < n; ++i)
        if (top[i] == index) return i;
    return -1;
}

// Gives the tab room for the slot at index: a capacity of 0 becomes 64, or 128 when the index
// is not below 64, and a capacity is doubled until it exceeds the index. The new slots are
// left as they come: they are initialised when the slot count reaches them.
bool grow(qv_bp_tab* tab, int index) {
    int64_t cap = tab->slot_cap;
    if (cap <= 0) cap = index < 64 ? 64 : 128;
    while (cap <= index) cap *= 2;
    auto* grown = static_cast<qv_bp_block*>(
        std::realloc(tab->blocks, static_cast<size_t>(cap) * sizeof(qv_bp_block)));
    if (!grown) return false;
    tab->blocks = grown;
    tab->slot_cap = static_cast<int32_t>(cap);
    return true;
}

void empty_project(qv_bp_project* p) {
    std::memset(p, 0, sizeof *p);
    for (auto& t : p->tabs) t.comp_id = -1;
    for (auto& u : p->user_blocks) u.tab = -1;
}

// Numbers are read in the C locale, whatever the process's locale is.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

bool read_integer(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll_l(text, &end, 10, c_locale());
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    // strtoll skips blanks before the digits but a lone sign is no number
    *out = static_cast<double>(v);
    return true;
}

bool read_real(const char* text, double* out) {
    char* end = nullptr;
    double v = strtod_l(text, &end, c_locale());
    if (end == text || *end != '\0') return false;
    *out = v;
    return true;
}

// Room for one more element of a growing array; false when the limit is reached or memory
// runs out (the array is then unchanged).
template <typename T>
bool grow(T** items, int32_t count, int32_t* cap, int32_t limit) {
    if (count >= limit) return false;
    if (count < *cap) return true;
    int32_t next = *cap > 0 ? *cap * 2 : 16;
    if (next > limit) next = limit;
    auto* grown = static_cast<T*>(std::realloc(*items, sizeof(T) * static_cast<size_t>(next)));
    if (!grown) return false;
    *items = grown;
    *cap = next;
    return true;
}

}  // namespace

extern "C" {

QV_EXPORT qv_bp_project* qv_blueprint_new(void) {
    auto* p = static_cast<qv_bp_project*>(std::malloc(sizeof(qv_bp_project)));
    if (p) empty_project(p);
    return p;
}

// Everything the project owns besides the record itself.
void free_owned(qv_bp_project* project) {
    for (auto& t : project->tabs) qv_blueprint_tab_free(&t);
    // every place, not only those below var_count: a repair may have lowered the count
    for (auto& v : project->variables) {
        std::free(v.long_text);
        v.long_text = nullptr;
    }
    std::free(project->more_user_blocks);
    for (int32_t i = 0; i < project->list_count; ++i) qv_json_release(project->lists[i].items);
    std::free(project->lists);
    for (int32_t i = 0; i < project->body_count; ++i) qv_blueprint_tab_free(&project->bodies[i]);
    std::free(project->bodies);
}

QV_EXPORT void qv_blueprint_free(qv_bp_project* project) {
    if (!project) return;
    free_owned(project);
    std::free(project);
}

QV_EXPORT void qv_blueprint_clear(qv_bp_project* project) {
    if (!project) return;
    free_owned(project);
    empty_project(project);
}

QV_EXPORT int qv_blueprint_add_tab(qv_bp_project* project, const char* name, int composite) {
    if (!project || project->tab_count < 0 || project->tab_count >= QV_BP_MAX_TABS) return -1;
    int index = project->tab_count;
    qv_bp_tab* t = &project->tabs[index];
    qv_blueprint_tab_free(t);  // a place reused after a caller lowered the count
    std::memset(t, 0, sizeof *t);
    t->comp_id = -1;
    t->composite = composite ? 1 : 0;
    if (name && *name) {
        quovix::util::utf8_copy(t->name, sizeof t->name, name);
    } else {
        std::snprintf(t->name, sizeof t->name, "Codigo %d", index + 1);
    }
    project->tab_count = index + 1;
    return index;
}

QV_EXPORT qv_bp_tab* qv_blueprint_tab(qv_bp_project* project, int index) {
    if (!project || index < 0 || index >= project->tab_count || index >= QV_BP_MAX_TABS)
        return nullptr;
    return &project->tabs[index];
}

QV_EXPORT qv_bp_block* qv_blueprint_tab_slot(qv_bp_tab* tab, int index) {
    if (!tab || index < 0 || index > QV_BP_MAX_SLOT) return nullptr;
    // Slots past the count are initialised only when the count reaches them: a large tab then
    // writes each slot once, just before its first use, instead of once when the array
    // doubles and again when the slot is taken. A count above the capacity was set by a
    // caller; the slots past the capacity were never initialised.
    int live = tab->slot_count > 0 ? tab->slot_count : 0;
    if (live > tab->slot_cap) live = tab->slot_cap > 0 ? tab->slot_cap : 0;
    if (index >= tab->slot_cap && !grow(tab, index)) return nullptr;
    qv_bp_block* b = &tab->blocks[index];
    if (index >= live) {
        for (int i = live; i <= index; ++i) init_slot(&tab->blocks[i]);
        if (index >= tab->slot_count) tab->slot_count = index + 1;
        return b;
    }
    if (!b->used) init_slot(b);
    for (int& a : b->args)
        if (a < 0) a = -1;
    return b;
}

QV_EXPORT int qv_blueprint_alloc_block(qv_bp_tab* tab) {
    if (!tab) return -1;
    int from = tab->free_hint > 0 ? tab->free_hint : 0;
    int count = tab->slot_count < tab->slot_cap ? tab->slot_count : tab->slot_cap;
    for (int i = from; i < count; ++i) {
        if (!tab->blocks[i].used) {
            init_slot(&tab->blocks[i]);
            tab->blocks[i].used = 1;
            tab->free_hint = i + 1;
            return i;
        }
    }
    int index = tab->slot_count > 0 ? tab->slot_count : 0;
    if (index > QV_BP_MAX_SLOT) return -1;
    qv_bp_block* b = qv_blueprint_tab_slot(tab, index);
    if (!b) return -1;
    b->used = 1;
    tab->free_hint = index + 1;
    return index;
}

QV_EXPORT void qv_blueprint_link(qv_bp_tab* tab, int parent, int slot_code, int child) {
    if (!tab || parent < 0 || parent >= tab->slot_count || parent >= tab->slot_cap) return;
    if (slot_code < 0 || slot_code > 19) return;
    // The child is fetched first: growing the tab may move the parent's slot.
    if (child >= 0) {
        qv_bp_block* c = qv_blueprint_tab_slot(tab, child);
        if (!c) return;  // a link to a slot that cannot exist would dangle
        c->parent = parent;
        c->prel = slot_code;
    } else {
        child = -1;
    }
    qv_bp_block* p = &tab->blocks[parent];
    if (slot_code == 0)
        p->next = child;
    else if (slot_code <= 3)
        p->sub[slot_code - 1] = child;
    else
        p->args[slot_code - 4] = child;
}

QV_EXPORT void qv_blueprint_top_add(qv_bp_tab* tab, int index) {
    if (!tab) return;
    int n = tab->top_count > 0 ? tab->top_count : 0;
    int i = find_top(tab->top, n, index);
    if (i >= 0) {
        std::memmove(&tab->top[i], &tab->top[i + 1],
                     static_cast<size_t>(n - i - 1) * sizeof(int32_t));
        --n;
    }
    tab->top_count = n;
    if (n >= tab->top_cap) {
        int64_t cap = tab->top_cap > 0 ? int64_t{tab->top_cap} * 2 : 32;
        if (cap > INT32_MAX) return;
        auto* grown = static_cast<int32_t*>(
            std::realloc(tab->top, static_cast<size_t>(cap) * sizeof(int32_t)));
        if (!grown) return;
        tab->top = grown;
        tab->top_cap = static_cast<int32_t>(cap);
    }
    tab->top[tab->top_count++] = index;
}

QV_EXPORT void qv_blueprint_tab_free(qv_bp_tab* tab) {
    if (!tab) return;
    std::free(tab->blocks);
    std::free(tab->top);
    tab->blocks = nullptr;
    tab->top = nullptr;
    tab->slot_cap = tab->slot_count = tab->free_hint = 0;
    tab->top_cap = tab->top_count = 0;
}

QV_EXPORT int qv_blueprint_user_block_count(const qv_bp_project* project) {
    if (!project) return 0;
    int n = project->user_block_count;
    if (n < 0) n = 0;
    if (n > QV_BP_MAX_USER_BLOCKS) n = QV_BP_MAX_USER_BLOCKS;
    if (n == QV_BP_MAX_USER_BLOCKS && project->more_user_blocks &&
        project->more_user_block_count > 0)
        n += project->more_user_block_count;
    return n;
}

QV_EXPORT qv_bp_user_block* qv_blueprint_user_block(qv_bp_project* project, int index) {
    if (!project || index < 0 || index >= qv_blueprint_user_block_count(project)) return nullptr;
    if (index < QV_BP_MAX_USER_BLOCKS) return &project->user_blocks[index];
    return &project->more_user_blocks[index - QV_BP_MAX_USER_BLOCKS];
}

QV_EXPORT qv_bp_user_block* qv_blueprint_add_user_block(qv_bp_project* project) {
    if (!project) return nullptr;
    qv_bp_user_block* u = nullptr;
    int n = qv_blueprint_user_block_count(project);
    if (n < QV_BP_MAX_USER_BLOCKS) {
        u = &project->user_blocks[n];
        project->user_block_count = n + 1;
    } else {
        int32_t more = n - QV_BP_MAX_USER_BLOCKS;
        if (!grow(&project->more_user_blocks, more, &project->more_user_block_cap,
                  QV_BP_MAX_ALL_USER_BLOCKS - QV_BP_MAX_USER_BLOCKS))
            return nullptr;
        u = &project->more_user_blocks[more];
        project->more_user_block_count = more + 1;
    }
    std::memset(u, 0, sizeof *u);
    u->tab = -1;
    return u;
}

QV_EXPORT bool qv_blueprint_add_list(qv_bp_project* project, const char* name,
                                     qv_json_node* items) {
    if (!project || !name || !*name || std::strlen(name) >= sizeof(qv_bp_list::name)) return false;
    if (qv_json_kind(items) != QV_JSON_ARRAY || project->list_count < 0) return false;
    for (int32_t i = 0; i < project->list_count; ++i)
        if (std::strcmp(project->lists[i].name, name) == 0) return false;
    if (!grow(&project->lists, project->list_count, &project->list_cap, QV_BP_MAX_LISTS))
        return false;
    qv_bp_list* l = &project->lists[project->list_count++];
    std::memset(l, 0, sizeof *l);
    std::memcpy(l->name, name, std::strlen(name) + 1);
    qv_json_retain(items);
    l->items = items;
    return true;
}

QV_EXPORT qv_bp_tab* qv_blueprint_add_body(qv_bp_project* project, int user_block) {
    if (!project || user_block < 0 || user_block >= qv_blueprint_user_block_count(project) ||
        project->body_count < 0)
        return nullptr;
    for (int32_t i = 0; i < project->body_count; ++i)
        if (project->bodies[i].comp_id == user_block) return nullptr;
    if (!grow(&project->bodies, project->body_count, &project->body_cap, QV_BP_MAX_ALL_USER_BLOCKS))
        return nullptr;
    qv_bp_tab* t = &project->bodies[project->body_count++];
    std::memset(t, 0, sizeof *t);
    t->comp_id = user_block;
    return t;
}

QV_EXPORT void qv_blueprint_var_set_text(qv_bp_project* project, const char* name,
                                         const char* text) {
    if (!project || !name || !*name) return;
    if (!text) text = "";
    char key[sizeof(qv_bp_var::name)];
    quovix::util::utf8_copy(key, sizeof key, name);
    qv_bp_var* v = nullptr;
    int count = project->var_count < 0 ? 0 : project->var_count;
    if (count > QV_BP_MAX_VARS) count = QV_BP_MAX_VARS;
    for (int i = 0; i < count && !v; ++i)
        if (std::strcmp(project->variables[i].name, name) == 0 ||
            std::strcmp(project->variables[i].name, key) == 0)
            v = &project->variables[i];
    if (!v) {
        if (count >= QV_BP_MAX_VARS) return;
        v = &project->variables[count];
        std::free(v->long_text);
        std::memset(v, 0, sizeof *v);
        std::memcpy(v->name, key, sizeof key);
        project->var_count = count + 1;
    }
    std::free(v->long_text);
    v->long_text = nullptr;
    double num = 0;
    if (*text && read_integer(text, &num)) {
        v->kind = QV_BP_VAR_INTEGER;
        v->num = num;
        v->text[0] = '\0';
    } else if (*text && read_real(text, &num)) {
        v->kind = QV_BP_VAR_REAL;
        v->num = num;
        v->text[0] = '\0';
    } else {
        v->kind = QV_BP_VAR_TEXT;
        qv_blueprint_var_keep_text(v, text);
    }
}

QV_EXPORT const char* qv_blueprint_var_text(const qv_bp_var* var) {
    if (!var) return "";
    return var->long_text ? var->long_text : var->text;
}

QV_EXPORT bool qv_blueprint_var_keep_text(qv_bp_var* var, const char* text) {
    if (!var) return false;
    if (!text) text = "";
    std::free(var->long_text);
    var->long_text = nullptr;
    quovix::util::utf8_copy(var->text, sizeof var->text, text);
    size_t n = std::strlen(text);
    if (n < sizeof var->text) return true;
    var->long_text = static_cast<char*>(std::malloc(n + 1));
    if (!var->long_text) return false;
    std::memcpy(var->long_text, text, n + 1);
    return true;
}

}  // extern "C"
