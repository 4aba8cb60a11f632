// Whole trees: copying, freeing, deleting with healing, and typing blocks again after
// libraries change. Chains through `next` are walked in loops; only mouths and inputs
// recurse, and the pool keeps those within ED_TREE_DEPTH_MAX levels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ed.h"
#include "render/render.h"
#include "textedit/textedit.h"

namespace {

int32_t copy_chain(ed_pool* src, int32_t index, ed_pool* dst, bool chain, int32_t level);

// The block of the copy is re-read after every call that may allocate: the array moves.
int32_t copy_one(ed_pool* src, int32_t index, ed_pool* dst, int32_t level) {
    if (!blk_at(src, index) || level > ED_TREE_DEPTH_MAX) return -1;
    int32_t c = blk_alloc(dst);
    if (c < 0) return -1;
    ed_block* s = &src->blocks[index];
    ed_block* d = &dst->blocks[c];
    uint64_t uid = d->uid;
    uint32_t appear = d->appear_start;
    std::memcpy(d, s, sizeof *d);
    d->uid = uid;
    d->appear_start = appear;
    d->dragging = 0;
    d->preview = nullptr;
    std::memset(&d->rt_cache, 0, sizeof d->rt_cache);
    std::memset(&d->jit_cache, 0, sizeof d->jit_cache);
    d->parent = d->parent_slot = d->next = -1;
    for (int32_t& m : d->mouth) m = -1;
    for (int32_t& i : d->input) i = -1;
    d->laid_out = 0;
    d->nest = level;
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
        int32_t from = src->blocks[index].input[k];
        if (from < 0) continue;
        bool chain = slot_is_stack(src->blocks[index].type, k);
        int32_t copy = copy_chain(src, from, dst, chain, level + 1);
        if (copy < 0) continue;
        dst->blocks[c].input[k] = copy;
        dst->blocks[copy].parent = c;
        dst->blocks[copy].parent_slot = 4 + k;
    }
    for (int32_t k = 0; k < ED_MAX_MOUTHS; ++k) {
        int32_t from = src->blocks[index].mouth[k];
        if (from < 0) continue;
        int32_t copy = copy_chain(src, from, dst, true, level + 1);
        if (copy < 0) continue;
        dst->blocks[c].mouth[k] = copy;
        dst->blocks[copy].parent = c;
        dst->blocks[copy].parent_slot = 1 + k;
    }
    return c;
}

// Frees one block's own subtree (inputs, then mouths), not the blocks below it.
void free_one(ed_state* ed, ed_pool* pool, int32_t index, int32_t level);

void free_chain(ed_state* ed, ed_pool* pool, int32_t head, int32_t level) {
    int32_t steps = 0;
    while (blk_at(pool, head) && steps++ < pool->count) {
        int32_t next = pool->blocks[head].next;
        free_one(ed, pool, head, level);
        head = next;
    }
}

void free_one(ed_state* ed, ed_pool* pool, int32_t index, int32_t level) {
    ed_block* b = blk_at(pool, index);
    if (!b) return;
    // The input being edited goes with its block, whichever tab holds it.
    if (ed && ed->slot_editing && ed->slot_block == index) {
        int32_t t = slot_edit_tab(ed);
        if (t >= 0 && pool == &ed->tabs[t].pool) slot_edit_end(ed);
    }
    // Unused first, so a link that points back here (a broken tree) ends the walk.
    b->used = 0;
    if (level <= ED_TREE_DEPTH_MAX + 1) {
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
            int32_t child = pool->blocks[index].input[k];
            if (child >= 0) free_chain(ed, pool, child, level + 1);
        }
        for (int32_t k = 0; k < ED_MAX_MOUTHS; ++k) {
            int32_t child = pool->blocks[index].mouth[k];
            if (child >= 0) free_chain(ed, pool, child, level + 1);
        }
    }
    top_remove(pool, index);
    if (ed && ed->tab_count > 0 && pool == &cur_tab(ed)->pool) {
        if (ed->bubble_block == index) {
            if (ed->bubble_json) qv_json_release(ed->bubble_json);
            if (ed->bubble_image) qv_image_release(ed->bubble_image);
            ed->bubble_json = nullptr;
            ed->bubble_image = nullptr;
            ed->bubble_value[0] = ed->bubble_type[0] = 0;
            ed->bubble_block = -1;
        }
    }
    pool->blocks[index].preview = nullptr;
    blk_release(pool, index);
}

int32_t copy_chain(ed_pool* src, int32_t index, ed_pool* dst, bool chain, int32_t level) {
    int32_t first = copy_one(src, index, dst, level);
    if (first < 0 || !chain) return first;
    int32_t prev = first;
    int32_t steps = 0;
    for (int32_t i = src->blocks[index].next; blk_at(src, i) && steps++ < src->count;
         i = src->blocks[i].next) {
        int32_t c = copy_one(src, i, dst, level);
        if (c < 0) break;
        dst->blocks[prev].next = c;
        dst->blocks[c].parent = prev;
        dst->blocks[c].parent_slot = 0;
        prev = c;
    }
    return first;
}

}  // namespace

int32_t copy_tree(ed_pool* src, int32_t index, ed_pool* dst, bool chain) {
    return copy_chain(src, index, dst, chain, 0);
}

void free_tree(ed_state* ed, ed_pool* pool, int32_t index) { free_chain(ed, pool, index, 0); }

void delete_heal(ed_state* ed, ed_pool* pool, int32_t index) {
    ed_block* b = blk_at(pool, index);
    if (!b) return;
    // The block alone fades out where it was, when it is on screen (never under reduced
    // motion, which ghost_capture checks).
    ghost_if_shown(ed, pool, index, false, true);
    b = &pool->blocks[index];
    int32_t parent = b->parent;
    int32_t slot = b->parent_slot;
    int32_t below = b->next;
    float x = b->x, y = b->y;
    b->next = -1;
    b->parent = b->parent_slot = -1;
    top_remove(pool, index);
    ed_block* p = blk_at(pool, parent);
    if (p) {
        // The block below takes the deleted block's place in the same slot (no new depth).
        int32_t* ref = slot == 0               ? &p->next
                       : slot <= ED_MAX_MOUTHS ? &p->mouth[slot - 1]
                                               : &p->input[slot - 4];
        *ref = below;
    }
    if (blk_at(pool, below)) {
        ed_block& n = pool->blocks[below];
        n.parent = p ? parent : -1;
        n.parent_slot = p ? slot : -1;
        if (!p) {
            n.x = x;
            n.y = y;
            top_add(pool, below);
        }
    }
    free_tree(ed, pool, index);
}

namespace {

// Whether block i stands where its shape cannot: a reporter or boolean in a chain (below a
// block, heading a mouth, or with blocks below it), or a command in a value input, or a
// reporter in an input that takes code. Blocks of unknown type, or under one, are left.
bool misplaced(ed_pool* pool, int32_t i) {
    const ed_block& b = pool->blocks[i];
    bool value = shape_is_value(shape_of(b.type));
    const ed_block* parent = blk_at(pool, b.parent);
    if (parent && b.parent_slot >= 4) {
        if (!parent->type) return false;
        return value == slot_is_stack(parent->type, b.parent_slot - 4);
    }
    return value && (parent || b.next >= 0);
}

struct spot {
    float x, y, w, h;
};

bool overlaps(const spot& a, const spot& b) {
    constexpr float gap = 8;  // blocks closer than this look joined
    return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap &&
           b.y < a.y + a.h + gap;
}

// Moves (x, y) right until block i (as laid out) set down there lies over no other block of
// the pool nor over a place already taken: beside its own stack alone it could lie over the
// next stack and look plugged into it.
void clear_spot(const ed_pool* pool, int32_t i, const std::vector<spot>& taken, float* x,
                float* y) {
    const ed_block& b = pool->blocks[i];
    spot me{*x, *y, b.w, b.h};
    auto inside_me = [&](int32_t j) {
        for (int32_t k = j, steps = 0; k >= 0 && k < pool->count && steps <= pool->count;
             k = pool->blocks[k].parent, ++steps)
            if (k == i) return true;
        return false;
    };
    for (bool moved = true; moved;) {
        moved = false;
        for (int32_t j = 0; j < pool->count; ++j) {
            const ed_block& o = pool->blocks[j];
            if (!o.used || o.dragging || inside_me(j)) continue;
            spot other{o.lx, o.ly, o.w, o.h};
            if (!overlaps(me, other)) continue;
            me.x = other.x + other.w + 16;
            moved = true;
        }
        for (const spot& other : taken) {
            if (!overlaps(me, other)) continue;
            me.x = other.x + other.w + 16;
            moved = true;
        }
    }
    *x = me.x;
}

// Each misplaced block is taken out and set down beside where it was. A reporter goes
// alone, the blocks below it closing up in its place; a command takes the blocks below it
// along.
void reshape(ed_state* ed, ed_pool* pool) {
    // The stacks as they stood before anything was taken out, and where they lay.
    std::vector<int32_t> roots;
    std::vector<spot> taken;
    for (int32_t i = 0; i < pool->count; ++i) {
        if (!pool->blocks[i].used || !pool->blocks[i].type || !misplaced(pool, i)) continue;
        if (roots.empty()) {
            layout_tab(ed, pool);
            roots.resize((size_t)pool->count);
            stack_roots(pool, roots.data());
        }
        // Set down clear of the whole stack it leaves: beside itself only, a reporter taken
        // out of a mouth would lie over the C block around it and look plugged in.
        ed_block* b = &pool->blocks[i];
        float x = b->lx + b->w;
        for (int32_t j = 0; j < (int32_t)roots.size(); ++j)
            if (roots[j] == roots[i] && pool->blocks[j].used)
                x = std::max(x, pool->blocks[j].lx + pool->blocks[j].w);
        x += 16;
        float y = b->ly;
        clear_spot(pool, i, taken, &x, &y);
        taken.push_back({x, y, b->w, b->h});
        int32_t parent = b->parent, slot = b->parent_slot, below = -1;
        float top_x = b->x, top_y = b->y;
        if (shape_is_value(shape_of(b->type)) && slot < 4) {
            below = b->next;
            b->next = -1;
            if (blk_at(pool, below))
                pool->blocks[below].parent = pool->blocks[below].parent_slot = -1;
        }
        detach(pool, i);
        top_add(pool, i);
        pool->blocks[i].x = x;
        pool->blocks[i].y = y;
        if (!blk_at(pool, below)) continue;
        if (blk_at(pool, parent) && blk_link(pool, parent, slot, below)) continue;
        pool->blocks[below].x = top_x;
        pool->blocks[below].y = top_y;
        top_add(pool, below);
        pool_renest(pool);
    }
}

}  // namespace

void retype_tab(ed_state* ed, ed_pool* pool) {
    if (!ed || !pool) return;
    std::vector<spot> taken;
    for (int32_t i = 0; i < pool->count; ++i) {
        ed_block* b = &pool->blocks[i];
        if (!b->used) continue;
        b->type = b->type_name[0] ? qv_type_block_find(ed->runtime, b->type_name) : nullptr;
        if (!b->type) continue;
        int32_t n = input_count(b->type);
        for (int32_t k = n; k < ED_MAX_INPUTS; ++k) {
            int32_t child = pool->blocks[i].input[k];
            if (child < 0) continue;
            float right = pool->blocks[i].lx + pool->blocks[i].w + 16;
            float top = pool->blocks[i].ly;
            clear_spot(pool, child, taken, &right, &top);
            taken.push_back({right, top, pool->blocks[child].w, pool->blocks[child].h});
            detach(pool, child);
            pool->blocks[child].x = right;
            pool->blocks[child].y = top;
        }
    }
}

void retype_all(ed_state* ed) {
    if (!ed) return;
    for (int32_t t = 0; t < ed->tab_count; ++t) retype_tab(ed, &ed->tabs[t].pool);
    for (int32_t u = 0; u < ed->user_count; ++u)
        if (ed->users[u].body) retype_tab(ed, &ed->users[u].body->pool);
    palette_rebuild(ed);
}

void reshape_all(ed_state* ed) {
    if (!ed) return;
    for (int32_t t = 0; t < ed->tab_count; ++t) reshape(ed, &ed->tabs[t].pool);
    for (int32_t u = 0; u < ed->user_count; ++u)
        if (ed->users[u].body) reshape(ed, &ed->users[u].body->pool);
}

void cleanup_ws(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    layout_tab(ed, pool);
    float y = tab->scroll_y + 24;
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        int32_t top = pool->tops[t];
        ed_block* b = blk_at(pool, top);
        if (!b) continue;
        b->x = tab->scroll_x + 24;
        b->y = y;
        float h = 0;
        int32_t steps = 0;
        for (int32_t i = top; blk_at(pool, i) && steps++ < pool->count; i = pool->blocks[i].next)
            h += pool->blocks[i].h;
        y += h + 28;
    }
}
