// Pointer presses, drags, drops and snapping in the scripts area.
#pragma once

#include "ed.h"

enum {
    ED_DRAG_IDLE = 0,
    ED_DRAG_PRESSED = 1,
    ED_DRAG_STACK = 2,
    ED_DRAG_PAN = 3,
    ED_DRAG_PALETTE = 4,
    ED_DRAG_PALETTE_SCROLL = 5
};

enum {
    ED_SNAP_NONE = 0,
    ED_SNAP_BELOW = 1,
    ED_SNAP_MOUTH = 2,
    ED_SNAP_ABOVE = 3,
    ED_SNAP_INPUT = 4,
    ED_SNAP_STACK_SLOT = 5
};

// Distance under which a dropped stack snaps (workspace units).
constexpr float k_snap_radius = 28.0f;

void on_lmb_down(ed_state* ed, float x, float y);
void pointer_motion(ed_state* ed, int32_t window, float x, float y);
void on_lmb_up(ed_state* ed, float x, float y);
void on_rmb_down(ed_state* ed, float x, float y);
void hover_update(ed_state* ed, float x, float y);

void compute_snap(ed_state* ed);
void apply_snap(ed_state* ed);
void mark_drag(ed_pool* pool, int32_t block, bool flag);
// Drops a drag where it stands, in the tab it was taken from: a dragged stack is no longer
// marked and snaps nowhere; a group move ends.
void drag_cancel(ed_state* ed);
// Ends what the pointer and the keyboard were doing in the current workspace, as a cancelled
// drag ends: a dragged stack stays where it stands, presses, group moves, a group's title
// edit, an inline edit, the context menu and a block's tooltip are dropped. Called before a tab's blocks are
// freed or another tab takes its place, so that no index kept here points into a pool it
// was not taken from.
void pointer_forget(ed_state* ed);

// A tab's zoom (0 meaning 1), and a window point in the current tab's workspace units.
float tab_zoom(const ed_tab* tab);
void to_world(ed_state* ed, float x, float y, float* wx, float* wy);

// Blocks in a tree (with the chain below it when `chain`), and the free slots of a pool.
int32_t tree_size(const ed_pool* pool, int32_t index, bool chain);
int32_t pool_room(const ed_pool* pool);
// Copies a tree whole or not at all: -1, with "Limite de %d blocos por aba atingido" on
// the status line, when the destination has no room for every block; no partial copy is
// ever left behind.
int32_t copy_whole(ed_state* ed, ed_pool* src, int32_t index, ed_pool* dst, bool chain);
// Moves the dragged stack into tab `tab` at workspace point (wx, wy) and snaps it there; on
// any failure the stack stays in the current tab (and false is answered).
bool drop_into_tab(ed_state* ed, int32_t tab, float wx, float wy);
