// The text-selection handles and bar over the field being edited, and the backend's text
// input switched on at its caret. Positions come from the field the inline editor drew last.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codetab/codetab.h"
#include "textedit/textedit.h"
#include "ui/ui.h"

namespace {

// Places the two selection handles and their four-button bar, and keeps the backend's text input
// at the caret. Both entry points turn byte offsets into window coordinates through owner_xy,
// which reads the geometry the field left in ed->te, so they must run after the field is drawn and
// under the same ed->draws. Handle centres and the bar's rectangle are written back to the state,
// with bar_drawn telling whether that rectangle belongs to this pass.
constexpr qv_ed_col k_blue = {0.259f, 0.522f, 0.957f, 1.0f};
const char* const s_te_bar[4] = {"Recortar", "Copiar", "Colar", "Selecionar tudo"};

bool s_input_on;
float s_input_x, s_input_y;

// Window position of byte `pos` of the text being edited (the field's, or the code tab's for
// owner 2): x at the character, y the line's middle.
bool owner_xy(ed_state* ed, int32_t pos, float* x, float* y) {
    const ed_text_edit& te = ed->te;
    if (te.owner == 2) {
        const ed_code_doc* doc = code_doc_shown(ed);
        return doc && code_pos_xy(ed, doc, pos, x, y);
    }
    // Geometry stamped by another draw is stale, so it counts as no position: the handles are left
    // out and text input goes off.
    if (!te.buffer || te.draw_frame != (uint32_t)ed->draws) return false;
    int32_t line = 0, start = 0;
    for (int32_t i = 0; i < pos && te.buffer[i]; ++i)
        if (te.buffer[i] == '\n') ++line, start = i + 1;
    float fx = te.field_x + te_span_w(te.buffer, start, pos, te.text_size);
    float fy = te.field_y + (float)line * te.line_h;
    // Zoom scales about a point 40 below the view's top left corner: at zoom 2 with v.x 100, an fx
    // of 130 becomes 160.
    if (te.zoomed) {
        ed_tab* tab = cur_tab(ed);
        float z = tab && tab->zoom > 0 ? tab->zoom : 1;
        const ed_view_rect& v = ed->view_rects[1];
        fx = v.x + (fx - v.x) * z;
        fy = v.y + 40 + (fy - v.y - 40) * z;
    }
    *x = fx;
    *y = fy;
    return true;
}

}  // namespace

void selection_draw(ed_state* ed, qv_renderable* list) {
    ed_text_edit& te = ed->te;
    // Cleared before the early returns, so it is 1 only when the bar's rectangle was stored in
    // this call.
    te.bar_drawn = 0;
    int32_t caret = te.caret, anchor = te.anchor;
    if (te.owner == 2) {
        // The code tab keeps its own caret; the bar goes once the tab is off screen.
        const ed_code_doc* doc = code_doc_shown(ed);
        if (!doc) {
            te.bar_shown = 0;
            return;
        }
        caret = doc->caret;
        anchor = doc->anchor;
    } else if (!te.buffer) {
        return;
    }
    if (!ed->handles_shown || caret == anchor) return;
    // A selection made backwards has its caret before its anchor; sorting keeps handle 0 at the
    // start.
    int32_t a = std::min(caret, anchor), b = std::max(caret, anchor);
    float ax, ay, bx, by;
    if (!owner_xy(ed, a, &ax, &ay) || !owner_xy(ed, b, &bx, &by)) return;
    float half = (te.owner == 2 ? 13.0f : te.text_size) / 2 + 2;
    const float xs[2] = {ax, bx}, ys[2] = {ay, by};
    for (int k = 0; k < 2; ++k) {
        float cx = xs[k], bottom = ys[k] + half;
        // The stem ends at bottom + 4, just where the circle of radius 9 centred at bottom + 13
        // begins.
        qv_ed_w.fill_rect(list, cx - 1, ys[k] - half, 2, bottom - (ys[k] - half) + 4, k_blue);
        qv_ed_w.fill_circle(list, cx, bottom + 13, 9, k_blue);
        ed->sel_handle_x[k] = cx;
        ed->sel_handle_y[k] = bottom + 13;
    }
    if (!te.bar_shown) return;
    float w = 0;
    for (const char* label : s_te_bar) w += qv_ed_w.text_width(label, 13) + 24;
    float top = std::min(ay, by) - half;
    float x = (ax + bx) / 2 - w / 2;
    // The inner max keeps clamp's upper bound from falling below 6 when the window is narrower
    // than the bar.
    x = std::clamp(x, 6.0f, std::max(6.0f, (float)ed->window_w - 6 - w));
    float y = top - 46;
    // Without room above, the bar goes under the lower end, 8 clear of the handle circles, which
    // reach half + 22.
    if (y < 4) y = std::max(ay, by) + half + 30;
    qv_ed_w.shadow(list, x, y, w, 38, 8, 2);
    qv_ed_w.fill_rrect(list, x, y, w, 38, 8, {0.188f, 0.188f, 0.204f, 0.961f});
    qv_a11y_tree* tree = ed->a11y_frame ? ed->a11y_tree : nullptr;
    if (tree) qv_a11y_push(tree, 3, "Seleção", x, y, w, 38);
    float left = x;
    for (int i = 0; i < 4; ++i) {
        float iw = qv_ed_w.text_width(s_te_bar[i], 13) + 24;
        if (i > 0) qv_ed_w.fill_rect(list, left, y + 9, 1, 20, {1, 1, 1, 0.3f});
        qv_ed_w.text_c(list, s_te_bar[i], left + 12, y + 19, COL_WHITE, 13);
        if (tree) {
            int32_t node = qv_a11y_add(tree, 4, s_te_bar[i], left, y, iw, 38);
            qv_a11y_set_actions(tree, node, 1);
        }
        left += iw;
    }
    if (tree) qv_a11y_pop(tree);
    te.bar_x = x;
    te.bar_y = y;
    te.bar_w = w;
    te.bar_drawn = 1;
}

void text_input_update(ed_state* ed) {
    const ed_text_edit& te = ed->te;
    float x, y;
    const ed_code_doc* doc = te.owner == 2 ? code_doc_shown(ed) : nullptr;
    bool editing = owner_xy(ed, doc ? doc->caret : te.caret, &x, &y);
    if (!editing) {
        if (s_input_on) qv_graphics_text_input(false, 0, 0, 0, 0);
        s_input_on = false;
        return;
    }
    bool pressed = ed->press_ms == ed->frame_ms;
    // The stored position is the last one sent, so small drifts add up until they pass half a
    // pixel. A press in this frame sends the request again even with the caret unmoved.
    if (s_input_on && !pressed && std::fabs(x - s_input_x) <= 0.5f &&
        std::fabs(y - s_input_y) <= 0.5f)
        return;
    float h = !doc && te.line_h > 0 ? te.line_h : 18;
    qv_graphics_text_input(true, x, y - h / 2, 2, h);
    s_input_on = true;
    s_input_x = x;
    s_input_y = y;
}
