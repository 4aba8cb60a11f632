// Detached windows of views and tabs, and the Editor.Area block that serves each of them.
// Windows are created and evaluated from any window's frame, but destroyed only from the
// main window's: a window destroyed inside its own frame would free the Editor.Area block
// that is running.
#include "windows/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layout/layout.h"
#include "palette/palette.h"
#include "panes/panes.h"
#include "pointer/pointer.h"
#include "quovix/graphics.h"
#include "render/render.h"
#include "tooltip/tooltip.h"
#include "menu/menu.h"
#include "ui/ui.h"
#include "user/user.h"
#include "views/views.h"
#include "workspace/workspace.h"

namespace {

constexpr qv_ed_col k_ui_bg = {229 / 255.f, 240 / 255.f, 1.0f, 1.0f};
constexpr int32_t k_role_area = 2;
constexpr int32_t k_role_button = 4;

// Depth of detached-window frames being served (input or drawing).
int32_t s_serving = 0;

// The left and top edges belong to the box, the right and bottom ones do not, so two boxes that
// touch cannot both claim a point. With x = 0 and w = 40, 39.9 is inside and 40 is outside.
bool in_box(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// A null block or an output number past the end counts as no match, so callers can ask for an
// output the input block may not have.
bool out_is(qv_block* in, uint32_t n, uint32_t kind) {
    return in && n < in->n_outputs && in->outputs[n].kind == kind;
}

// Gives 0 for an absent output as well as for a real zero. Where the difference matters, as with a
// window position in windows_track, the caller tests out_is first.
double out_num(qv_block* in, uint32_t n) {
    if (out_is(in, n, QV_REAL)) return in->outputs[n].payload.r;
    if (out_is(in, n, QV_INTEGER)) return (double)in->outputs[n].payload.i;
    return 0;
}

bool any_detached(const ed_state* ed) {
    for (const ed_detached_view& d : ed->detached)
        if (d.window) return true;
    for (const ed_detached_tab& d : ed->dtabs)
        if (d.window) return true;
    return false;
}

ed_area_data* area_of(qv_block* area) { return area ? (ed_area_data*)area->data : nullptr; }

// Destroys a window's blocks: the window first (which closes it), then what it refers to.
void destroy_blocks(ed_state* ed, qv_block* window, qv_block* area, qv_block* input) {
    // Cutting the area from the editor comes before destroying anything. If closing the window
    // still evaluates or draws the area, served_by then answers null, and area_instance_deinit
    // leaves the editor's entries alone.
    if (ed_area_data* d = area_of(area)) d->ed = nullptr;
    if (window) qv_block_destroy(window, ed->runtime);
    if (area) qv_block_destroy(area, ed->runtime);
    if (input) qv_block_destroy(input, ed->runtime);
}

// A window that goes away takes the press that began in it along: its release will never
// come, so a drag from it is dropped where it stands.
void end_press_from(ed_state* ed, int32_t win) {
    // A pinch keeps its own window number, so it is ended even when the press belongs to another
    // window and the next line returns.
    if (ed->pinch_active && ed->pinch_window == win) ed->pinch_active = 0;
    if (ed->press_window != win) return;
    // -2 matches neither a detached window's number, 0 to 9, nor the -1 used for the main window.
    ed->press_window = -2;
    drag_cancel(ed);
    ed->tab_drag = ed->tab_drop = -1;
    ed->view_move = ed->view_target = -1;
    ed->div_drag = -1;
    ed->te.select_drag = 0;
}

// Carries the three blocks from make_window to the detached entry that keeps them. From there they
// go back through destroy_blocks, when the window fails to open or is attached again.
struct window_blocks {
    qv_block* window;
    qv_block* input;
    qv_block* area;
};

// Creates the input, area and window blocks of a detached window serving `index`; all
// three or none.
bool make_window(ed_state* ed, int32_t index, const char* name, int32_t w, int32_t h,
                 window_blocks* out) {
    qv_rt* rt = ed->runtime;
    qv_type_block* window_type = rt ? qv_type_block_find(rt, "Graphics.Window") : nullptr;
    qv_type_block* input_type = rt ? qv_type_block_find(rt, "Graphics.Input") : nullptr;
    qv_type_block* area_type = rt ? qv_type_block_find(rt, "Editor.Area") : nullptr;
    // The types are looked up before any block is created, so a missing type, or an editor without
    // a runtime, returns with nothing to undo.
    if (!window_type || !input_type || !area_type) return false;
    qv_block* input = qv_block_create(rt, input_type);
    qv_block* area = input ? qv_block_create(rt, area_type) : nullptr;
    qv_block* window = area ? qv_block_create(rt, window_type) : nullptr;
    // Each block is created only if the one before it was, so a null window covers a failure at
    // any of the three steps. destroy_blocks skips the null ones and frees the rest.
    if (!window) {
        destroy_blocks(ed, nullptr, area, input);
        return false;
    }
    *area_of(area) = {ed, index};
    // area_eval reads its events from this input 0. The window gets the same block as its input 4
    // below, which ties the area to this window's events.
    qv_block_set_default(area, 0, qv_value_block(input));
    char title[64];
    std::snprintf(title, sizeof title, "%s - Quovix", ed_cut<50>(name).text);
    qv_value text = qv_value_text(title);
    qv_block_set_default(window, 0, text);
    qv_value_free(&text);
    // A window opens w by h screen pixels: the view's size in interface units times the
    // interface scale.
    float s = desktop_scale(ed);
    // At a scale of 1.5, a view of 240 by 160 units opens as 360 by 240 pixels.
    qv_block_set_default(window, 1, qv_value_integer(std::lround(w * s)));
    qv_block_set_default(window, 2, qv_value_integer(std::lround(h * s)));
    qv_block_set_default(window, 3, qv_value_block(area));
    qv_block_set_default(window, 4, qv_value_block(input));
    // Closing this window must not end the program.
    qv_block_set_default(window, 5, qv_value_integer(0));
    *out = {window, input, area};
    return true;
}

// A tab entry being served: its tab is current and the scripts view is its window. What
// enter_tab saved is what leave_tab gives back.
struct tab_saved {
    // served is the tab entry being served before this one, below 0 for none. Keeping it with the
    // other two lets one serve run inside another and return to the outer one.
    int32_t served, current, saved_current;
};

// Entry k must hold a valid tab, since its index becomes current_tab unchecked. The tab to return
// to is also put in dtab_saved_current, where code that moves tabs can remap it; the copy in s
// would go stale. The layout is computed last because it depends on the fields set before it.
tab_saved enter_tab(ed_state* ed, int32_t k) {
    tab_saved s = {ed->dtab_served, ed->current_tab, ed->dtab_saved_current};
    ed->dtab_served = k;
    ed->dtab_saved_current = s.current;
    ed->current_tab = ed->dtabs[k].tab;
    lay_compute(ed);
    return s;
}

void leave_tab(ed_state* ed, int32_t k, const tab_saved& s) {
    // Tabs may have moved meanwhile: the remapped index is the one to go back to.
    int32_t current = ed->dtab_saved_current;
    // The remapped index was read just above, before this line gives the field back to the outer
    // serve. s.current is not used here, as it may name another tab by now.
    ed->dtab_saved_current = s.saved_current;
    // A project opened from this window replaced the tabs and reclaimed the entry: the tab
    // it made current stays current.
    bool reclaimed = ed->dtabs[k].tab < 0;
    ed->dtab_served = s.served;
    // If the tab to return to no longer exists, current_tab keeps the value it had when the served
    // work ended.
    if (!reclaimed && current >= 0 && current < ed->tab_count) ed->current_tab = current;
    lay_compute(ed);
}

// Runs f with entry k's tab current and its window's layout computed, then puts both back. A
// return inside f leaves just f, so leave_tab still runs.
template <class F>
void serve_tab(ed_state* ed, int32_t k, F f) {
    tab_saved s = enter_tab(ed, k);
    f();
    leave_tab(ed, k, s);
}

// Moves every command of a list by (dx, dy), as merging a list at an offset does.
void translate(qv_renderable* list, float dx, float dy) {
    // The walk stops at QV_DRAW_MAX_COMMANDS even if count is higher.
    uint32_t n = std::min<uint32_t>(list->count, QV_DRAW_MAX_COMMANDS);
    for (uint32_t i = 0; i < n; ++i) {
        qv_draw_cmd& cmd = list->cmds[i];
        switch (cmd.kind) {
        case QV_DRAW_CLEAR:
        case QV_DRAW_CLEAR_CLIP: break;
        // For a line, w and h hold the end point rather than a size, so they move too. A line from
        // (310, 70) to (350, 70) moved by (-300, -60) runs from (10, 10) to (50, 10); moving x and
        // y alone would stretch it.
        case QV_DRAW_LINE: cmd.x += dx, cmd.y += dy, cmd.w += dx, cmd.h += dy; break;
        case QV_DRAW_FILL_POLY: {
            // A polygon's points are packed inside the command, so they are unpacked, moved and
            // packed again.
            float pts[QV_DRAW_POLY_MAX * 2];
            int count = qv_draw_poly_get(&cmd, pts);
            for (int k = 0; k < count; ++k) pts[2 * k] += dx, pts[2 * k + 1] += dy;
            qv_draw_poly_set(&cmd, pts, count);
            break;
        }
        default:
            // Kinds numbered above QV_DRAW_FILL_POLY are left where they are.
            if (cmd.kind <= QV_DRAW_FILL_POLY) cmd.x += dx, cmd.y += dy;
            break;
        }
    }
}

// Draws view v at its place in the editor's layout, not at a window's origin; a caller that shows
// the result must translate it. windows_a11y calls this too, for the nodes the drawing publishes.
void render_view(ed_state* ed, qv_renderable* list, int32_t v) {
    switch (v) {
    case 0: palette_draw(ed, list); break;
    case 1: scripts_view_render(ed, list); break;
    case 2: render_stage(ed, list); break;
    default: render_output(ed, list); break;
    }
    render_grip(ed, list, v);
    draw_detach_btn(ed, list, v);
}

// The view is drawn at its layout rectangle, so rendering and pointer tests share coordinates, and
// the finished list is moved to the window's origin at the end. With the rectangle at (300, 60),
// something drawn at (310, 70) lands at (10, 10).
void draw_view_window(ed_state* ed, qv_renderable* list, int32_t v) {
    lay_compute(ed);
    if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
    qv_draw_clear(list, k_ui_bg.r, k_ui_bg.g, k_ui_bg.b, k_ui_bg.a);
    // Without widgets the window shows just the background. This return comes before the shown
    // flags are touched, so there is nothing to restore.
    if (!ed_widgets_bound()) return;
    uint8_t saved[ED_VIEWS];
    // The other views are hidden while this one is drawn, so code that consults the shown flags
    // sees a single view. The flags belong to the shared layout and must be put back before
    // returning.
    for (int32_t u = 0; u < ED_VIEWS; ++u) {
        saved[u] = ed->view_rects[u].shown;
        if (u != v) ed->view_rects[u].shown = 0;
    }
    {
        // The braces end this part before the drag chain, the layout feedback and the overlay are
        // drawn. The limit passed leaves k_chrome_reserve commands of the list for them.
        draw_part part(ed, list, QV_DRAW_MAX_COMMANDS - k_chrome_reserve);
        render_view(ed, list, v);
    }
    if (ed->drag_mode == ED_DRAG_STACK) {
        const ed_view_rect& r = ed->view_rects[v];
        const float area[4] = {r.x, r.y, r.w, r.h};
        render_drag_chain(ed, list, area);
    }
    render_lay_feedback(ed, list);
    if (v == 1) scripts_view_overlay(ed, list);
    for (int32_t u = 0; u < ED_VIEWS; ++u) ed->view_rects[u].shown = saved[u];
    translate(list, -ed->view_rects[v].x, -ed->view_rects[v].y);
}

void draw_tab_window(ed_state* ed, qv_renderable* list, int32_t k) {
    float ox = 0, oy = 0;
    serve_tab(ed, k, [&] {
        if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
        qv_draw_clear(list, k_ui_bg.r, k_ui_bg.g, k_ui_bg.b, k_ui_bg.a);
        // The origin is taken while the tab is served. After leave_tab the layout is computed
        // again and view_rects[1] no longer describes this window, yet translate needs the origin
        // then.
        ox = ed->view_rects[1].x;
        oy = ed->view_rects[1].y;
        // Leaves the lambda, not the function: leave_tab still restores the tab and the cleared
        // list is still translated.
        if (!ed_widgets_bound()) return;
        {
            draw_part part(ed, list, QV_DRAW_MAX_COMMANDS - k_chrome_reserve);
            render_workspace(ed, list);
        }
        render_comp_panel(ed, list);
        if (ed->view_rects[1].shown) render_tab_bar(ed, list);
        if (ed->drag_mode == ED_DRAG_STACK) {
            const ed_view_rect& r = ed->view_rects[1];
            const float area[4] = {r.x, r.y, r.w, r.h};
            render_drag_chain(ed, list, area);
        }
        if (ed->tip.shown) render_tooltip(ed, list);
        if (ed->menu_open) render_ctx_menu(ed, list);
    });
    translate(list, -ox, -oy);
}

// The editor and the view or entry an area serves, or null when it serves nothing now.
ed_state* served_by(qv_block* block, int32_t* index) {
    ed_area_data* d = area_of(block);
    // Indexes 0 to 3 are views and 4 to 9 are tab entries, so index 6 means dtabs[2]. An area not
    // yet bound holds -1, and one cut loose by destroy_blocks has a null editor; both stop here.
    if (!d || !d->ed || d->index < 0 || d->index > 9) return nullptr;
    ed_state* ed = d->ed;
    // The entry must still name this very block. An entry may have been cleared or given to a new
    // window since, and an old area must not act for it.
    bool live = d->index < ED_VIEWS
                    ? ed->detached[d->index].area == block
                    : ed->dtabs[d->index - 4].area == block && ed->dtabs[d->index - 4].tab >= 0 &&
                          ed->dtabs[d->index - 4].tab < ed->tab_count;
    if (!live) return nullptr;
    *index = d->index;
    return ed;
}

void set_status_window_failed(ed_state* ed, const char* name) {
    ed_status(ed, false, "Não foi possível abrir a janela de %s", ed_cut<120>(name).text);
}

}  // namespace

// ------------------------------------------------------------------ Editor.Area

bool area_instance_init(qv_block* block, qv_rt*) {
    *area_of(block) = {nullptr, -1};
    return true;
}

// An area destroyed by someone else (the runtime's teardown) is forgotten by its editor,
// which would otherwise hand a freed block to the next attach.
void area_instance_deinit(qv_block* block, qv_rt*) {
    ed_area_data* d = area_of(block);
    if (!d || !d->ed || d->index < 0) return;
    ed_state* ed = d->ed;
    // Only an entry that still names this block is touched. Its window pointer stays, and
    // windows_main_frame later finds a window without an area and attaches the view or tab again.
    if (d->index < ED_VIEWS && ed->detached[d->index].area == block)
        ed->detached[d->index].area = nullptr;
    if (d->index >= 4 && d->index <= 9 && ed->dtabs[d->index - 4].area == block)
        ed->dtabs[d->index - 4].area = nullptr;
    d->ed = nullptr;
}

void area_eval(qv_block* block, qv_rt* rt) {
    block->dirty = 0;
    int32_t index = -1;
    ed_state* ed = served_by(block, &index);
    if (!ed || block->n_inputs < 1) return;
    qv_value v = qv_block_get_input(block, rt, 0);
    if (v.kind != QV_BLOCK || !v.payload.block) return;
    qv_block* input = v.payload.block;
    // While this count is above 0, an attach asked for by the input handling is recorded as
    // attach_request instead of being carried out, so this block is not destroyed under its own
    // evaluation.
    ++s_serving;
    if (index < ED_VIEWS)
        ed_handle_input(ed, input, index);
    else
        serve_tab(ed, index - 4, [&] { ed_handle_input(ed, input, index); });
    --s_serving;
}

bool area_on_draw(qv_block* block, qv_rt*, qv_renderable** out) {
    int32_t index = -1;
    ed_state* ed = served_by(block, &index);
    if (!ed || !out) return false;
    qv_renderable* list = qv_renderable_acquire();
    if (!list) return false;
    ++s_serving;
    // The main window's frame publishes every window's nodes (windows_a11y): its tree is
    // already ended here.
    uint8_t a11y = ed->a11y_frame;
    // With the flag at 0, drawing code such as draw_detach_btn adds no nodes. The saved value is
    // put back after drawing because the main window's frame still uses it.
    ed->a11y_frame = 0;
    if (index < ED_VIEWS)
        draw_view_window(ed, list, index);
    else
        draw_tab_window(ed, list, index - 4);
    ed->a11y_frame = a11y;
    --s_serving;
    *out = list;
    return true;
}

// ---------------------------------------------------------- detaching and attaching

bool windows_serving(void) { return s_serving > 0; }

bool detach_view(ed_state* ed, int32_t v) {
    if (!ed || v < 0 || v >= ED_VIEWS || ed->detached[v].window) return false;
    int32_t attached = 0;
    for (const ed_detached_view& d : ed->detached) attached += d.window == nullptr;
    // The count includes view v itself, so two are needed for one to stay behind. With four views
    // and three detached it is 1, and the last one is refused.
    if (attached < 2) {
        ed_status(ed, false, "A janela principal precisa de pelo menos uma área");
        return false;
    }
    const ed_view_rect r = ed->view_rects[v];
    // Small views open larger than they were: one of 200 by 500 units gets a window of 240 by 500.
    int32_t w = std::max(240, (int32_t)r.w), h = std::max(160, (int32_t)r.h);
    window_blocks b;
    if (!make_window(ed, v, s_view_names[v], w, h, &b)) return false;
    // The entry is filled before the window is evaluated, because served_by answers null for an
    // area its entry does not name. The position stored is the view's place plus the main
    // window's, in interface units.
    ed->detached[v] = {b.window,        b.input,  b.area,   r.x + ed->win_x,
                       r.y + ed->win_y, (float)w, (float)h, 0};
    qv_block_eval(b.window, ed->runtime);
    if (!qv_graphics_window_is_open(b.window)) {
        // Never opened, so never drawn: it can go at once, whichever window is served.
        ed->detached[v] = ed_detached_view{};
        destroy_blocks(ed, b.window, b.area, b.input);
        lay_compute(ed);
        set_status_window_failed(ed, s_view_names[v]);
        return false;
    }
    lay_compute(ed);
    return true;
}

void attach_view(ed_state* ed, int32_t v) {
    if (!ed || v < 0 || v >= ED_VIEWS || !ed->detached[v].window) return;
    // Destroying the blocks now could free the area that is running. The request waits for
    // windows_main_frame, which calls here again.
    if (s_serving > 0) {
        ed->detached[v].attach_request = 1;
        return;
    }
    // The entry is copied and cleared before the blocks are destroyed, so code running during the
    // destruction finds no entry pointing at them.
    ed_detached_view d = ed->detached[v];
    ed->detached[v] = ed_detached_view{};
    end_press_from(ed, v);
    destroy_blocks(ed, d.window, d.area, d.input);
    if (ed->pointer_window == v) ed->pointer_window = -1;
    lay_compute(ed);
}

// x and y are the new window's place relative to the main window; win_x and win_y are added before
// they are stored.
bool detach_tab(ed_state* ed, int32_t t, float x, float y) {
    if (!ed || t < 0 || t >= ed->tab_count) return false;
    int32_t free_slot = -1, used = 0;
    // One pass finds the first free slot, counts the used ones and refuses a tab that already has
    // a window, so a tab never gets two.
    for (int32_t k = 0; k < ED_DETACHED_TABS; ++k) {
        if (ed->dtabs[k].window && ed->dtabs[k].tab == t) return false;
        if (ed->dtabs[k].window)
            ++used;
        else if (free_slot < 0)
            free_slot = k;
    }
    int32_t visible[ED_MAX_TABS];
    // The main window must keep a tab to show, so the last visible one cannot be detached.
    if (tabs_visible_list(ed, visible) < 2) return false;
    if (used >= ED_DETACHED_TABS || free_slot < 0) {
        ed_status(ed, false, "Limite de %d abas em janelas", ED_DETACHED_TABS);
        return false;
    }
    const ed_view_rect r = ed->view_rects[1];
    int32_t w = std::max(360, (int32_t)r.w), h = std::max(260, (int32_t)r.h);
    window_blocks b;
    if (!make_window(ed, 4 + free_slot, ed->tabs[t].name, w, h, &b)) return false;
    ed->dtabs[free_slot] = {t,        b.window, b.input, b.area, x + ed->win_x, y + ed->win_y,
                            (float)w, (float)h, 0};
    qv_block_eval(b.window, ed->runtime);
    if (!qv_graphics_window_is_open(b.window)) {
        ed->dtabs[free_slot] = ed_detached_tab{};
        // Tab 0 is a real tab, so an empty entry must hold -1, which the range checks elsewhere
        // reject.
        ed->dtabs[free_slot].tab = -1;
        destroy_blocks(ed, b.window, b.area, b.input);
        set_status_window_failed(ed, ed->tabs[t].name);
        lay_compute(ed);
        return false;
    }
    // The main window shows another tab from now on.
    if (ed->current_tab == t) {
        // The list is fetched again because tab t now has a window of its own, and the main window
        // needs one of the remaining tabs.
        int32_t n = tabs_visible_list(ed, visible);
        if (n > 0) tab_select(ed, visible[0]);
    }
    lay_compute(ed);
    return true;
}

// Reached through attach_tab: the tab entry's own part of attaching.
void windows_forget_tab(ed_state* ed, int32_t slot) {
    end_press_from(ed, slot + 4);
    if (ed->pointer_window == slot + 4) ed->pointer_window = -1;
}

// Carries out what the windows' own frames had to put off. It must run while nothing is being
// served: otherwise attach_view would just record the request again and the window would stay.
void windows_main_frame(ed_state* ed) {
    for (int32_t v = 0; v < ED_VIEWS; ++v) {
        ed_detached_view& d = ed->detached[v];
        if (!d.window) continue;
        // A window goes back for one of three reasons: it was asked to, it has been closed, or its
        // area was destroyed elsewhere.
        if (d.attach_request || !qv_graphics_window_is_open(d.window) || !d.area)
            attach_view(ed, v);
    }
    for (int32_t k = 0; k < ED_DETACHED_TABS; ++k) {
        ed_detached_tab& d = ed->dtabs[k];
        if (!d.window) continue;
        // An entry whose tab is gone has nothing left to show.
        if (d.attach_request || !qv_graphics_window_is_open(d.window) || !d.area || d.tab < 0 ||
            d.tab >= ed->tab_count)
            attach_tab(ed, k);
    }
    if (ed->swap_a >= 0 && ed->swap_b >= 0) {
        int32_t a = ed->swap_a, b = ed->swap_b;
        // The pair is cleared before the swap, so one request swaps the views once; left set, it
        // would swap them back on the next frame.
        ed->swap_a = ed->swap_b = -1;
        lay_swap(ed, a, b);
        lay_save(ed);
    }
}

void windows_track(ed_state* ed, qv_block* in, int32_t win) {
    // Points at the entry's x, and y, w and h are then reached as place[1] to place[3]. Both entry
    // types must keep these four floats next to each other and in this order.
    float* place = nullptr;
    if (win >= 0 && win < ED_VIEWS && ed->detached[win].window)
        place = &ed->detached[win].x;
    else if (win >= 4 && win <= 9 && ed->dtabs[win - 4].window)
        place = &ed->dtabs[win - 4].x;
    if (!place) return;
    double w = out_num(in, 15), h = out_num(in, 16);
    float s = desktop_scale(ed);
    // A position of 0 is valid, so the output's presence is tested rather than its value. At a
    // scale of 1.5, 300 is stored as 200; an absent output leaves the last known place.
    if (out_is(in, 23, QV_INTEGER) || out_is(in, 23, QV_REAL))
        place[0] = (float)out_num(in, 23) / s;
    if (out_is(in, 24, QV_INTEGER) || out_is(in, 24, QV_REAL))
        place[1] = (float)out_num(in, 24) / s;
    // A size of 0, which out_num also gives for a missing output, is ignored so that the last real
    // size remains.
    if (w > 0) place[2] = (float)w;
    if (h > 0) place[3] = (float)h;
    lay_compute(ed);
}

void window_pointer(ed_state* ed, qv_block* in, int32_t win, float* x, float* y) {
    // With a detached window about, the pointer is taken from its desktop position and expressed
    // relative to the main window, so a drag keeps one coordinate system across windows. At a
    // scale of 1.5 with win_x at 100, a desktop x of 900 becomes 500.
    if (any_detached(ed) && out_is(in, 26, QV_REAL) && out_is(in, 27, QV_REAL)) {
        float s = desktop_scale(ed);
        *x = (float)out_num(in, 26) / s - ed->win_x;
        *y = (float)out_num(in, 27) / s - ed->win_y;
        return;
    }
    // Otherwise the position within the window is used. A detached window draws its view moved to
    // the origin, so the view's layout place is added back, undoing what translate did; tab
    // windows use the scripts view's rectangle.
    float ox = 0, oy = 0;
    if ((win >= 0 && win < ED_VIEWS) || (win >= 4 && win <= 9)) {
        const ed_view_rect& r = ed->view_rects[win < ED_VIEWS ? win : 1];
        ox = r.x;
        oy = r.y;
    }
    *x = (float)out_num(in, 0) + ox;
    *y = (float)out_num(in, 1) + oy;
}

// For the object's lifetime, views belonging to other windows are hidden from pointer tests.
// masked is decided once here, so the destructor undoes the hiding even if the last detached
// window goes away meanwhile.
window_events::window_events(ed_state* e, int32_t win) : ed(e), masked(any_detached(e)) {
    if (!masked) return;
    for (int32_t v = 0; v < ED_VIEWS; ++v) {
        // The main window keeps the views that are not detached, a view's window keeps its own,
        // and a tab's window, such as number 5, keeps view 1.
        bool own = win < 0 ? !ed->view_rects[v].detached : win < ED_VIEWS ? v == win : v == 1;
        if (!own) ed->view_rects[v].shown = 0;
    }
}

window_events::~window_events() {
    // The hidden flags were not saved; computing the layout again is what brings them back.
    if (masked) lay_compute(ed);
}

// ----------------------------------------------------------- buttons and chips

bool hit_detach(const ed_state* ed, float x, float y) {
    const ed_view_rect& s = ed->view_rects[2];
    return ed->stage && s.shown && !ed->compact && in_box(x, y, s.x + s.w - 50, s.y + 4, 40, 32);
}

bool detach_btn_hit(const ed_state* ed, int32_t v, float x, float y) {
    // View 2 is left out because its button sits elsewhere and is tested by hit_detach.
    if (v == 2 || v < 0 || v >= ED_VIEWS || !ed->view_rects[v].shown || ed->compact) return false;
    float gx, gy;
    grip_pos(ed, v, &gx, &gy);
    // This box must stay equal to the one draw_detach_btn paints, or presses would miss the
    // visible button.
    return in_box(x, y, gx - 38, gy - 4, 32, 32);
}

void draw_detach_btn(ed_state* ed, qv_renderable* list, int32_t v) {
    const ed_view_rect& r = ed->view_rects[v];
    if (v == 2 || !r.shown || ed->compact || !ed_widgets_bound()) return;
    float gx, gy;
    grip_pos(ed, v, &gx, &gy);
    float bx = gx - 38, by = gy - 4;
    if (in_box(ed->pointer_x, ed->pointer_y, bx, by, 32, 32)) {
        qv_ed_col c = COL_TEXT;
        c.a = 0.08f;
        qv_ed_w.fill_circle(list, bx + 16, by + 16, 16, c);
    }
    bool detached = ed->detached[v].window != nullptr;
    qv_ed_w.icon(list, detached ? 0xF1CF : 0xE89E, false, bx + 16, by + 16, 20, COL_TEXT_DIM);
    // Nodes are added just while the main window's frame collects them. area_on_draw clears the
    // flag, so a detached window's own drawing does not add the button a second time.
    if (ed->a11y_frame && ed->a11y_tree) {
        char name[64];
        std::snprintf(name, sizeof name, "%s a área %s", detached ? "Recolher" : "Destacar",
                      s_view_names[v]);
        int32_t node = qv_a11y_add(ed->a11y_tree, k_role_button, name, bx, by, 32, 32);
        qv_a11y_set_actions(ed->a11y_tree, node, 1);
    }
}

// Asks for the pressed chip's window to be attached and returns true; windows_main_frame does the
// work later. The walk must match the header's order, widths and gaps, or a press would pick the
// wrong chip.
bool window_chip_press(ed_state* ed, float x, float y) {
    if (y < 7 || y >= 49 || !ed_widgets_bound()) return false;
    // The chips' places, as the header draws them: views from the last, then tab entries
    // from the last, leftwards from the chips' right edge.
    float right = ed->chips_right;
    for (int32_t v = ED_VIEWS - 1; v >= 0; --v) {
        if (!ed->detached[v].window) continue;
        // A name 100 units wide makes a chip of 1.04 * 100 + 50 = 154. With the right edge at 1000
        // it spans 846 to 1000, and after the gap of 8 the next chip ends at 838.
        float w = 1.04f * text_width_cached(s_view_names[v], 14) + 50;
        right -= w;
        if (x >= right && x < right + w) {
            ed->detached[v].attach_request = 1;
            return true;
        }
        right -= 8;
    }
    for (int32_t k = ED_DETACHED_TABS - 1; k >= 0; --k) {
        int32_t t = ed->dtabs[k].tab;
        if (!ed->dtabs[k].window || t < 0 || t >= ed->tab_count) continue;
        float w = 1.04f * text_width_cached(ed->tabs[t].name, 14) + 50;
        right -= w;
        if (x >= right && x < right + w) {
            ed->dtabs[k].attach_request = 1;
            return true;
        }
        right -= 8;
    }
    return false;
}

// While a tab window is served, view_rects[1] describes that window. The serve is lifted for one
// layout computation to read the main window's rectangle, then put back. The result is a copy, as
// the second computation overwrites the original.
ed_view_rect main_scripts_rect(ed_state* ed) {
    int32_t served = ed->dtab_served;
    if (served < 0) return ed->view_rects[1];
    ed->dtab_served = -1;
    lay_compute(ed);
    ed_view_rect r = ed->view_rects[1];
    ed->dtab_served = served;
    lay_compute(ed);
    return r;
}

bool drop_into_window(ed_state* ed, int32_t t, float ox, float oy, float x, float y) {
    if (t < 0 || t >= ed->tab_count) return false;
    const ed_tab& other = ed->tabs[t];
    float z = tab_zoom(&other);
    // Turns the pointer into the target tab's own coordinates: the grab offset and the area's
    // origin come off, the zoom is divided out and the scroll is added. With x = 500, grab_x = 20,
    // ox = 80, zoom 2 and scroll 30, the result is 400 / 2 + 30 = 230.
    float wx = (x - ed->grab_x - ox) / z + other.scroll_x;
    float wy = (y - ed->grab_y - oy) / z + other.scroll_y;
    return drop_into_tab(ed, t, wx, wy);
}

// Handles a drop that ends in another window than the one it came from: from a tab's window into
// the main one, or from the main one into a tab's window. False means no such target was found.
// Coordinates are relative to the main window.
bool drop_across_windows(ed_state* ed, float x, float y) {
    bool in_main = x >= 0 && y >= 0 && x < (float)ed->window_w && y < (float)ed->window_h;
    int32_t k = ed->dtab_served;
    if (k >= 0 && k < ED_DETACHED_TABS) {
        // Copied, not referenced, since main_scripts_rect computes the layout again. A drop over
        // the tab's own window is refused even where that window lies over the main one.
        const ed_view_rect own = ed->view_rects[1];
        if (in_box(x, y, own.x, own.y, own.w, own.h) || !in_main) return false;
        ed_view_rect m = main_scripts_rect(ed);
        if (!m.shown || !in_box(x, y, m.x, m.y + 40, m.w, m.h - 40)) return false;
        // current_tab is the served tab here; the tab the main window shows is the saved one.
        return drop_into_window(ed, ed->dtab_saved_current, m.x, m.y + 40, x, y);
    }
    if (in_main) return false;
    for (const ed_detached_tab& d : ed->dtabs) {
        float ox = d.x - ed->win_x, oy = d.y - ed->win_y;
        // The top 40 units of the target do not accept a drop, and the same 40 is added to the
        // origin so the position is measured from below them. The tab already current is skipped
        // too.
        if (!d.window || d.tab < 0 || d.tab >= ed->tab_count || d.tab == ed->current_tab ||
            !in_box(x, y, ox, oy + 40, d.w, d.h - 40))
            continue;
        return drop_into_window(ed, d.tab, ox, oy + 40, x, y);
    }
    return false;
}

float desktop_scale(ed_state* ed) {
    // A value below 1 means the scale has not been worked out yet. The result is at least 1, so
    // the environment is read once per editor state.
    if (ed->desktop_scale >= 1) return ed->desktop_scale;
    // Only the SDL2 backend scales the interface, and it reads the scale once, at its start.
    float s = 1;
    const qv_backend* backend = qv_graphics_backend();
    const char* text = std::getenv("QUOVIX_UI_SCALE");
    double v = 0;
    // A setting of 2.5 is used as it is, 5 is cut to 3, and 0.5 or text that is not a number
    // leaves 1.
    if (backend && backend->name && std::strcmp(backend->name, "sdl2") == 0 && text &&
        qv_text_to_number(text, &v) && v >= 1)
        s = v > 3 ? 3.0f : (float)v;
    ed->desktop_scale = s;
    return s;
}

// Lets code outside an area's evaluation act as if window win were being served. A number outside
// 0 to 9, such as -1 for the main window, changes nothing here or in the destructor.
window_context::window_context(ed_state* e, int32_t w) : ed(e), win(w), saved{-1, -1, -1} {
    if (win < 0 || win > 9) return;
    ++s_serving;
    int32_t k = win - 4;
    if (k >= 0 && ed->dtabs[k].window && ed->dtabs[k].tab >= 0 &&
        ed->dtabs[k].tab < ed->tab_count) {
        tab_saved t = enter_tab(ed, k);
        saved[0] = t.served, saved[1] = t.current, saved[2] = t.saved_current;
        tab = true;
    }
}

window_context::~window_context() {
    if (win < 0 || win > 9) return;
    // Depends on whether the constructor entered the tab, not on the entry's present state, which
    // may have changed in between; each enter_tab must be matched by a leave_tab.
    if (tab) leave_tab(ed, win - 4, {saved[0], saved[1], saved[2]});
    --s_serving;
}

void windows_a11y(ed_state* ed) {
    // The ranges are emptied before the early return, so nodes from an earlier frame are not
    // matched to a window by windows_node_window.
    for (int32_t i = 0; i < 10; ++i) ed->ax_win_first[i] = ed->ax_win_end[i] = -1;
    qv_a11y_tree* tree = ed->a11y_frame ? ed->a11y_tree : nullptr;
    if (!tree || !any_detached(ed) || !ed_widgets_bound()) return;
    // The drawing routines are what publishes nodes, and the main window's tree must be
    // whole when its frame ends: the views are drawn again into a list nobody sees, but for
    // the workspaces, whose nodes come without drawing their blocks.
    uint8_t shown[ED_VIEWS];
    for (int32_t u = 0; u < ED_VIEWS; ++u) shown[u] = ed->view_rects[u].shown;
    for (int32_t v = 0; v < ED_VIEWS; ++v) {
        const ed_detached_view& d = ed->detached[v];
        if (!d.window || !d.area || !qv_graphics_window_is_open(d.window)) continue;
        qv_renderable* list = qv_renderable_acquire();
        if (!list) break;
        // The previous round hid the other views, this one perhaps among them, so the layout is
        // computed afresh before v's rectangle is used.
        lay_compute(ed);
        for (int32_t u = 0; u < ED_VIEWS; ++u)
            if (u != v) ed->view_rects[u].shown = 0;
        const ed_view_rect& r = ed->view_rects[v];
        // The window's nodes are those from this count up to the count taken after the pop. If the
        // tree held 12 nodes before and 20 after, they are 12 to 19.
        ed->ax_win_first[v] = qv_a11y_count(tree);
        int32_t node = qv_a11y_push(tree, k_role_area, s_view_names[v], r.x, r.y, r.w, r.h);
        qv_a11y_set_actions(tree, node, 16);
        qv_a11y_set_description(tree, node, "janela destacada");
        if (v == 1) {
            // The workspace's nodes without drawing its blocks a second time.
            scripts_view_nodes(ed, list);
            render_grip(ed, list, v);
            draw_detach_btn(ed, list, v);
        } else {
            render_view(ed, list, v);
        }
        qv_a11y_pop(tree);
        ed->ax_win_end[v] = qv_a11y_count(tree);
        qv_renderable_release(list);
    }
    for (int32_t k = 0; k < ED_DETACHED_TABS; ++k) {
        const ed_detached_tab& d = ed->dtabs[k];
        if (!d.window || !d.area || d.tab < 0 || d.tab >= ed->tab_count ||
            !qv_graphics_window_is_open(d.window))
            continue;
        qv_renderable* list = qv_renderable_acquire();
        if (!list) break;
        serve_tab(ed, k, [&] {
            if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
            const ed_view_rect& r = ed->view_rects[1];
            char title[64];
            std::snprintf(title, sizeof title, "%s - Quovix", ed_cut<50>(cur_tab(ed)->name).text);
            ed->ax_win_first[4 + k] = qv_a11y_count(tree);
            qv_a11y_push(tree, k_role_area, title, r.x, r.y, r.w, r.h);
            qv_a11y_set_description(tree, qv_a11y_current(tree), "aba destacada");
            workspace_nodes(ed, list);
            render_comp_panel(ed, list);
            if (r.shown) render_tab_bar(ed, list);
            qv_a11y_pop(tree);
            ed->ax_win_end[4 + k] = qv_a11y_count(tree);
        });
        qv_renderable_release(list);
    }
    // Leaves the layout as the main window needs it, after the tab windows were laid out in turn.
    // The shown flags go back last, since computing the layout would overwrite them.
    lay_compute(ed);
    if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
    for (int32_t u = 0; u < ED_VIEWS; ++u) ed->view_rects[u].shown = shown[u];
}

// Finds the window whose node range holds the node. -1 stands for the main window and is also the
// answer for a negative node or one in no range.
int32_t windows_node_window(const ed_state* ed, int32_t node) {
    if (node < 0) return -1;
    for (int32_t i = 0; i < 10; ++i) {
        if (ed->ax_win_first[i] < 0 || node < ed->ax_win_first[i] || node >= ed->ax_win_end[i])
            continue;
        // A window closed since the nodes were published leaves its views to the main one.
        bool open =
            i < ED_VIEWS ? ed->detached[i].window != nullptr : ed->dtabs[i - 4].window != nullptr;
        return open ? i : -1;
    }
    return -1;
}

// The areas may outlive the editor, so their links to it are cut. served_by then answers null, and
// evaluating, drawing or destroying them no longer touches the freed state. The blocks themselves
// are not destroyed here.
void windows_editor_gone(ed_state* ed) {
    for (ed_detached_view& d : ed->detached)
        if (ed_area_data* a = area_of(d.area)) a->ed = nullptr;
    for (ed_detached_tab& d : ed->dtabs)
        if (ed_area_data* a = area_of(d.area)) a->ed = nullptr;
}
