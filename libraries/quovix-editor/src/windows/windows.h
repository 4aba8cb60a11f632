// Detached windows: views and tabs taken out of the main window into windows of their own,
// each an ordinary Graphics.Window whose scene is an Editor.Area block serving one view or
// one tab of the same editor. Every view keeps its rectangle in the main window's
// coordinates (a detached window's desktop placement minus the main window's position), so
// pointers and drags cross windows on one set of coordinates.
#pragma once

#include "ed.h"

// The instance data of an Editor.Area block: the editor it serves (null until set, and
// again once that editor is destroyed) and its index: 0 to 3 a view, 4 to 9 the
// detached-tab entry 0 to 5, -1 unset.
struct ed_area_data {
    ed_state* ed;
    int32_t index;
};

// Editor.Area's instance hooks, evaluation and draw hook (registered by the scene).
bool area_instance_init(qv_block* block, qv_rt* rt);
void area_instance_deinit(qv_block* block, qv_rt* rt);
void area_eval(qv_block* block, qv_rt* rt);
bool area_on_draw(qv_block* block, qv_rt* rt, qv_renderable** out);

// Opens view v (0 to 3) in a window of its own; false when it stays in the main window.
bool detach_view(ed_state* ed, int32_t v);
// Puts view v back into the main window and destroys its window. While a detached window
// is being served it only asks for it: the main window's frame does it, since the window
// being served must outlive its own frame.
void attach_view(ed_state* ed, int32_t v);
// Tears tab t off into a window of its own at the main-window point (x, y).
bool detach_tab(ed_state* ed, int32_t t, float x, float y);
// Ends what the press window of a tab entry being attached was doing (attach_tab's part).
void windows_forget_tab(ed_state* ed, int32_t slot);
// Whether a detached window is being served right now (its input or its drawing).
bool windows_serving(void);

// The main window's frame: attaches every view and tab whose window closed or that asked
// for it, then carries out a view swap that waited for such an attach.
void windows_main_frame(ed_state* ed);
// A detached window's frame: stores the window's placement for its view or tab entry.
void windows_track(ed_state* ed, qv_block* input, int32_t win);
// While an event that window `win` received (a press, the wheel) is handled, the views that
// other windows show are hidden: views overlap in the shared coordinates wherever windows
// overlap on the desktop, and only the window's own may take the event. Drags and releases
// are not limited: their targets may lie in any window.
struct window_events {
    ed_state* ed;
    bool masked;
    window_events(ed_state* ed, int32_t win);
    ~window_events();
};
// The pointer of window `win` in the main window's coordinates.
void window_pointer(ed_state* ed, qv_block* input, int32_t win, float* x, float* y);

// The stage view's own detach button (drawn by the stage view) under a point.
bool hit_detach(const ed_state* ed, float x, float y);
// The detach button of view v (0, 1 or 3) under a point; and its drawing.
bool detach_btn_hit(const ed_state* ed, int32_t v, float x, float y);
void draw_detach_btn(ed_state* ed, qv_renderable* list, int32_t v);
// A press on a header chip of a detached view or tab sets its attach request.
bool window_chip_press(ed_state* ed, float x, float y);

// The main window's scripts view rectangle, also while a detached tab is being served.
ed_view_rect main_scripts_rect(ed_state* ed);

// Drops the dragged stack into tab t shown with its workspace origin at (ox, oy), keeping it
// under the pointer (x, y); false when it stays where it was dragged from.
bool drop_into_window(ed_state* ed, int32_t t, float ox, float oy, float x, float y);
// A stack let go outside the window it was dragged in, over another window's workspace: from
// a tab window over the main window's scripts area, or from elsewhere over a tab window.
bool drop_across_windows(ed_state* ed, float x, float y);

// Screen pixels per interface unit, for desktop positions (window placements and the
// desktop pointer come in screen pixels; everything else in interface units).
float desktop_scale(ed_state* ed);

// Acts as window `win` (-1 the main window, 0 to 3 a view's, 4 to 9 a tab entry's) while it
// lives: a tab entry's tab is current with the scripts view in its window, and a detached
// window counts as served (attaching back waits for the main window's frame).
struct window_context {
    ed_state* ed;
    int32_t win;
    int32_t saved[3];
    bool tab = false;
    window_context(ed_state* ed, int32_t win);
    ~window_context();
    window_context(const window_context&) = delete;
    window_context& operator=(const window_context&) = delete;
};

// Called by the main window's drawing while its tree is being built: publishes the nodes of
// every detached view and tab window, in the shared coordinates, and remembers which nodes
// belong to which window.
void windows_a11y(ed_state* ed);
// The window (0 to 9) whose views published node `node` in the last frame; -1 the main one.
int32_t windows_node_window(const ed_state* ed, int32_t node);

// The editor is going away: its areas stop serving it.
void windows_editor_gone(ed_state* ed);
