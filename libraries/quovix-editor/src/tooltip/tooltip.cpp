// The tooltip of the block under the pointer while Alt is held: its type, its library's
// documentation row and where its source lies.
#include "tooltip/tooltip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "layout/layout.h"
#include "pointer/pointer.h"
#include "workspace/workspace.h"

void update_tooltip(ed_state* ed, bool alt) {
    ed_tooltip& tip = ed->tip;
    ed_tab* tab = cur_tab(ed);
    if (!alt || !tab || !in_ws(ed, ed->pointer_x, ed->pointer_y)) {
        tip.shown = 0;
        return;
    }
    float wx, wy;
    to_world(ed, ed->pointer_x, ed->pointer_y, &wx, &wy);
    int32_t b = hit_ws(&tab->pool, wx, wy);
    if (b < 0) {
        tip.shown = 0;
        return;
    }
    if (tip.shown && tip.block == b) return;
    const ed_block& blk = tab->pool.blocks[b];
    tip.shown = 1;
    tip.block = b;
    quovix::util::utf8_copy(tip.title, sizeof tip.title, blk.type_name);
    const qv_meta* meta = qv_meta_find(blk.type_name);
    quovix::util::utf8_copy(tip.description, sizeof tip.description,
                            meta && meta->description ? meta->description : "");
    quovix::util::utf8_copy(tip.source, sizeof tip.source,
                            meta && meta->source ? meta->source : "");
    tip.line = meta ? qv_meta_line(meta) : 0;
    if (tip.source[0])
        std::snprintf(tip.location, sizeof tip.location, "%s:%d", ed_cut<250>(tip.source).text,
                      std::max(1, tip.line));
    else
        tip.location[0] = 0;
    tip.excerpt[0] = 0;
    tip.x = ed->pointer_x + 16;
    tip.y = ed->pointer_y + 16;
    tip.w = 360;
    tip.h = tip.location[0] ? 84 : 62;
    if (tip.x + tip.w > ed->window_w) tip.x = ed->window_w - tip.w - 8;
    if (tip.y + tip.h > ed->window_h) tip.y = ed->pointer_y - tip.h - 8;
}

bool tooltip_press(ed_state* ed, float x, float y) {
    ed_tooltip& tip = ed->tip;
    bool inside = x >= tip.x && x < tip.x + tip.w && y >= tip.y && y < tip.y + tip.h;
    tip.shown = 0;
    return inside;
}

void render_tooltip(ed_state* ed, qv_renderable* list) {
    const ed_tooltip& tip = ed->tip;
    if (!tip.shown) return;
    if (ed_widgets_bound()) qv_ed_w.shadow(list, tip.x, tip.y, tip.w, tip.h, 8, 2);
    qv_draw_fill_rrect(list, tip.x, tip.y, tip.w, tip.h, 8, 48 / 255.f, 48 / 255.f, 52 / 255.f,
                       0.96f);
    qv_draw_text_font(list, tip.title, QV_FONT_MEDIUM, tip.x + 12, tip.y + 18, 14, 1, 1, 1, 1);
    qv_draw_text(list, tip.description, tip.x + 12, tip.y + 42, 12, 0.85f, 0.85f, 0.85f, 1);
    if (tip.location[0])
        qv_draw_text(list, tip.location, tip.x + 12, tip.y + 64, 12, 0.6f, 0.75f, 1, 1);
}
