// Runtime blocks of a run: editor blocks turned into connected instances of their types,
// cached per editor block (by its uid, never its slot index) and per call depth.
//
// A runtime block lives while something can still use it: the cache, the JIT's entries, a
// block's drawn preview, a value a variable holds (a connection, a tensor), or the block
// connected to one of these. Clearing the cache only forgets
// blocks; the next slice frees those nothing reaches any more (rt_collect). Until then they
// count against the limit, which so bounds the runtime blocks that exist. A forgotten block
// whose teardown releases its editor block's state (QV_TYPE_EDITOR_STATE) waits for the next
// block of that editor block to have been evaluated (keep_retired).
#include "run.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../vm/jit.h"
#include "../vm/vm.h"
#include "ed.h"
#include "project/project.h"
#include "quovix/tensor.h"
#include "quovix/util/utf8.h"

namespace {

constexpr int32_t k_mark_depth = 64;

bool is_literal_text(const qv_type_block* t) {
    return t && t->type_name && std::strcmp(t->type_name, "Literal.Text") == 0;
}

// The typed text of input n: the block's long literal for input 0 of Literal.Text.
const char* literal_of(const ed_block* b, const qv_type_block* t, int32_t n) {
    return n == 0 && is_literal_text(t) ? b->literal : b->input_text[n];
}

uint32_t literal_kind(const qv_type_block* t, int32_t n) {
    if (is_literal_text(t)) return QV_TEXT;
    return static_cast<uint32_t>(n) < t->n_in ? t->in_ports[n].kind : 0;
}

int32_t type_inputs(const qv_type_block* t) {
    return t ? static_cast<int32_t>(t->n_in < ED_MAX_INPUTS ? t->n_in : ED_MAX_INPUTS) : 0;
}

uint32_t hash_of(uint64_t uid, int32_t depth) {
    uint64_t h = uid * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(depth) * 7;
    return static_cast<uint32_t>(h >> 40);
}

bool cache_matches(const ed_blk_cache& c, const ed_state* ed, const ed_pool* pool, uint64_t uid,
                   int32_t depth) {
    return c.ptr && c.generation == ed->rt_generation && c.pool == pool && c.uid == uid &&
           c.depth == depth;
}

void cache_fill(ed_blk_cache& c, const ed_state* ed, ed_pool* pool, uint64_t uid, int32_t depth,
                qv_block* r) {
    c.ptr = r;
    c.pool = pool;
    c.uid = uid;
    c.depth = depth;
    c.generation = ed->rt_generation;
}

// A literal typed into an input, as the JSON of code: null when empty, a number when the
// input's kind reads it as one, the JSON typed into a JSON input, else a string.
qv_json_node* literal_json(const char* text, uint32_t kind) {
    if (!text[0]) return qv_json_null();
    qv_value v = value_from_text(text, kind);
    qv_json_node* node;
    if (v.kind == QV_INTEGER) {
        node = qv_json_number(static_cast<double>(v.payload.i));
    } else if (v.kind == QV_REAL) {
        node = qv_json_number(v.payload.r);
    } else if (v.kind == QV_TEXT) {
        node = qv_json_string(v.payload.s ? v.payload.s : "");
    } else if (v.kind == QV_JSON) {
        node = qv_value_as_json(v);
        qv_json_retain(node);
    } else {
        node = qv_json_null();
    }
    qv_value_free(&v);
    return node;
}

// Array and object setters retain what they store: these hand over the caller's reference.
void push_owned(qv_json_node* array, qv_json_node* node) {
    qv_json_array_push(array, node);
    qv_json_release(node);
}

void set_owned(qv_json_node* object, const char* key, qv_json_node* node) {
    qv_json_object_set(object, key, node);
    qv_json_release(node);
}

// Blocks reached once the hash holds its 3072 entries: kept here by (uid, depth), so a long
// body reaches the runtime blocks of its first pass again instead of building (and keeping)
// new ones every pass. The key packs the depth (0 to ED_CALL_MAX) below the uid.
using overflow_map = std::unordered_map<uint64_t, qv_block*>;
std::unordered_map<const ed_state*, overflow_map> s_overflow;

// Editors whose cache forgot runtime blocks since their last collection.
std::unordered_set<const ed_state*> s_collect_due;

uint64_t overflow_key(uint64_t uid, int32_t depth) {
    return uid << 6 | static_cast<uint64_t>(depth);
}

overflow_map* overflow_of(const ed_state* ed) {
    if (s_overflow.empty()) [[likely]]
        return nullptr;
    auto it = s_overflow.find(ed);
    return it == s_overflow.end() || it->second.empty() ? nullptr : &it->second;
}

// Empties hash slot i and moves later entries of the same probe run back, so lookups
// never stop early at the hole (linear probing without tombstones).
void hash_remove_at(ed_state* ed, uint32_t i) {
    ed->rt_hash[i].block = nullptr;
    --ed->rt_used;
    uint32_t hole = i;
    for (uint32_t j = (i + 1) % ED_RT_HASH; ed->rt_hash[j].block; j = (j + 1) % ED_RT_HASH) {
        uint32_t home = hash_of(ed->rt_hash[j].uid, ed->rt_hash[j].depth) % ED_RT_HASH;
        // The entry at j may move into the hole when its home is not cyclically in (hole, j].
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        ed->rt_hash[hole] = ed->rt_hash[j];
        ed->rt_hash[j].block = nullptr;
        hole = j;
    }
}

void forget_uid(ed_state* ed, uint64_t uid) {
    if (overflow_map* more = overflow_of(ed)) {
        for (int32_t depth = 0; depth <= ED_CALL_MAX; ++depth) {
            auto it = more->find(overflow_key(uid, depth));
            if (it != more->end()) more->erase(it);
        }
    }
    for (int32_t depth = 0; depth <= ED_CALL_MAX; ++depth) {
        uint32_t h = hash_of(uid, depth);
        for (uint32_t k = 0; k < ED_RT_HASH; ++k) {
            uint32_t i = (h + k) % ED_RT_HASH;
            ed_rt_slot& s = ed->rt_hash[i];
            if (!s.block) break;
            if (s.uid != uid || s.depth != depth) continue;
            hash_remove_at(ed, i);
            break;
        }
    }
}

// The block and everything plugged into its inputs (the runtime blocks built with it).
void forget_inputs(ed_state* ed, ed_pool* pool, int32_t index, int32_t depth) {
    if (index < 0 || index >= pool->count || depth > ED_TREE_DEPTH_MAX) return;
    ed_block* b = &pool->blocks[index];
    if (!b->used) return;
    if (b->rt_cache.ptr) b->rt_cache.ptr = nullptr;
    forget_uid(ed, b->uid);
    for (int32_t n = 0; n < ED_MAX_INPUTS; ++n) forget_inputs(ed, pool, b->input[n], depth + 1);
}

}  // namespace

void vm_fail(ed_state* ed, const char* text) {
    if (ed->vm_error) return;
    ed->vm_error = 1;
    quovix::util::utf8_copy(ed->vm_error_text, sizeof ed->vm_error_text, text);
}

void run_track(ed_state* ed, qv_block* block) {
    if (ed->tracked_count == ed->tracked_capacity) {
        int32_t cap = ed->tracked_capacity ? ed->tracked_capacity * 2 : 256;
        auto* grown = static_cast<qv_block**>(
            std::realloc(ed->tracked, sizeof(qv_block*) * static_cast<size_t>(cap)));
        if (!grown) return;  // the block then lives until the runtime is destroyed
        ed->tracked = grown;
        ed->tracked_capacity = cap;
    }
    ed->tracked[ed->tracked_count++] = block;
    ++ed->rt_live;
}

void rt_mark_dirty(qv_block* block, int32_t depth) {
    if (!block || depth > k_mark_depth) return;
    block->dirty = 1;
    for (uint32_t i = 0; i < block->n_inputs; ++i)
        if (block->inputs[i].source) rt_mark_dirty(block->inputs[i].source, depth + 1);
}

namespace {

// The operations every plain instance of a type carries (seen on the first block built
// from a type without an instance init, which cannot have changed them): their
// evaluation is the type's, which the walk below then calls itself.
const qv_block_ops* s_instance_ops;

// Each block of the tree is marked, its inputs evaluated the same way, then the block
// itself, as qv_block_eval would after the whole tree was marked: no block is reached
// twice in a tree, so the order of marking does not show. Blocks that pull their own
// inputs, or that are already being evaluated, take the two walks.
void eval_fresh(qv_block* b, qv_rt* rt, const char* error, int32_t depth) {
    if (!b->ops || !b->ops->eval || b->evaluating || (b->type && b->type->lazy_inputs))
        [[unlikely]] {
        rt_mark_dirty(b, depth);
        qv_block_eval(b, rt);
        return;
    }
    b->dirty = 1;
    b->evaluating = 1;
    const bool clean_before = error[0] == '\0';
    for (uint32_t i = 0; i < b->n_inputs; ++i) {
        qv_block* src = b->inputs[i].source;
        if (!src) continue;
        if (depth < k_mark_depth)
            eval_fresh(src, rt, error, depth + 1);
        else if (src->dirty)
            qv_block_eval(src, rt);
    }
    if (!clean_before || error[0] == '\0') {
        if (b->ops == s_instance_ops) {
            if (b->type && b->type->eval) b->type->eval(b, rt);
            b->dirty = 0;
        } else {
            b->ops->eval(b, rt);
        }
    }
    b->evaluating = 0;
}

// A statement's tree as a flat list, so that evaluating it again walks an array instead
// of the tree: each block opens (it is marked as being evaluated and notes whether the
// runtime's error was clear), its inputs follow, then it is evaluated, the same order and
// the same checks as eval_fresh. `match` is the index of the other half of the pair, or
// the op's own index for a block without connected inputs, which opens and is evaluated
// in one op.
// Only trees of plain, eager instances no deeper than the marking reaches get one.
struct plan_op {
    qv_block* block;
    qv_eval_fn eval;  // the block type's evaluation (may be null)
    int32_t match;
};

struct rt_plan {
    qv_block* root;
    uint64_t id;
    qv_type_block* type;
    int32_t n_blocks;  // 0: no plan, eval_fresh walks the tree
    int32_t n_ops;
    // Runs of this plan going on: a call made inside one (a user block's body) may need
    // the slot. A plan put out of its slot while it runs is freed by its last run.
    int32_t running;
    bool retired;
    qv_block** blocks;
    plan_op* ops;
};

// Deepest block a plan holds: run_plan keeps one bit per open block.
constexpr int32_t k_plan_depth = 60;

// Plans by root block, direct mapped. Runtime blocks live until run_reset, which drops
// every plan; the id and type also tell a block made later at the same address apart.
constexpr uint32_t k_plan_slots = 1024;
rt_plan* s_plans[k_plan_slots];
// How many of the slots are used (tests use fewer, so that roots surely share one).
uint32_t s_plan_slots = k_plan_slots;

// A plan leaves its slot: freed now, or by the run of it that ends last.
void plan_drop(rt_plan* p) {
    if (!p) return;
    if (p->running > 0)
        p->retired = true;
    else
        std::free(p);
}

bool plan_walk(qv_block* b, int32_t depth, std::vector<qv_block*>& blocks,
               std::vector<plan_op>& ops) {
    if (depth > k_plan_depth || b->ops != s_instance_ops || !b->type || b->type->lazy_inputs)
        return false;
    const auto open = static_cast<int32_t>(ops.size());
    ops.push_back({b, b->type->eval, open});  // a leaf opens and is evaluated in one step
    blocks.push_back(b);
    for (uint32_t i = 0; i < b->n_inputs; ++i)
        if (qv_block* src = b->inputs[i].source)
            if (!plan_walk(src, depth + 1, blocks, ops)) return false;
    if (static_cast<int32_t>(ops.size()) > open + 1) {
        ops[open].match = static_cast<int32_t>(ops.size());
        ops.push_back({b, b->type->eval, open});
    }
    return true;
}

rt_plan* plan_build(qv_block* root) {
    std::vector<qv_block*> blocks;
    std::vector<plan_op> ops;
    bool planned = s_instance_ops && plan_walk(root, 0, blocks, ops);
    if (!planned) blocks.clear(), ops.clear();
    size_t size =
        sizeof(rt_plan) + sizeof(qv_block*) * blocks.size() + sizeof(plan_op) * ops.size();
    auto* p = static_cast<rt_plan*>(std::malloc(size));
    if (!p) return nullptr;
    p->root = root;
    p->id = root->id;
    p->type = root->type;
    p->n_blocks = static_cast<int32_t>(blocks.size());
    p->n_ops = static_cast<int32_t>(ops.size());
    p->running = 0;
    p->retired = false;
    p->ops = reinterpret_cast<plan_op*>(p + 1);
    p->blocks = reinterpret_cast<qv_block**>(p->ops + ops.size());
    std::memcpy(p->ops, ops.data(), sizeof(plan_op) * ops.size());
    std::memcpy(p->blocks, blocks.data(), sizeof(qv_block*) * blocks.size());
    return p;
}

rt_plan* plan_of(qv_block* root) {
    const auto at =
        static_cast<uint32_t>((reinterpret_cast<uintptr_t>(root) >> 4) * 0x9E3779B1u >> 22) %
        s_plan_slots;
    rt_plan*& slot = s_plans[at];
    if (slot && slot->root == root && slot->id == root->id && slot->type == root->type) [[likely]]
        return slot;
    rt_plan* p = plan_build(root);
    if (!p) return nullptr;
    plan_drop(slot);
    slot = p;
    return p;
}

// rt_mark_dirty's pass, then qv_block_eval's walk without its recursion. `premark` marks the
// whole tree before the first evaluation, as the two walks do; without it each block is
// marked when it opens, which nothing can tell apart: a tree holds each of its blocks once
// and no other tree holds them, so every block opens, and before it opens no evaluation can
// reach it (an evaluation reads its own inputs, which opened before it). Only a walk that
// comes back to a root already being evaluated (which reports the cycle) marks first.
template <bool premark>
void run_plan(const rt_plan* p, qv_rt* rt, const char* error) {
    if (premark) {
        qv_block* const* blocks = p->blocks;
        for (int32_t i = 0, n = p->n_blocks; i < n; ++i) blocks[i]->dirty = 1;
    }
    uint64_t clean = 0;  // per open block, innermost lowest: the error was clear at its open
    const plan_op* ops = p->ops;
    for (int32_t i = 0, n = p->n_ops; i < n; ++i) {
        const plan_op& op = ops[i];
        qv_block* b = op.block;
        if (op.match >= i) {
            if (premark) {
                // An input is evaluated only while dirty; the root always is.
                if (i > 0 && !b->dirty) [[unlikely]] {
                    i = op.match;
                    continue;
                }
            } else {
                b->dirty = 1;
            }
            if (b->evaluating) [[unlikely]] {
                qv_block_eval(b, rt);  // reports the cycle
                i = op.match;
                continue;
            }
            b->evaluating = 1;
            if (op.match == i) {
                // Nothing ran since it opened: the error it would find is the one before.
                if (op.eval) op.eval(b, rt);
                b->dirty = 0;
                b->evaluating = 0;
                continue;
            }
            clean = clean << 1 | (error[0] == '\0');
            continue;
        }
        const bool was_clean = clean & 1;
        clean >>= 1;
        if (!was_clean || error[0] == '\0') {
            if (op.eval) op.eval(b, rt);
            b->dirty = 0;
        }
        b->evaluating = 0;
    }
}

}  // namespace

void rt_eval_fresh(qv_block* block, qv_rt* rt, const char* error) {
    if (!block) return;
    rt_plan* p = plan_of(block);
    if (p && p->n_blocks > 0) [[likely]] {
        ++p->running;
        if (block->evaluating) [[unlikely]]
            run_plan<true>(p, rt, error);
        else
            run_plan<false>(p, rt, error);
        if (--p->running == 0 && p->retired) std::free(p);
    } else
        eval_fresh(block, rt, error, 0);
}

void rt_plans_clear() {
    for (rt_plan*& p : s_plans) {
        plan_drop(p);
        p = nullptr;
    }
}

void rt_plans_set_slots(uint32_t n) {
    rt_plans_clear();
    s_plan_slots = n >= 1 && n <= k_plan_slots ? n : k_plan_slots;
}

bool rt_type_missing(ed_state* ed, const ed_block* b) {
    if (!b || !b->used || !b->type_name[0] || b->type) return false;
    const char* error = quovix_last_error(ed->runtime);
    if (!error || !error[0])
        quovix_set_error(ed->runtime, "bloco de library não carregada: %s",
                         missing_type_note(b->type_name).c_str());
    return true;
}

qv_block* build_rt(ed_state* ed, ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return nullptr;
    qv_type_block* t = blk_type(ed, &pool->blocks[index]);
    if (!t) {
        rt_type_missing(ed, &pool->blocks[index]);
        return nullptr;
    }
    if (t->pure_op >= QV_PURE_CALL && t->pure_op <= QV_PURE_NOT) {
        if (qv_block* compiled = jit_build(ed, pool, index)) return compiled;
    }
    // Forgotten blocks count until they are freed: the limit bounds what exists.
    if (ed->rt_live >= ED_RT_LIMIT) {
        vm_fail(ed, "limite de blocos em execução atingido");
        return nullptr;
    }
    qv_block* r = qv_block_create(ed->runtime, t);
    if (!r) return nullptr;
    if (!s_instance_ops && !t->init) s_instance_ops = r->ops;
    r->origin = static_cast<uintptr_t>(pool->blocks[index].uid);
    run_track(ed, r);
    if (pool == ed->run_pool) pool->blocks[index].preview = r;
    const int32_t n_in = type_inputs(t);
    for (int32_t n = 0; n < n_in; ++n) {
        int32_t flags = qv_type_block_input_flags(t, static_cast<uint32_t>(n));
        if (flags & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE)) {
            qv_json_node* code = code_input(ed, pool, index, n);
            qv_value v = code ? qv_value_json(code) : qv_value_none();
            qv_block_set_default(r, static_cast<uint32_t>(n), v);
            qv_value_free(&v);
            if (code) qv_json_release(code);
            continue;
        }
        int32_t plugged = pool->blocks[index].input[n];
        if (plugged >= 0) {
            qv_block* src = build_rt(ed, pool, plugged);
            if (src && src->n_outputs > 0) qv_block_connect(r, static_cast<uint32_t>(n), src, 0);
            // A reporter that could not be built (its library is not loaded) leaves the
            // block unbuilt, so that the statement reading it does not run.
            if (!src) {
                rt_type_missing(ed, &pool->blocks[plugged]);
                const char* error = quovix_last_error(ed->runtime);
                if (error && error[0]) return nullptr;
            }
            continue;
        }
        const char* text = literal_of(&pool->blocks[index], t, n);
        if (!text[0]) continue;
        qv_value v = value_from_text(text, literal_kind(t, n));
        qv_block_set_default(r, static_cast<uint32_t>(n), v);
        qv_value_free(&v);
    }
    return r;
}

qv_block* get_rt(ed_state* ed, ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return nullptr;
    const int32_t depth = ed->call_depth;
    ed_block* b = &pool->blocks[index];
    const uint64_t uid = b->uid;
    if (cache_matches(b->rt_cache, ed, pool, uid, depth)) [[likely]] {
        auto* r = static_cast<qv_block*>(b->rt_cache.ptr);
        rt_mark_dirty(r, 0);
        return r;
    }
    const uint32_t h = hash_of(uid, depth);
    for (uint32_t k = 0; k < ED_RT_HASH; ++k) {
        ed_rt_slot& s = ed->rt_hash[(h + k) % ED_RT_HASH];
        if (s.block) {
            if (s.uid != uid || s.depth != depth) continue;
            rt_mark_dirty(s.block, 0);
            cache_fill(pool->blocks[index].rt_cache, ed, pool, uid, depth, s.block);
            return s.block;
        }
        // Not in the hash: it may have been built while the hash was full.
        overflow_map* more = overflow_of(ed);
        if (more) {
            auto it = more->find(overflow_key(uid, depth));
            if (it != more->end()) {
                rt_mark_dirty(it->second, 0);
                cache_fill(b->rt_cache, ed, pool, uid, depth, it->second);
                return it->second;
            }
        }
        qv_block* r = build_rt(ed, pool, index);
        if (!r) return nullptr;
        if (ed->rt_used < ED_RT_HASH_FILL) {
            s.pool = pool;
            s.uid = uid;
            s.index = index;
            s.depth = depth;
            s.block = r;
            ++ed->rt_used;
        } else {
            s_overflow[ed][overflow_key(uid, depth)] = r;
        }
        cache_fill(pool->blocks[index].rt_cache, ed, pool, uid, depth, r);
        return r;
    }
    return build_rt(ed, pool, index);
}

void rt_overflow_clear(const ed_state* ed) {
    if (!s_overflow.empty()) s_overflow.erase(ed);
}

qv_value eval_reporter(ed_state* ed, ed_pool* pool, int32_t index) {
    qv_block* r = get_rt(ed, pool, index);
    if (!r) return qv_value_none();
    if (jit_is_compiled(r)) return jit_block_value(r);
    qv_block_eval(r, ed->runtime);
    return r->n_outputs ? qv_value_clone(r->outputs[0]) : qv_value_none();
}

qv_value flow_arg(qv_flow_state* state, uint32_t n) {
    ed_state* ed = g_active_ed;
    if (!ed || !state) return qv_value_none();
    // Every flow state lives inside a machine frame, which names the flow block.
    auto* frame = reinterpret_cast<ed_vm_frame*>(reinterpret_cast<char*>(state) -
                                                 offsetof(ed_vm_frame, flow));
    ed_pool* pool = frame->pool;
    int32_t index = frame->index;
    if (!pool || index < 0 || index >= pool->count || n >= ED_MAX_INPUTS) return qv_value_none();
    ed_block* b = &pool->blocks[index];
    if (!b->used || b->uid != frame->uid) return qv_value_none();
    qv_type_block* t = blk_type(ed, b);
    if (t && n < t->n_in &&
        (qv_type_block_input_flags(t, n) & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE))) {
        qv_json_node* code = code_input(ed, pool, index, static_cast<int32_t>(n));
        if (!code) return qv_value_none();
        qv_value v = qv_value_json(code);
        qv_json_release(code);
        return v;
    }
    if (b->input[n] >= 0) return eval_reporter(ed, pool, b->input[n]);
    if (t && static_cast<int32_t>(n) < type_inputs(t)) {
        const char* text = literal_of(b, t, static_cast<int32_t>(n));
        if (text[0]) return value_from_text(text, literal_kind(t, static_cast<int32_t>(n)));
    }
    return qv_value_none();
}

qv_json_node* code_block(ed_state* ed, ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return nullptr;
    qv_json_node* obj = qv_json_object();
    if (!obj) return nullptr;
    qv_type_block* t = blk_type(ed, &pool->blocks[index]);
    set_owned(obj, "type", qv_json_string(pool->blocks[index].type_name));
    qv_json_node* inputs = qv_json_array();
    for (int32_t n = 0; n < type_inputs(t); ++n) {
        qv_json_node* in = code_input(ed, pool, index, n);
        push_owned(inputs, in ? in : qv_json_null());
    }
    set_owned(obj, "inputs", inputs);
    int32_t mouths = t ? shape_mouths(shape_of(t)) : 0;
    if (mouths > 0) {
        qv_json_node* list = qv_json_array();
        for (int32_t k = 0; k < mouths && k < ED_MAX_MOUTHS; ++k) {
            qv_json_node* chain = code_chain(ed, pool, pool->blocks[index].mouth[k]);
            push_owned(list, chain ? chain : qv_json_array());
        }
        set_owned(obj, "mouths", list);
    }
    return obj;
}

qv_json_node* code_chain(ed_state* ed, ed_pool* pool, int32_t index) {
    qv_json_node* list = qv_json_array();
    if (!list) return nullptr;
    // The pool refuses trees deeper than ED_TREE_DEPTH_MAX, and a chain through `next`
    // visits each slot once, so the walk ends.
    for (int32_t i = index, guard = 0; pool && i >= 0 && i < pool->count && guard < ED_POOL_MAX;
         i = pool->blocks[i].next, ++guard) {
        if (!pool->blocks[i].used) break;
        qv_json_node* b = code_block(ed, pool, i);
        if (b) push_owned(list, b);
    }
    return list;
}

qv_json_node* code_input(ed_state* ed, ed_pool* pool, int32_t index, int32_t n) {
    if (!pool || index < 0 || index >= pool->count || n < 0 || n >= ED_MAX_INPUTS) return nullptr;
    const ed_block* b = &pool->blocks[index];
    qv_type_block* t = blk_type(ed, &pool->blocks[index]);
    int32_t flags = t ? qv_type_block_input_flags(t, static_cast<uint32_t>(n)) : 0;
    if (flags & QV_IN_STACK_CODE) return code_chain(ed, pool, b->input[n]);
    if (b->input[n] >= 0) return code_block(ed, pool, b->input[n]);
    return literal_json(literal_of(b, t, n), t ? literal_kind(t, n) : 0);
}

void rt_cache_clear(ed_state* ed) {
    if (ed->rt_used == 0 && ed->jit_count == 0 && !overflow_of(ed)) return;
    // Typing into a block's input changes that block alone: forgetting its part of the
    // cache keeps a long run from rebuilding (and keeping) every block at each key.
    if (ed->slot_editing && ed->current_tab >= 0 && ed->current_tab < ed->tab_count) {
        ed_pool* pool = &ed->tabs[ed->current_tab].pool;
        if (ed->slot_block >= 0 && ed->slot_block < pool->count &&
            pool->blocks[ed->slot_block].used) {
            rt_cache_forget(ed, pool, ed->slot_block);
            return;
        }
    }
    ++ed->rt_generation;
    ed->rt_used = 0;
    jit_reset(ed);
    std::memset(ed->rt_hash, 0, sizeof ed->rt_hash);
    rt_overflow_clear(ed);
    s_collect_due.insert(ed);
}

void rt_cache_forget(ed_state* ed, ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    s_collect_due.insert(ed);
    forget_inputs(ed, pool, index, 0);
    // Up the tree: a block that holds this one in an input or a mouth built its runtime
    // block (or its code) from it. The blocks above in the same chain did not.
    int32_t child = index;
    for (int32_t guard = 0; guard < ED_POOL_MAX; ++guard) {
        const ed_block* c = &pool->blocks[child];
        int32_t parent = c->parent;
        if (parent < 0 || parent >= pool->count || !pool->blocks[parent].used) break;
        if (c->parent_slot >= 1) {
            pool->blocks[parent].rt_cache.ptr = nullptr;
            forget_uid(ed, pool->blocks[parent].uid);
        }
        child = parent;
    }
    // Statement programs of the JIT are keyed the same way; dropping them all is cheap.
    if (ed->jit_count) {
        ++ed->rt_generation;
        jit_reset(ed);
    }
}

namespace {

// The instance a value stands for, through the results wrapped around it; null for any
// other value. Results nest through one value each, so the walk is a loop.
const qv_block* held_by(const qv_value* v) {
    while (v->kind == QV_RESULT && v->payload.result) v = &v->payload.result->value;
    return v->kind == QV_BLOCK ? v->payload.block : nullptr;
}

void note_held(const qv_value* v, void* user) {
    if (const qv_block* b = held_by(v))
        static_cast<std::unordered_set<const qv_block*>*>(user)->insert(b);
}

// A forgotten block the run can still reach through a value: a variable or an output in use
// holds the block itself, or an instance the block owns and frees in its teardown (a
// connection, a tensor, a shader). Freeing it would cut that value off.
bool still_held(const qv_block* b, const std::unordered_set<const qv_block*>& held) {
    if (held.count(b)) return true;
    if (!b->type || !b->type->deinit || jit_is_compiled(b)) return false;
    for (uint32_t i = 0; i < b->n_outputs; ++i)
        if (const qv_block* owned = held_by(&b->outputs[i]); owned && held.count(owned))
            return true;
    return false;
}

// Marks `todo` and everything that feeds it: the blocks connected to an input and the blocks
// a compiled expression evaluates.
void reach(std::vector<qv_block*>& todo, std::unordered_set<const qv_block*>& reached) {
    while (!todo.empty()) {
        qv_block* b = todo.back();
        todo.pop_back();
        if (!reached.insert(b).second) continue;
        for (uint32_t i = 0; i < b->n_inputs; ++i)
            if (b->inputs[i].source) todo.push_back(b->inputs[i].source);
        if (jit_is_compiled(b)) jit_compiled_blocks(b, &todo);
    }
}

// Pools whose blocks can hold a preview: the tabs, and the run's pool.
template <class F>
void for_each_preview_pool(ed_state* ed, F f) {
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) f(&ed->tabs[t].pool);
    if (ed->run_pool) f(ed->run_pool);
}

// Forgotten blocks kept for their editor block, each with the newest block id when it was
// first found forgotten: only a block built after that can have taken its state over.
using retired_map = std::unordered_map<const qv_block*, uint64_t>;
std::unordered_map<const ed_state*, retired_map> s_retired;

// Of `wanted` (editor block ids), those a tab or a user block's body still holds.
std::unordered_set<uint64_t> uids_in_pools(const ed_state* ed,
                                           const std::unordered_set<uint64_t>& wanted) {
    std::unordered_set<uint64_t> found;
    auto scan = [&](const ed_pool* pool) {
        for (int32_t i = 0; i < pool->count; ++i)
            if (pool->blocks[i].used && wanted.count(pool->blocks[i].uid))
                found.insert(pool->blocks[i].uid);
    };
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) scan(&ed->tabs[t].pool);
    for (int32_t u = 0; u < ed->user_count && u < ED_USER_MAX; ++u)
        if (ed->users[u].body) scan(&ed->users[u].body->pool);
    return found;
}

// The teardown of a type with QV_TYPE_EDITOR_STATE releases what belongs to the editor
// block for the whole run, not to the runtime block (a layer's weights and its optimiser's
// moments, found again by the editor block's id). So a forgotten block of such a type stays,
// cut off from its inputs (it is never evaluated again), until a block built for the same
// editor block after it was forgotten has been evaluated (and so holds that state now), the
// editor block is gone, or the run is reset. Those kept join `reached`; true when some were
// found forgotten for the first time (their successors may come in the next slice).
bool keep_retired(ed_state* ed, std::unordered_set<const qv_block*>& reached) {
    std::vector<qv_block*> forgotten;
    uint64_t newest = 0;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        qv_block* b = ed->tracked[i];
        if (b->id > newest) newest = b->id;
        if (b->origin && b->type && (b->type->flags & QV_TYPE_EDITOR_STATE) && !reached.count(b))
            forgotten.push_back(b);
    }
    retired_map kept;
    bool fresh = false;
    if (!forgotten.empty()) {
        // The newest block of each editor block that has been evaluated since it was last
        // marked (the host leaves a block dirty until its evaluation runs) and has given a
        // value: one whose evaluation failed before it found the state (an input of the
        // wrong shape) is clean too, yet the state is still the forgotten block's.
        std::unordered_map<uintptr_t, uint64_t> evaluated;
        for (const qv_block* b : forgotten) evaluated.emplace(b->origin, 0);
        for (int32_t i = 0; i < ed->tracked_count; ++i) {
            const qv_block* b = ed->tracked[i];
            if (b->dirty || !b->origin || jit_is_compiled(b)) continue;
            if (b->n_outputs > 0 && b->outputs[0].kind == QV_NONE) continue;
            auto it = evaluated.find(b->origin);
            if (it != evaluated.end() && b->id > it->second) it->second = b->id;
        }
        std::unordered_set<uint64_t> wanted;
        for (const auto& e : evaluated) wanted.insert(static_cast<uint64_t>(e.first));
        const std::unordered_set<uint64_t> alive = uids_in_pools(ed, wanted);
        const retired_map& before = s_retired[ed];
        for (qv_block* b : forgotten) {
            if (!alive.count(static_cast<uint64_t>(b->origin))) continue;
            auto it = before.find(b);
            const uint64_t since = it != before.end() ? it->second : newest;
            if (evaluated[b->origin] > since) continue;
            fresh |= it == before.end();
            kept.emplace(b, since);
            reached.insert(b);
            // Its inputs' blocks may go now; a direct write keeps its dirty flag as it is.
            for (uint32_t n = 0; n < b->n_inputs; ++n) b->inputs[n].source = nullptr;
        }
    }
    if (kept.empty())
        s_retired.erase(ed);
    else
        s_retired[ed] = std::move(kept);
    return fresh;
}

// The names of the variables whose values went with their types, until said.
std::unordered_map<const ed_state*, std::vector<std::string>> s_lost;

// Whether the instances a block's outputs hold are its own, freed in its teardown (a tensor, a
// connection, a shader); a reader or a call only passes on another block's.
bool owns_outputs(const qv_block* b) { return b->type && b->type->deinit && !jit_is_compiled(b); }

// Destroys every tracked block not in `kept` (which holds every block feeding one in it), last
// created first: a block is destroyed before those it was built from. First, what goes with
// them (the blocks, and what those that own their outputs hold there) is taken out of the
// outputs of the blocks that stay and out of the variables, set to 0 (their names join `lost`
// when given): nothing is left pointing at freed memory. A kept block no longer in use is
// never evaluated again; one in use is evaluated again before it is read. The number freed.
int32_t let_go(ed_state* ed, const std::unordered_set<const qv_block*>& kept,
               std::vector<std::string>* lost) {
    std::unordered_set<const qv_block*> gone;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        const qv_block* b = ed->tracked[i];
        if (kept.count(b)) continue;
        gone.insert(b);
        for (uint32_t k = 0; owns_outputs(b) && k < b->n_outputs; ++k)
            if (const qv_block* owned = held_by(&b->outputs[k]); owned && !kept.count(owned))
                gone.insert(owned);
    }
    if (gone.empty()) return 0;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        qv_block* b = ed->tracked[i];
        for (uint32_t k = 0; kept.count(b) && k < b->n_outputs; ++k)
            if (const qv_block* v = held_by(&b->outputs[k]); v && gone.count(v))
                qv_block_set_output(b, k, qv_value_none());
    }
    const qv_value zero = qv_value_integer(0);
    for (int32_t i = 0; i < qv_vars_global_count(); ++i) {
        const qv_block* b = held_by(qv_vars_global_value(i));
        if (!b || !gone.count(b)) continue;
        const std::string name = qv_vars_global_name(i);
        qv_vars_declare_global(name.c_str(), zero);
        if (lost && std::find(lost->begin(), lost->end(), name) == lost->end())
            lost->push_back(name);
    }
    int32_t freed = 0;
    for (int32_t i = ed->tracked_count - 1; i >= 0; --i) {
        if (kept.count(ed->tracked[i])) continue;
        qv_block_destroy(ed->tracked[i], ed->runtime);
        ed->tracked[i] = nullptr;
        ++freed;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < ed->tracked_count; ++i)
        if (ed->tracked[i]) ed->tracked[n++] = ed->tracked[i];
    ed->tracked_count = n;
    return freed;
}

}  // namespace

void rt_destroy_tracked(ed_state* ed, bool keep_held) {
    // What a variable holds stays, with what feeds it, as a collection keeps it; the call
    // scopes go first, so only the globals hold anything.
    std::unordered_set<const qv_block*> kept;
    if (keep_held && ed->tracked_count > 0) {
        std::unordered_set<const qv_block*> held;
        qv_vars_each_value(note_held, &held);
        std::vector<qv_block*> todo;
        for (int32_t i = 0; !held.empty() && i < ed->tracked_count; ++i)
            if (still_held(ed->tracked[i], held)) todo.push_back(ed->tracked[i]);
        reach(todo, kept);
    }
    let_go(ed, kept, nullptr);
    const int32_t n = ed->tracked_count;
    ed->rt_live = n;
    if (!keep_held) {
        qv_vars_reset_blocks();
        return;
    }
    // A layer's weights belong to its editor block for one run: a kept layer gives them up,
    // so the next run's layer starts from new ones, as after any reset.
    const qv_tensor_api* tensors = n > 0 ? qv_tensor_api_find(ed->runtime) : nullptr;
    for (int32_t i = 0; i < n && tensors; ++i) {
        qv_block* b = ed->tracked[i];
        if (b->type && (b->type->flags & QV_TYPE_EDITOR_STATE)) tensors->params_release(b);
    }
}

void rt_release_types(ed_state* ed, rt_type_test going, const void* context) {
    if (ed->tracked_count == 0) return;
    // The instances known to be alive: the tracked blocks and what they own. Only those are
    // read; a block holding another in its outputs cannot vouch for it, so it goes.
    std::unordered_set<const qv_block*> alive;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        const qv_block* b = ed->tracked[i];
        alive.insert(b);
        for (uint32_t k = 0; owns_outputs(b) && k < b->n_outputs; ++k)
            if (const qv_block* owned = held_by(&b->outputs[k])) alive.insert(owned);
    }
    // A block goes with a type that goes, or with an instance of one in its outputs.
    std::unordered_set<const qv_block*> goes;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        const qv_block* b = ed->tracked[i];
        bool going_too = b->type && going(b->type, context);
        for (uint32_t k = 0; !going_too && k < b->n_outputs; ++k)
            if (const qv_block* v = held_by(&b->outputs[k]))
                going_too = !alive.count(v) || (v->type && going(v->type, context));
        if (going_too) goes.insert(b);
    }
    std::unordered_set<const qv_block*> held;
    qv_vars_each_value(note_held, &held);
    std::vector<qv_block*> roots;
    for (int32_t i = 0; i < ed->tracked_count; ++i) {
        qv_block* b = ed->tracked[i];
        if (!goes.count(b) && still_held(b, held)) roots.push_back(b);
    }
    // A value made from a block that goes was made already: it stays, cut off from that
    // block (nothing evaluates a kept block again). What only passed that block's value on
    // (a variable's reader, a call) goes with it, and so do the variables holding it.
    for (qv_block* root : roots)
        for (uint32_t n = 0; n < root->n_inputs; ++n) {
            if (!root->inputs[n].source) continue;
            std::vector<qv_block*> todo{root->inputs[n].source};
            std::unordered_set<const qv_block*> feeds;
            reach(todo, feeds);
            bool cut = false;
            for (const qv_block* f : feeds) cut = cut || goes.count(f);
            if (cut) root->inputs[n].source = nullptr;
        }
    std::unordered_set<const qv_block*> kept;
    reach(roots, kept);
    const int32_t freed = let_go(ed, kept, &s_lost[ed]);
    if (freed == 0) return;
    ed->rt_live = ed->tracked_count;
    rt_plans_clear();
}

std::string rt_lost_take(ed_state* ed) {
    auto it = s_lost.find(ed);
    if (it == s_lost.end()) return "";
    std::vector<std::string> names = std::move(it->second);
    s_lost.erase(it);
    // The first name always, more while the list stays short, then how many more.
    std::string out;
    size_t shown = 0;
    for (const std::string& name : names) {
        char cut[41];
        quovix::util::utf8_copy_middle(cut, sizeof cut, name.c_str());
        if (shown && out.size() + std::strlen(cut) > 80) break;
        out += (shown++ ? ", " : "") + std::string(cut);
    }
    if (shown < names.size()) out += " e mais " + std::to_string(names.size() - shown);
    return out;
}

void rt_forget_lost(const ed_state* ed) {
    if (!s_lost.empty()) s_lost.erase(ed);
}

void rt_retired_clear(const ed_state* ed) {
    if (!s_retired.empty()) s_retired.erase(ed);
}

bool rt_collect_due(const ed_state* ed) {
    return !s_collect_due.empty() && s_collect_due.count(ed) != 0;
}

void rt_collect(ed_state* ed) {
    s_collect_due.erase(ed);
    if (ed->tracked_count == 0) return;
    // What the run uses: the cache, the JIT's entries, the previews that are drawn and any
    // block being evaluated; through them, what feeds them.
    std::vector<qv_block*> todo;
    for (const ed_rt_slot& s : ed->rt_hash)
        if (s.block) todo.push_back(s.block);
    if (overflow_map* more = overflow_of(ed))
        for (const auto& entry : *more) todo.push_back(entry.second);
    jit_held_blocks(ed, &todo);
    for_each_preview_pool(ed, [&](const ed_pool* pool) {
        for (int32_t i = 0; i < pool->count; ++i) {
            const ed_block* b = &pool->blocks[i];
            qv_block* r = b->preview;
            if (b->used && r && ((b->type && b->type->on_draw) || (r->type && r->type->on_draw)))
                todo.push_back(r);
        }
    });
    for (int32_t i = 0; i < ed->tracked_count; ++i)
        if (ed->tracked[i]->evaluating) todo.push_back(ed->tracked[i]);
    std::unordered_set<const qv_block*> reached;
    reached.reserve(static_cast<size_t>(ed->tracked_count));
    reach(todo, reached);
    // What the run can still read: the variables, and the outputs of the blocks it uses.
    // A forgotten block that holds what they hold stays, with what feeds it; the outputs of
    // such a block are not read again, so they keep nothing in turn (a loop that sets a
    // variable from its own value keeps its last pass, not every pass before it).
    std::unordered_set<const qv_block*> held;
    qv_vars_each_value(note_held, &held);
    for (const qv_block* b : reached)
        for (uint32_t i = 0; i < b->n_outputs; ++i)
            if (const qv_block* v = held_by(&b->outputs[i])) held.insert(v);
    if (!held.empty()) {
        for (int32_t i = 0; i < ed->tracked_count; ++i) {
            qv_block* b = ed->tracked[i];
            if (!reached.count(b) && still_held(b, held)) todo.push_back(b);
        }
        reach(todo, reached);
    }
    // Blocks kept for their editor blocks are looked at again in the next slice, once their
    // successors may have been built and evaluated.
    if (keep_retired(ed, reached)) s_collect_due.insert(ed);
    // Last created first, as a reset destroys them; a kept block no longer in use keeps
    // nothing of theirs in its outputs.
    const int32_t freed = let_go(ed, reached, nullptr);
    if (freed == 0) return;
    ed->rt_live -= freed;
    if (ed->rt_live < 0) ed->rt_live = 0;
    // The flat walks and the previews that are not drawn may name freed blocks.
    rt_plans_clear();
    for_each_preview_pool(ed, [&](ed_pool* pool) {
        for (int32_t i = 0; i < pool->count; ++i) {
            ed_block* b = &pool->blocks[i];
            if (b->preview && !reached.count(b->preview)) b->preview = nullptr;
        }
    });
}
