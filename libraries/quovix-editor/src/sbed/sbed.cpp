// The editor's vocabulary for the scratchblocks notation, and tabs and stacks turned into
// text and back. Text is always read into a separate project tab first; the editor's pool
// and user blocks change only once that has worked, so a failed import changes nothing.
#include "sbed/sbed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <strings.h>

#include "layout/layout.h"
#include "project/project.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"
#include "qv_blueprint.h"
#include "run/run.h"
#include "scratchblocks.h"
#include "user/user.h"

namespace {

using quovix::util::utf8_copy;

// The definition label of the last prototype asked for; rewritten by every sb_proto call.
// Whole for every block: a "define" line cut short would not read back.
char s_sb_proto[ED_USER_LABEL];
// User blocks an import defined (one flag per user block).
uint8_t s_sb_touched[ED_USER_MAX];

// Definitions the notation reported, applied only once the blocks are in the pool.
struct pending_def {
    char name[48];
    ed_part parts[ED_USER_PARTS];
    int32_t count;
    uint8_t redefines;  // a user block of that name had a definition before the import
    int32_t dropped_inputs;  // inputs past those a block holds, left out
};
pending_def* s_pending;
int32_t s_pending_count;
int32_t s_pending_cap;

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The registered types by name, rebuilt by every sb_context: the notation asks for each
// label's shape and slots, and the runtime's own lookup walks every type.
struct type_index {
    const ed_state* ed = nullptr;
    qv_type_block** slots = nullptr;
    uint32_t mask = 0;
} s_types;

uint32_t name_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ (uint8_t)*s) * 16777619u;
    return h;
}

void index_types(ed_state* ed) {
    std::free(s_types.slots);
    s_types = {};
    uint32_t n = ed && ed->runtime ? qv_rt_type_count(ed->runtime) : 0;
    uint32_t size = 64;
    while (size < 2 * n + 1) size *= 2;
    auto** slots = static_cast<qv_type_block**>(std::calloc(size, sizeof(qv_type_block*)));
    if (!slots) return;  // lookups then go to the runtime
    for (uint32_t i = 0; i < n; ++i) {
        qv_type_block* t = qv_rt_type_at(ed->runtime, i);
        if (!t || !t->type_name) continue;
        uint32_t k = name_hash(t->type_name) & (size - 1);
        while (slots[k] && std::strcmp(slots[k]->type_name, t->type_name) != 0)
            k = (k + 1) & (size - 1);
        if (!slots[k]) slots[k] = t;  // the first registered wins, as in the runtime's lookup
    }
    s_types = {ed, slots, size - 1};
}

qv_type_block* find_type(void* user, const char* type) {
    auto* ed = static_cast<ed_state*>(user);
    if (!ed || !type) return nullptr;
    if (s_types.ed != ed || !s_types.slots) return qv_type_block_find(ed->runtime, type);
    for (uint32_t k = name_hash(type) & s_types.mask; s_types.slots[k]; k = (k + 1) & s_types.mask)
        if (std::strcmp(s_types.slots[k]->type_name, type) == 0) return s_types.slots[k];
    return nullptr;
}

// The index holds type pointers: it is dropped before anything can destroy a type.
void forget_types() {
    std::free(s_types.slots);
    s_types = {};
}

// Whether the editor's label table has a row for this type name (the table never changes).
bool in_spec_table(const char* name) {
    static int16_t table[1024];
    static bool built = false;
    if (!built) {
        for (int16_t& e : table) e = -1;
        for (int32_t i = 0; i < s_spec_count && i < 512; ++i) {
            uint32_t k = name_hash(s_specs[i].type) & 1023;
            while (table[k] >= 0) k = (k + 1) & 1023;
            table[k] = (int16_t)i;
        }
        built = true;
    }
    for (uint32_t k = name_hash(name) & 1023; table[k] >= 0; k = (k + 1) & 1023)
        if (std::strcmp(s_specs[table[k]].type, name) == 0) return true;
    return false;
}

int sb_shape(const char* type, void* user) {
    const qv_type_block* t = find_type(user, type);
    if (!t) return -1;
    if (is_cap(t) && shape_of(t) == ED_SHAPE_C1) return QV_SB_CAP_MOUTH;
    switch (shape_of(t)) {
    case ED_SHAPE_HAT: return QV_SB_HAT;
    case ED_SHAPE_C1: return QV_SB_MOUTH;
    case ED_SHAPE_C2: return QV_SB_TWO_MOUTHS;
    // The notation writes "else" between each pair of mouths, so a third mouth comes back.
    case ED_SHAPE_C3: return QV_SB_THREE_MOUTHS;
    case ED_SHAPE_REPORTER: return QV_SB_REPORTER;
    case ED_SHAPE_BOOLEAN: return QV_SB_BOOLEAN;
    default: return QV_SB_COMMAND;
    }
}

int sb_slot_kind(const char* type, int input, void* user) {
    const qv_type_block* t = find_type(user, type);
    if (!t || input < 0 || input >= input_count(t)) return 0;
    if (slot_is_stack(t, input)) return QV_SB_SLOT_STACK;
    if (slot_is_bool(t, input)) return QV_SB_SLOT_BOOLEAN;
    if (starts_with(type, "User.")) return QV_SB_SLOT_NUMBER;
    uint32_t kind = input_kind(t, input);
    return kind == QV_INTEGER || kind == QV_REAL ? (int)QV_SB_SLOT_NUMBER : 0;
}

const char* sb_category(const char* type, void* user) {
    static const struct {
        const char* palette;
        const char* notation;
    } k_map[] = {{"Eventos", "events"},       {"Controle", "control"},  {"Sensores", "sensing"},
                 {"Operadores", "operators"}, {"Números", "operators"}, {"Texto", "operators"},
                 {"Variáveis", "variables"},  {"Listas", "list"},       {"Aparência", "looks"},
                 {"Caneta", "pen"},           {"Meus Blocos", "custom"}};
    auto* ed = static_cast<ed_state*>(user);
    int32_t c = ed ? cat_of_type(ed, find_type(user, type)) : -1;
    if (c < 0 || c >= ed->cat_count) return "extension";
    for (const auto& row : k_map)
        if (std::strcmp(ed->cats[c].name, row.palette) == 0) return row.notation;
    return "extension";
}

void sb_define(const char* name, const qv_sb_param* params, int32_t count, int, void*) {
    if (!name || !name[0]) return;
    if (s_pending_count == s_pending_cap) {
        int32_t cap = s_pending_cap ? s_pending_cap * 2 : 16;
        void* p = std::realloc(s_pending, sizeof(pending_def) * (size_t)cap);
        if (!p) return;
        s_pending = static_cast<pending_def*>(p);
        s_pending_cap = cap;
    }
    pending_def& d = s_pending[s_pending_count++];
    std::memset(&d, 0, sizeof d);
    utf8_copy(d.name, sizeof d.name, name);
    int32_t inputs = 0;
    for (int32_t i = 0; i < count && i < ED_USER_PARTS; ++i) {
        int32_t kind = params[i].kind;
        kind = kind == 1                  ? ED_PART_BOOL
               : kind == 2                ? ED_PART_LABEL
               : kind == QV_SB_PARAM_NAME ? ED_PART_NAME
                                          : ED_PART_VALUE;
        // A block holds as many inputs as the dialog lets it have: the rest are left out
        // of its row, and said.
        if (kind == ED_PART_VALUE || kind == ED_PART_BOOL) {
            if (inputs == ED_USER_PORTS) {
                ++d.dropped_inputs;
                continue;
            }
            ++inputs;
        }
        d.parts[d.count].kind = kind;
        utf8_copy(d.parts[d.count].text, sizeof d.parts[d.count].text, params[i].name);
        ++d.count;
    }
}

const char* sb_proto(const char* name, void* user) {
    auto* ed = static_cast<ed_state*>(user);
    const ed_user_block* ub = ed && name ? user_find(ed, name) : nullptr;
    if (!ub) return nullptr;
    user_label(ub, s_sb_proto, sizeof s_sb_proto, true);
    return s_sb_proto;
}

// Which definitions of the last notation call replace one the user has: taken before the
// import's blocks (and its definition heads) reach any tab.
void mark_redefinitions(ed_state* ed) {
    for (int32_t i = 0; i < s_pending_count; ++i) {
        const ed_user_block* ub = user_find(ed, s_pending[i].name);
        s_pending[i].redefines = user_defined(ed, ub) ? 1 : 0;
    }
}

// Appends `text` quoted to a list joined by ", " in out (size bytes; what does not fit is
// left out); `text` already in it is not added again.
void list_quoted(char* out, size_t size, const char* text) {
    char quoted[ED_INPUT_TEXT + 4];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", text);
    if (std::strstr(out, quoted)) return;
    size_t used = std::strlen(out);
    if (used + 2 + std::strlen(quoted) < size)
        std::snprintf(out + used, size - used, "%s%s", used ? ", " : "", quoted);
}

// The parameter blocks of a user block's definitions that name none of its inputs, as a
// quoted list: those of its definition tab, of its stored body, and under every definition
// head of its name in any blocks tab (an import may leave an older head beside its own).
void unnamed_uses(ed_state* ed, const ed_user_block* ub, char* out, size_t size) {
    out[0] = 0;
    auto is_input = [&](const char* name) {
        for (int32_t k = 0; k < ub->n_in && k < ED_USER_PORTS; ++k)
            if (std::strcmp(ub->in_names[k], name) == 0) return true;
        return false;
    };
    auto visit = [&](const ed_pool* pool, bool whole) {
        for (int32_t i = 0; i < pool->count; ++i) {
            const ed_block& b = pool->blocks[i];
            if (!b.used || std::strcmp(b.type_name, "Port.In") != 0 || is_input(b.input_text[0]))
                continue;
            if (!whole) {
                const int32_t root = stack_root(pool, i);
                if (root < 0 || root >= pool->count) continue;
                const ed_block& head = pool->blocks[root];
                if (std::strcmp(head.type_name, "Port.Define") != 0 ||
                    std::strcmp(head.input_text[0], ub->name) != 0)
                    continue;
            }
            list_quoted(out, size, b.input_text[0]);
        }
    };
    const int32_t u = static_cast<int32_t>(ub - ed->users);
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) {
        const ed_tab& tab = ed->tabs[t];
        if (!tab_class(&tab)->has_workspace) continue;
        visit(&tab.pool, tab.definition && tab.user_block == u);
    }
    if (ub->body) visit(&ub->body->pool, true);
}

// Puts before the import's warnings the user blocks it redefined, for each which of its
// definitions a call now runs (the import's head and the one the user had stand side by
// side) and the uses in its definitions that no longer name one of its inputs: an import
// never changes what a block the user made computes without a word. Every way text comes
// in passes here.
void note_redefinitions(ed_state* ed, char* warning, size_t size) {
    if (!warning || !size) return;
    char names[512], uses[512], note[ED_STATUS_SIZE * 2];
    int32_t count = 0;
    int n = 0;
    // What runs once the running head goes is left out when the note would not fit whole
    // without it: which runs, and the uses left behind, are said first.
    for (int whole = 1; whole >= 0; --whole) {
        names[0] = uses[0] = 0;
        count = 0;
        for (int32_t i = 0; i < s_pending_count; ++i) {
            if (!s_pending[i].redefines) continue;
            ed_user_block* ub = user_find(ed, s_pending[i].name);
            if (!ub) continue;
            bool again = false;  // the same block defined twice
            for (int32_t j = 0; j < i && !again; ++j)
                again = s_pending[j].redefines && user_find(ed, s_pending[j].name) == ub;
            if (again) continue;
            ++count;
            char runs[200];
            user_in_force(ed, ub, runs, sizeof runs, whole);
            size_t used = std::strlen(names);
            std::snprintf(names + used, sizeof names - used, "%s\"%s\"%s%s%s", used ? ", " : "",
                          ub->name, runs[0] ? " (" : "", runs, runs[0] ? ")" : "");
            char list[256];
            unnamed_uses(ed, ub, list, sizeof list);
            if (!list[0]) continue;
            used = std::strlen(uses);
            std::snprintf(uses + used, sizeof uses - used,
                          "; parâmetros que não são entradas de \"%s\": %s", ub->name, list);
        }
        if (!count) return;
        n = std::snprintf(note, sizeof note, "%s pela importação: %s%s",
                          count == 1 ? "redefinido" : "redefinidos", names, uses);
        if (n > 0 && (size_t)n < size) break;
    }
    if (n > 0 && warning[0]) std::snprintf(note + n, sizeof note - (size_t)n, "; %s", warning);
    utf8_copy(warning, size, note);
}

// Puts before the import's warnings each block whose definition gave more inputs than a
// block holds, with how many were left out.
void note_dropped_inputs(char* warning, size_t size) {
    if (!warning || !size) return;
    for (int32_t i = s_pending_count - 1; i >= 0; --i) {
        const pending_def& d = s_pending[i];
        if (!d.dropped_inputs) continue;
        char note[ED_STATUS_SIZE * 2];
        std::snprintf(note, sizeof note, "\"%s\": um bloco tem até %d entradas: %d %s de fora%s%s",
                      d.name, ED_USER_PORTS, d.dropped_inputs,
                      d.dropped_inputs == 1 ? "ficou" : "ficaram", warning[0] ? "; " : "",
                      warning);
        utf8_copy(warning, size, note);
    }
}

// Applies the definitions of the last notation call: finds or creates each user block
// (at most ED_USER_MAX), replaces its parameters and marks it touched. What it redefined goes
// before the warnings in `warning`.
void apply_definitions(ed_state* ed, char* warning, size_t size) {
    for (int32_t i = 0; i < s_pending_count; ++i) {
        const pending_def& d = s_pending[i];
        ed_user_block* ub = user_find(ed, d.name);
        if (!ub) {
            if (ed->user_count >= ED_USER_MAX) continue;
            ub = &ed->users[ed->user_count++];
            std::memset(ub, 0, sizeof *ub);
            utf8_copy(ub->name, sizeof ub->name, d.name);
            ub->tab = -1;
        }
        std::memcpy(ub->parts, d.parts, sizeof d.parts);
        ub->n_parts = d.count;
        comp_build_input_names(ub);
        s_sb_touched[ub - ed->users] = 1;
    }
    note_dropped_inputs(warning, size);
    note_redefinitions(ed, warning, size);
    s_pending_count = 0;
}

// Brings the types of the touched user blocks up to date with their definitions.
void resync_touched(ed_state* ed) {
    for (int32_t u = 0; u < ed->user_count && u < ED_USER_MAX; ++u) {
        if (!s_sb_touched[u]) continue;
        ed_user_block* ub = &ed->users[u];
        int32_t tab = -1;
        int32_t head = define_find(ed, ub->name, &tab);
        if (head >= 0 && tab >= 0) {
            ub->n_out = 0;
            ed_pool* pool = &ed->tabs[tab].pool;
            define_outputs(pool, pool->blocks[head].next, ub->out_names, &ub->n_out);
        }
        comp_make_type(ed, ub);
    }
}

qv_bp_tab* form_new() { return static_cast<qv_bp_tab*>(std::calloc(1, sizeof(qv_bp_tab))); }

void form_free(qv_bp_tab* form) {
    if (!form) return;
    qv_blueprint_tab_free(form);
    std::free(form);
}

// The inputs of the user block whose definition tab holds the pool, for the notation; null
// when no definition tab holds it. The texts live until the next call.
const char* definition_around(ed_state* ed, const ed_pool* pool, const qv_sb_param** params,
                              int32_t* count) {
    static qv_sb_param s_params[ED_USER_PORTS];
    *params = nullptr;
    *count = 0;
    for (int32_t t = 0; pool && t < ed->tab_count && t < ED_MAX_TABS; ++t) {
        const ed_tab& tab = ed->tabs[t];
        if (&tab.pool != pool || !tab.definition) continue;
        if (tab.user_block < 0 || tab.user_block >= ed->user_count) return nullptr;
        const ed_user_block& ub = ed->users[tab.user_block];
        int32_t k = 0;
        for (int32_t p = 0; p < ub.n_parts && p < ED_USER_PARTS && k < ub.n_in; ++p) {
            const int32_t kind = ub.parts[p].kind;
            if (kind != ED_PART_VALUE && kind != ED_PART_BOOL) continue;
            s_params[k].kind = kind == ED_PART_BOOL ? 1 : 0;
            utf8_copy(s_params[k].name, sizeof s_params[k].name, ub.in_names[k]);
            ++k;
        }
        *params = s_params;
        *count = k;
        return ub.name;
    }
    return nullptr;
}

// Whether the program has a variable of that name: one the run has made, or one a block of
// any blocks tab names.
int sb_names_variable(const char* name, void* user) {
    auto* ed = static_cast<ed_state*>(user);
    if (!ed || !name || !name[0]) return 0;
    for (int32_t i = 0; i < qv_vars_global_count(); ++i) {
        const char* have = qv_vars_global_name(i);
        if (have && std::strcmp(have, name) == 0) return 1;
    }
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) {
        if (!tab_class(&ed->tabs[t])->has_workspace) continue;
        const ed_pool& pool = ed->tabs[t].pool;
        for (int32_t i = 0; i < pool.count; ++i) {
            const ed_block& b = pool.blocks[i];
            if (b.used && starts_with(b.type_name, "Variables.") &&
                std::strcmp(b.input_text[0], name) == 0)
                return 1;
        }
    }
    return 0;
}

// Runs the notation's import into a new form; the labels are freed before returning.
// Returns the stack count (0 or less: none) and leaves the form in *out. `pool`, when given,
// is where the stacks go: a definition tab's names its block's inputs.
int import_form(ed_state* ed, const char* text, qv_bp_tab** out, char* error, size_t size,
                const ed_pool* pool = nullptr) {
    *out = nullptr;
    if (error && size) error[0] = 0;
    qv_bp_tab* form = form_new();
    if (!form) {
        if (error && size) std::snprintf(error, size, "memória insuficiente");
        return -1;
    }
    qv_scratchblocks_ops ops;
    qv_sb_label* labels = nullptr;
    sb_context(&ops, ed, &labels);
    sb_context_around(&ops, ed, pool);
    s_pending_count = 0;
    std::memset(s_sb_touched, 0, sizeof s_sb_touched);
    int n = qv_scratchblocks_import(text ? text : "", form, &ops, error, size);
    std::free(labels);
    if (n <= 0) {
        s_pending_count = 0;
        form_free(form);
        return n;
    }
    mark_redefinitions(ed);
    *out = form;
    return n;
}

// The label of a pair as the block shows it: with the inputs it does not mark appended. When
// that differs from the label, its text goes to `text` (room bytes) and the pair points to it;
// returns the bytes it took, or, without `text`, the bytes it needs.
size_t shown_label(ed_state* ed, qv_sb_label* pair, char* text, size_t room) {
    const qv_type_block* t = find_type(ed, pair->type);
    if (!t || !pair->label) return 0;
    size_t n = qv_scratchblocks_full_label(t, pair->label, nullptr, 0);
    if (n <= std::strlen(pair->label)) return 0;
    if (!text) return n + 1;
    if (n + 1 > room) return 0;
    qv_scratchblocks_full_label(t, pair->label, text, n + 1);
    pair->label = text;
    return n + 1;
}

}  // namespace

void sb_context_around(qv_scratchblocks_ops* ops, ed_state* ed, const ed_pool* pool) {
    ops->around_name = definition_around(ed, pool, &ops->around_params, &ops->around_param_count);
    ops->names_variable = sb_names_variable;
}

void sb_context(qv_scratchblocks_ops* ops, ed_state* ed, qv_sb_label** labels) {
    *labels = nullptr;
    int32_t count = 0;
    uint32_t types = ed && ed->runtime ? qv_rt_type_count(ed->runtime) : 0;
    // A label that leaves inputs unmarked comes twice: with them appended (written and read)
    // and as the label itself (read, the other inputs left empty).
    size_t room = 2 * ((size_t)s_spec_count + types) + ED_USER_MAX;
    index_types(ed);
    // The pairs, then the texts of the labels with their inputs appended, in one block that
    // the caller frees.
    size_t texts = 0;
    for (int32_t i = 0; i < s_spec_count; ++i) {
        qv_sb_label pair{s_specs[i].type, s_specs[i].label};
        texts += shown_label(ed, &pair, nullptr, 0);
    }
    for (uint32_t i = 0; i < types; ++i) {
        const qv_type_block* t = qv_rt_type_at(ed->runtime, i);
        if (!t || !t->type_name || !t->label || !t->label[0] || in_spec_table(t->type_name))
            continue;
        qv_sb_label pair{t->type_name, t->label};
        texts += shown_label(ed, &pair, nullptr, 0);
    }
    // The user blocks' call labels ("name %1 %2", escaped as their define lines) go in the
    // same block, each whole.
    char call[ED_USER_LABEL];
    for (int32_t u = 0; ed && u < ed->user_count && u < ED_USER_MAX; ++u) {
        if (!ed->users[u].type || !ed->users[u].type->type_name) continue;
        user_label(&ed->users[u], call, sizeof call, false, true);
        texts += std::strlen(call) + 1;
    }
    auto* list = static_cast<qv_sb_label*>(std::malloc(sizeof(qv_sb_label) * room + texts));
    if (list) {
        char* text = reinterpret_cast<char*>(list + room);
        auto add = [&](const char* type, const char* label) {
            list[count] = {type, label};
            size_t used = shown_label(ed, &list[count++], text, texts);
            text += used;
            texts -= used;
            if (used) list[count++] = {type, label};
        };
        for (int32_t i = 0; i < s_spec_count; ++i) add(s_specs[i].type, s_specs[i].label);
        for (uint32_t i = 0; i < types; ++i) {
            const qv_type_block* t = qv_rt_type_at(ed->runtime, i);
            if (!t || !t->type_name || !t->label || !t->label[0]) continue;
            if (!in_spec_table(t->type_name)) add(t->type_name, t->label);
        }
        for (int32_t u = 0; ed && u < ed->user_count && u < ED_USER_MAX; ++u) {
            const ed_user_block& ub = ed->users[u];
            if (!ub.type || !ub.type->type_name) continue;
            user_label(&ub, call, sizeof call, false, true);
            size_t n = std::strlen(call) + 1;
            if (n > texts) break;
            std::memcpy(text, call, n);
            list[count++] = {ub.type->type_name, text, 1};
            text += n;
            texts -= n;
        }
    }
    *labels = list;
    *ops = {.labels = list,
            .label_count = list ? count : 0,
            .shape = sb_shape,
            .slot_kind = sb_slot_kind,
            .category = sb_category,
            .user = ed,
            .register_definition = sb_define,
            .define_label = sb_proto};
}

char* ed_scratchblocks_export(ed_state* ed, ed_pool* pool, int32_t stack) {
    if (!ed || !pool) return nullptr;
    if (stack >= 0 && !blk_at(pool, stack)) return nullptr;
    qv_bp_tab* form = form_new();
    if (!form) return nullptr;
    char* text = nullptr;
    if (pool_to_bp(pool, form)) {
        if (stack >= 0) {
            form->top_count = 0;
            qv_blueprint_top_add(form, stack);
        }
        qv_scratchblocks_ops ops;
        qv_sb_label* labels = nullptr;
        sb_context(&ops, ed, &labels);
        sb_context_around(&ops, ed, pool);
        text = qv_scratchblocks_export(form, &ops);
        std::free(labels);
        forget_types();
    }
    form_free(form);
    return text;
}

int32_t ed_scratchblocks_import(ed_state* ed, ed_pool* pool, const char* text, int32_t* tops_out,
                                int32_t max_out, char* error, float x, float y, size_t error_size) {
    if (error && error_size) error[0] = 0;
    if (!ed || !pool || !text) {
        if (error && error_size) std::snprintf(error, error_size, "nada para importar");
        return -1;
    }
    qv_bp_tab* form = nullptr;
    if (import_form(ed, text, &form, error, error_size, pool) <= 0) {
        forget_types();
        return -1;
    }

    // Every form block gets a pool slot, or none does.
    int32_t cap = form->slot_count;
    int32_t used = 0;
    for (int32_t i = 0; i < cap; ++i) used += form->blocks[i].used ? 1 : 0;
    int64_t room = (int64_t)pool->free_count + (ED_POOL_MAX - pool->count);
    auto* map = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (size_t)(cap > 0 ? cap : 1)));
    auto* made =
        static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (size_t)(used > 0 ? used : 1)));
    bool ok = map && made && used <= room;
    int32_t n_made = 0;
    for (int32_t i = 0; ok && i < cap; ++i) {
        map[i] = -1;
        if (!form->blocks[i].used) continue;
        int32_t d = blk_alloc(pool);
        if (d < 0) {
            ok = false;
            break;
        }
        map[i] = made[n_made++] = d;
    }
    if (!ok) {
        // Slots taken so far go back as free ones; the pool holds the blocks it held.
        for (int32_t k = n_made - 1; k >= 0; --k) {
            ed_block* b = &pool->blocks[made[k]];
            b->used = 0;
            blk_release(pool, made[k]);
        }
        if (error && error_size) {
            if (map && made)
                std::snprintf(error, error_size, "limite de %d blocos por aba", ED_POOL_MAX);
            else
                std::snprintf(error, error_size, "memória insuficiente");
        }
        std::free(map);
        std::free(made);
        form_free(form);
        s_pending_count = 0;
        forget_types();
        return -1;
    }
    auto remap = [&](int32_t link) { return link >= 0 && link < cap ? map[link] : -1; };
    for (int32_t i = 0; i < cap; ++i) {
        int32_t d = map[i];
        if (d < 0) continue;
        ed_block& b = pool->blocks[d];
        bp_block_to_ed(&b, form->blocks[i], map, cap);
        b.type = b.type_name[0] ? find_type(ed, b.type_name) : nullptr;
    }
    int32_t stacks = 0;
    for (int32_t i = 0; i < form->top_count; ++i) {
        int32_t d = remap(form->top[i]);
        if (d < 0) continue;
        pool->blocks[d].x = x;
        pool->blocks[d].y = y;
        top_add(pool, d);
        made[stacks++] = d;  // the new tops, in the form's order
        if (tops_out && stacks <= max_out) tops_out[stacks - 1] = d;
    }
    std::free(map);
    form_free(form);
    pool_renest(pool);

    forget_types();  // user-block types are made again below
    apply_definitions(ed, error, error_size);
    resync_touched(ed);
    retype_tab(ed, pool);
    rt_cache_clear(ed);

    // Each further stack goes 24 below the bottom of the one before it. A stack's height
    // does not depend on where it stands: one layout gives every height, one more places
    // them (a layout per stack made a large import take the square of its size).
    layout_tab(ed, pool);
    std::unordered_map<int32_t, float> bottoms;  // each new stack's lowest edge, in one pass
    for (int32_t k = 0; k < stacks; ++k) bottoms[made[k]] = pool->blocks[made[k]].y;
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        auto it = b.used ? bottoms.find(stack_root(pool, i)) : bottoms.end();
        if (it != bottoms.end()) it->second = std::max(it->second, b.ly + b.h);
    }
    float next = y;
    for (int32_t k = 0; k < stacks; ++k) {
        float height = bottoms[made[k]] - pool->blocks[made[k]].y;
        pool->blocks[made[k]].x = x;
        pool->blocks[made[k]].y = next;
        next += height + 24;
    }
    if (stacks > 1) layout_tab(ed, pool);
    std::free(made);
    return stacks;
}

bool sb_import_text_(ed_state* ed, const char* text, const char* source) {
    if (!ed) return false;
    if (!source) source = "";
    // As long as the status line takes beside its words, so the count of warnings left out
    // at its end is never cut away.
    char warning[ED_STATUS_SIZE - sizeof "Importado com avisos: " + 1];
    qv_bp_tab* form = nullptr;
    int n = import_form(ed, text, &form, warning, sizeof warning);
    forget_types();
    if (n <= 0) {
        ed_status(ed, false, "Nenhum script em %s", ed_cut<200>(source).text);
        return false;
    }
    // The blocks are loaded aside first: a tab is only made for a text that loaded whole.
    ed_pool fresh{};
    bool loaded = bp_tab_load(ed, form, &fresh);
    form_free(form);
    if (!loaded) {
        s_pending_count = 0;
        pool_free(&fresh);
        ed_status(ed, false, "Falha ao importar %s: memória insuficiente",
                  ed_cut<160>(source).text);
        return false;
    }
    if (!tab_new_kind(ed, source, false, ED_TAB_BLOCKS)) {
        s_pending_count = 0;
        pool_free(&fresh);
        ed_status(ed, false, "Limite de abas atingido");
        return false;
    }
    ed_tab* tab = cur_tab(ed);
    pool_free(&tab->pool);
    tab->pool = fresh;
    // Loaded slots are not allocated one by one, so they are given the burst's stagger here.
    if (ed->appear && !ed->reduce_motion)
        for (int32_t i = 0; i < tab->pool.count; ++i) {
            ed_block& b = tab->pool.blocks[i];
            if (!b.used) continue;
            int32_t step = ed->appear_counter < 24 ? ed->appear_counter : 24;
            b.appear_start = (ed->frame_ms ? ed->frame_ms : 1) + 30u * (uint32_t)step;
            ++ed->appear_counter;
        }
    apply_definitions(ed, warning, sizeof warning);
    if (!ed->running) {
        define_sync(ed);
        resync_touched(ed);
    }
    retype_tab(ed, &tab->pool);
    rt_cache_clear(ed);
    layout_tab(ed, &tab->pool);
    cleanup_ws(ed);
    palette_rebuild(ed);
    if (warning[0])
        ed_status(ed, false, "Importado com avisos: %s", warning);
    else
        ed_status(ed, true, "Importado: %d script(s) de %s", n, ed_cut<160>(source).text);
    return true;
}

bool sb_is_text_path(const char* path) {
    if (!path) return false;
    size_t n = std::strlen(path);
    for (const char* end : {".txt", ".sb", ".scratchblocks"}) {
        size_t m = std::strlen(end);
        if (n > m && strcasecmp(path + n - m, end) == 0) return true;
    }
    return false;
}

bool sb_open_file(ed_state* ed, const char* path) {
    if (!ed || !path) return false;
    const char* why = nullptr;
    char* text = quovix::util::read_regular_file(path, SB_FILE_MAX, nullptr, &why);
    if (!text) {
        if (std::strcmp(why, "arquivo grande demais") == 0)
            why = "arquivo grande demais (máximo 4 MiB)";
        file_failure(ed, "Não consegui ler %s (%s)", ed_cut_mid<120>(path).text, why);
        return false;
    }
    const char* slash = std::strrchr(path, '/');
    bool made = sb_import_with_appear(ed, text, slash ? slash + 1 : path);
    std::free(text);
    return made;
}

bool sb_save_file(ed_state* ed, const char* path) {
    if (!ed || !path) return false;
    ed_tab* tab = cur_tab(ed);
    if (!tab || !tab_class(tab)->has_workspace) {
        ed_status(ed, false, "Só abas de blocos viram scratchblocks");
        return false;
    }
    char* text = ed_scratchblocks_export(ed, &tab->pool, -1);
    bool ok = text && quovix::util::write_file_atomic(path, text, std::strlen(text), ".sb-") ==
                          quovix::util::write_status::ok;
    const char* reason = text ? quovix::util::write_failure_reason(errno) : "memória insuficiente";
    std::free(text);
    if (ok)
        ed_status(ed, true, "Exportado (scratchblocks): %s", ed_cut<200>(path).text);
    else
        file_failure(ed, "Falha ao exportar: %s (%s)", ed_cut_mid<120>(path).text, reason);
    return ok;
}
