// Block rendering: notched outlines, sockets, literal slots, labels, previews and the
// animations of blocks that pop in, glide and fade out as ghosts.
#pragma once

#include "ed.h"

// Draw commands kept free for the tool bar, menus and tooltip over a view in a window of
// its own, and for the tab bar over a tab's body (see draw_part in ui/ui.h).
constexpr uint32_t k_chrome_reserve = 1536;
constexpr uint32_t k_tab_bar_room = 256;
// Whether the part being drawn has filled its share of the list: the workspace stops
// drawing blocks and the code tab stops drawing text there.
bool list_crowded(const qv_renderable* list);

// How much of a block is drawn, set by the scripts area for its blocks: everything; plain
// shapes without text (as below zoom 0.5); or one flat shape a block, without its slots,
// when even the plain shapes of the blocks in view would not fit the list.
enum render_detail : int32_t { DETAIL_FULL = 0, DETAIL_PLAIN = 1, DETAIL_PLAINEST = 2 };
constexpr int32_t k_details = 3;
void render_set_detail(int32_t detail);
// Commands a block's draw hook may add to its preview (more are left out), so that what
// the blocks in view take can be known before they are drawn.
constexpr uint32_t k_preview_room = 256;
// What the chain from `head` adds to a list when drawn at each detail, culled as drawing
// culls it: counted without drawing, never less than drawing adds.
void chain_cost(ed_state* ed, ed_pool* pool, int32_t head, float ox, float oy,
                uint32_t cost[k_details]);

void draw_hex(qv_renderable* list, float x, float y, float w, float h, qv_ed_col colour);
void fill_notched_ov(qv_renderable* list, float x, float y, float w, float h, float radius,
                     float notch_start, float notch_end, float overlap, qv_ed_col colour);
void draw_bump(qv_renderable* list, float x, float y, qv_ed_col fill, qv_ed_col border);

void render_block_body(ed_state* ed, qv_renderable* list, ed_pool* pool, int32_t index, float ox,
                       float oy);
void render_block(ed_state* ed, qv_renderable* list, ed_pool* pool, int32_t index, float ox,
                  float oy);
void render_chain(ed_state* ed, qv_renderable* list, ed_pool* pool, int32_t head, float ox,
                  float oy);
// The stack being dragged, as much of it as meets `area` (x, y, w, h: the window it is
// drawn for, in the list's coordinates).
void render_drag_chain(ed_state* ed, qv_renderable* list, const float area[4]);
void draw_socket(qv_renderable* list, const ed_block* block, int32_t k, float x, float y,
                 qv_ed_col fill, qv_ed_col border);
void draw_slot(ed_state* ed, qv_renderable* list, ed_block* block, int32_t k, bool editing, float x,
               float y, qv_ed_col fill);

// Transforms of the commands of a list from index `from` to its end.
void rb_scale_from(qv_renderable* list, uint32_t from, float ox, float oy, float s);
void rb_fx_from(qv_renderable* list, uint32_t from, float ox, float oy, float s, float a);
void rb_translate(qv_renderable* list, float dx, float dy);
void rb_bubble_tail(qv_renderable* list, float x, float y);

// Ghosts of deleted blocks: captured before the delete, replayed as a fading overlay.
void ghost_capture(ed_state* ed, ed_pool* pool, int32_t index, bool chain, bool clipped, float ox,
                   float oy);
void ghosts_render(ed_state* ed, qv_renderable* list);
// A ghost at the scripts view, whose workspace is the current tab's; ghost_if_shown only
// when `pool` is that tab's and the view is on screen.
void ghost_at_scripts(ed_state* ed, ed_pool* pool, int32_t index, bool chain, bool clipped);
void ghost_if_shown(ed_state* ed, ed_pool* pool, int32_t index, bool chain, bool clipped);

qv_ed_col col4(const float c[4]);
