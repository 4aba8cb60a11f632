// User-defined blocks. Each is a "User." type of the runtime whose evaluation runs the
// block's body synchronously, with a call frame (the call's inputs and outputs, read and
// written by Port.In and Port.Out) and a variable scope without parent, so the body sees
// its own variables and the globals only.
//
// A body is the chain under a definition head (a top-level Port.Define block named like
// the block) or, without one, the stored copy of the block's definition tab, which owns
// blocks of its own so that it outlives the tab.
#include "user.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../run/run.h"
#include "../vm/jit.h"
#include "../vm/vm.h"
#include "ed.h"
#include "quovix/util/utf8.h"

namespace {

using quovix::util::utf8_copy;

bool named(const ed_block* b, const char* type_name) {
    return b->used && std::strcmp(b->type_name, type_name) == 0;
}

// The block's type name is "Port.Define": its 12 bytes with the end, in two loads.
bool is_define(const ed_block* b) {
    static_assert(sizeof b->type_name >= 12, "type names hold 12 bytes");
    uint64_t head, want_head;
    uint32_t tail, want_tail;
    std::memcpy(&head, b->type_name, 8);
    std::memcpy(&tail, b->type_name + 8, 4);
    std::memcpy(&want_head, "Port.Define", 8);
    std::memcpy(&want_tail, "Port.Define" + 8, 4);
    return head == want_head && tail == want_tail;
}

// A value that owns nothing: copied where the runtime's constructor would be called.
constexpr qv_value k_none = {QV_NONE, {}};

void outputs_walk(ed_pool* pool, int32_t first, char (*names)[32], int32_t* n, int32_t depth) {
    if (depth > ED_TREE_DEPTH_MAX) return;
    for (int32_t i = first, guard = 0; i >= 0 && i < pool->count && guard < ED_POOL_MAX;
         i = pool->blocks[i].next, ++guard) {
        const ed_block* b = &pool->blocks[i];
        if (!b->used) return;
        if (named(b, "Port.Out") && *n < ED_USER_PORTS) {
            char name[32];
            utf8_copy(name, sizeof name, b->input_text[0][0] ? b->input_text[0] : "resultado");
            bool listed = false;
            for (int32_t k = 0; k < *n; ++k) listed = listed || std::strcmp(names[k], name) == 0;
            if (!listed) std::memcpy(names[(*n)++], name, sizeof name);
        }
        for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m)
            outputs_walk(pool, pool->blocks[i].mouth[m], names, n, depth + 1);
    }
}

// The index of the block's input of that name, or -1.
int32_t input_index(const ed_user_block* ub, const char* name) {
    for (int32_t k = 0; name[0] && k < ub->n_in && k < ED_USER_PORTS; ++k)
        if (std::strcmp(ub->in_names[k], name) == 0) return k;
    return -1;
}

// Every Port.In block of the block's definition: those of its definition tab, of its stored
// body and of the stack under its definition head.
template <typename F>
void each_use(ed_state* ed, ed_user_block* ub, F&& visit) {
    auto pool_uses = [&](ed_pool* pool, int32_t root) {
        for (int32_t i = 0; i < pool->count; ++i)
            if (named(&pool->blocks[i], "Port.In") && (root < 0 || stack_root(pool, i) == root))
                visit(&pool->blocks[i]);
    };
    const int32_t u = static_cast<int32_t>(ub - ed->users);
    const bool whole_tab = ub->tab >= 0 && ub->tab < ed->tab_count &&
                           ed->tabs[ub->tab].definition && ed->tabs[ub->tab].user_block == u;
    if (whole_tab) pool_uses(&ed->tabs[ub->tab].pool, -1);
    if (ub->body) pool_uses(&ub->body->pool, -1);
    // Every head of its name: an import may leave another beside the one a call runs, and
    // that one runs once the first goes.
    int32_t tab = -1;
    for (int32_t nth = 0, head; (head = define_find_nth(ed, ub->name, nth, &tab)) >= 0; ++nth)
        if (!(whole_tab && tab == ub->tab)) pool_uses(&ed->tabs[tab].pool, head);
}

// A copy of a definition tab whose pool holds copies of the tab's blocks (new uids, so
// a run never takes one for the other).
ed_tab* body_copy(const ed_tab* tab) {
    auto* c = static_cast<ed_tab*>(std::calloc(1, sizeof(ed_tab)));
    if (!c) return nullptr;
    std::memcpy(c->name, tab->name, sizeof c->name);
    c->scroll_x = tab->scroll_x;
    c->scroll_y = tab->scroll_y;
    c->zoom = tab->zoom;
    c->definition = tab->definition;
    c->user_block = tab->user_block;
    c->color = tab->color;
    c->cls = ED_TAB_BLOCKS;
    c->code.target_line = -1;
    c->image.current = -1;
    std::memcpy(c->groups, tab->groups, sizeof c->groups);
    c->group_count = tab->group_count;
    ed_pool* src = const_cast<ed_pool*>(&tab->pool);
    for (int32_t i = 0; i < src->tops_count; ++i) {
        int32_t copy = copy_tree(src, src->tops[i], &c->pool, true);
        if (copy >= 0) top_add(&c->pool, copy);
    }
    return c;
}

// The stored body's stacks in order of height; loose reporters do not run.
void run_body(ed_state* ed, ed_tab* body) {
    ed_pool* pool = &body->pool;
    int32_t n = pool->tops_count;
    if (n <= 0) return;
    auto* order = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    if (!order) {
        vm_fail(ed, "sem memória para rodar o bloco");
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t top = pool->tops[i], j = i;
        while (j > 0 && pool->blocks[order[j - 1]].y > pool->blocks[top].y) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = top;
    }
    for (int32_t i = 0; i < n && !ed->vm_error; ++i) {
        int32_t shape = shape_of(blk_type(ed, &pool->blocks[order[i]]));
        if (shape == 4 || shape == 5) continue;
        run_chain(ed, pool, order[i]);
    }
    std::free(order);
}

}  // namespace

ed_user_block* user_find(ed_state* ed, const char* name) {
    if (!name || !name[0]) return nullptr;
    for (int32_t i = 0; i < ed->user_count; ++i)
        if (std::strcmp(ed->users[i].name, name) == 0) return &ed->users[i];
    return nullptr;
}

// By pointer first: no text is compared on each call.
ed_user_block* user_of_type(ed_state* ed, const qv_type_block* t) {
    for (int32_t i = 0; i < ed->user_count; ++i)
        if (ed->users[i].type == t) return &ed->users[i];
    return t && t->type_name && std::strncmp(t->type_name, "User.", 5) == 0
               ? user_find(ed, t->type_name + 5)
               : nullptr;
}

bool user_defined(ed_state* ed, const ed_user_block* ub) {
    return ub && (ub->body || define_find(ed, ub->name, nullptr) >= 0);
}

ed_user_block* user_add(ed_state* ed, const char* name) {
    if (!name || !name[0]) return nullptr;
    char cut[48];
    utf8_copy(cut, sizeof cut, name);
    if (user_find(ed, cut)) {
        ed_status(ed, false, "Já existe um bloco chamado \"%s\"", cut);
        return nullptr;
    }
    if (ed->user_count >= ED_USER_MAX) {
        ed_status(ed, false, "Limite de blocos compostos atingido.");
        return nullptr;
    }
    ed_user_block* ub = &ed->users[ed->user_count++];
    std::memset(ub, 0, sizeof *ub);
    std::memcpy(ub->name, cut, sizeof cut);
    ub->tab = -1;
    return ub;
}

bool user_rename(ed_state* ed, ed_user_block* ub, const char* name) {
    char cut[48];
    utf8_copy(cut, sizeof cut, name);
    if (!cut[0]) return false;
    ed_user_block* other = user_find(ed, cut);
    if (other && other != ub) {
        ed_status(ed, false, "Já existe um bloco chamado \"%s\"", cut);
        return false;
    }
    std::memcpy(ub->name, cut, sizeof cut);
    return comp_make_type(ed, ub);
}

int32_t define_find(ed_state* ed, const char* name, int32_t* tab) {
    return define_find_nth(ed, name, 0, tab);
}

int32_t define_find_nth(ed_state* ed, const char* name, int32_t nth, int32_t* tab) {
    if (!name) return -1;
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) {
        if (!tab_class(&ed->tabs[t])->has_workspace) continue;
        const ed_pool* pool = &ed->tabs[t].pool;
        for (int32_t i = 0; i < pool->tops_count; ++i) {
            const ed_block* b = &pool->blocks[pool->tops[i]];
            if (b->used && is_define(b) && std::strcmp(b->input_text[0], name) == 0 && nth-- == 0) {
                if (tab) *tab = t;
                return pool->tops[i];
            }
        }
    }
    return -1;
}

void user_in_force(ed_state* ed, const ed_user_block* ub, char* out, size_t size, bool whole) {
    if (!size) return;
    out[0] = 0;
    int32_t first = -1, second = -1;
    const bool head = define_find_nth(ed, ub->name, 0, &first) >= 0;
    if (!head) {
        if (ub->body) std::snprintf(out, size, "roda o corpo salvo");
        return;
    }
    // What runs once that head goes: the next head in tab order, else the stored body.
    if (define_find_nth(ed, ub->name, 1, &second) < 0) second = -1;
    const char* tab = ed->tabs[first].name;
    // Two heads in one tab: the one placed there first runs.
    if (second == first) {
        std::snprintf(out, size, "roda o primeiro \"defina\" posto na aba \"%s\"%s", tab,
                      whole ? "; apague-o para rodar o outro" : "");
        return;
    }
    char next[sizeof ed->tabs[0].name + 32] = "";
    if (whole && second >= 0)
        std::snprintf(next, sizeof next, "o da aba \"%s\"", ed->tabs[second].name);
    else if (whole && ub->body)
        std::snprintf(next, sizeof next, "o corpo salvo");
    std::snprintf(out, size, "roda o \"defina\" da aba \"%s\"%s%s%s", tab,
                  second >= 0 ? ", que vem antes" : "", next[0] ? "; apague-o para rodar " : "",
                  next);
}

void define_outputs(ed_pool* pool, int32_t first, char (*out_names)[32], int32_t* n_out) {
    if (pool && first >= 0) outputs_walk(pool, first, out_names, n_out, 0);
}

void comp_build_input_names(ed_user_block* ub) {
    ub->n_in = 0;
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS && ub->n_in < ED_USER_PORTS; ++p) {
        const ed_part& part = ub->parts[p];
        if (part.kind != ED_PART_VALUE && part.kind != ED_PART_BOOL) continue;
        char base[32], name[32];
        if (part.text[0])
            utf8_copy(base, sizeof base, part.text);
        else
            std::snprintf(base, sizeof base, "entrada %d", ub->n_in + 1);
        std::memcpy(name, base, sizeof name);
        for (int32_t k = 2; k <= ED_USER_PORTS + 1; ++k) {  // 8 names: one of 2..9 is free
            bool taken = false;
            for (int32_t i = 0; i < ub->n_in; ++i)
                taken = taken || std::strcmp(ub->in_names[i], name) == 0;
            if (!taken) break;
            char head[25];
            utf8_copy(head, sizeof head, base);
            std::snprintf(name, sizeof name, "%s %d", head, k);
        }
        std::memcpy(ub->in_names[ub->n_in++], name, sizeof name);
    }
}

bool comp_make_type(ed_state* ed, ed_user_block* ub) {
    // No runtime block of the old type may outlive it, and no block may keep pointing at it;
    // what the variables hold was made already and stays.
    invalidate_types(ed);
    if (ub->type)
        rt_release_types(
            ed, [](const qv_type_block* t, const void* old) { return t == old; }, ub->type);
    if (ub->type) qv_type_block_destroy(ub->type, ed->runtime);
    ub->type = nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "User.%s", ub->name);
    qv_port_desc ins[ED_USER_PORTS], outs[ED_USER_PORTS];
    int32_t n_in = ub->n_in < ED_USER_PORTS ? ub->n_in : ED_USER_PORTS;
    int32_t n_out = ub->n_out < ED_USER_PORTS ? ub->n_out : ED_USER_PORTS;
    for (int32_t i = 0; i < n_in; ++i) ins[i] = {ub->in_names[i], QV_NONE};
    for (int32_t i = 0; i < n_out; ++i) outs[i] = {ub->out_names[i], QV_NONE};
    qv_type_block* t = qv_type_block_create(ed->runtime, name, ins, static_cast<uint32_t>(n_in),
                                            outs, static_cast<uint32_t>(n_out), eval_composite);
    if (!t) return false;
    for (int32_t p = 0, k = 0; p < ub->n_parts && p < ED_USER_PARTS && k < n_in; ++p) {
        int32_t kind = ub->parts[p].kind;
        if (kind != ED_PART_VALUE && kind != ED_PART_BOOL) continue;
        if (kind == ED_PART_BOOL)
            qv_type_block_set_input_flags(t, static_cast<uint32_t>(k), QV_IN_BOOLEAN);
        ++k;
    }
    ub->type = t;
    retype_all(ed);
    return true;
}

void body_free(ed_state* ed, ed_tab* body) {
    if (!body) return;
    tab_doc_free(ed, body);
    std::free(body);
}

void comp_register(ed_state* ed, ed_user_block* ub, int32_t tab_index) {
    if (tab_index < 0 || tab_index >= ed->tab_count) return;
    ed_tab* tab = &ed->tabs[tab_index];
    ed_user_block* other = user_find(ed, tab->name);
    if (tab->name[0] && (!other || other == ub)) utf8_copy(ub->name, sizeof ub->name, tab->name);
    tab->definition = 1;
    tab->user_block = static_cast<int32_t>(ub - ed->users);
    tab->color = ub->color;

    // A Port.In block is a use of the input it names: every one is kept. One without a name
    // takes an input no block names yet; an input still unnamed gets a new block.
    ed_pool* pool = &tab->pool;
    bool named_in[ED_USER_PORTS] = {};
    for (int32_t i = 0; i < pool->count; ++i) {
        if (!named(&pool->blocks[i], "Port.In")) continue;
        int32_t k = input_index(ub, pool->blocks[i].input_text[0]);
        if (k >= 0) named_in[k] = true;
    }
    for (int32_t i = 0, k = 0; i < pool->count; ++i) {
        if (!named(&pool->blocks[i], "Port.In") || pool->blocks[i].input_text[0][0]) continue;
        while (k < ub->n_in && named_in[k]) ++k;
        if (k >= ub->n_in) break;
        utf8_copy(pool->blocks[i].input_text[0], ED_INPUT_TEXT, ub->in_names[k]);
        named_in[k] = true;
    }
    qv_type_block* port_in = qv_type_block_find(ed->runtime, "Port.In");
    for (int32_t i = 0, k = 0; i < ub->n_in && i < ED_USER_PORTS && port_in; ++i) {
        if (named_in[i]) continue;
        int32_t b = blk_new(pool, port_in);
        if (b < 0) break;
        utf8_copy(pool->blocks[b].input_text[0], ED_INPUT_TEXT, ub->in_names[i]);
        pool->blocks[b].x = 40;
        pool->blocks[b].y = 70 + 52.0f * static_cast<float>(k++);
        top_add(pool, b);
    }

    collect_labels(pool, "Port.Out", ub->out_names, &ub->n_out, "out%d");
    ed_tab* copy = body_copy(tab);
    if (copy) {
        body_free(ed, ub->body);
        ub->body = copy;
    }
    ub->tab = tab_index;
    comp_make_type(ed, ub);
    reshape_all(ed);
}

void comp_rename_uses(ed_state* ed, ed_user_block* ub, const char (*old_names)[32], int32_t old_n,
                      const int32_t* to_new) {
    // Each use is renamed once, from its old input to where that input went: a chain of
    // renames or a swap never renames a use twice. A use of no input (a removed one, now or
    // before) keeps its name, unless an input bears that name now: it would read that input,
    // which it never belonged to, so its name is marked instead.
    each_use(ed, ub, [&](ed_block* b) {
        for (int32_t i = 0; i < old_n && i < ED_USER_PORTS; ++i) {
            if (std::strcmp(b->input_text[0], old_names[i]) != 0) continue;
            const int32_t k = to_new[i];
            if (k >= 0 && k < ub->n_in && k < ED_USER_PORTS) {
                utf8_copy(b->input_text[0], ED_INPUT_TEXT, ub->in_names[k]);
                return;
            }
            break;
        }
        if (input_index(ub, b->input_text[0]) < 0) return;
        char marked[ED_INPUT_TEXT];
        std::snprintf(marked, sizeof marked, "%.31s (removida)", b->input_text[0]);
        std::memcpy(b->input_text[0], marked, sizeof marked);
    });
}

namespace {

// One call after its block's inputs changed: what input k held goes to input to_new[k].
// A removed input's plugged block, or its typed value as a text block (`literal`'s type),
// is put in a slot past the new inputs, from where the retyping sets it loose beside the
// call; a value that cannot be kept so is listed in `lost`.
void remap_call(ed_pool* pool, int32_t call, int32_t old_n, const int32_t* to_new, int32_t new_n,
                qv_type_block* literal, char* lost, size_t cap) {
    ed_block* b = &pool->blocks[call];
    int32_t kids[ED_USER_PORTS];
    char texts[ED_USER_PORTS][ED_INPUT_TEXT];
    for (int32_t k = 0; k < old_n; ++k) {
        kids[k] = b->input[k];
        std::memcpy(texts[k], b->input_text[k], ED_INPUT_TEXT);
        b->input[k] = -1;
    }
    // Nothing typed stays behind a slot the type no longer has, to come back in a new one.
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) b->input_text[k][0] = 0;
    auto plug = [&](int32_t slot, int32_t kid) {
        pool->blocks[call].input[slot] = kid;
        if (kid >= 0 && kid < pool->count) pool->blocks[kid].parent_slot = 4 + slot;
    };
    auto spare = [&] {
        int32_t s = new_n;
        while (s < ED_MAX_INPUTS && pool->blocks[call].input[s] >= 0) ++s;
        return s;
    };
    for (int32_t k = 0; k < old_n; ++k) {
        const int32_t j = to_new[k];
        if (j >= 0 && j < new_n) {
            plug(j, kids[k]);
            std::memcpy(pool->blocks[call].input_text[j], texts[k], ED_INPUT_TEXT);
            continue;
        }
        int32_t slot = spare();
        if (kids[k] >= 0) {
            if (slot < ED_MAX_INPUTS) plug(slot, kids[k]);
            continue;
        }
        if (!texts[k][0]) continue;
        // The pool may move when it grows: the call is found again by its index.
        int32_t text = literal && slot < ED_MAX_INPUTS ? blk_new(pool, literal) : -1;
        if (text >= 0) {
            utf8_copy(pool->blocks[text].literal, ED_LITERAL_TEXT, texts[k]);
            if (blk_link(pool, call, 4 + slot, text)) continue;
            blk_release(pool, text);
        }
        if (!cap) continue;
        char quoted[ED_INPUT_TEXT + 4];
        std::snprintf(quoted, sizeof quoted, "\"%s\"", texts[k]);
        size_t used = std::strlen(lost);
        if (!std::strstr(lost, quoted) && used + 2 + std::strlen(quoted) < cap)
            std::snprintf(lost + used, cap - used, "%s%s", used ? ", " : "", quoted);
    }
}

}  // namespace

void comp_remap_calls(ed_state* ed, const char* type_name, int32_t old_n, const int32_t* to_new,
                      int32_t new_n, char* lost, size_t cap) {
    if (cap) lost[0] = 0;
    old_n = std::clamp(old_n, 0, static_cast<int32_t>(ED_USER_PORTS));
    new_n = std::clamp(new_n, 0, static_cast<int32_t>(ED_USER_PORTS));
    qv_type_block* literal = qv_type_block_find(ed->runtime, "Literal.Text");
    auto remap = [&](ed_pool* pool) {
        for (int32_t i = 0, n = pool->count; i < n; ++i)
            if (named(&pool->blocks[i], type_name))
                remap_call(pool, i, old_n, to_new, new_n, literal, lost, cap);
    };
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) remap(&ed->tabs[t].pool);
    for (int32_t u = 0; u < ed->user_count; ++u)
        if (ed->users[u].body) remap(&ed->users[u].body->pool);
}

int32_t comp_unnamed_uses(ed_state* ed, ed_user_block* ub, char* list, size_t cap) {
    int32_t count = 0;
    size_t used = 0;
    if (cap) list[0] = 0;
    each_use(ed, ub, [&](ed_block* b) {
        if (input_index(ub, b->input_text[0]) >= 0) return;
        ++count;
        char quoted[ED_INPUT_TEXT + 4];
        std::snprintf(quoted, sizeof quoted, "\"%s\"", b->input_text[0]);
        if (!cap || std::strstr(list, quoted)) return;
        int n = std::snprintf(list + used, cap - used, "%s%s", used ? ", " : "", quoted);
        if (n > 0) used = std::min(cap - 1, used + static_cast<size_t>(n));
    });
    return count;
}

void comp_note_unnamed(ed_state* ed, ed_user_block* ub) {
    char list[256];
    if (comp_unnamed_uses(ed, ub, list, sizeof list) == 0) return;
    char said[sizeof ed->status];
    std::memcpy(said, ed->status, sizeof said);
    // Uses of a removed input stay where the user plugged them; the status names them.
    ed_status(ed, false, "%s; parâmetros que não são entradas do bloco: %s", said, list);
}

bool reads_boolean_input(ed_state* ed, const ed_pool* pool, int32_t param, int32_t target) {
    const ed_block* b = param >= 0 && param < pool->count ? &pool->blocks[param] : nullptr;
    if (!b || !named(b, "Port.In") || !b->input_text[0][0]) return false;
    // The user block whose body the target lies in: its definition head's, else the
    // definition tab's.
    const ed_user_block* ub = nullptr;
    const int32_t root = target >= 0 ? stack_root(pool, target) : -1;
    if (root >= 0 && root < pool->count && is_define(&pool->blocks[root]))
        ub = user_find(ed, pool->blocks[root].input_text[0]);
    const ed_tab* tab = cur_tab(ed);
    if (!ub && tab && &tab->pool == pool && tab->definition && tab->user_block >= 0 &&
        tab->user_block < ed->user_count)
        ub = &ed->users[tab->user_block];
    if (!ub) return false;
    for (int32_t p = 0, k = 0; p < ub->n_parts && p < ED_USER_PARTS && k < ub->n_in; ++p) {
        const int32_t kind = ub->parts[p].kind;
        if (kind != ED_PART_VALUE && kind != ED_PART_BOOL) continue;
        if (std::strcmp(ub->in_names[k++], b->input_text[0]) == 0) return kind == ED_PART_BOOL;
    }
    return false;
}

void define_sync(ed_state* ed) {
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) {
        if (!tab_class(&ed->tabs[t])->has_workspace) continue;
        const ed_pool* pool = &ed->tabs[t].pool;
        for (int32_t i = 0; i < pool->tops_count; ++i) {
            const ed_block* b = &pool->blocks[pool->tops[i]];
            if (!b->used || !is_define(b) || !b->input_text[0][0]) continue;
            if (user_find(ed, b->input_text[0]) || ed->user_count >= ED_USER_MAX) continue;
            ed_user_block* ub = &ed->users[ed->user_count++];
            std::memset(ub, 0, sizeof *ub);
            utf8_copy(ub->name, sizeof ub->name, b->input_text[0]);
            ub->tab = -1;
        }
    }
    bool changed = false;
    for (int32_t u = 0; u < ed->user_count; ++u) {
        ed_user_block* ub = &ed->users[u];
        int32_t tab = -1;
        int32_t head = define_find(ed, ub->name, &tab);
        if (head < 0) continue;
        char names[ED_USER_PORTS][32] = {};
        int32_t n = 0;
        ed_pool* pool = &ed->tabs[tab].pool;
        define_outputs(pool, pool->blocks[head].next, names, &n);
        bool same = ub->type && n == ub->n_out;
        for (int32_t k = 0; same && k < n; ++k) same = std::strcmp(names[k], ub->out_names[k]) == 0;
        if (same) continue;
        std::memcpy(ub->out_names, names, sizeof names);
        ub->n_out = n;
        comp_make_type(ed, ub);
        changed = true;
    }
    if (changed) reshape_all(ed);
}

namespace {

// The definition head each user block was last found at, so a call does not look through
// every tab: taken again while the run's cache generation is the same (edits clear the
// cache) and the head is still a top-level definition of that name.
struct define_hint {
    const ed_state* ed;
    const ed_user_block* ub;
    int32_t generation;
    int32_t tab;
    int32_t head;
    uint64_t uid;
};
define_hint s_define_hints[64];

int32_t define_find_again(ed_state* ed, const ed_user_block* ub, int32_t* tab) {
    define_hint& h = s_define_hints[static_cast<size_t>(ub - ed->users) % 64];
    if (h.ed == ed && h.ub == ub && h.generation == ed->rt_generation && h.tab < ed->tab_count) {
        const ed_pool* pool = &ed->tabs[h.tab].pool;
        const ed_block* b = h.head < pool->count ? &pool->blocks[h.head] : nullptr;
        if (b && b->used && b->uid == h.uid && b->parent < 0 && is_define(b) &&
            std::strcmp(b->input_text[0], ub->name) == 0) {
            *tab = h.tab;
            return h.head;
        }
    }
    int32_t head = define_find(ed, ub->name, tab);
    if (head >= 0)
        h = {ed, ub, ed->rt_generation, *tab, head, ed->tabs[*tab].pool.blocks[head].uid};
    else
        h.ed = nullptr;
    return head;
}

}  // namespace

bool user_call(ed_state* ed, const qv_type_block* t, qv_value* in, int32_t n, qv_value* out) {
    auto drop = [&] {
        for (int32_t i = 0; i < n; ++i) qv_value_free(&in[i]);
        return false;
    };
    const char* type_name = t ? t->type_name : nullptr;
    if (!ed || !type_name || std::strncmp(type_name, "User.", 5) != 0) return drop();
    ed_user_block* ub = user_of_type(ed, t);
    if (!ub) return drop();
    int32_t tab = -1;
    int32_t head = define_find_again(ed, ub, &tab);
    if (head < 0 && !ub->body) return drop();
    if (ed->call_depth >= ED_CALL_MAX) {
        vm_fail(ed, "recursão profunda demais em bloco composto");
        return drop();
    }
    // Between calls every value of a frame is none (the end of each call leaves it so).
    ed_call_frame* cf = &ed->calls[ed->call_depth];
    cf->ub = ub;
    for (int32_t i = 0; i < n; ++i) cf->in[i] = in[i];
    ++ed->call_depth;

    // Each depth keeps its scope: one the body left empty is used again, and nothing
    // then moves the variables' epoch (the caches of the caller's blocks stay warm).
    qv_vars_scope*& scope = ed->call_scopes[ed->call_depth - 1];
    if (!scope) scope = qv_vars_scope_new(nullptr);
    qv_vars_scope* caller = qv_vars_scope_current();
    const uint64_t epoch = qv_vars_epoch()->counter;
    qv_vars_scope_set(scope);
    if (head >= 0) {
        ed_pool* pool = &ed->tabs[tab].pool;
        const int32_t first = pool->blocks[head].next;
        if (!jit_body(ed, pool, first)) run_chain(ed, pool, first);
    } else {
        run_body(ed, ub->body);
    }
    // Port.Out writes only the block's outputs: the others stayed none.
    const int32_t n_out =
        ub->n_out < ED_USER_PORTS ? (ub->n_out > 0 ? ub->n_out : 0) : ED_USER_PORTS;
    for (int32_t i = 0; i < n_out; ++i) {
        out[i] = cf->out[i];
        cf->out[i] = k_none;
    }
    for (int32_t i = n_out; i < ED_USER_PORTS; ++i) out[i] = k_none;
    for (int32_t i = 0; i < n; ++i) {
        if (cf->in[i].kind > QV_REAL) qv_value_free(&cf->in[i]);
        cf->in[i] = k_none;
    }
    qv_vars_scope_set(caller);
    // Variables were made somewhere during the call (the epoch moved): this scope may
    // hold some, so it is freed and the next call at this depth gets a new one.
    if (scope && qv_vars_epoch()->counter != epoch) {
        qv_vars_scope_free(scope);
        scope = nullptr;
    }
    --ed->call_depth;
    return true;
}

void eval_composite(qv_block* block, qv_rt* rt) {
    block->dirty = 0;
    ed_state* ed = g_active_ed;
    const qv_type_block* t = block->type;
    if (!ed || !t) return;
    qv_value in[ED_USER_PORTS];
    const int32_t n =
        static_cast<int32_t>(block->n_inputs < ED_USER_PORTS ? block->n_inputs : ED_USER_PORTS);
    for (int32_t i = 0; i < n; ++i)
        in[i] = qv_value_clone(qv_block_get_input(block, rt, static_cast<uint32_t>(i)));
    qv_value out[ED_USER_PORTS];
    if (!user_call(ed, t, in, n, out)) return;
    for (int32_t i = 0; i < ED_USER_PORTS; ++i) {
        if (static_cast<uint32_t>(i) < block->n_outputs)
            qv_block_set_output(block, static_cast<uint32_t>(i), out[i]);
        else
            qv_value_free(&out[i]);
    }
}

void user_free_all(ed_state* ed) {
    run_reset_all(ed);
    for (int32_t u = 0; u < ed->user_count && u < ED_USER_MAX; ++u) {
        body_free(ed, ed->users[u].body);
        ed->users[u].body = nullptr;
        if (ed->users[u].type) qv_type_block_destroy(ed->users[u].type, ed->runtime);
        ed->users[u].type = nullptr;
    }
}

bool user_open_tab(ed_state* ed, ed_user_block* ub) {
    if (!tab_new_kind(ed, ub->name, true, ED_TAB_BLOCKS)) return false;
    ed_tab* tab = cur_tab(ed);
    body_copy_into(ub, &tab->pool);
    tab->color = ub->color;
    tab->user_block = (int32_t)(ub - ed->users);
    ub->tab = ed->current_tab;
    return true;
}

void body_copy_into(const ed_user_block* ub, ed_pool* dst) {
    if (!ub->body) return;
    ed_pool* body = &ub->body->pool;
    for (int32_t i = 0; i < body->tops_count; ++i) {
        int32_t top = body->tops[i];
        int32_t copy = copy_tree(body, top, dst, true);
        if (copy < 0) continue;
        dst->blocks[copy].x = body->blocks[top].x;
        dst->blocks[copy].y = body->blocks[top].y;
        top_add(dst, copy);
    }
}
