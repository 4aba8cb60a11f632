// Pointer presses, drags and drops in the scripts area, and snapping. Snap targets are
// looked for only in the stacks whose bounds lie near the dragged block: the bounds of the
// other stacks are taken once when a drag starts (they do not move while it lasts).
#include "pointer/pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chrome/chrome.h"
#include "dialogs/define.h"
#include "input/input.h"
#include "layout/layout.h"
#include "menu/menu.h"
#include "palette/palette.h"
#include "panes/panes.h"
#include "render/render.h"
#include "run/run.h"
#include "textedit/textedit.h"
#include "tooltip/tooltip.h"
#include "user/user.h"
#include "windows/windows.h"
#include "workspace/workspace.h"
#include "libdialog/libdialog.h"
#include "settings/settings.h"
#include "qrdlg/qrdlg.h"
#include "sbed/sbed.h"

namespace {

// Longest gap between two presses on one block that still counts as a double click; on_lmb_up
// compares with <=, so exactly 400 ms qualifies.
constexpr uint32_t k_double_click_ms = 400;

// Bounds of one top-level stack in world units, the same units as lx and ly; root is its index in
// the pool.
struct stack_box {
    int32_t root;
    float x0, y0, x1, y1;
};

// State kept between motions of one drag. The entry holds only for the same ed, pool and dragged
// uid; compute_snap rebuilds it when one of the three differs.
struct snap_cache {
    const ed_state* ed = nullptr;
    // Compared to tell whether the drag is still in the same pool; blocks are read through the
    // caller's pointer, not through this one.
    const ed_pool* pool = nullptr;
    uint64_t drag_uid = 0;
    std::vector<stack_box> stacks;
    // Work lists kept here so that their memory is reused from one motion to the next; their
    // contents mean nothing between calls.
    std::vector<int32_t> walk, candidates;
};

snap_cache s_snap;

// Calls f(index) for every block of a tree (inputs, mouths and, with `chain`, the blocks
// below), without recursion.
template <class F>
void each_block(const ed_pool* pool, int32_t index, bool chain, std::vector<int32_t>& todo, F f) {
    // The caller lends the work list, so f must not start another walk with the same one. An index
    // out of range or an unused block gives no calls at all.
    todo.clear();
    if (index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    todo.push_back(index);
    bool first = true;
    int32_t guard = 0;
    // The guard ends the walk after count + 1 blocks, so links that form a loop cannot hang it.
    while (!todo.empty() && guard++ <= pool->count) {
        int32_t i = todo.back();
        todo.pop_back();
        // This reference stays in use after f returns, so f must not make the pool reallocate its
        // blocks, and links that f changes are followed in their changed form.
        const ed_block& b = pool->blocks[i];
        f(i);
        auto push = [&](int32_t c) {
            if (c >= 0 && c < pool->count && pool->blocks[c].used) todo.push_back(c);
        };
        // Without `chain` only the starting block's next is left out. For a loop block holding A
        // then B, with C below the loop, the walk visits the loop, A and B but not C.
        if (chain || !first) push(b.next);
        first = false;
        for (int32_t k = 0; k < ED_MAX_MOUTHS; ++k) push(b.mouth[k]);
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) push(b.input[k]);
    }
}

// Needs a finished layout, since it reads lx, ly, w and h. The box starts inside out, so a root
// that yields no blocks leaves one that near_box never accepts.
void bounds_of(const ed_pool* pool, int32_t root, std::vector<int32_t>& todo, stack_box* box) {
    *box = {root, 1e30f, 1e30f, -1e30f, -1e30f};
    each_block(pool, root, true, todo, [&](int32_t i) {
        const ed_block& b = pool->blocks[i];
        box->x0 = std::min(box->x0, b.lx);
        box->y0 = std::min(box->y0, b.ly);
        box->x1 = std::max(box->x1, b.lx + b.w);
        box->y1 = std::max(box->y1, b.ly + b.h);
    });
}

// Run after mark_drag: tops already flagged as dragging are left out, so the moving stack gets no
// box of its own.
void snap_cache_build(ed_state* ed, ed_pool* pool) {
    s_snap.ed = ed;
    s_snap.pool = pool;
    ed_block* d = blk_at(pool, ed->drag_block);
    // The uid is kept rather than the index, because a pool slot can be freed and taken by another
    // block while the index stays the same.
    s_snap.drag_uid = d ? d->uid : 0;
    s_snap.stacks.clear();
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        int32_t root = pool->tops[t];
        if (root < 0 || root >= pool->count || pool->blocks[root].dragging) continue;
        stack_box box;
        bounds_of(pool, root, s_snap.walk, &box);
        s_snap.stacks.push_back(box);
    }
}

// Tests the point against the box widened by r on each side: a box from 100 to 200 with r = 30
// accepts x from 70 to 230.
bool near_box(const stack_box& b, float x, float y, float r) {
    return x >= b.x0 - r && x <= b.x1 + r && y >= b.y0 - r && y <= b.y1 + r;
}

float dist(float ax, float ay, float bx, float by) { return std::hypot(bx - ax, by - ay); }

// Gives up the bubble's JSON and image and nulls both pointers, so a second call releases nothing
// twice.
void clear_bubble(ed_state* ed) {
    if (ed->bubble_json) qv_json_release(ed->bubble_json);
    if (ed->bubble_image) qv_image_release(ed->bubble_image);
    ed->bubble_json = nullptr;
    ed->bubble_image = nullptr;
    ed->bubble_value[0] = ed->bubble_type[0] = 0;
    ed->bubble_block = -1;
}

// Marking comes before building the cache, which skips marked tops. The old snap target is cleared
// too, so a release before the next compute_snap cannot attach the stack to a block from an
// earlier drag.
void start_drag(ed_state* ed, ed_pool* pool, int32_t b) {
    ed->drag_block = b;
    mark_drag(pool, b, true);
    ed->drag_mode = ED_DRAG_STACK;
    ed->snap_kind = ED_SNAP_NONE;
    ed->snap_block = -1;
    ed->snap_slot = 0;
    snap_cache_build(ed, pool);
}

// One press has three outcomes: resize from the corner (mode 2), edit on a quick second press
// (mode 0), or move (mode 1). The start rectangle is stored so that pointer_motion can apply the
// whole offset since the press each time instead of adding small steps.
void group_press(ed_state* ed, ed_tab* tab, int32_t g, float x, float y, float wx, float wy) {
    ed_group& gr = tab->groups[g];
    ed->group_press_x = x;
    ed->group_press_y = y;
    ed->group_start[0] = gr.x;
    ed->group_start[1] = gr.y;
    ed->group_start[2] = gr.w;
    ed->group_start[3] = gr.h;
    // The corner is the last 16 world units both ways: with x = 100 and w = 200 it begins past
    // 284. It is tested before the double press, so two quick presses there resize and do not open
    // editing. No far edge is checked, because group_at has already matched the group.
    if (wx > gr.x + gr.w - 16 && wy > gr.y + gr.h - 16) {
        ed->group_drag = g;
        ed->group_mode = 2;
        ed->last_group = g;
        ed->last_group_ms = ed->click_ms;
        return;
    }
    if (ed->last_group == g && ed->click_ms - ed->last_group_ms < 401) {
        ed->group_mode = 0;
        group_edit_start(ed, g);
        // Forgetting the group makes a third quick press count as a first one.
        ed->last_group = -1;
        return;
    }
    ed->last_group = g;
    ed->last_group_ms = ed->click_ms;
    ed->group_drag = g;
    ed->group_mode = 1;
    ed->cap_count = 0;
    ed_pool* pool = &tab->pool;
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        const ed_block& b = pool->blocks[pool->tops[t]];
        // A stack belongs to the group when its top block's x, y lies inside or on the edge; its
        // size does not matter, so a stack that hangs out over the border is still carried.
        if (b.x < gr.x || b.x > gr.x + gr.w || b.y < gr.y || b.y > gr.y + gr.h) continue;
        // The capacity goes up only after both arrays have grown. The block pointer is stored at
        // once because realloc may have freed the old array; if the second call then fails, the
        // old capacity still fits both arrays and this block is merely not carried.
        if (ed->cap_count >= ed->cap_capacity) {
            int32_t cap = ed->cap_capacity ? ed->cap_capacity * 2 : 64;
            auto* blocks = (int32_t*)std::realloc(ed->cap_blocks, (size_t)cap * sizeof(int32_t));
            if (!blocks) continue;
            ed->cap_blocks = blocks;
            auto* pos = (float*)std::realloc(ed->cap_pos, (size_t)cap * 2 * sizeof(float));
            if (!pos) continue;
            ed->cap_pos = pos;
            ed->cap_capacity = cap;
        }
        ed->cap_blocks[ed->cap_count] = pool->tops[t];
        ed->cap_pos[2 * ed->cap_count] = b.x;
        ed->cap_pos[2 * ed->cap_count + 1] = b.y;
        ++ed->cap_count;
    }
    // Only groups lying wholly inside this one move with it. The limit is ED_GROUPS - 1 because
    // the group itself is never in its own list.
    ed->nested_count = 0;
    for (int32_t o = 0; o < tab->group_count && ed->nested_count < ED_GROUPS - 1; ++o) {
        const ed_group& n = tab->groups[o];
        if (o == g || n.x < gr.x || n.y < gr.y || n.x + n.w > gr.x + gr.w ||
            n.y + n.h > gr.y + gr.h)
            continue;
        ed->nested_groups[ed->nested_count] = o;
        ed->nested_pos[ed->nested_count][0] = n.x;
        ed->nested_pos[ed->nested_count][1] = n.y;
        ++ed->nested_count;
    }
}

// A press on an input of a definition head's prototype takes a "Port.In" of that input out
// of it, dragged at once.
bool proto_press(ed_state* ed, ed_tab* tab, int32_t b, float x, float y, float wx, float wy) {
    ed_pool* pool = &tab->pool;
    ed_block* head = &pool->blocks[b];
    int32_t part = -1;
    // An input value of -2 marks the prototype part; should several have it, the last wins. With
    // none, the false return lets press_workspace treat the press as an ordinary one.
    for (int32_t k = 0; k < head->part_count && k < ED_LABEL_PARTS; ++k)
        if (head->parts[k].input == -2) part = k;
    if (part < 0) return false;
    ed_proto_layout proto;
    proto_layout(ed, head, &proto);
    const ed_user_block* ub = user_find(ed, head->input_text[0][0] ? head->input_text[0] : "bloco");
    float mid = head->ly + head->top + head->row_h / 2;
    int32_t socket = -1;
    for (int32_t i = 0; i < proto.n; ++i) {
        if (!proto.socket[i]) continue;
        // Counted before the hit test so that it numbers sockets, not pieces: in text, socket,
        // text, socket, the piece with i = 3 is socket 1, and that number indexes in_names.
        ++socket;
        float ix = head->lx + head->parts[part].px + proto.x[i];
        // The target is a band 22 units high around the middle of the head's first row.
        if (wx < ix || wx >= ix + proto.w[i] || wy < mid - 11 || wy >= mid + 11) continue;
        qv_type_block* type = ed->runtime ? qv_rt_find_type(ed->runtime, "Port.In") : nullptr;
        if (!type) return false;
        const char* name = ub && socket < ED_USER_PORTS && ub->in_names[socket][0]
                               ? ub->in_names[socket]
                               : proto.text[i];
        char text[ED_INPUT_TEXT];
        // The name is copied to a local buffer before blk_new changes the pool, then written into
        // the new block's first input.
        quovix::util::utf8_copy(text, sizeof text, name);
        int32_t c = blk_new(pool, type);
        // With no block to be had the press still counts as taken, so the head itself is not
        // picked up instead.
        if (c < 0) return true;
        std::memcpy(pool->blocks[c].input_text[0], text, sizeof text);
        pool->blocks[c].x = ix;
        pool->blocks[c].y = mid - 11;
        top_add(pool, c);
        float z = tab_zoom(tab);
        const ed_view_rect& v = ed->view_rects[1];
        // The grab offset is the distance in screen pixels from the block's corner to the pointer.
        // With zoom 2, no scroll and the view at 300, a block at ix = 50 appears at 400, so a
        // press at 410 stores 10.
        ed->grab_x = x - ((ix - tab->scroll_x) * z + v.x);
        ed->grab_y = y - ((mid - 11 - tab->scroll_y) * z + v.y + 40);
        start_drag(ed, pool, c);
        return true;
    }
    return false;
}

// Resolves a press from the inside out: prototype socket, editable input, block, then group, and
// panning when nothing is hit.
void press_workspace(ed_state* ed, ed_tab* tab, float x, float y) {
    float wx, wy;
    to_world(ed, x, y, &wx, &wy);
    ed->group_edit = -1;
    ed_pool* pool = &tab->pool;
    int32_t b = hit_ws(pool, wx, wy);
    if (b < 0) {
        int32_t g = group_at(tab, true, wx, wy);
        if (g >= 0) {
            group_press(ed, tab, g, x, y, wx, wy);
            return;
        }
        // Animations are switched off before the scroll position is taken as the pan's starting
        // point.
        ed->anims[0].active = ed->anims[1].active = 0;
        ed->zoom_anim.active = 0;
        ed->drag_mode = ED_DRAG_PAN;
        ed->pan_press_x = x;
        ed->pan_press_y = y;
        ed->pan_scroll_x = tab->scroll_x;
        ed->pan_scroll_y = tab->scroll_y;
        return;
    }
    if (proto_press(ed, tab, b, x, y, wx, wy)) return;
    ed_block* blk = &pool->blocks[b];
    qv_type_block* type = blk_type(ed, blk);
    int32_t n = std::min(ED_MAX_INPUTS, input_count(type));
    // Looks for an empty input under the pointer that can be typed into. Filled inputs and those
    // that take code are passed over.
    for (int32_t i = 0; i < n; ++i) {
        if (blk->input[i] >= 0) continue;
        uint32_t flags = qv_type_block_input_flags(type, (uint32_t)i);
        if (flags & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE)) continue;
        float sx = blk->lx + blk->in_x[i], sy = blk->ly + blk->in_y[i];
        if (wx < sx || wx >= sx + blk->in_w[i] || wy < sy || wy >= sy + blk->in_h[i]) continue;
        // The pointer is inside this input, but a boolean has no text to edit, so the search ends
        // and the press goes on to the block.
        if (flags & QV_IN_BOOLEAN) break;
        slot_edit_start(ed, b, i);
        return;
    }
    // The whole stack's root is listed here, not the pressed block: nothing is detached until
    // pointer_motion sees enough movement.
    int32_t root = stack_root(pool, b);
    top_add(pool, root);
    // Not yet a click or a drag: movement beyond the threshold turns it into ED_DRAG_STACK, a
    // release before that makes it a click.
    ed->drag_mode = ED_DRAG_PRESSED;
    ed->press_block = b;
    ed->press_x = x;
    ed->press_y = y;
}

// A stack left free where the scripts area does not show it (over the tab bar, the stage,
// past an edge) comes back inside, its first block whole when the area can hold it: a
// dropped block never lands where it cannot be seen or reached again.
void keep_in_view(ed_state* ed, ed_tab* tab, int32_t d) {
    ed_block* b = blk_at(&tab->pool, d);
    const ed_view_rect& v = ed->view_rects[1];
    // The top 40 pixels of the view are not scripts area, so a view no taller than that has no
    // place to put the block.
    if (!b || !v.shown || v.h <= 40) return;
    float z = tab_zoom(tab);
    float left = tab->scroll_x, top = tab->scroll_y;
    float right = left + v.w / z, bottom = top + (v.h - 40) / z;
    // The outer max lets the left edge win when the block is too wide: with left 0, right 300 and
    // w 400, min gives at most -100 and max brings it back to 0. The next line does the same for
    // the top.
    b->x = std::max(left, std::min(b->x, right - b->w));
    b->y = std::max(top, std::min(b->y, bottom - b->h));
}

// Tries the destinations in order: the palette deletes, a detached tab's window takes the stack,
// then another window, and last the snap target or free space in this tab.
void drop(ed_state* ed, ed_tab* tab, float x, float y) {
    ed_pool* pool = &tab->pool;
    int32_t d = ed->drag_block;
    // Cleared before any branch, so no early return leaves blocks flagged as dragging.
    mark_drag(pool, d, false);
    if (view_at(ed, x, y) == 0) {
        // Must precede free_tree, while the stack's blocks still exist.
        ghost_at_scripts(ed, pool, d, true, false);  // fades out unless motion is reduced
        free_tree(ed, pool, d);
        return;
    }
    // A detached tab's window under the pointer takes the stack.
    int32_t win = ed->pointer_window;
    // Window numbers 4 to 9 stand for dtabs[0] to dtabs[5]. The window where the press began is
    // excluded, as is the current tab below, which already owns the stack.
    if (win >= 4 && win <= 9 && win != ed->press_window) {
        const ed_detached_tab& dt = ed->dtabs[win - 4];
        if (dt.tab >= 0 && dt.tab != ed->current_tab && dt.tab < ed->tab_count &&
            drop_into_window(ed, dt.tab, dt.x - ed->win_x, dt.y - ed->win_y + 40, x, y))
            return;
    }
    if (drop_across_windows(ed, x, y)) return;
    // Read before apply_snap, which resets snap_kind. Only a stack that stays free is pulled into
    // view; an attached one has its place from its target.
    bool free = ed->snap_kind == ED_SNAP_NONE || !blk_at(pool, ed->snap_block);
    apply_snap(ed);
    if (free) keep_in_view(ed, tab, d);
}

}  // namespace

// A missing tab or a zoom of zero or less counts as 1, so callers can divide by the result.
float tab_zoom(const ed_tab* tab) { return tab && tab->zoom > 0 ? tab->zoom : 1.0f; }

// Turns screen pixels into world units, with the scripts area starting 40 pixels below the view's
// top. With v.x = 300, zoom 2 and scroll_x = 100, x = 500 becomes (500 - 300) / 2 + 100 = 200.
void to_world(ed_state* ed, float x, float y, float* wx, float* wy) {
    const ed_tab* tab = cur_tab(ed);
    const ed_view_rect& v = ed->view_rects[1];
    float z = tab_zoom(tab);
    *wx = (x - v.x) / z + (tab ? tab->scroll_x : 0);
    *wy = (y - v.y - 40) / z + (tab ? tab->scroll_y : 0);
}

// Flags the block and everything in and below it. compute_snap ignores flagged blocks, which keeps
// a stack from snapping to itself.
void mark_drag(ed_pool* pool, int32_t block, bool flag) {
    std::vector<int32_t> todo;
    each_block(pool, block, true, todo, [&](int32_t i) { pool->blocks[i].dragging = flag; });
}

// Lets the stack go where the last motion left it; a block already detached from its parent is not
// put back.
void drag_cancel(ed_state* ed) {
    // The drag's own tab is preferred, because the current tab may have changed since and
    // drag_block is an index into the pool where the drag ran.
    int32_t t = ed->drag_tab >= 0 && ed->drag_tab < ed->tab_count ? ed->drag_tab : ed->current_tab;
    if (ed->drag_mode == ED_DRAG_STACK && t >= 0 && t < ed->tab_count) {
        mark_drag(&ed->tabs[t].pool, ed->drag_block, false);
        ed->drag_block = -1;
        ed->snap_kind = ED_SNAP_NONE;
        ed->snap_block = -1;
    }
    ed->drag_mode = ED_DRAG_IDLE;
    ed->group_mode = 0;
    ed->group_drag = -1;
}

void pointer_forget(ed_state* ed) {
    if (!ed) return;
    // Has to come first: it needs drag_block to find the blocks whose dragging flag must be
    // removed.
    drag_cancel(ed);
    ed->drag_block = ed->press_block = -1;
    ed->snap_kind = ED_SNAP_NONE;
    ed->snap_block = -1;
    ed->last_click_block = -1;
    ed->cap_count = 0;
    ed->nested_count = 0;
    ed->group_edit = -1;
    ed->menu_open = ed->menu_from_header = 0;
    ed->menu_block = -1;
    ed->menu_block_uid = 0;
    ed->menu_group = -1;
    ed->tip.shown = 0;
    slot_edit_end(ed);
    ed->te.buffer = nullptr;
}

// Gives 0 for an index that is out of range or unused, which copy_whole treats as nothing to copy.
int32_t tree_size(const ed_pool* pool, int32_t index, bool chain) {
    std::vector<int32_t> todo;
    int32_t n = 0;
    each_block(pool, index, chain, todo, [&](int32_t) { ++n; });
    return n;
}

// Slots not yet counted plus slots given back: with count 100 and 10 free, 90 are in use and the
// room is ED_POOL_MAX - 90.
int32_t pool_room(const ed_pool* pool) { return ED_POOL_MAX - pool->count + pool->free_count; }

// Copies all or nothing: the size is compared with the room first and with the result afterwards.
// The source is left for the caller to free; -1 means that dst holds no partial copy.
int32_t copy_whole(ed_state* ed, ed_pool* src, int32_t index, ed_pool* dst, bool chain) {
    int32_t need = tree_size(src, index, chain);
    int32_t copy = -1;
    if (need > 0 && need <= pool_room(dst)) {
        copy = copy_tree(src, index, dst, chain);
        // A copy cut short (memory, nesting) is taken back whole.
        if (copy >= 0 && tree_size(dst, copy, chain) != need) {
            free_tree(ed, dst, copy);
            copy = -1;
        }
    }
    if (copy < 0) ed_status(ed, false, "Limite de %d blocos por aba atingido", ED_POOL_MAX);
    return copy;
}

bool drop_into_tab(ed_state* ed, int32_t t, float wx, float wy) {
    ed_tab* tab = cur_tab(ed);
    if (!tab || t < 0 || t >= ed->tab_count || t == ed->current_tab) return false;
    ed_tab* other = &ed->tabs[t];
    if (other->cls != ED_TAB_BLOCKS) {
        ed_status(ed, false, "A aba \"%s\" não é de blocos", ed_cut<47>(other->name).text);
        return false;
    }
    int32_t d = ed->drag_block;
    if (!blk_at(&tab->pool, d)) return false;
    // Unmarked before the copy, so if that fails the stack stays in its own tab as an ordinary
    // one.
    mark_drag(&tab->pool, d, false);
    int32_t copy = copy_whole(ed, &tab->pool, d, &other->pool, true);
    if (copy < 0) return false;
    other->pool.blocks[copy].x = wx;
    other->pool.blocks[copy].y = wy;
    top_add(&other->pool, copy);
    // The original goes only once the copy exists and is listed in the other pool.
    free_tree(ed, &tab->pool, d);
    // compute_snap and apply_snap work on the current tab and drag_block, so both point at the
    // copy for a moment. The layout runs first because snapping reads its positions and sizes.
    int32_t saved = ed->current_tab;
    ed->current_tab = t;
    ed->drag_block = copy;
    layout_tab(ed, &other->pool);
    compute_snap(ed);
    apply_snap(ed);
    ed->current_tab = saved;
    ed->drag_block = -1;
    return true;
}

// Picks the nearest place the dragged stack may attach to and leaves it in snap_kind, snap_block
// and snap_slot for apply_snap. Starting from ED_SNAP_NONE means that no place in reach leaves the
// stack free.
void compute_snap(ed_state* ed) {
    ed->snap_kind = ED_SNAP_NONE;
    ed->snap_block = -1;
    ed->snap_slot = 0;
    ed_tab* tab = cur_tab(ed);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    ed_block* d = blk_at(pool, ed->drag_block);
    if (!d) return;
    if (s_snap.ed != ed || s_snap.pool != pool || s_snap.drag_uid != d->uid) {
        snap_cache_build(ed, pool);
        d = &pool->blocks[ed->drag_block];
    }
    const float dx = d->x, dy = d->y, dh = d->h;
    const int32_t dshape = shape_of(d->type);
    const bool value = shape_is_value(dshape);
    const bool hat = dshape == ED_SHAPE_HAT;
    // Total height of the dragged chain, needed for placing it above another stack; the step count
    // stops the sum if the links form a loop.
    float chain_h = 0;
    int32_t steps = 0;
    for (int32_t i = ed->drag_block; blk_at(pool, i) && steps++ < pool->count;
         i = pool->blocks[i].next)
        chain_h += pool->blocks[i].h;
    // A chain ending in a cap can have nothing after it, so it may not go above a stack or into a
    // place that already holds blocks.
    const bool capped = is_cap(pool->blocks[chain_last(pool, ed->drag_block)].type);

    // Candidates: the blocks of the stacks near the dragged block, and every stack's top
    // (the position above a stack lies outside its bounds), in index order.
    std::vector<int32_t>& cand = s_snap.candidates;
    cand.clear();
    for (const stack_box& box : s_snap.stacks) {
        // The boxes date from the start of the drag, so each root is checked again before its
        // block is read.
        if (box.root >= pool->count || !pool->blocks[box.root].used) continue;
        cand.push_back(box.root);
        // Two points are tested because commands measure from the top left corner and values from
        // the middle of the left edge.
        if (!near_box(box, dx, dy, k_snap_radius) && !near_box(box, dx, dy + dh / 2, k_snap_radius))
            continue;
        each_block(pool, box.root, true, s_snap.walk, [&](int32_t i) { cand.push_back(i); });
    }
    // A near stack's root was added twice, hence unique. The order matters too: offer replaces
    // only on a strictly smaller distance, so on a tie within a pass the lower index wins.
    std::sort(cand.begin(), cand.end());
    cand.erase(std::unique(cand.begin(), cand.end()), cand.end());

    // Starting at the radius makes it the limit: a place exactly that far away is not taken.
    float best = k_snap_radius;
    auto offer = [&](float distance, int32_t kind, int32_t block, int32_t slot) {
        if (distance < best) {
            best = distance;
            ed->snap_kind = kind;
            ed->snap_block = block;
            ed->snap_slot = slot;
        }
    };
    for (int32_t bi : cand) {
        const ed_block& b = pool->blocks[bi];
        if (!b.used || b.dragging) continue;
        int32_t bshape = shape_of(b.type);
        // Value blocks fit only into inputs. A reporter gets a boolean slot only if
        // reads_boolean_input agrees, and slots for stacks are skipped.
        if (value) {
            if (!b.type) continue;
            int32_t n = std::min(ED_MAX_INPUTS, input_count(b.type));
            for (int32_t j = 0; j < n; ++j) {
                if (dshape == ED_SHAPE_REPORTER && slot_is_bool(b.type, j) &&
                    !reads_boolean_input(ed, pool, ed->drag_block, bi))
                    continue;
                if (slot_is_stack(b.type, j)) continue;
                offer(dist(dx, dy + dh / 2, b.lx + b.in_x[j], b.ly + b.in_y[j] + b.in_h[j] / 2),
                      ED_SNAP_INPUT, bi, j);
            }
            continue;
        }
        if (shape_is_value(bshape)) continue;
        if (!hat) {
            // Nothing goes below a cap, and a capped chain goes below a block only when nothing
            // follows it there.
            if (!is_cap(b.type) && !(capped && b.next >= 0))
                offer(dist(dx, dy, b.lx, b.ly + b.h), ED_SNAP_BELOW, bi, 0);
            int32_t mouths = shape_mouths(bshape);
            for (int32_t k = 0; k < mouths && k < ED_MAX_MOUTHS; ++k) {
                if (capped && b.mouth[k] >= 0) continue;
                offer(dist(dx, dy, b.lx + 16, b.ly + b.mouth_y[k]), ED_SNAP_MOUTH, bi, k);
            }
        }
        // Only a stack's top block qualifies, and a hat may have nothing above it. The distance is
        // taken from where the dragged top would sit: for a stack at y = 200 and a chain 70 high,
        // that is y = 130.
        if (b.parent == -1 && bshape != ED_SHAPE_HAT && !capped)
            offer(dist(dx, dy, b.lx, b.ly - chain_h), ED_SNAP_ABOVE, bi, 0);
    }
    // Inputs that hold stacks come in a second pass over the same candidates. The best distance
    // carries over, so on a tie the place found in the first pass stays.
    if (value || hat) return;
    for (int32_t bi : cand) {
        const ed_block& b = pool->blocks[bi];
        if (!b.used || b.dragging || !b.type) continue;
        int32_t n = std::min(ED_MAX_INPUTS, input_count(b.type));
        for (int32_t j = 0; j < n; ++j) {
            if (!slot_is_stack(b.type, j) || (capped && b.input[j] >= 0)) continue;
            offer(dist(dx, dy, b.lx + b.in_x[j] + 6, b.ly + b.in_y[j] + 6), ED_SNAP_STACK_SLOT, bi,
                  j);
        }
    }
}

// Carries out what compute_snap chose. The slot number given to attach_insert is 0 for below, 1 +
// k for mouth k and 4 + j for input j, so mouth numbers must stay under 4. If either block is
// gone, nothing is attached.
void apply_snap(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    int32_t d = ed->drag_block, t = ed->snap_block;
    if (!blk_at(pool, d) || !blk_at(pool, t)) return;
    switch (ed->snap_kind) {
    case ED_SNAP_BELOW: attach_insert(pool, t, 0, d); break;
    case ED_SNAP_MOUTH: attach_insert(pool, t, 1 + ed->snap_slot, d); break;
    case ED_SNAP_ABOVE: {
        // Measured before linking; afterwards the walk would run on into the target stack and
        // count its height as well.
        float chain_h = 0;
        int32_t steps = 0;
        for (int32_t i = d; blk_at(pool, i) && steps++ < pool->count; i = pool->blocks[i].next)
            chain_h += pool->blocks[i].h;
        int32_t last = chain_last(pool, d);
        // The target stops being a top because it gains a parent. If the link is refused it is
        // listed again, so it does not drop out of the tab.
        top_remove(pool, t);
        if (!blk_link(pool, last, 0, t)) {
            top_add(pool, t);
            break;
        }
        // The dragged block becomes the top and is placed so that the target stays put: target y
        // 200 minus chain height 70 gives 130.
        pool->blocks[d].x = pool->blocks[t].x;
        pool->blocks[d].y = pool->blocks[t].y - chain_h;
        break;
    }
    case ED_SNAP_INPUT: attach_arg(pool, t, ed->snap_slot, d); break;
    case ED_SNAP_STACK_SLOT: attach_insert(pool, t, 4 + ed->snap_slot, d); break;
    default: break;
    }
    ed->snap_kind = ED_SNAP_NONE;
    ed->snap_block = -1;
}

// Offers the press to the layers from front to back; the first to take it ends the search.
// Reordering these tests changes what a press on overlapping parts reaches.
void on_lmb_down(ed_state* ed, float x, float y) {
    if (toast_press(ed, x, y)) return;
    if (te_bar_press(ed, x, y)) return;
    if (te_press(ed, x, y)) return;
    int32_t modal = modal_open(ed);
    if (modal >= 0) {
        // An open modal swallows the press even without a click handler, so nothing behind it
        // reacts.
        if (s_modals[modal].click) s_modals[modal].click(ed, x, y);
        return;
    }
    if (ed->plus_open && plus_menu_press(ed, x, y)) return;
    if (ed->tip.shown && tooltip_press(ed, x, y)) return;
    if (ed->menu_open) {
        ctx_press(ed, x, y);
        return;
    }
    clear_bubble(ed);
    slot_edit_end(ed);
    if (chrome_press(ed, x, y)) return;
    if (palette_press(ed, x, y)) return;
    // In compact mode a press that the open palette did not take closes it and does nothing else,
    // so no block is picked up by accident.
    if (ed->compact && ed->compact_palette) {
        ed->compact_palette = 0;
        lay_compute(ed);
        return;
    }
    ed_tab* tab = cur_tab(ed);
    if (!tab || !in_ws(ed, x, y)) return;
    const ed_tab_class* cls = tab_class(tab);
    if (cls && cls->click) {
        cls->click(ed, x, y);
        return;
    }
    press_workspace(ed, tab, x, y);
}

void pointer_motion(ed_state* ed, int32_t window, float x, float y) {
    // While press_window is not -2, motion reported by other windows is ignored, which keeps a
    // drag tied to the window where it began.
    if (ed->press_window != -2 && window != ed->press_window) return;
    if (chrome_motion(ed, x, y)) return;
    ed_tab* tab = cur_tab(ed);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    float z = tab_zoom(tab);
    const ed_view_rect& v = ed->view_rects[1];
    switch (ed->drag_mode) {
    case ED_DRAG_PALETTE:
    case ED_DRAG_PALETTE_SCROLL: palette_motion(ed, x, y); break;
    case ED_DRAG_PRESSED: {
        // Horizontal and vertical movement are added: 2 and 2 is still a click, 3 and 2 starts a
        // drag.
        if (std::fabs(x - ed->press_x) + std::fabs(y - ed->press_y) <= 4) break;
        int32_t b = ed->press_block;
        ed_block* blk = blk_at(pool, b);
        if (!blk) {
            ed->drag_mode = ED_DRAG_IDLE;
            break;
        }
        // The laid-out position is read before detaching and then stored as x, y, so a block taken
        // out of a stack starts from where it was drawn.
        float lx = blk->lx, ly = blk->ly;
        if (blk->parent >= 0) detach(pool, b);
        top_add(pool, b);
        pool->blocks[b].x = lx;
        pool->blocks[b].y = ly;
        // Measured from the press point, not the current one, so the block stays under the spot
        // first touched despite the threshold.
        ed->grab_x = ed->press_x - ((lx - tab->scroll_x) * z + v.x);
        ed->grab_y = ed->press_y - ((ly - tab->scroll_y) * z + v.y + 40);
        start_drag(ed, pool, b);
        clear_bubble(ed);
        [[fallthrough]];
    }
    case ED_DRAG_STACK: {
        ed_block* d = blk_at(pool, ed->drag_block);
        if (!d) {
            ed->drag_mode = ED_DRAG_IDLE;
            break;
        }
        // Remembered for drag_cancel, which may run after the current tab has changed.
        ed->drag_tab = ed->current_tab;
        ed->drag_origin_x = v.x;
        ed->drag_origin_y = v.y + 40;
        d->x = (x - ed->grab_x - v.x) / z + tab->scroll_x;
        d->y = (y - ed->grab_y - v.y - 40) / z + tab->scroll_y;
        // The layout goes first, since compute_snap reads the sizes and positions it sets.
        layout_tab(ed, pool);
        compute_snap(ed);
        break;
    }
    case ED_DRAG_PAN:
        // Subtracting makes the content follow the pointer: 100 pixels to the right at zoom 2
        // lower scroll_x by 50.
        tab->scroll_x = ed->pan_scroll_x - (x - ed->pan_press_x) / z;
        tab->scroll_y = ed->pan_scroll_y - (y - ed->pan_press_y) / z;
        break;
    default: break;
    }
    if (ed->group_mode && ed->group_drag >= 0 && ed->group_drag < tab->group_count) {
        ed_group& g = tab->groups[ed->group_drag];
        float ddx = (x - ed->group_press_x) / z, ddy = (y - ed->group_press_y) / z;
        if (ed->group_mode == 1) {
            g.x = ed->group_start[0] + ddx;
            g.y = ed->group_start[1] + ddy;
            for (int32_t i = 0; i < ed->cap_count; ++i) {
                // Looked up again on each motion, so a captured block that no longer exists is
                // skipped.
                ed_block* b = blk_at(pool, ed->cap_blocks[i]);
                if (!b) continue;
                b->x = ed->cap_pos[2 * i] + ddx;
                b->y = ed->cap_pos[2 * i + 1] + ddy;
            }
            for (int32_t i = 0; i < ed->nested_count; ++i) {
                ed_group& n = tab->groups[ed->nested_groups[i]];
                n.x = ed->nested_pos[i][0] + ddx;
                n.y = ed->nested_pos[i][1] + ddy;
            }
            layout_tab(ed, pool);
        } else {
            // A group cannot be made smaller than 120 by 68 units, even when the pointer passes
            // its top left corner.
            g.w = std::max(ed->group_start[2] + ddx, 120.0f);
            g.h = std::max(ed->group_start[3] + ddy, 68.0f);
        }
    }
    const ed_tab_class* cls = tab_class(tab);
    if (cls && cls->motion) cls->motion(ed, x, y);
}

// Ends whatever the press began. Modals, the chrome, groups, the palette and the tab's class come
// first; what remains is a drop or a click on a block.
void on_lmb_up(ed_state* ed, float x, float y) {
    ed->te.select_drag = 0;
    if (modal_open(ed) >= 0) return;
    if (chrome_release(ed, x, y)) return;
    if (ed->group_mode) {
        ed->group_mode = 0;
        ed->group_drag = -1;
        return;
    }
    ed_tab* tab = cur_tab(ed);
    if (!tab) return;
    int32_t mode = ed->drag_mode;
    if (mode == ED_DRAG_PALETTE || mode == ED_DRAG_PALETTE_SCROLL) {
        palette_release(ed, x, y);
        ed->drag_mode = ED_DRAG_IDLE;
        return;
    }
    rt_cache_clear(ed);
    const ed_tab_class* cls = tab_class(tab);
    if (cls && cls->release && cls->release(ed, x, y)) {
        ed->drag_mode = ED_DRAG_IDLE;
        return;
    }
    ed_pool* pool = &tab->pool;
    if (mode == ED_DRAG_STACK && blk_at(pool, ed->drag_block)) {
        drop(ed, tab, x, y);
        ed->drag_block = -1;
    } else if (mode == ED_DRAG_PRESSED) {
        ed_block* b = blk_at(pool, ed->press_block);
        if (b) {
            qv_type_block* type = blk_type(ed, b);
            bool value = shape_is_value(shape_of(type));
            // A value block runs only on a double click; other blocks run on every click. After a
            // click at 1000 ms, one at 1350 on the same value runs it, while one at 1450 counts as
            // a first click again.
            if (ed->last_click_block == ed->press_block &&
                ed->click_ms - ed->last_click_ms <= k_double_click_ms) {
                ed->last_click_ms = ed->click_ms;
                run_click(ed, ed->press_block);
            } else {
                ed->last_click_block = ed->press_block;
                ed->last_click_ms = ed->click_ms;
                if (!value) run_click(ed, ed->press_block);
            }
        }
    }
    ed->drag_mode = ED_DRAG_IDLE;
}

// With a menu open, a right press only closes it; opening another takes a second press. No menu
// opens during a drag or on a tab whose class has no workspace.
void on_rmb_down(ed_state* ed, float x, float y) {
    if (modal_open(ed) >= 0) return;
    if (ed->menu_open) {
        ed->menu_open = ed->menu_from_header = 0;
        return;
    }
    ed_tab* tab = cur_tab(ed);
    const ed_tab_class* cls = tab ? tab_class(tab) : nullptr;
    if (ed->drag_mode != ED_DRAG_IDLE || !in_ws(ed, x, y) || !cls || !cls->has_workspace) return;
    ctx_open(ed, x, y);
}

void hover_update(ed_state* ed, float x, float y) {
    const ed_view_rect& s = ed->view_rects[2];
    auto in = [&](float rx, float ry, float rw, float rh) {
        return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
    };
    ed->hover_flag = s.shown && in(s.x + 10, s.y + 4, 40, 32);
    ed->hover_stop = s.shown && in(s.x + 56, s.y + 4, 40, 32);
    ed->hover_stage_detach = hit_detach(ed, x, y);
    ed->menu_hover = ed->menu_open ? ctx_hit(ed, x, y) : -1;
    ed->plus_hover = -1;
    if (ed->plus_open) {
        float mx, my;
        plus_menu_pos(ed, &mx, &my);
        // Four rows of 52 pixels below a 26 pixel strip: 80 pixels down lies between 78 and 130,
        // which is row 1.
        for (int32_t i = 0; i < 4; ++i)
            if (in(mx, my + 26 + 52 * i, 260, 52)) ed->plus_hover = i;
    }
}
