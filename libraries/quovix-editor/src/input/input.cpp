// One frame of window input, routed in a fixed order: timing and animations, the pointer,
// toasts, hover and motion, the wheel, presses and releases, keys and text, then the
// running program's input state and the background work of the main window.
#include "input/input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chrome/chrome.h"
#include "codetab/codetab.h"
#include "dialogs/define.h"
#include "layout/layout.h"
#include "menu/menu.h"
#include "palette/palette.h"
#include "pointer/pointer.h"
#include "project/project.h"
#include "quovix/graphics.h"
#include "quovix/input.h"
#include "run/run.h"
#include "textedit/textedit.h"
#include "tooltip/tooltip.h"
#include "vm/vm.h"
#include "windows/windows.h"
#include "workspace/workspace.h"
#include "libdialog/libdialog.h"
#include "settings/settings.h"
#include "qrdlg/qrdlg.h"
#include "sbed/sbed.h"

namespace {

// Length in milliseconds of both the scroll glides (sa_step) and the zoom glide (step_tab_glides).
// Both compare it as a signed number, because the elapsed time can come out negative.
constexpr uint32_t k_smooth_ms = 260;
// zoom_at clamps to this range whatever the source, and wheel_scripts also clamps the target it
// stores.
constexpr float k_zoom_min = 0.3f, k_zoom_max = 3.0f;

enum {
    KEY_ESCAPE = 1,
    KEY_ENTER = 2,
    KEY_DELETE = 4,
    KEY_TAB = 5,
    KEY_F5 = 17,
    KEY_PAGE_UP = 25,
    KEY_PAGE_DOWN = 26,
    KEY_L = 75,
    KEY_O = 78,
};

// The typed readers below go through this test, so a null block, an index past the outputs or a
// value of another kind reads as a default and is never taken from the wrong payload member.
bool out_is(qv_block* in, uint32_t n, uint32_t kind) {
    return in && n < in->n_outputs && in->outputs[n].kind == kind;
}

int64_t out_int(qv_block* in, uint32_t n) {
    return out_is(in, n, QV_INTEGER) ? in->outputs[n].payload.i : 0;
}

// Pointer coordinates and wheel deltas come as reals, or integers from some backends.
double out_num(qv_block* in, uint32_t n) {
    if (out_is(in, n, QV_REAL)) return in->outputs[n].payload.r;
    if (out_is(in, n, QV_INTEGER)) return (double)in->outputs[n].payload.i;
    return 0;
}

// Never returns null, so callers may measure the text or look at its first character without a
// check.
const char* out_text(qv_block* in, uint32_t n) {
    return out_is(in, n, QV_TEXT) && in->outputs[n].payload.s ? in->outputs[n].payload.s : "";
}

// Gives null unless the output holds a JSON array. The node is passed on as the block holds it and
// callers here do not release it, unlike the elements fetched from it.
qv_json_node* ev_json(qv_block* in, uint32_t n) {
    if (!out_is(in, n, QV_JSON)) return nullptr;
    qv_json_node* node = in->outputs[n].payload.json;
    return node && qv_json_kind(node) == QV_JSON_ARRAY ? node : nullptr;
}

// A null array counts as empty, so loops over a missing list do not run and length tests fail.
uint32_t array_len(qv_json_node* a) { return a ? qv_json_array_length(a) : 0; }

// The element is released after its number is read; reading it later would use a node already
// given up.
double array_num(qv_json_node* a, uint32_t i) {
    qv_json_node* item = qv_json_array_get(a, i);
    double v = qv_json_as_number(item, 0);
    if (item) qv_json_release(item);
    return v;
}

// A point [x, y] of a touches array.
bool touch_at(qv_json_node* touches, uint32_t i, float* x, float* y) {
    // From here on the element has to be released on both outcomes. With fewer than two numbers x
    // and y keep their former values, so callers must test the result before using them.
    qv_json_node* t = qv_json_array_get(touches, i);
    if (!t) return false;
    bool ok = array_len(t) >= 2;
    if (ok) {
        *x = (float)array_num(t, 0);
        *y = (float)array_num(t, 1);
    }
    qv_json_release(t);
    return ok;
}

bool ends_with(const char* s, const char* tail) {
    // The length test comes first: with a tail longer than the text, s + n - m would point before
    // its start.
    size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

// Returns false when no dialog is open (-1) or when its table entry has no scroll function.
bool modal_scroll(ed_state* ed, int32_t modal, float dy) {
    if (modal < 0 || modal >= ED_MODALS || !s_modals[modal].scroll) return false;
    return s_modals[modal].scroll(ed, dy);
}

// The zoom the view is heading for, not the one on screen. Quick wheel notches therefore add up:
// from 1.0 two notches aim at 1.1 and then 1.21, even if the glide has only reached 1.05.
float zoom_target(const ed_state* ed, const ed_tab* tab) {
    if (ed->zoom_anim.active) return ed->zoom_anim.to;
    return tab_zoom(tab);
}

void zoom_at(ed_state* ed, ed_tab* tab, float z, float x, float y) {
    ws_zoom_at(ed, tab, std::clamp(z, k_zoom_min, k_zoom_max), x, y);
}

// Slots 0 and 1 are the horizontal and vertical scroll of the current tab; the other slots belong
// to other lists and keep running.
void stop_scroll_anims(ed_state* ed) { ed->anims[0].active = ed->anims[1].active = 0; }

// The scroll and zoom glides of the current tab, when they are its.
void step_tab_glides(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    // The glide slots are shared by the tabs. Without this test a glide begun in one tab would
    // write its scroll into another one after a switch.
    if (tab && ed->anim_tab == ed->current_tab) {
        sa_step(ed, &ed->anims[0], &tab->scroll_x);
        sa_step(ed, &ed->anims[1], &tab->scroll_y);
        ed_zoom_anim& z = ed->zoom_anim;
        if (z.active && z.tab == ed->current_tab) {
            // The unsigned difference survives the clock wrapping round. Read as signed below, a
            // start later than this frame is negative and holds the view at its first value.
            uint32_t elapsed = ed->frame_ms - z.start;
            float value = z.to;
            // Reduced motion, a start of 0 or 260 ms gone by all leave the value at z.to, so the
            // last step lands exactly on the target and not on a rounded neighbour.
            if (!ed->reduce_motion && z.start && (int32_t)elapsed < (int32_t)k_smooth_ms) {
                value = (int32_t)elapsed <= 0
                            ? z.from
                            : z.from + (z.to - z.from) * ease_std((float)elapsed / k_smooth_ms);
            } else {
                z.active = 0;
            }
            zoom_at(ed, tab, value, z.anchor_x, z.anchor_y);
        } else if (z.active) {
            // A zoom glide that was begun for a different tab is dropped where it stands, without
            // being applied to this one.
            z.active = 0;
        }
    }
}

// An entry without a window is a free slot, so its tab number is not looked at.
bool tab_in_window(const ed_state* ed, int32_t t) {
    for (const ed_detached_tab& d : ed->dtabs)
        if (d.window && d.tab == t) return true;
    return false;
}

void step_animations(ed_state* ed) {
    // A tab shown in a window of its own glides in that window's frame, where it is current.
    if (!tab_in_window(ed, ed->anim_tab)) step_tab_glides(ed);
    sa_step(ed, &ed->anims[2], &ed->fly_scroll);
    sa_step(ed, &ed->anims[3], &ed->cat_scroll);
    // These two lists keep whole-number scrolls, so the glide writes to a float that is then
    // rounded: 10.6 is stored as 11.
    for (int k = 4; k < 6; ++k) {
        // sa_step leaves its output untouched when the slot is idle. Without this test v would
        // still be 0 and the list would jump to its top on every frame.
        if (!ed->anims[k].active) continue;
        float v = 0;
        sa_step(ed, &ed->anims[k], &v);
        int32_t& target = k == 4 ? ed->libman.scroll : ed->settings.scroll;
        target = (int32_t)std::lround(v);
    }
}

void wheel_scripts(ed_state* ed, ed_tab* tab, float x, float y, float dx, float dy) {
    // The first wheel move in another tab takes over the shared glide slots. Old targets are
    // dropped first, since the code below would otherwise continue from the scroll of the former
    // tab.
    if (ed->anim_tab != ed->current_tab) {
        stop_scroll_anims(ed);
        ed->zoom_anim.active = 0;
        ed->anim_tab = ed->current_tab;
    }
    if (ed->ctrl_held && dy != 0) {
        // One notch multiplies by 1.1 and the opposite notch divides by it, so a notch each way
        // returns to the same zoom.
        float target = zoom_target(ed, tab) * std::pow(1.1f, dy);
        // Clamping the stored target keeps extra notches from piling up past the limit: at 3.0,
        // one notch back aims at about 2.73 at once, however many were turned before.
        if (target < k_zoom_min) target = k_zoom_min;
        if (target > k_zoom_max) target = k_zoom_max;
        if (ed->reduce_motion) {
            ed->zoom_anim.active = 0;
            zoom_at(ed, tab, target, x, y);
            return;
        }
        // The scroll glides would go on writing scroll_x and scroll_y while the zoom works on the
        // same tab.
        stop_scroll_anims(ed);
        // The glide starts from the zoom now on screen, so a second notch in mid-glide changes the
        // destination without a jump. The pointer position is kept as the anchor for all its
        // frames.
        ed->zoom_anim = {1, ed->frame_ms, ed->current_tab, tab_zoom(tab), target, x, y};
        return;
    }
    // With Shift held the vertical wheel scrolls sideways, added to whatever horizontal movement
    // the event already had.
    if (ed->shift_held) {
        dx += dy;
        dy = 0;
    }
    // A plain scroll ends a zoom glide at its present value, so the two do not steer the view
    // together.
    ed->zoom_anim.active = 0;
    float z = tab_zoom(tab);
    float* scroll[2] = {&tab->scroll_x, &tab->scroll_y};
    float delta[2] = {dx, dy};
    for (int a = 0; a < 2; ++a) {
        if (delta[a] == 0) continue;
        ed_smooth& s = ed->anims[a];
        // Continuing from the running target lets fast notches add up instead of being lost to the
        // glide.
        float from = s.active ? s.to : *scroll[a];
        // Scroll is kept in workspace units, so the 40 on-screen units of a notch are divided by
        // the zoom. At zoom 2 and scroll 100, dy = -1 aims at 120, and a second notch before the
        // glide ends aims at 140.
        sa_start(ed, &s, *scroll[a], from - delta[a] * 40 / z, scroll[a]);
    }
}

// Offers the wheel to one taker in order of what lies on top: open dialog, tab bar, compact
// flyout, current tab's area, then the palette. Each branch that takes it returns, so nothing
// scrolls twice.
void wheel(ed_state* ed, float x, float y, float dx, float dy) {
    int32_t modal = modal_open(ed);
    // An open dialog swallows the wheel even if it has nothing to scroll; the views behind it must
    // not move.
    if (modal >= 0) {
        modal_scroll(ed, modal, dy);
        return;
    }
    const ed_view_rect& v = ed->view_rects[1];
    if (v.shown && x >= v.x && x < v.x + v.w && y >= v.y && y < v.y + 40) {
        // Over the tab bar the wheel scrolls it, a tab a notch: down or right to later tabs.
        float d = dy != 0 ? -dy : dx;
        if (d != 0) tab_bar_scroll(ed, d > 0 ? 1 : -1);
        return;
    }
    // The compact layout's flyout lies over the scripts view: it takes the wheel over it.
    if (ed->compact && ed->compact_palette && palette_wheel(ed, x, y, dx, dy)) return;
    ed_tab* tab = cur_tab(ed);
    if (tab && in_ws(ed, x, y)) {
        // A tab class with its own scroll function replaces the workspace scrolling. Inside the
        // area of a tab with neither, the wheel is dropped and does not fall through to the
        // palette.
        const ed_tab_class* cls = tab_class(tab);
        if (cls && cls->scroll) {
            cls->scroll(ed, x, y, dx, dy);
            return;
        }
        if (tab->cls == ED_TAB_BLOCKS) wheel_scripts(ed, tab, x, y, dx, dy);
        return;
    }
    palette_wheel(ed, x, y, dx, dy);
}

// Applies a relative factor at once, with no glide, around the pointer. It needs a tab with a
// workspace, no dialog and the pointer over that workspace.
void pinch_zoom(ed_state* ed, float factor) {
    ed_tab* tab = cur_tab(ed);
    const ed_tab_class* cls = tab ? tab_class(tab) : nullptr;
    if (modal_open(ed) >= 0 || !cls || !cls->has_workspace) return;
    if (!in_ws(ed, ed->pointer_x, ed->pointer_y)) return;
    zoom_at(ed, tab, tab_zoom(tab) * factor, ed->pointer_x, ed->pointer_y);
}

// Windows showing a scripts area each take touches: a pinch belongs to the window where it
// began, and the others neither end nor restart it.
void two_finger_pinch(ed_state* ed, qv_json_node* touches, float ox, float oy, int32_t win) {
    if (ed->pinch_active && ed->pinch_window != win) return;
    ed_tab* tab = cur_tab(ed);
    const ed_tab_class* cls = tab ? tab_class(tab) : nullptr;
    float ax, ay, bx, by;
    // The order matters: the touch points are read only after the count is known, and ax to by are
    // valid only if this test passes. Losing a finger or the workspace ends the pinch.
    if (!cls || !cls->has_workspace || array_len(touches) < 2 || !touch_at(touches, 0, &ax, &ay) ||
        !touch_at(touches, 1, &bx, &by)) {
        ed->pinch_active = 0;
        return;
    }
    // The offsets bring the window's own touch coordinates into the ones the pointer and the view
    // rectangles use.
    ax += ox, ay += oy, bx += ox, by += oy;
    float mx = (ax + bx) / 2, my = (ay + by) / 2;
    float d = std::hypot(bx - ax, by - ay);
    if (!ed->pinch_active) {
        // These tests apply to the start alone; a pinch under way continues if its midpoint leaves
        // the workspace. Fingers less than 1 apart are refused because that distance becomes a
        // divisor below.
        if (!in_ws(ed, mx, my) || modal_open(ed) >= 0 || ed->drag_mode == ED_DRAG_STACK || d < 1)
            return;
        ed->pinch_active = 1;
        ed->pinch_window = win;
        // The starting distance, the zoom and the workspace point under the midpoint are recorded
        // once. Later frames are computed from them, so rounding does not build up over a long
        // pinch.
        ed->pinch_dist = d;
        ed->pinch_zoom = tab_zoom(tab);
        to_world(ed, mx, my, &ed->pinch_anchor_x, &ed->pinch_anchor_y);
        // Without this the first finger, held long enough, would still open the context menu
        // during the pinch.
        ed->touch_press = 0;
    }
    // The first finger may have pressed or picked up a block before the second one counted. That
    // is called off, so spreading the fingers does not also drag the block.
    if (ed->drag_mode == ED_DRAG_PRESSED || ed->drag_mode == ED_DRAG_STACK) {
        if (ed->drag_mode == ED_DRAG_STACK) {
            mark_drag(&tab->pool, ed->drag_block, false);
            ed->drag_block = -1;
        }
        ed->drag_mode = ED_DRAG_IDLE;
    }
    // Zoom follows the ratio of distances: begun at zoom 1 with the fingers 100 apart, 150 apart
    // gives 1.5.
    zoom_at(ed, tab, ed->pinch_zoom * d / ed->pinch_dist, mx, my);
    // Read back because zoom_at may have clamped the value; using the unclamped one would make the
    // point under the fingers slide at the limits.
    float z = tab_zoom(tab);
    const ed_view_rect& v = ed->view_rects[1];
    // Solves for the scroll that puts the recorded point under the midpoint again, so moving both
    // fingers also pans. With anchor 200, midpoint 150 into the view and zoom 1.5, the scroll is
    // 200 - 150 / 1.5 = 100. The vertical line also takes off the 40 of the tab bar.
    tab->scroll_x = ed->pinch_anchor_x - (mx - v.x) / z;
    tab->scroll_y = ed->pinch_anchor_y - (my - v.y - 40) / z;
}

void dropped_file(ed_state* ed, const char* name) {
    size_t n = std::strlen(name);
    // Runs every frame, usually with an empty name, which stops here before any test of the file.
    if (n <= 3) return;
    // A shared library is loaded without a question, since it does not replace the open project.
    if (ends_with(name, ".so")) {
        hotlib_load(ed, name);
        return;
    }
    // A project opens under any name it was saved under, as "Abrir" opens it.
    bool project = (n >= 6 && ends_with(name, ".json")) || project_file_holds_project(name);
    // drop_asked has to agree before the load, which would replace the project now open. A name
    // that is not a project never gets as far as asking.
    if (project && drop_asked(ed, ED_DROP_OPEN_PROJECT, -1)) project_load(ed, name);
}

// Opens one screen at start, picked by an environment variable. ed_handle_input calls it on the
// third main-window frame; an unset or unknown value does nothing.
void open_action(ed_state* ed) {
    const char* what = std::getenv("QUOVIX_OPEN");
    if (!what) return;
    if (std::strcmp(what, "bloco") == 0) {
        dlg_open(ed, -1);
        quovix::util::utf8_copy(ed->dlg.name, sizeof ed->dlg.name, "girar");
        dlg_add_part(ed, ED_PART_VALUE, "graus");
        dlg_add_part(ed, ED_PART_LABEL, "vezes");
    } else if (std::strcmp(what, "config") == 0) {
        menu_action(ed, 5);
    } else if (std::strcmp(what, "bibliotecas") == 0) {
        menu_action(ed, 3);
    } else if (std::strcmp(what, "abrir") == 0) {
        start_path(ed, 2, project_proposed(ed, ""));
    } else if (std::strcmp(what, "nova-aba") == 0) {
        ed->plus_open = 1;
        ed->plus_hover = -1;
    } else if (std::strcmp(what, "menu") == 0) {
        const ed_view_rect& v = ed->view_rects[1];
        // The same call a right click makes, at a fixed point inside the scripts view.
        on_rmb_down(ed, v.x + 120, v.y + 100);
    } else if (std::strcmp(what, "codigo") == 0) {
        if (!tab_new_kind(ed, "exemplo.c", false, ED_TAB_CODE)) return;
        static const char k_sample[] =
            "#include <stdio.h>\n\nint main(void) {\n    printf(\"ola\\n\");\n    return 0;\n}\n";
        ed_code_doc& doc = cur_tab(ed)->code;
        // The new buffer is obtained before the old one is freed, so a failed allocation leaves
        // the document's text intact. It comes from malloc because the document's text is given
        // back with free.
        auto* text = (char*)std::malloc(sizeof k_sample);
        if (!text) return;
        std::free(doc.text);
        std::memcpy(text, k_sample, sizeof k_sample);
        doc.text = text;
        // The length leaves out the closing zero and the capacity counts it.
        doc.length = (int32_t)sizeof k_sample - 1;
        doc.capacity = (int32_t)sizeof k_sample;
        // The first line and the blank one take 20 characters, so anchor 20 and caret 35 select
        // "int main(void) " up to the brace.
        doc.caret = 35;
        doc.anchor = 20;
        doc.language[0] = 'c';
        doc.language[1] = 0;
        doc.changed = 1;
    } else if (std::strcmp(what, "imagem") == 0) {
        if (tab_new_kind(ed, "Imagem", false, ED_TAB_IMAGE)) palette_rebuild(ed);
    } else if (std::strcmp(what, "exportar") == 0) {
        sbp_open(ed);
    } else if (std::strcmp(what, "compartilhar") == 0) {
        ed_tab* tab = cur_tab(ed);
        char* text = tab ? ed_scratchblocks_export(ed, &tab->pool, -1) : nullptr;
        qr_share_open(ed, "Compartilhar blueprint", text);
    } else if (std::strcmp(what, "receber") == 0) {
        qr_recv_open(ed, 40, 40);
    }
}

// The stage's input state for the running blocks, from the window that shows the stage:
// its own window when the stage view is detached, else the main window.
void stage_input(ed_state* ed, qv_block* main_in) {
    const ed_view_rect& v = ed->view_rects[2];
    qv_block* in =
        ed->detached[2].window && ed->detached[2].input ? ed->detached[2].input : main_in;
    // Within the main window the stage lies inside its view rectangle; in its own window the view
    // starts at the origin, so the margins of 9 and 45 are all there is to subtract.
    float ox = in == main_in ? v.x + 9 : 9, oy = in == main_in ? v.y + 45 : 45;
    qv_input_begin_frame();
    float px = (float)out_num(in, 0) - ox, py = (float)out_num(in, 1) - oy;
    // 18 is the side margin twice and 54 is the 45 above plus 9 below: a view of 498 by 414 leaves
    // a stage of 480 by 360.
    bool inside = v.shown && px >= 0 && py >= 0 && px < v.w - 18 && py < v.h - 54;
    if (inside) {
        qv_input_set_mouse(px, py, out_int(in, 2) != 0, out_int(in, 3) != 0);
        qv_input_add_wheel((float)out_num(in, 9));
    } else {
        // Outside the stage the position is still passed on but the buttons read as up, so a click
        // on the editor is not a click for the running program. The wheel is left out too.
        qv_input_set_mouse(px, py, false, false);
    }
    // The held keys are rebuilt from nothing each time, which is how a released key disappears.
    // With a detached stage either window may hold the keyboard, so both are read.
    qv_input_clear_keys();
    feed_keys(main_in);
    if (in != main_in) feed_keys(in);
    qv_json_node* touches = ev_json(in, 20);
    float xs[10], ys[10];
    int count = 0;
    // Takes at most the 10 points the arrays have room for. A malformed one does not advance
    // count, so the next overwrites its place and no gap is left.
    for (uint32_t i = 0; i < array_len(touches) && count < 10; ++i)
        if (touch_at(touches, i, &xs[count], &ys[count])) {
            xs[count] -= ox;
            ys[count] -= oy;
            ++count;
        }
    qv_input_set_touches(count, xs, ys);
    qv_json_node* sensors[2] = {ev_json(main_in, 21), ev_json(main_in, 22)};
    for (int s = 0; s < 2; ++s) {
        // A sensor without three values is reported as absent with zeros, so an old reading does
        // not linger.
        bool present = array_len(sensors[s]) >= 3;
        float v3[3] = {0, 0, 0};
        for (uint32_t i = 0; present && i < 3; ++i) v3[i] = (float)array_num(sensors[s], i);
        (s == 0 ? qv_input_set_accel : qv_input_set_gyro)(present, v3[0], v3[1], v3[2]);
    }
}

// The stage's window, later in the round than the main window: the stage's step when the
// main window's frame left it to this window.
void stage_window_step(ed_state* ed) {
    // The mouse and touches come from this window, but the sensors and part of the keys come from
    // the main input, which the main frame of this round stored.
    if (ed->stage_step == 2 && ed->main_input) {
        stage_input(ed, ed->main_input);
        if (ed->running) vm_frame(ed);
    }
    // Tells the next main frame that this window does get its frames. The main frame turns 1 into
    // 2 to hand the step over; if it finds 2 still there, no stage frame came, and it sets 0 and
    // runs the stage itself.
    ed->stage_step = 1;
}

// When a left press happened on the frame clock: the time its event carries when the window
// system stamped one (not in the future, and less than 10 s ago), else the frame's time.
uint32_t press_time(const ed_state* ed, qv_block* in) {
    // A stamp of 0 means the event carried no time. The signed difference makes a stamp from the
    // future negative, which the range test rejects.
    uint32_t stamped = (uint32_t)out_int(in, 29);
    int32_t age = (int32_t)(ed->frame_ms - stamped);
    return stamped && age >= 0 && age < 10000 ? stamped : ed->frame_ms;
}

// Stores the press, then lets the first fitting use have it: a selection handle, a touch on a
// dialog, or the ordinary press. Arming a long press does not consume it, since whether it is one
// is known only later.
void left_press(ed_state* ed, qv_block* in, int32_t win, float x, float y) {
    ed->touch_press = array_len(ev_json(in, 20)) > 0;
    ed->press_window = win;
    // Two clocks on purpose: the hold test compares press_ms with frame times, while click_ms is
    // as close as possible to the moment of the press.
    ed->press_ms = ed->frame_ms;
    ed->click_ms = press_time(ed, in);
    if (ed_widgets_bound()) qv_ed_w.ripple_down(x, y);
    if (ed->handles_shown) {
        // A handle answers within 22 units each way, an area of 44 by 44. The return keeps this
        // press from reaching the text beneath and moving the caret.
        for (int32_t k = 0; k < 2; ++k)
            if (std::fabs(x - ed->sel_handle_x[k]) <= 22 &&
                std::fabs(y - ed->sel_handle_y[k]) <= 22) {
                ed->sel_handle_mode = k;
                return;
            }
        const ed_text_edit& te = ed->te;
        // Owner 2 is the code tab, which has its own test. Other fields are a band of 19 above and
        // below field_y, open to the right. A press elsewhere hides the handles but still counts
        // as a press.
        bool in_field = te.owner == 2
                            ? code_in_text(ed, x, y)
                            : x >= te.field_x && y >= te.field_y - 19 && y < te.field_y + 19;
        if (!in_field) ed->handles_shown = 0;
    }
    int32_t pos;
    if (ed->touch_press && ed->te.buffer && te_field_pos(ed, true, &pos, x, y)) {
        // Kind 1 stands for an edited field and kind 2 for the code tab; ed_handle_input uses it
        // to choose how the word is selected.
        ed->long_armed = 1;
        ed->long_kind = 1;
        ed->long_x = x;
        ed->long_y = y;
        ed->long_ms = ed->frame_ms;
    } else if (ed->touch_press && code_doc_shown(ed) && code_in_text(ed, x, y)) {
        ed->long_armed = 1;
        ed->long_kind = 2;
        ed->long_x = x;
        ed->long_y = y;
        ed->long_ms = ed->frame_ms;
    }
    // A finger on a dialog may be about to scroll it, so the press is held back. left_release
    // delivers it if the finger hardly moved.
    if (ed->touch_press && modal_open(ed) >= 0) {
        ed->modal_touch_drag = 1;
        ed->modal_drag_moved = 0;
        ed->modal_drag_x = x;
        ed->modal_drag_y = y;
        ed->modal_last_y = y;
        return;
    }
    on_lmb_down(ed, x, y);
}

void left_release(ed_state* ed, float x, float y) {
    if (ed_widgets_bound()) qv_ed_w.ripple_up();
    ed->sel_handle_mode = -1;
    // Set when a long press has already acted: lifting the finger must not count as a click as
    // well.
    if (ed->suppress_release) {
        ed->suppress_release = 0;
        ed->sel_handle_mode = -1;
        ed->modal_touch_drag = 0;
    } else if (ed->modal_touch_drag) {
        ed->modal_touch_drag = 0;
        if (!ed->modal_drag_moved) {
            // The press held back by left_press is delivered now, at the point where it began,
            // followed at once by its release. A tap on a dialog thus acts when the finger lifts.
            on_lmb_down(ed, ed->modal_drag_x, ed->modal_drag_y);
            on_lmb_up(ed, x, y);
        }
    } else {
        on_lmb_up(ed, x, y);
    }
    ed->long_armed = 0;
    // -2 matches no window; -1 would not do, since it is the main window.
    ed->press_window = -2;
}

void modal_touch_drag(ed_state* ed, float x, float y) {
    int32_t modal = modal_open(ed);
    if (!ed->modal_touch_drag || modal < 0) return;
    // Once past 8 units in all the gesture stays a scroll, even if the finger returns to its
    // start, so it cannot turn back into a tap.
    if (!ed->modal_drag_moved &&
        std::fabs(x - ed->modal_drag_x) + std::fabs(y - ed->modal_drag_y) > 8)
        ed->modal_drag_moved = 1;
    if (ed->modal_drag_moved && y != ed->modal_last_y) {
        // 48 units of finger travel count as one wheel notch, so 24 give half. The first step
        // includes the distance covered before the threshold was passed.
        modal_scroll(ed, modal, (y - ed->modal_last_y) / 48);
        ed->modal_last_y = y;
    }
}

}  // namespace

// Expects the elapsed share from 0 to 1, such as 130 ms of 260 as 0.5. Both glide steppers deal
// with times outside that range before calling.
float ease_std(float t) { return bezier_ease(0.2f, 0, 0, 1, t); }

// Writes the value for this frame to out, or leaves out alone when the slot is idle. The closing
// step writes the exact target and frees the slot.
void sa_step(ed_state* ed, ed_smooth* s, float* out) {
    if (!s->active) return;
    int32_t elapsed = (int32_t)(ed->frame_ms - s->start);
    if (!ed->reduce_motion && s->start && elapsed < (int32_t)k_smooth_ms) {
        *out = elapsed <= 0 ? s->from
                            : s->from + (s->to - s->from) * ease_std((float)elapsed / k_smooth_ms);
        return;
    }
    *out = s->to;
    s->active = 0;
}

// out is written only with reduced motion, when the target is reached at once; otherwise later
// sa_step calls do it. A frame time of 0 is stored as 1, because sa_step takes a start of 0 as
// already finished.
void sa_start(ed_state* ed, ed_smooth* s, float from, float to, float* out) {
    if (ed->reduce_motion) {
        s->active = 0;
        *out = to;
        return;
    }
    *s = {1, from, to, ed->frame_ms ? ed->frame_ms : 1};
}

// ------------------------------------------------------------------------ the modal table

namespace {

// Thin wrappers like this one give the modules' functions the exact shape the modal table asks
// for.
void qrr_click_m(ed_state* ed, float x, float y) { qrr_click(ed, x, y); }
void qrr_key_m(ed_state* ed, int32_t key, bool ctrl) { qrr_key(ed, key, ctrl); }

void qrs_click_m(ed_state* ed, float x, float y) { qrs_click(ed, x, y); }
void qrs_key_m(ed_state* ed, int32_t key, bool ctrl) { qrs_key(ed, key, ctrl); }

void settings_key_m(ed_state* ed, int32_t key, bool) { settings_key(ed, key); }
// The table's scroll functions report whether they took the wheel, hence the fixed true.
bool settings_scroll(ed_state* ed, float dy) {
    settings_scroll_m(ed, dy);
    return true;
}

void libman_click_m(ed_state* ed, float x, float y) { libman_click(ed, x, y); }
void libman_key(ed_state* ed, int32_t key, bool) { libman_key_m(ed, key); }
void libman_text_m(ed_state* ed, const char* text) { libman_text(ed, text); }

// The file dialog lives in its module: without it the dialog is not drawn and cannot take
// keys, so a key closes it rather than swallowing them for good.
bool files_is_open(const ed_state* ed) { return ed->files.open; }
void files_render(ed_state* ed, qv_renderable* list) {
    if (ed_files_bound()) qv_ed_files.view(ed, list);
}
void files_click(ed_state* ed, float x, float y) {
    if (ed_files_bound()) qv_ed_files.click(ed, x, y);
}
void files_key(ed_state* ed, int32_t key, bool ctrl) {
    if (ed_files_bound())
        qv_ed_files.key(ed, key, ctrl);
    else
        ed->files.open = 0;
}
void files_text(ed_state* ed, const char* text) {
    if (ed_files_bound()) qv_ed_files.text(ed, text);
}
bool files_scroll(ed_state* ed, float dy) {
    if (!ed_files_bound()) return false;
    qv_ed_files.scroll(ed, dy);
    return true;
}

void sbp_click_m(ed_state* ed, float x, float y) { sbp_click(ed, x, y); }
void sbp_key_m(ed_state* ed, int32_t key, bool ctrl) { sbp_key(ed, key, ctrl); }
bool sbp_scroll_m(ed_state* ed, float dy) {
    sbp_scroll(ed, dy);
    return true;
}

bool dlg_is_open(const ed_state* ed) { return ed->dlg.open; }
void dlg_click_m(ed_state* ed, float x, float y) { dlg_click(ed, x, y); }
bool dlg_scroll_m(ed_state* ed, float dy) {
    dlg_scroll(ed, dy);
    return true;
}

}  // namespace

// Order is priority: modal_open returns the first open entry, which gets the input, and
// modals_render draws it last, on top. The position in the table is also the dialog's number.
// Callers test key, text and scroll for null before use.
const ed_modal s_modals[ED_MODALS] = {
    {.name = "receber",
     .is_open = qrr_is_open,
     .render = qrr_render,
     .click = qrr_click_m,
     .key = qrr_key_m,
     .text = nullptr,
     .scroll = nullptr},
    {.name = "compartilhar",
     .is_open = qrs_is_open,
     .render = qrs_render,
     .click = qrs_click_m,
     .key = qrs_key_m,
     .text = nullptr,
     .scroll = nullptr},
    {.name = "configurações",
     .is_open = settings_is_open,
     .render = settings_render,
     .click = settings_click,
     .key = settings_key_m,
     .text = settings_text,
     .scroll = settings_scroll},
    {.name = "bibliotecas",
     .is_open = libman_is_open,
     .render = libman_render,
     .click = libman_click_m,
     .key = libman_key,
     .text = libman_text_m,
     .scroll = libman_scroll_m},
    {.name = "explorador",
     .is_open = files_is_open,
     .render = files_render,
     .click = files_click,
     .key = files_key,
     .text = files_text,
     .scroll = files_scroll},
    {.name = "scratchblocks",
     .is_open = sbp_is_open,
     .render = sbp_render,
     .click = sbp_click_m,
     .key = sbp_key_m,
     .text = nullptr,
     .scroll = sbp_scroll_m},
    {.name = "criar bloco",
     .is_open = dlg_is_open,
     .render = dlg_draw,
     .click = dlg_click_m,
     .key = dlg_key,
     .text = dlg_text,
     .scroll = dlg_scroll_m},
};

int32_t modal_open(const ed_state* ed) {
    for (int32_t i = 0; i < ED_MODALS; ++i)
        if (s_modals[i].is_open(ed)) return i;
    return -1;
}

// Goes backwards so that the dialog receiving the input, the first open one, covers the others.
void modals_render(ed_state* ed, qv_renderable* list) {
    for (int32_t i = ED_MODALS - 1; i >= 0; --i)
        if (s_modals[i].is_open(ed) && s_modals[i].render) s_modals[i].render(ed, list);
}

namespace {

// A key or text for the input being edited: Escape and Enter (one line) end the editing.
void slot_key(ed_state* ed, int32_t key) {
    uint64_t cap = 0;
    bool multi = false;
    char* buf = slot_buffer(ed, &cap, &multi);
    // The edited input no longer has a buffer, so the editing ends and the key is used up.
    if (!buf) {
        slot_edit_end(ed);
    } else if (key == KEY_ESCAPE || (key == KEY_ENTER && !multi)) {
        slot_edit_end(ed);
    } else if (key == KEY_ENTER) {
        te_insert(ed, buf, cap, "\n", true);
    } else {
        te_key(ed, buf, cap, key, multi);
    }
}

void slot_text(ed_state* ed, const char* text) {
    uint64_t cap = 0;
    bool multi = false;
    char* buf = slot_buffer(ed, &cap, &multi);
    // Typed text with no buffer to receive it is dropped; ending the edit is left to slot_key.
    if (buf) te_insert(ed, buf, cap, text, multi);
}

// An input opened in a tab shown in a window of its own keeps the keys and text, whichever
// window's frame brings them (the main window's, mostly): they are handled in that tab, as
// its window would. Dialogs, menus and the path prompt still come first.
template <class F>
bool in_field_tab(ed_state* ed, F f) {
    // False means the caller handles the event in the ordinary way; true means f has run and the
    // event is spent.
    if (!slot_edit_elsewhere(ed) || modal_open(ed) >= 0 || ed->menu_open || ed->prompt_open)
        return false;
    int32_t saved = ed->current_tab;
    // current_tab is borrowed for the length of f and must be put back, or the calling window
    // would go on with another tab. The cache is cleared and the text edit refreshed after the
    // switch, so that they describe the borrowed tab.
    ed->current_tab = slot_edit_tab(ed);
    rt_cache_clear(ed);
    te_refresh(ed);
    f();
    ed->current_tab = saved;
    return true;
}

}  // namespace

// One key goes to the first that claims it: a field in another window, dialog, menu, path prompt,
// group title, tab switching, the tab's class, the edited input, and last the shortcuts. Moving a
// step changes who can shadow whom.
void on_key(ed_state* ed, int32_t key, bool ctrl) {
    if (in_field_tab(ed, [&] { slot_key(ed, key); })) return;
    rt_cache_clear(ed);
    te_refresh(ed);
    int32_t modal = modal_open(ed);
    // The dialog uses up the key even if it has no key function, so shortcuts do not act behind
    // it.
    if (modal >= 0) {
        if (s_modals[modal].key) s_modals[modal].key(ed, key, ctrl);
        return;
    }
    if (ed->menu_open) {
        if (key == KEY_ESCAPE) ed->menu_open = ed->menu_from_header = 0;
        return;
    }
    if (ed->prompt_open) {
        if (key == KEY_ESCAPE) {
            ed->prompt_open = 0;
        } else if (key == KEY_ENTER) {
            // When prompt_enter returns true the Enter is spent and the prompt stays as that call
            // left it.
            if (ed->prompt[0] && prompt_enter(ed)) return;
            // Closed before the commit, so anything path_commit opens is not closed again
            // afterwards. An empty path just closes the prompt.
            ed->prompt_open = 0;
            if (ed->prompt[0]) path_commit(ed, ed->prompt_kind, ed->prompt);
        } else if (te_key(ed, ed->prompt, sizeof ed->prompt, key, false)) {
            ed->prompt_len = (int32_t)std::strlen(ed->prompt);
        }
        return;
    }
    ed_tab* tab = cur_tab(ed);
    // The bounds are tested each time because group_edit is an index that may belong to a tab with
    // more groups than this one.
    if (tab && ed->group_edit >= 0 && ed->group_edit < tab->group_count) {
        if (key == KEY_ESCAPE || key == KEY_ENTER)
            ed->group_edit = -1;
        else
            te_key(ed, tab->groups[ed->group_edit].title, sizeof tab->groups[0].title, key, false);
        return;
    }
    if (ctrl && (key == KEY_TAB || key == KEY_PAGE_DOWN || key == KEY_PAGE_UP)) {
        // Ctrl+Tab and Ctrl+PgDn go to the next tab, Ctrl+Shift+Tab and Ctrl+PgUp to the one
        // before, also those the bar hides.
        bool back = key == KEY_PAGE_UP || (key == KEY_TAB && ed->shift_held);
        tab_cycle(ed, back ? -1 : 1);
        return;
    }
    const ed_tab_class* cls = tab ? tab_class(tab) : nullptr;
    // The class may decline by returning false, and the key then goes on to the edited input and
    // the shortcuts.
    if (cls && cls->key && cls->key(ed, key, ctrl)) return;
    if (ed->slot_editing) {
        slot_key(ed, key);
        return;
    }
    if (ctrl && key == KEY_L) {
        libman_show(ed);
    } else if (ctrl && key == KEY_O) {
        start_path(ed, 1, "");
    } else if (key == KEY_DELETE) {
        // Delete works on the block under the pointer, not on a selection, so it needs the pointer
        // over the workspace and no drag under way, which could be holding that block.
        if (ed->drag_mode != ED_DRAG_IDLE || !tab || !in_ws(ed, ed->pointer_x, ed->pointer_y))
            return;
        float wx, wy;
        to_world(ed, ed->pointer_x, ed->pointer_y, &wx, &wy);
        int32_t b = hit_ws(&tab->pool, wx, wy);
        if (b >= 0) delete_heal(ed, &tab->pool, b);
    } else if (key == KEY_F5) {
        run_flag(ed);
    }
}

// Follows the order of on_key with one difference: the tab's class is asked before the group
// title. Empty text still refreshes the text edit but goes no further.
void on_text(ed_state* ed, const char* text) {
    if (text && text[0] && in_field_tab(ed, [&] { slot_text(ed, text); })) return;
    rt_cache_clear(ed);
    te_refresh(ed);
    if (!text || !text[0]) return;
    int32_t modal = modal_open(ed);
    if (modal >= 0) {
        if (s_modals[modal].text) s_modals[modal].text(ed, text);
        return;
    }
    if (ed->prompt_open) {
        te_insert(ed, ed->prompt, sizeof ed->prompt, text, false);
        ed->prompt_len = (int32_t)std::strlen(ed->prompt);
        return;
    }
    ed_tab* tab = cur_tab(ed);
    const ed_tab_class* cls = tab ? tab_class(tab) : nullptr;
    if (cls && cls->text && cls->text(ed, text)) return;
    if (tab && ed->group_edit >= 0 && ed->group_edit < tab->group_count) {
        te_insert(ed, tab->groups[ed->group_edit].title, sizeof tab->groups[0].title, text, false);
        return;
    }
    if (ed->slot_editing) slot_text(ed, text);
}

void ed_type_text(ed_state* ed, const char* text) { on_text(ed, text); }

void ed_press_key(ed_state* ed, int32_t key) {
    // Clears modifiers left from the last frame, so a simulated Tab or arrow is not read together
    // with a Shift the user happens to hold.
    ed->shift_held = ed->ctrl_held = 0;
    on_key(ed, key, false);
}

// Held keys and the single key press are separate: output 19 lists what is down now, while output
// 10 counts as a new press only if output 12 is 0. It adds to the key state, so stage_input clears
// that first.
void feed_keys(qv_block* in) {
    qv_json_node* held = ev_json(in, 19);
    for (uint32_t i = 0; i < array_len(held); ++i) qv_input_set_key((int)array_num(held, i), true);
    int64_t key = out_int(in, 10);
    if (key > 0 && out_int(in, 12) == 0) qv_input_key_pressed((int)key);
}

// Runs once per window and round. The main window (-1) sets the clock, sizes and layout the others
// rely on and does the shared background work; other windows share the pointer, key and text
// handling and leave before the rest.
void ed_handle_input(ed_state* ed, qv_block* in, int32_t win) {
    g_active_ed = ed;
    int64_t mods = out_int(in, 18);
    ed->shift_held = (mods & 1) != 0;
    ed->ctrl_held = (mods & 2) != 0;
    bool main_window = win == -1;
    if (main_window) {
        ++ed->frames;
        ++ed->te.input_frame;
        uint32_t now = vm_now_ms(ed);
        // Never 0, because the glides read a start time of 0 as no start.
        ed->frame_ms = now ? now : 1;
        if (ed_widgets_bound()) qv_ed_w.anim_now((double)ed->frame_ms);
        step_animations(ed);
        int32_t w = (int32_t)out_int(in, 15), h = (int32_t)out_int(in, 16);
        // Below the least size dialogs would lay their controls over each other.
        if (w > 0) ed->window_w = std::max(w, (int32_t)ED_LEAST_WINDOW_W);
        if (h > 0) ed->window_h = std::max(h, (int32_t)ED_LEAST_WINDOW_H);
        // The desktop position comes in screen pixels; views keep interface units.
        float s = desktop_scale(ed);
        if (out_is(in, 23, QV_INTEGER) || out_is(in, 23, QV_REAL))
            ed->win_x = (float)out_num(in, 23) / s;
        if (out_is(in, 24, QV_INTEGER) || out_is(in, 24, QV_REAL))
            ed->win_y = (float)out_num(in, 24) / s;
        // A close request that would drop unsaved work keeps the window open the first time,
        // saying what would be lost; the same request repeated soon after ends the program.
        // A quit request (2: a signal, the session ending) is never held.
        if (out_int(in, 14) == 1 && !drop_asked(ed, ED_DROP_WINDOW, -1))
            qv_graphics_keep_window_open();
        // The layout comes after the window size has been taken, so the hit tests below see this
        // frame's rectangles.
        windows_main_frame(ed);
        lay_compute(ed);
        qr_recv_frame(ed);
        ed->main_input = in;
    } else {
        windows_track(ed, in, win);
    }
    bool l_down = out_int(in, 4) != 0, l_up = out_int(in, 5) != 0, r_down = out_int(in, 6) != 0;
    // A backend that does not report whether the pointer is inside is treated as if it were.
    bool mouse_in = !out_is(in, 25, QV_INTEGER) || out_int(in, 25) != 0;
    // The pointer is shared by the windows. One that the pointer has left must not overwrite it,
    // unless it holds the press, whose drag may go outside, or has a button event of its own.
    if (mouse_in || win == ed->press_window || l_down || l_up || r_down) {
        window_pointer(ed, in, win, &ed->pointer_x, &ed->pointer_y);
        ed->pointer_window = win;
    }
    float x = ed->pointer_x, y = ed->pointer_y;
    if (main_window) toasts_age(ed);
    ed_tab* tab = cur_tab(ed);
    // Blocks are laid out before hovering and presses are resolved, so both test the positions as
    // they are now.
    if (tab) layout_tab(ed, &tab->pool);
    te_refresh(ed);
    hover_update(ed, x, y);
    update_tooltip(ed, (mods & 4) != 0);
    pointer_motion(ed, win, x, y);
    float dx = (float)out_num(in, 8), dy = (float)out_num(in, 9);
    if (dx != 0 || dy != 0) {
        window_events own(ed, win);
        wheel(ed, x, y, dx, dy);
    }
    if (out_is(in, 28, QV_REAL)) {
        double f = in->outputs[28].payload.r;
        // A factor of 1 would change nothing, and zero or less is not a scale.
        if (f > 0 && f != 1) pinch_zoom(ed, (float)f);
    }
    dropped_file(ed, out_text(in, 17));
    if (l_down) {
        window_events own(ed, win);
        left_press(ed, in, win, x, y);
    }
    modal_touch_drag(ed, x, y);
    if (r_down) {
        window_events own(ed, win);
        on_rmb_down(ed, x, y);
    }
    ed_code_doc* code = ed->te.owner == 2 ? code_doc_shown(ed) : nullptr;
    if (ed->sel_handle_mode >= 0 && (code || ed->te.buffer) && out_int(in, 2) != 0) {
        // The dragged handle follows the pointer; crossing the other one swaps their roles.
        // The code tab's selection is its own.
        int32_t pos;
        // References, so the same code below edits either the code tab's selection or the field's.
        int32_t& anchor = code ? code->anchor : ed->te.anchor;
        int32_t& caret = code ? code->caret : ed->te.caret;
        bool found =
            code ? (pos = code_pos_at(ed, code, x, y), true) : te_field_pos(ed, false, &pos, x, y);
        if (found) {
            // Example: selection 5 to 9, left handle dragged to 12. Now a is 12 and b is 9, so
            // they swap to 9 and 12 and the finger goes on with the right handle.
            int32_t a = std::min(anchor, caret), b = std::max(anchor, caret);
            if (ed->sel_handle_mode == 0)
                a = pos;
            else
                b = pos;
            if (a > b) {
                std::swap(a, b);
                ed->sel_handle_mode = 1 - ed->sel_handle_mode;
            }
            anchor = a;
            caret = b;
        }
    }
    if (ed->te.select_drag && ed->te.buffer && out_int(in, 2) != 0) {
        int32_t pos;
        // Only the caret follows the pointer; the anchor stays where the selection began.
        if (te_field_pos(ed, false, &pos, x, y)) ed->te.caret = pos;
    }
    // Lifting the finger or moving more than 8 units in all makes it an ordinary press again. This
    // comes before the time test, so a move in the same frame wins.
    if (ed->long_armed &&
        (out_int(in, 2) == 0 || std::fabs(x - ed->long_x) + std::fabs(y - ed->long_y) > 8))
        ed->long_armed = 0;
    if (ed->long_armed && ed->frame_ms - ed->long_ms > 549) {
        // A long press on a field selects the word there and shows the handles and the bar.
        ed->long_armed = 0;
        int32_t pos;
        if (ed->long_kind == 1 && te_field_pos(ed, false, &pos, ed->long_x, ed->long_y)) {
            te_select_word(ed, pos);
            ed->te.bar_shown = 1;
        } else if (ed_code_doc* doc = ed->long_kind == 2 ? code_doc_shown(ed) : nullptr) {
            // The code tab's word: the handles and the bar now serve the code's text.
            code_select_word(doc, code_pos_at(ed, doc, ed->long_x, ed->long_y));
            ed->te.owner = 2;
            ed->te.bar_shown = 1;
        }
        ed->handles_shown = 1;
        // The finger is still down, so what its press had started is withdrawn: the coming release
        // is ignored, the held dialog tap and the context menu are dropped, and a pressed block
        // cannot begin to drag.
        ed->suppress_release = 1;
        ed->modal_touch_drag = 0;
        ed->touch_press = 0;
        if (ed->drag_mode == ED_DRAG_PRESSED) ed->drag_mode = ED_DRAG_IDLE;
    }
    // Handled after the long press, whose suppress_release flag this call uses up.
    if (l_up) left_release(ed, x, y);
    if (main_window || win == 1 || (win >= 4 && win <= 9)) {
        // Touches are the window's own, offset as its pointer is.
        const ed_view_rect& r = ed->view_rects[1];
        two_finger_pinch(ed, ev_json(in, 20), main_window ? 0 : r.x, main_window ? 0 : r.y, win);
    }
    int64_t key = out_int(in, 10);
    if (key != 0) {
        // The key carries the modifiers of its own moment, which replace the ones read for the
        // frame as a whole.
        int64_t key_mod = out_int(in, 11);
        ed->shift_held = (key_mod & 1) != 0;
        ed->ctrl_held = (key_mod & 2) != 0;
        on_key(ed, (int32_t)key, ed->ctrl_held);
    }
    const char* text = out_text(in, 13);
    if (text[0]) on_text(ed, text);
    if (win == 2) stage_window_step(ed);
    if (win >= 4 && win <= 9) step_tab_glides(ed);
    if (!main_window) return;
    // The counter rises by one each main frame, so this happens once.
    if (ed->frames == 3) open_action(ed);
    // A touch held still on a block or on empty workspace opens the context menu there.
    if (ed->touch_press && ed->frame_ms - ed->press_ms > 549 &&
        (ed->drag_mode == ED_DRAG_PRESSED || ed->drag_mode == ED_DRAG_PAN)) {
        // Each drag mode keeps its own starting point; the menu opens there, not where the finger
        // has drifted within the 6 units allowed.
        float px = ed->drag_mode == ED_DRAG_PRESSED ? ed->press_x : ed->pan_press_x;
        float py = ed->drag_mode == ED_DRAG_PRESSED ? ed->press_y : ed->pan_press_y;
        if (std::fabs(x - px) + std::fabs(y - py) <= 6) {
            // Cleared so that a finger still resting does not open the menu again next frame.
            ed->touch_press = 0;
            ed->drag_mode = ED_DRAG_IDLE;
            on_rmb_down(ed, px, py);
        }
    }
    // With the stage in a window of its own, that window's frame comes later in the same
    // round and runs the stage's step, so the stage sees its input of this round. Until its
    // window has been seen after a main frame the main window runs it, with what it has.
    bool stage_window = ed->detached[2].window && ed->detached[2].input;
    ed->stage_step = stage_window && ed->stage_step == 1 ? 2 : 0;
    // The program's input is set before vm_frame below, so its blocks run with this frame's input.
    if (ed->stage_step == 0) stage_input(ed, in);
    ed_mcp_poll(ed);
    if (ed->stage_step == 0 && ed->running) vm_frame(ed);
    // The module and library checks run on every 30th main frame rather than on each one.
    if (++ed->check_counter > 29) {
        ed->check_counter = 0;
        qv_ed_modules_check(ed);
        // Static, so that what one check saw is still there for the next to compare with.
        static ed_settle s_libraries;
        auto path = [](int i) -> const char* {
            const qv_module* m = qv_api_module(i);
            return m ? m->path : nullptr;
        };
        if (ed_files_settled(&s_libraries, qv_api_any_changed(), qv_api_module_count(), path)) {
            // Types are invalidated before the libraries are exchanged and worked out again by
            // retype_all after it.
            invalidate_types(ed);
            qv_api_poll_reload();
            // a file that failed to load left its old library registered: say so, also
            // where no status line is seen; a long path gives way in its middle, never the
            // reason after it
            ed_cut_mid<250> error(qv_api_last_error());
            if (error.text[0]) std::fprintf(stderr, "quovix-editor: %s\n", qv_api_last_error());
            retype_all(ed);
            // Taken after the reload and retyping, so the message names what this round lost. When
            // nothing was lost, the added wording stays empty too.
            const std::string lost = rt_lost_take(ed);
            const char* said = lost.empty() ? "" : "; zeradas com a library do seu valor: ";
            if (error.text[0])
                ed_status(ed, false, "%s%s%s", error.text, said, lost.c_str());
            else
                ed_status(ed, true, "Hot reload: libraries recarregadas%s%s", said, lost.c_str());
        }
    }
}
