// Presses on the window chrome: the header's buttons, the stage view's buttons and the tab
// bar (select, close, the new-tab button), and the rows of the new-tab menu.
#include "chrome/chrome.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "dialogs/define.h"
#include "menu/menu.h"
#include "panes/panes.h"
#include "project/project.h"
#include "run/run.h"
#include "textedit/textedit.h"
#include "ui/ui.h"
#include "user/user.h"
#include "windows/windows.h"

namespace {

// Half-open on both axes, so rectangles that share an edge never both claim a point: with x = 10
// and w = 40, 10 hits and 50 misses.
bool in(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// Returns true on every path, so a press in the header never falls through to what chrome_press
// tests after it. The order of the tests decides who wins where areas overlap.
bool header_press(ed_state* ed, float x, float y) {
    if (window_chip_press(ed, x, y)) return true;
    // The open prompt lies over the header's buttons: a press on it stays in it.
    float fx, fw;
    prompt_rect(ed, &fx, &fw);
    if (ed->prompt_open && in(x, y, fx, 8, fw, 40)) return true;
    for (int32_t i = 0; i < 6; ++i) {
        const ed_menu_geom& g = ed->menu_geom[i];
        if (g.visible && in(x, y, g.x, 0, g.w, 56)) {
            menu_action(ed, i);
            return true;
        }
    }
    // The overflow button opens a popup of the menus that did not fit in the header. Entries are
    // numbered 15 + menu index, so with menus 4 and 5 hidden the list is 19, 20.
    if (ed->overflow_shown && in(x, y, ed->overflow_x, 0, 40, 56)) {
        ed->menu_count = 0;
        for (int32_t i = 0; i < 6; ++i)
            if (!ed->menu_geom[i].visible && ed->menu_count < 8)
                ed->menu_items[ed->menu_count++] = 15 + i;
        ed->menu_x = (int32_t)ed->overflow_x;
        ed->menu_y = 56;
        ed->menu_block = -1;
        ed->menu_hover = -1;
        ed->menu_open = 1;
        ed->menu_from_header = 0;
        return true;
    }
    if (ed->compact && in(x, y, ed->compact_switch_x - 44, 10, 40, 36)) {
        run_flag(ed);
        ed->compact_panel = 1;
        return true;
    }
    // The left half of the switch gives panel 0 and the right half panel 1: at x = 200 and width
    // 120, a press at 259 picks 0 and one at 260 picks 1.
    if (ed->compact && in(x, y, ed->compact_switch_x, 10, ed->compact_switch_w, 36)) {
        ed->compact_panel = x >= ed->compact_switch_x + ed->compact_switch_w / 2;
        ed->compact_palette = 0;
        lay_compute(ed);
        return true;
    }
    // Reached only when nothing above took the press; an empty spot of the header therefore just
    // shuts the prompt.
    ed->prompt_open = 0;
    return true;
}

// The new-tab button, right after the last tab shown, where and while it is drawn.
bool on_plus_button(const ed_state* ed, float x, float y) {
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    return bar.plus && in(x, y, bar.plus_x, ed->view_rects[1].y, 30, 40);
}

// Handles a press already known to be inside the 40-pixel bar. Positions come from tab_bar_layout,
// and bar.visible turns a place in the bar into a tab index, as the two can differ. The scroll
// arrows are tested before the tabs.
bool tab_bar_press(ed_state* ed, float x, float y) {
    const ed_view_rect& v = ed->view_rects[1];
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    float w = bar.w;
    if (bar.arrows && in(x, y, bar.left_x, v.y, k_tab_arrow_w, 40)) {
        tab_bar_scroll(ed, -1);
        return true;
    }
    if (bar.arrows && in(x, y, bar.right_x, v.y, k_tab_arrow_w, 40)) {
        tab_bar_scroll(ed, 1);
        return true;
    }
    for (int32_t i = bar.first; i < bar.first + bar.shown; ++i) {
        float tx = bar.x0 + (float)(i - bar.first) * w;
        if (!in(x, y, tx, v.y, w - 4, 40)) continue;
        // The close zone starts 28 pixels before the next tab, but the hit test above ends 4
        // pixels short of it, so 24 remain: for w = 120 that is tx + 92 up to tx + 116. The last
        // tab, and a tab served in its own window, have no close zone, and a press there selects.
        if (x >= tx + w - 28 && ed->tab_count >= 2 && ed->dtab_served < 0) {
            // The tab closes at once only when drop_asked returns true; the press is consumed
            // either way.
            if (drop_asked(ed, ED_DROP_CLOSE_TAB, bar.visible[i])) tab_close(ed, bar.visible[i]);
            return true;
        }
        tab_select(ed, bar.visible[i]);
        // Each selecting press also arms a drag. tab_drop stays -1 until chrome_motion sees enough
        // movement, which is how chrome_release tells a click from a drag. tab_grab keeps where
        // inside the tab the pointer took hold.
        ed->tab_drag = bar.visible[i];
        ed->tab_drop = -1;
        ed->tab_press_x = x;
        ed->tab_press_y = y;
        ed->tab_grab = x - tx;
        return true;
    }
    if (on_plus_button(ed, x, y)) {
        ed->plus_open = !ed->plus_open;
        ed->plus_hover = -1;
    }
    return true;
}

// The panel of a definition tab: "Editar" opens the dialog, "Salvar" stores the definition.
bool panel_press(ed_state* ed, float x, float y) {
    ed_tab* tab = cur_tab(ed);
    const ed_view_rect& v = ed->view_rects[1];
    float px = v.x + v.w - 450, py = v.y + 50;
    // The panel is 440 by 44, set 10 pixels in from the right edge of the scripts view. Presses
    // between its buttons are consumed too, so they do not reach what lies under it.
    if (!tab || !tab->definition || !v.shown || !in(x, y, px, py, 440, 44)) return false;
    if (in(x, y, px + 256, py + 8, 88, 30)) {
        if (tab->user_block >= 0 && tab->user_block < ed->user_count) dlg_open(ed, tab->user_block);
    } else if (in(x, y, px + 352, py + 8, 78, 30)) {
        comp_panel_save(ed);
    }
    return true;
}

// Where tab `i` lies after the tab at `from` moved to `to`.
int32_t moved_index(int32_t i, int32_t from, int32_t to) {
    // Moving 1 to 3 maps 1 to 3, 2 to 1 and 3 to 2, while 0 and 4 stay.
    if (i == from) return to;
    if (from < to && i > from && i <= to) return i - 1;
    if (to < from && i >= to && i < from) return i + 1;
    return i;
}

// Repoints a pool address after the records have moved. Measured from the first tab's pool, the
// pool of tab i lies exactly i records further on; an address outside the array or not on such a
// multiple belongs to no tab and is left alone.
void remap_pool(ed_state* ed, ed_pool** pool, int32_t from, int32_t to) {
    if (!*pool) return;
    auto at = (const char*)*pool - (const char*)&ed->tabs[0].pool;
    if (at < 0 || at >= (std::ptrdiff_t)sizeof ed->tabs || at % (std::ptrdiff_t)sizeof(ed_tab))
        return;
    *pool = &ed->tabs[moved_index((int32_t)(at / (std::ptrdiff_t)sizeof(ed_tab)), from, to)].pool;
}

void remap_tab(int32_t* tab, int32_t from, int32_t to) {
    // A negative index means no tab and must stay as it is.
    if (*tab >= 0) *tab = moved_index(*tab, from, to);
}

void remap_thread(ed_state* ed, ed_vm_thread* th, int32_t from, int32_t to) {
    // A null thread is accepted, and the walk stops at ED_FRAMES even if frame_count is larger.
    for (int32_t f = 0; th && f < th->frame_count && f < ED_FRAMES; ++f)
        remap_pool(ed, &th->frames[f].pool, from, to);
}

// A moved tab let go far above or below the main window's tab bar is torn off into a window
// of its own; a tab window's tab let go over the main window's tab bar goes back.
void tab_released(ed_state* ed, int32_t tab, float x, float y) {
    if (ed->dtab_served < 0) {
        float top = ed->view_rects[1].y;
        // With the bar at y = 56, letting go between 26 and 136 leaves the tab in the bar; beyond
        // that it is torn off.
        if (y < top - 30 || y > top + 80) detach_tab(ed, tab, x, y);
        return;
    }
    ed_view_rect main = main_scripts_rect(ed);
    if (main.shown && in(x, y, main.x, main.y, main.w, 40) && x < (float)ed->window_w &&
        y < (float)ed->window_h)
        ed->dtabs[ed->dtab_served].attach_request = 1;
}

}  // namespace

// Moves tab record `from` to place `to`, the tabs between shifting by one, and every tab index
// and pool address the editor keeps with it.
void tab_move(ed_state* ed, int32_t from, int32_t to) {
    if (from == to || from < 0 || to < 0 || from >= ed->tab_count || to >= ed->tab_count) return;
    // Text editing ends before any record moves, since an edit still open could go on writing to
    // the place where its tab used to be.
    slot_edit_end(ed);
    ed->te.buffer = nullptr;
    ed->group_edit = -1;
    // Static keeps a whole tab record off the stack. Records are moved as raw bytes, so an ed_tab
    // must not hold pointers into itself.
    static ed_tab moving;
    std::memcpy(&moving, &ed->tabs[from], sizeof moving);
    if (from < to)
        std::memmove(&ed->tabs[from], &ed->tabs[from + 1], (size_t)(to - from) * sizeof(ed_tab));
    else
        std::memmove(&ed->tabs[to + 1], &ed->tabs[to], (size_t)(from - to) * sizeof(ed_tab));
    std::memcpy(&ed->tabs[to], &moving, sizeof moving);
    // The uids shift exactly as the records do, so that tab_uids[i] still belongs to tabs[i].
    uint64_t uid = ed->tab_uids[from];
    if (from < to)
        std::memmove(&ed->tab_uids[from], &ed->tab_uids[from + 1],
                     (size_t)(to - from) * sizeof uid);
    else
        std::memmove(&ed->tab_uids[to + 1], &ed->tab_uids[to], (size_t)(from - to) * sizeof uid);
    ed->tab_uids[to] = uid;
    // From here on everything that names a tab by index or pool address is mapped to the new
    // order. A new field of that kind must be added here, or it will point at a neighbouring tab
    // after a move. tab_drag is not among them: chrome_motion updates it itself.
    remap_tab(&ed->current_tab, from, to);
    for (int32_t u = 0; u < ed->user_count; ++u) remap_tab(&ed->users[u].tab, from, to);
    for (int32_t t = 0; t < ed->thread_count && t < ED_THREADS; ++t)
        remap_thread(ed, &ed->threads[t], from, to);
    for (ed_vm_thread* th : ed->call_threads) remap_thread(ed, th, from, to);
    remap_pool(ed, &ed->run_pool, from, to);
    for (ed_detached_tab& d : ed->dtabs) remap_tab(&d.tab, from, to);
    remap_tab(&ed->drag_tab, from, to);
    remap_tab(&ed->dtab_saved_current, from, to);
    remap_tab(&ed->anim_tab, from, to);
    remap_tab(&ed->zoom_anim.tab, from, to);
    rt_cache_clear(ed);
}

// A press on the new-tab menu (it closes on any press; true when a row was performed).
bool plus_menu_press(ed_state* ed, float x, float y) {
    float mx, my;
    plus_menu_pos(ed, &mx, &my);
    ed->plus_open = 0;
    for (int32_t i = 0; i < 4; ++i) {
        // Rows are 52 high and start 26 below the menu's top, so row 2 spans my + 130 to my + 182.
        if (!in(x, y, mx, my + 26 + 52 * i, 260, 52)) continue;
        switch (i) {
        case 0: tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS); break;  // "Código N"
        case 1: dlg_open(ed, -1); break;
        case 2:
            if (tab_new_kind(ed, "Imagem", false, ED_TAB_IMAGE)) palette_rebuild(ed);
            break;
        default:
            if (tab_new_kind(ed, "Sem titulo", false, ED_TAB_CODE)) {
                // Relies on the tab just created being the current one.
                std::strcpy(cur_tab(ed)->code.language, "c");
                palette_rebuild(ed);
            }
            break;
        }
        return true;
    }
    // A press on the menu's own button shuts it, as the button toggles it; that press must
    // not open it again.
    return on_plus_button(ed, x, y);
}

bool chrome_press(ed_state* ed, float x, float y) {
    // The header and the dividers are the main window's only.
    bool main_window = ed->press_window < 0;
    // The header is tested first, and only for the main window, because a press in another window
    // can have the same coordinates.
    if (main_window && y >= 0 && y < 56 && x >= 0) return header_press(ed, x, y);
    ed->prompt_open = 0;
    if (!ed->compact) {
        int32_t d = main_window ? split_at(ed, x, y) : -1;
        if (d >= 0) {
            ed->div_drag = d;
            return true;
        }
        for (int32_t v = 0; v < ED_VIEWS; ++v) {
            if (!ed->view_rects[v].shown || (v == 1 && ed->dtab_served >= 0)) continue;
            float gx, gy;
            grip_pos(ed, v, &gx, &gy);
            if (in(x, y, gx, gy, 24, 24)) {
                ed->view_move = v;
                ed->view_target = -1;
                return true;
            }
        }
        // View 2 is left out here: its detach button is tested with its other buttons below.
        for (int32_t v : {0, 1, 3}) {
            if (v == 1 && ed->dtab_served >= 0) continue;
            if (!detach_btn_hit(ed, v, x, y)) continue;
            if (ed->detached[v].window)
                ed->detached[v].attach_request = 1;
            else
                detach_view(ed, v);
            return true;
        }
    }
    const ed_view_rect& s = ed->view_rects[2];
    // View 2 consumes every press inside it, whether or not a button was hit.
    if (s.shown && in(x, y, s.x, s.y, s.w, s.h)) {
        if (in(x, y, s.x + 10, s.y + 4, 40, 32)) {
            run_flag(ed);
        } else if (in(x, y, s.x + 56, s.y + 4, 40, 32)) {
            vm_stop(ed);
            ed->console[0] = 0;
        } else if (hit_detach(ed, x, y)) {
            if (ed->detached[2].window)
                ed->detached[2].attach_request = 1;
            else
                detach_view(ed, 2);
        }
        return true;
    }
    const ed_view_rect& o = ed->view_rects[3];
    if (o.shown && in(x, y, o.x, o.y, o.w, o.h)) return true;
    const ed_view_rect& v = ed->view_rects[1];
    if (v.shown && in(x, y, v.x, v.y, v.w, 40)) return tab_bar_press(ed, x, y);
    return panel_press(ed, x, y);
}

bool chrome_motion(ed_state* ed, float x, float y) {
    ed->div_hover = ed->compact || ed->settings.open || ed->libman.open || ed->files.open ||
                            ed->dlg.open || ed->pointer_window >= 0
                        ? -1
                        : split_at(ed, x, y);
    if (ed->div_drag >= 0) {
        lay_drag_divider(ed, ed->div_drag, x, y);
        return true;
    }
    if (ed->view_move >= 0) {
        ed->view_target = view_at(ed, x, y);
        return true;
    }
    if (ed->tab_drag < 0 || ed->tab_drag >= ed->tab_count) return false;
    // tab_drop marks a drag that has moved past the 6-pixel threshold.
    if (ed->tab_drop < 0 && std::fabs(x - ed->tab_press_x) + std::fabs(y - ed->tab_press_y) > 6)
        ed->tab_drop = ed->tab_drag;
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    int32_t n = bar.shown;
    // A lone tab cannot be reordered, but the drag is still claimed and can end in a tear-off.
    if (ed->tab_drop < 0 || n < 2) return true;
    float w = bar.w;
    // The centre of the dragged tab picks the place: with x0 = 10, w = 100, grab = 30 and x = 195
    // the result is floor(2.05) = 2. It is then clamped to the tabs shown.
    int32_t p = (int32_t)std::floor((x - ed->tab_grab - bar.x0 + w / 2) / w);
    p = p < 0 ? 0 : p >= n ? n - 1 : p;
    int32_t target = bar.visible[bar.first + p];
    if (target != ed->tab_drag) {
        tab_move(ed, ed->tab_drag, target);
        // The tab is reordered while the drag goes on, so the drag must follow it to its new index
        // before the next motion.
        ed->tab_drag = target;
    }
    return true;
}

bool chrome_release(ed_state* ed, float x, float y) {
    if (ed->div_drag >= 0) {
        ed->div_drag = -1;
        // The layout is stored once, when the divider is let go, not on each motion.
        lay_save(ed);
        return true;
    }
    if (ed->view_move >= 0) {
        int32_t from = ed->view_move, to = ed->view_target;
        ed->view_move = ed->view_target = -1;
        bool outside = x < 0 || y < 0 || x > (float)ed->window_w || y > (float)ed->window_h;
        if (to >= 0 && to != from && ed->detached[from].window) {
            // The swap waits for the view to come back into the main window.
            ed->detached[from].attach_request = 1;
            ed->swap_a = from;
            ed->swap_b = to;
        } else if (to >= 0 && to != from) {
            lay_swap(ed, from, to);
            lay_save(ed);
            lay_compute(ed);
        } else if (to < 0 && outside && !ed->detached[from].window) {
            // Let go outside the window and over no view, the view gets a window of its own,
            // unless it already has one.
            detach_view(ed, from);
        }
        return true;
    }
    bool dragging = ed->tab_drag >= 0;
    int32_t dragged = ed->tab_drag;
    bool moved = ed->tab_drop >= 0;
    // The drag state is copied, then cleared before tab_released acts, so no drag is left armed
    // while tabs are detached.
    ed->tab_drag = -1;
    ed->tab_drop = -1;
    if (dragging && moved) tab_released(ed, dragged, x, y);
    return dragging;
}
