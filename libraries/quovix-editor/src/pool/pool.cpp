// The block pool: slots, links between blocks and reading trees. Blocks are linked by
// slot indexes inside one pool; every link goes through blk_link's checks, so no tree is
// ever deeper than ED_TREE_DEPTH_MAX nesting levels and no block sits in its own tree:
// every walk over a tree (runs, code, freeing, drawing) is bounded.
#include <cstdlib>
#include <climits>
#include <cstring>

#include "ed.h"
#include "user/user.h"
#include "quovix/util/utf8.h"

namespace {

// Last uid handed out, shared by the pools of tabs, stored definitions and flyout alike.
// blk_next_uid increments before returning, so the first uid is 1 and 0 stays the mark of a slot
// that was not allocated.
uint64_t s_uid = 0;

constexpr int32_t k_first_capacity = 64;
constexpr int32_t k_first_tops = 32;

// Links are set to -1 after the memset because 0 is a valid slot index: a zeroed link would point
// at the pool's first block.
void clear_slot(ed_block* b) {
    std::memset(b, 0, sizeof *b);
    b->parent = b->parent_slot = b->next = -1;
    for (int32_t& m : b->mouth) m = -1;
    for (int32_t& i : b->input) i = -1;
}

// Grows an int32 array to hold one more entry: 0 -> first, then doubling.
bool grow_ints(int32_t** items, int32_t* capacity, int32_t count, int32_t first) {
    if (count < *capacity) return true;
    int32_t cap = *capacity ? *capacity * 2 : first;
    // The result goes to a local first: when realloc fails, the old array and its capacity are
    // still valid and the caller can carry on with them.
    void* p = std::realloc(*items, (size_t)cap * sizeof(int32_t));
    if (!p) return false;
    *items = (int32_t*)p;
    *capacity = cap;
    return true;
}

bool in_pool(const ed_pool* pool, int32_t index) {
    return pool && index >= 0 && index < pool->count && pool->blocks[index].used;
}

// The parent's field that slot names (0 next, 1-3 mouths, 4-19 inputs), or null.
int32_t* slot_ref(ed_block* parent, int32_t slot) {
    if (slot == 0) return &parent->next;
    if (slot >= 1 && slot <= ED_MAX_MOUTHS) return &parent->mouth[slot - 1];
    if (slot >= 4 && slot < 4 + ED_MAX_INPUTS) return &parent->input[slot - 4];
    return nullptr;
}

// Levels below a chain: the deepest mouth or input under any block of the chain; *found is
// set when `target` is one of its blocks. `budget` stops the walk past the limit, so even a
// tree that broke the rule elsewhere ends.
int32_t chain_scan(const ed_pool* pool, int32_t head, int32_t target, bool* found, int32_t budget) {
    // Two guards work together: `steps` ends a `next` chain that loops, `budget` ends recursion
    // through mouths and inputs. Following `next` adds no level; entering a mouth or input adds
    // one. A block whose mouth holds a block with a plain reporter in an input gives 1 + (1 + 0) =
    // 2.
    int32_t best = 0;
    int32_t steps = 0;
    for (int32_t i = head; in_pool(pool, i) && steps < pool->count; i = pool->blocks[i].next) {
        ++steps;
        if (i == target) *found = true;
        // Answering more than the limit makes the callers refuse the link, so a target that this
        // cut-off walk did not reach cannot slip through as "no cycle".
        if (budget <= 0) return ED_TREE_DEPTH_MAX + 1;
        const ed_block& b = pool->blocks[i];
        for (int32_t m : b.mouth)
            if (m >= 0) {
                int32_t h = 1 + chain_scan(pool, m, target, found, budget - 1);
                if (h > best) best = h;
            }
        for (int32_t n : b.input)
            if (n >= 0) {
                int32_t h = 1 + chain_scan(pool, n, target, found, budget - 1);
                if (h > best) best = h;
            }
    }
    return best;
}

// Sets the nesting level of a chain's blocks and of everything inside them.
void set_nest(ed_pool* pool, int32_t head, int32_t nest, int32_t budget) {
    int32_t steps = 0;
    for (int32_t i = head; in_pool(pool, i) && steps < pool->count && budget > 0;
         i = pool->blocks[i].next) {
        ++steps;
        ed_block& b = pool->blocks[i];
        b.nest = nest;
        for (int32_t m : b.mouth)
            if (m >= 0) set_nest(pool, m, nest + 1, budget - 1);
        for (int32_t n : b.input)
            if (n >= 0) set_nest(pool, n, nest + 1, budget - 1);
    }
}

}  // namespace

uint64_t blk_next_uid(void) { return ++s_uid; }

ed_block* blk_at(ed_pool* pool, int32_t index) {
    return in_pool(pool, index) ? &pool->blocks[index] : nullptr;
}

// Makes slot `index` addressable and raises count over it, without marking it used. It may move
// the block array, so ed_block pointers taken earlier must be fetched again after it.
bool blk_reserve(ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= ED_POOL_MAX) return false;
    if (index >= pool->capacity) {
        // Doubling until the index fits: with capacity 64 and index 200, cap goes 128, then 256.
        int32_t cap = pool->capacity ? pool->capacity : k_first_capacity;
        while (cap <= index) cap *= 2;
        void* p = std::realloc(pool->blocks, (size_t)cap * sizeof(ed_block));
        if (!p) return false;
        pool->blocks = (ed_block*)p;
        // realloc leaves the added part uninitialised; clearing it here makes these slots read as
        // unused with no links, even those that count later passes over.
        for (int32_t i = pool->capacity; i < cap; ++i) clear_slot(&pool->blocks[i]);
        pool->capacity = cap;
    }
    if (pool->count <= index) pool->count = index + 1;
    return true;
}

// Gives a cleared, used slot that is neither linked nor listed in tops; the caller does one of the
// two. The slot freed last is reused first, and the array grows only when the free list is empty.
int32_t blk_alloc(ed_pool* pool) {
    if (!pool) return -1;
    int32_t index;
    if (pool->free_count > 0) {
        index = pool->free_list[--pool->free_count];
    } else {
        index = pool->count;
        if (!blk_reserve(pool, index)) return -1;
    }
    ed_block* b = &pool->blocks[index];
    clear_slot(b);
    b->used = 1;
    // A reused slot gets a new uid, so an index kept from before can be told apart from the block
    // now standing there.
    b->uid = blk_next_uid();
    ed_state* ed = g_active_ed;
    // Blocks created in one burst (an import, a project) pop in 30 ms apart.
    if (ed && ed->appear && !ed->reduce_motion && pool != &ed->flyout.pool) {
        int32_t step = ed->appear_counter < 24 ? ed->appear_counter : 24;
        // The delay stops growing at step 24, so a large import waits at most 720 ms. At frame
        // time 1000 the third block of a burst starts at 1060. A frame time of 0 counts as 1,
        // which keeps the start different from the 0 clear_slot leaves.
        b->appear_start = (ed->frame_ms ? ed->frame_ms : 1) + 30u * (uint32_t)step;
        ++ed->appear_counter;
    }
    return index;
}

// Only puts the index on the free list. Clearing `used`, unlinking and leaving tops come before,
// as free_one does, which is why the check is against capacity and not in_pool. If the list cannot
// grow, the slot is simply not reused.
void blk_release(ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= pool->capacity) return;
    if (!grow_ints(&pool->free_list, &pool->free_capacity, pool->free_count, 64)) return;
    pool->free_list[pool->free_count++] = index;
}

void pool_free(ed_pool* pool) {
    if (!pool) return;
    std::free(pool->blocks);
    std::free(pool->free_list);
    std::free(pool->tops);
    // Zeroing pointers and counts leaves a valid empty pool: bp_tab_load frees a pool and then
    // fills it again through blk_reserve.
    std::memset(pool, 0, sizeof *pool);
}

// Default texts are laid in three passes, each overwriting the one before: "0" for some input
// kinds, then the parts of a user block, then the defaults of the type's spec row. A null type
// still gives a block, with no type and empty texts.
int32_t blk_new(ed_pool* pool, qv_type_block* type) {
    int32_t index = blk_alloc(pool);
    if (index < 0 || !type) return index;
    ed_block* b = &pool->blocks[index];
    b->type = type;
    quovix::util::utf8_copy(b->type_name, sizeof b->type_name, type->type_name);
    int32_t n = input_count(type);
    for (int32_t k = 0; k < n; ++k) {
        uint32_t kind = input_kind(type, k);
        if ((kind == 1 || kind == 2) && !slot_is_bool(type, k)) std::strcpy(b->input_text[k], "0");
    }
    const char* name = type->type_name;
    ed_state* ed = g_active_ed;
    // The five characters of "User." are skipped to get the name that user_find looks up.
    if (ed && name && std::strncmp(name, "User.", 5) == 0) {
        if (const ed_user_block* found = user_find(ed, name + 5)) {
            const ed_user_block& ub = *found;
            int32_t k = 0;
            for (int32_t p = 0; p < ub.n_parts && p < ED_USER_PARTS && k < n; ++p) {
                int32_t kind = ub.parts[p].kind;
                // Parts that are neither value nor boolean take no input, so `k` advances apart
                // from `p`: with parts other, value, boolean, the value part fills input 0 and the
                // boolean one input 1.
                if (kind != ED_PART_VALUE && kind != ED_PART_BOOL) continue;
                if (kind == ED_PART_VALUE)
                    quovix::util::utf8_copy(b->input_text[k], ED_INPUT_TEXT, ub.parts[p].text);
                else
                    b->input_text[k][0] = 0;
                ++k;
            }
        }
    }
    const ed_spec_row* spec = spec_of_type(type);
    if (spec && spec->defaults) {
        // Defaults are split at '|', one piece per input. "10||abc" gives "10", "" and "abc": an
        // empty piece clears what an earlier pass wrote, while inputs past the last piece keep
        // theirs.
        const char* p = spec->defaults;
        for (int32_t j = 0; j < n; ++j) {
            const char* bar = std::strchr(p, '|');
            size_t len = bar ? (size_t)(bar - p) : std::strlen(p);
            // Shortens the piece to whole UTF-8 characters and leaves a byte for the terminator
            // written below.
            len = quovix::util::utf8_cut_length(p, len, ED_INPUT_TEXT - 1);
            std::memcpy(b->input_text[j], p, len);
            b->input_text[j][len] = 0;
            if (!bar) break;
            p = bar + 1;
        }
    }
    return index;
}

// The new block goes into the current tab's pool but not into its tops, so the caller must link it
// or add it there. A null text keeps the default blk_new chose; an unknown type gives -1 before a
// slot is taken.
int32_t seed_blk(ed_state* ed, const char* type_name, const char* text0, const char* text1) {
    if (!ed || !type_name) return -1;
    qv_type_block* type = qv_type_block_find(ed->runtime, type_name);
    if (!type) return -1;
    ed_pool* pool = &cur_tab(ed)->pool;
    int32_t index = blk_new(pool, type);
    if (index < 0) return -1;
    ed_block* b = &pool->blocks[index];
    if (text0) quovix::util::utf8_copy(b->input_text[0], ED_INPUT_TEXT, text0);
    if (text1) quovix::util::utf8_copy(b->input_text[1], ED_INPUT_TEXT, text1);
    return index;
}

// ------------------------------------------------------------------------ links

int32_t blk_depth(const ed_pool* pool, int32_t index) {
    return in_pool(pool, index) ? pool->blocks[index].nest : 0;
}

// For links written directly into the blocks, as when a project tab is loaded. Levels are rebuilt
// downwards from tops, so tops must be filled first; a block that no top reaches keeps its old
// level.
void pool_renest(ed_pool* pool) {
    for (int32_t t = 0; pool && t < pool->tops_count; ++t)
        set_nest(pool, pool->tops[t], 0, ED_TREE_DEPTH_MAX + 2);
}

int32_t blk_height(const ed_pool* pool, int32_t index) {
    if (!in_pool(pool, index)) return 0;
    // The block alone, not the blocks below it.
    const ed_block& b = pool->blocks[index];
    int32_t best = 0;
    bool found = false;
    for (int32_t m : b.mouth)
        if (m >= 0) {
            // Target -1 matches no block, since the walk visits valid indexes only; `found` is
            // there just to satisfy the call.
            int32_t h = 1 + chain_scan(pool, m, -1, &found, ED_TREE_DEPTH_MAX + 1);
            if (h > best) best = h;
        }
    for (int32_t n : b.input)
        if (n >= 0) {
            int32_t h = 1 + chain_scan(pool, n, -1, &found, ED_TREE_DEPTH_MAX + 1);
            if (h > best) best = h;
        }
    return best;
}

// The link is checked against the chain that moves (the child and the blocks below it):
// the walk costs the size of what moves, never the length of the stack it joins.
bool blk_can_link(const ed_pool* pool, int32_t parent, int32_t slot, int32_t child) {
    if (!in_pool(pool, parent) || !in_pool(pool, child) || parent == child) return false;
    bool cycle = false;
    // Looking for the parent inside the moving chain is the cycle test: if it is there, the link
    // would close a loop.
    int32_t height = chain_scan(pool, child, parent, &cycle, ED_TREE_DEPTH_MAX + 1);
    if (cycle) return false;
    // Slot 0 keeps the parent's level, the others go one deeper. A parent at level 3 taking a
    // chain of height 2 into an input reaches 3 + 1 + 2 = 6, while below it the same chain reaches
    // 5.
    return pool->blocks[parent].nest + (slot != 0 ? 1 : 0) + height <= ED_TREE_DEPTH_MAX;
}

// Writes both directions of the link and the levels, but leaves tops alone and does not look after
// a block already in the slot: attach_insert and attach_arg do that around it. A negative child
// empties the slot without touching the former child's parent fields.
bool blk_link(ed_pool* pool, int32_t parent, int32_t slot, int32_t child) {
    ed_block* p = blk_at(pool, parent);
    int32_t* ref = p ? slot_ref(p, slot) : nullptr;
    if (!ref) return false;
    if (child >= 0) {
        if (!in_pool(pool, child)) return false;
        if (!blk_can_link(pool, parent, slot, child)) {
            if (!g_active_ed) return false;
            bool cycle = parent == child;
            // blk_can_link answers only yes or no, so the chain is scanned again to choose which
            // refusal the status line shows.
            chain_scan(pool, child, parent, &cycle, ED_TREE_DEPTH_MAX + 1);
            if (cycle)
                ed_status(g_active_ed, false,
                          "Encaixe recusado: um bloco não pode entrar nele mesmo");
            else
                ed_status(g_active_ed, false,
                          "Encaixe recusado: blocos aninhados demais (máximo %d níveis)",
                          ED_TREE_DEPTH_MAX);
            return false;
        }
    }
    *ref = child;
    if (child >= 0) {
        pool->blocks[child].parent = parent;
        pool->blocks[child].parent_slot = slot;
        set_nest(pool, child, p->nest + (slot != 0 ? 1 : 0), ED_TREE_DEPTH_MAX + 2);
    }
    return true;
}

// Takes the block out together with the blocks below it, since `next` is kept, and makes it a top
// at level 0. A block without a parent is left as it is, and is not added to tops.
void detach(ed_pool* pool, int32_t index) {
    ed_block* b = blk_at(pool, index);
    if (!b || b->parent < 0) return;
    ed_block* p = blk_at(pool, b->parent);
    int32_t* ref = p ? slot_ref(p, b->parent_slot) : nullptr;
    // The slot is emptied only if it still points here, so a block that has since taken the place
    // keeps it.
    if (ref && *ref == index) *ref = -1;
    b->parent = -1;
    b->parent_slot = -1;
    set_nest(pool, index, 0, ED_TREE_DEPTH_MAX + 2);
    top_add(pool, index);
}

// Puts a stack into a slot and hangs what was there below the stack's last block: with P above O,
// inserting H and K gives P, H, K, O. The head must already be free of any parent, because only
// its entry in tops is removed here.
bool attach_insert(ed_pool* pool, int32_t parent, int32_t slot, int32_t head) {
    ed_block* p = blk_at(pool, parent);
    int32_t* ref = p ? slot_ref(p, slot) : nullptr;
    if (!ref || !in_pool(pool, head)) return false;
    // The check comes before any change, so a refused stack stays in tops. Calling blk_link on
    // this path only serves to report the reason.
    if (!blk_can_link(pool, parent, slot, head)) return blk_link(pool, parent, slot, head);
    int32_t old = *ref;
    top_remove(pool, head);
    blk_link(pool, parent, slot, head);
    if (old >= 0 && old != head) {
        int32_t last = chain_last(pool, head);
        // These links are written directly because the old block keeps its level: it was in the
        // same slot and `next` adds none.
        pool->blocks[last].next = old;
        pool->blocks[old].parent = last;
        pool->blocks[old].parent_slot = 0;
    }
    return true;
}

bool attach_arg(ed_pool* pool, int32_t block, int32_t n, int32_t reporter) {
    ed_block* b = blk_at(pool, block);
    if (!b || n < 0 || n >= ED_MAX_INPUTS || !in_pool(pool, reporter)) return false;
    // Tested before the old reporter is moved out, so a refusal leaves both blocks where they
    // were.
    if (!blk_can_link(pool, block, n + 4, reporter)) return blk_link(pool, block, n + 4, reporter);
    top_remove(pool, reporter);
    int32_t old = b->input[n];
    if (old >= 0 && old != reporter) {
        detach(pool, old);
        ed_block& o = pool->blocks[old];
        // The displaced reporter becomes a top, placed by x and y. Starting from where it was last
        // laid out, the 20 by 24 shift makes it visibly separate from the input it left.
        o.x = o.lx + 20;
        o.y = o.ly + 24;
    }
    return blk_link(pool, block, n + 4, reporter);
}

void top_add(ed_pool* pool, int32_t index) {
    if (!pool || index < 0) return;
    // Removing first keeps an index from being listed twice; a block already there moves to the
    // end.
    top_remove(pool, index);
    if (!grow_ints(&pool->tops, &pool->tops_capacity, pool->tops_count, k_first_tops)) return;
    pool->tops[pool->tops_count++] = index;
}

void top_remove(ed_pool* pool, int32_t index) {
    if (!pool) return;
    for (int32_t i = 0; i < pool->tops_count; ++i) {
        if (pool->tops[i] != index) continue;
        // Closing the gap, instead of swapping in the last entry, keeps the order of the stacks,
        // which cleanup_ws follows when it arranges them from top to bottom.
        std::memmove(&pool->tops[i], &pool->tops[i + 1],
                     (size_t)(pool->tops_count - i - 1) * sizeof(int32_t));
        --pool->tops_count;
        return;
    }
}

// ---------------------------------------------------------------------- reading

int32_t stack_root(const ed_pool* pool, int32_t index) {
    int32_t steps = 0;
    while (in_pool(pool, index) && pool->blocks[index].parent >= 0 && steps++ < pool->count)
        index = pool->blocks[index].parent;
    return index;
}

// Finds the root of every slot in one pass, where calling stack_root for each would climb the same
// chains again. `roots` must have room for pool->count entries; unused slots get themselves.
void stack_roots(const ed_pool* pool, int32_t* roots) {
    if (!pool || !roots) return;
    // Both marks lie far below any slot index, so they cannot be mistaken for a root.
    constexpr int32_t k_unknown = INT32_MIN, k_walking = INT32_MIN + 1;
    const int32_t n = pool->count;
    for (int32_t i = 0; i < n; ++i) roots[i] = k_unknown;
    for (int32_t i = 0; i < n; ++i) {
        // A hint to the processor for the slots coming up; it does not affect the result.
        if (i + 4 < n) __builtin_prefetch(&pool->blocks[i + 4].parent);
        if (roots[i] != k_unknown) continue;
        // Up to a block whose root is known, or that stack_root would stop at.
        int32_t j = i, root;
        for (;;) {
            if (j < 0 || j >= n || roots[j] == k_walking) {
                root = j;  // outside the pool, or a cycle: where stack_root stops too
                break;
            }
            if (roots[j] != k_unknown) {
                root = roots[j];
                break;
            }
            if (!pool->blocks[j].used || pool->blocks[j].parent < 0) {
                root = roots[j] = j;
                break;
            }
            roots[j] = k_walking;
            j = pool->blocks[j].parent;
        }
        // Second climb over the path just marked, giving each block the root found. With 0 under 1
        // under 2, starting at 0 fills 0 and 1 with 2, and the outer loop then skips both.
        // Replacing the mark also ends this climb in a cycle.
        for (int32_t k = i; k >= 0 && k < n && roots[k] == k_walking; k = pool->blocks[k].parent)
            roots[k] = root;
    }
}

int32_t chain_last(const ed_pool* pool, int32_t index) {
    int32_t steps = 0;
    while (in_pool(pool, index) && in_pool(pool, pool->blocks[index].next) && steps++ < pool->count)
        index = pool->blocks[index].next;
    return index;
}

// Input 0 of a "Literal.Text" block is kept in `literal`, so texts should be reached through here
// rather than input_text. The pointer goes into the block and does not outlive a move of the pool.
char* slot_src(ed_block* block, int32_t n) {
    if (!block || n < 0 || n >= ED_MAX_INPUTS) return nullptr;
    if (n == 0 && std::strcmp(block->type_name, "Literal.Text") == 0) return block->literal;
    return block->input_text[n];
}

qv_type_block* blk_type(ed_state* ed, ed_block* block) {
    if (!block) return nullptr;
    // An unresolved type is looked up again on each call, so a block saved with a library that was
    // not loaded finds its type once the library is there.
    if (!block->type && block->type_name[0] && ed)
        block->type = qv_type_block_find(ed->runtime, block->type_name);
    return block->type;
}

// Uses the positions and sizes of the last layout, so the tab must have been laid out. `root` has
// to be the top block itself: another block of the stack matches nothing, and the box then comes
// back inverted, 1e9 to -1e9.
void stack_bounds(const ed_pool* pool, int32_t root, float* min_x, float* min_y, float* max_x,
                  float* max_y) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int32_t i = 0; pool && i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used || stack_root(pool, i) != root) continue;
        if (b.lx < x0) x0 = b.lx;
        if (b.ly < y0) y0 = b.ly;
        if (b.lx + b.w > x1) x1 = b.lx + b.w;
        if (b.ly + b.h > y1) y1 = b.ly + b.h;
    }
    *min_x = x0;
    *min_y = y0;
    *max_x = x1;
    *max_y = y1;
}
