// The scripts area. The workspace is drawn at zoom 1 about its origin and the recorded
// commands are scaled afterwards, so block drawing never handles the zoom.
#include "workspace/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "access/access.h"
#include "layout/layout.h"
#include "render/render.h"
#include "ui/ui.h"
#include "menu/menu.h"
#include "pointer/pointer.h"
#include "textedit/textedit.h"
#include "tooltip/tooltip.h"
#include "user/user.h"

namespace {

constexpr qv_ed_col k_bg = {249 / 255.f, 249 / 255.f, 249 / 255.f, 1};
constexpr qv_ed_col k_dot = {221 / 255.f, 221 / 255.f, 221 / 255.f, 1};
constexpr qv_ed_col k_hint = {150 / 255.f, 155 / 255.f, 175 / 255.f, 1};
constexpr qv_ed_col k_bubble_edge = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr qv_ed_col k_ink = {87 / 255.f, 94 / 255.f, 117 / 255.f, 1};
constexpr qv_ed_col k_shadow = {0, 0, 0, 0.176f};

float zoom_of(const ed_tab* tab) { return tab && tab->zoom > 0 ? tab->zoom : 1; }

qv_ed_col user_col(int32_t c, float a) {
    const uint8_t* u = s_user_colors[c >= 0 && c < 8 ? c : 0];
    return {u[0] / 255.f, u[1] / 255.f, u[2] / 255.f, a};
}

// The stacks the last drawing of a pool left out, by their first block's uid (only when
// the blocks in view outnumber even their plainest shapes' room).
struct left_out_stacks {
    const ed_pool* pool;
    std::vector<uint64_t> uids;
};
left_out_stacks s_left_out;

bool left_out(const ed_pool* pool, int32_t top) {
    if (pool != s_left_out.pool || s_left_out.uids.empty()) return false;
    uint64_t uid = pool->blocks[top].uid;
    return std::find(s_left_out.uids.begin(), s_left_out.uids.end(), uid) != s_left_out.uids.end();
}

bool in_box(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// The dot grid of the area (vx, vy, vw, vh), slid by the scroll, put under the commands
// drawn from `at` on. The dots are decoration and go in last, in the room the blocks left:
// far out a grid of thousands of dots would otherwise take the list before the first block.
// When all of them do not fit, they space out, twice as far each time, so the grid never
// shows in part.
void grid_dots(qv_renderable* list, uint32_t at, float vx, float vy, float vw, float vh, float z,
               float sx, float sy) {
    uint32_t ceiling = draw_ceiling();
    if (!list || at > list->count || list->count + 1 >= ceiling) return;
    uint32_t room = ceiling - list->count - 1;  // one kept for the clip's end
    float g = 40 * z;
    while (g < 14) g *= 2;
    // The first dot at or after v along an axis, and how many lie before v + span.
    auto first = [&](float v, float scroll) {
        float off = std::fmod(z * scroll, g);
        if (off < 0) off += g;
        return off > 0 ? v - off + g : v;
    };
    auto along = [&](float v, float span, float scroll) {
        uint32_t n = 0;
        for (float p = first(v, scroll); p < v + span; p += g) ++n;
        return n;
    };
    uint64_t n = (uint64_t)along(vx, vw, sx) * along(vy, vh, sy);
    while (n > room && g < 2 * (vw + vh)) {
        g *= 2;
        n = (uint64_t)along(vx, vw, sx) * along(vy, vh, sy);
    }
    if (n == 0 || n > room) return;
    qv_draw_cmd* cmds = list->cmds;
    uint32_t tail = list->count - at;
    std::memmove(&cmds[at + n], &cmds[at], sizeof(qv_draw_cmd) * tail);
    list->count = at;
    for (float x = first(vx, sx); x < vx + vw; x += g)
        for (float y = first(vy, sy); y < vy + vh && list->count < at + n; y += g)
            qv_ed_w.fill_rect(list, x, y, 2, 2, k_dot);
    // Whatever the dots did not take closes up behind them.
    uint32_t end = list->count;
    if (end != at + n) std::memmove(&cmds[end], &cmds[at + n], sizeof(qv_draw_cmd) * tail);
    list->count = end + tail;
}

// Commands kept after the blocks for what is drawn over them: the snap preview of a drag,
// the result bubble (a chart's line for each of its points) and the clip's end.
uint32_t room_over_blocks(const ed_state* ed) {
    uint32_t room = 64;
    if (ed->bubble_block >= 0) room += ed->bubble_json ? 300 : 24;
    return room;
}

void draw_groups(ed_state* ed, qv_renderable* list, ed_tab* tab, float ox, float oy) {
    for (int32_t g = 0; g < tab->group_count && g < ED_GROUPS; ++g) {
        ed_group& gr = tab->groups[g];
        float x = ox + gr.x, y = oy + gr.y;
        qv_ed_w.fill_rrect(list, x, y, gr.w, gr.h, 10, user_col(gr.color, 0.16f));
        qv_ed_w.fill_rrect(list, x, y, gr.w, 28, 10, user_col(gr.color, 0.75f));
        qv_ed_w.fill_rect(list, x, y + 18, gr.w, 10, user_col(gr.color, 0.75f));
        qv_ed_col edge = qv_ed_w.col_mul(user_col(gr.color, 1), 0.8f);
        qv_ed_w.stroke_rect(list, x, y, gr.w, gr.h, 1.5f, edge);
        bool editing = ed->group_edit == g;
        if (!editing) {
            qv_ed_w.text_c(list, gr.title[0] ? gr.title : "Grupo", x + 12, y + 14, COL_WHITE, 13);
        } else {
            static const float caret[4] = {1, 1, 1, 1};
            qv_ed_w.text_c(list, gr.title, x + 12, y + 14, COL_WHITE, 13);
            te_draw(ed, list, gr.title, sizeof gr.title, false, x + 12, y + 14, 18, 13, caret);
        }
        qv_ed_col grip = qv_ed_w.col_mul(user_col(gr.color, 1), 0.7f);
        for (int a = 0; a <= 8; a += 4)
            for (int b = 0; a + b <= 8; b += 4)
                qv_ed_w.fill_rect(list, x + gr.w - 6 - (float)a - 2, y + gr.h - 6 - (float)b - 2, 2,
                                  2, grip);
    }
}

// Bounds of a stack from the layout just made, walking its own tree only.
void tree_bounds(const ed_pool* pool, int32_t i, float* b, int32_t depth) {
    for (int32_t n = 0; i >= 0 && i < pool->count && n < pool->count && depth < 300;
         i = pool->blocks[i].next, ++n) {
        const ed_block& k = pool->blocks[i];
        if (!k.used) return;
        blk_prefetch(pool, k.next);
        b[0] = std::min(b[0], k.lx), b[1] = std::min(b[1], k.ly);
        b[2] = std::max(b[2], k.lx + k.w), b[3] = std::max(b[3], k.ly + k.h);
        for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) tree_bounds(pool, k.mouth[m], b, depth + 1);
        for (int32_t s = 0; s < ED_MAX_INPUTS; ++s) tree_bounds(pool, k.input[s], b, depth + 1);
    }
}

void snap_preview(ed_state* ed, qv_renderable* list, ed_pool* pool, float ox, float oy) {
    if (ed->drag_mode != 2 || ed->snap_kind <= 0) return;
    ed_block* t = blk_at(pool, ed->snap_block);
    ed_block* d = blk_at(pool, ed->drag_block);
    if (!t || !d) return;
    if (ed->snap_kind == 4) {
        int32_t k = ed->snap_slot;
        if (k < 0 || k >= ED_MAX_INPUTS) return;
        float sx = ox + t->lx + t->in_x[k], sy = oy + t->ly + t->in_y[k];
        float sw = t->in_w[k], sh = t->in_h[k];
        uint32_t flags = qv_type_block_input_flags(t->type, (uint32_t)k);
        const qv_ed_col halo = {0, 0, 0, 60 / 255.f};
        if (flags & QV_IN_BOOLEAN) {
            draw_hex(list, sx - 3, sy - 3, sw + 6, sh + 6, halo);
            draw_hex(list, sx - 2, sy - 2, sw + 4, sh + 4, COL_WHITE);
        } else {
            bool code = flags & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE);
            bool multi = !code && text_lines(slot_src(t, k)) > 1;
            float r = code || multi ? 7 : sh / 2 + 3;
            qv_ed_w.fill_rrect(list, sx - 3, sy - 3, sw + 6, sh + 6, r, halo);
            qv_ed_w.fill_rrect(list, sx - 2, sy - 2, sw + 4, sh + 4, r - 1, COL_WHITE);
        }
        float f[4], b[4];
        block_cols(ed, t->type, f, b);
        float bx = ox + t->lx, by = oy + t->ly;
        if (flags & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE))
            draw_socket(list, t, k, bx, by, col4(f), col4(b));
        else
            draw_slot(ed, list, t, k, false, bx, by, col4(f));
        return;
    }
    float total = 0;
    int32_t last = ed->drag_block;
    for (int32_t i = ed->drag_block, n = 0; i >= 0 && i < pool->count && n < pool->count;
         i = pool->blocks[i].next, ++n) {
        total += pool->blocks[i].h;
        last = i;
    }
    float x = t->lx, y = t->ly + t->h;
    if (ed->snap_kind == 2) {
        int32_t k = std::clamp(ed->snap_slot, 0, ED_MAX_MOUTHS - 1);
        x = t->lx + 16, y = t->ly + t->mouth_y[k];
    } else if (ed->snap_kind == 5) {
        int32_t k = std::clamp(ed->snap_slot, 0, ED_MAX_INPUTS - 1);
        x = t->lx + t->in_x[k] + 6, y = t->ly + t->in_y[k] + 6;
    } else if (ed->snap_kind == 3) {
        y = t->ly - total;
    }
    x += ox, y += oy;
    if (shape_of(d->type) == ED_SHAPE_HAT) {
        qv_ed_w.fill_rrect(list, x, y, d->w, total, 4, k_shadow);
        return;
    }
    fill_notched_ov(list, x, y, d->w, total, 4, x + 12, x + 30, 1, k_shadow);
    if (!is_cap(pool->blocks[last].type)) draw_bump(list, x, y + total, k_shadow, k_shadow);
}

// Only finite (x, y) pairs, at most 256 of them.
int32_t bubble_points(const qv_json_node* json, float (*out)[2]) {
    int32_t n = 0;
    uint32_t len = qv_json_array_length(json);
    for (uint32_t i = 0; i < len && n < 256; ++i) {
        qv_json_node* item = qv_json_array_get(json, i);
        if (!item) continue;
        if (qv_json_array_length(item) >= 2) {
            qv_json_node* a = qv_json_array_get(item, 0);
            qv_json_node* b = qv_json_array_get(item, 1);
            double x = qv_json_as_number(a, NAN), y = qv_json_as_number(b, NAN);
            if (a) qv_json_release(a);
            if (b) qv_json_release(b);
            if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e30 &&
                std::fabs(y) < 1e30) {
                out[n][0] = (float)x;
                out[n][1] = (float)y;
                ++n;
            }
        }
        qv_json_release(item);
    }
    return n;
}

void bubble_chart(qv_renderable* list, const qv_json_node* json, float x, float y) {
    static float pts[256][2];
    int32_t n = bubble_points(json, pts);
    if (n == 0) return;
    float x0 = pts[0][0], x1 = x0, y0 = pts[0][1], y1 = y0;
    for (int32_t i = 1; i < n; ++i) {
        x0 = std::min(x0, pts[i][0]), x1 = std::max(x1, pts[i][0]);
        y0 = std::min(y0, pts[i][1]), y1 = std::max(y1, pts[i][1]);
    }
    float xr = x1 - x0, yr = y1 - y0;
    if (!(xr >= 1e-9f)) {
        xr = 1;
        x0 -= 0.5f;
    }
    if (!(yr >= 1e-9f)) yr = 1;
    float a = std::min(148 / xr, 96 / yr);
    float bx = x + 16 + (148 - (x1 - x0) * a) / 2, by = y + 30 + 96 - (96 - (y1 - y0) * a) / 2;
    auto px = [&](int32_t i) { return bx + (pts[i][0] - x0) * a; };
    auto py = [&](int32_t i) { return by - (pts[i][1] - y0) * a; };
    const qv_ed_col line = {76 / 255.f, 151 / 255.f, 1, 1};
    for (int32_t i = 1; i < n; ++i)
        qv_ed_w.line(list, px(i - 1), py(i - 1), px(i), py(i), 1.6f, line);
    qv_ed_w.fill_circle(list, px(0), py(0), 3.2f, line);
    qv_ed_w.fill_circle(list, px(n - 1), py(n - 1), 3.2f, line);
}

// The bubble's node: the value read aloud, its type as the description.
void bubble_node(ed_state* ed, float x, float y, float w, float h) {
    qv_a11y_tree* tree = ax_tree(ed);
    int32_t node = qv_a11y_add(tree, QV_A11Y_ALERT, "Resultado", x, y, w, h);
    qv_a11y_set_value(tree, node, ed->bubble_value);
    qv_a11y_set_description(tree, node, ed->bubble_type);
}

void result_bubble(ed_state* ed, qv_renderable* list, ed_pool* pool, float ox, float oy) {
    ed_block* b = blk_at(pool, ed->bubble_block);
    if (!b) return;
    float bx = ox + b->lx, by = oy + b->ly;
    if (ed->bubble_image && ed->bubble_image->width > 0 && ed->bubble_image->height > 0) {
        float x = bx + 8, y = by - 180;
        qv_ed_w.fill_rrect(list, x, y, 184, 174, 10, k_bubble_edge);
        qv_ed_w.fill_rrect(list, x + 1, y + 1, 182, 172, 9, COL_WHITE);
        rb_bubble_tail(list, x + 22, y + 173);
        if (ed->bubble_type[0])
            qv_ed_w.text_c(list, ed->bubble_type, x + 10, y + 12, COL_TEXT_DIM, 10);
        qv_image* im = ed->bubble_image;
        float s = std::min(164.0f / (float)im->width, 126.0f / (float)im->height);
        float w = (float)im->width * s, h = (float)im->height * s;
        qv_draw_image(list, im, x + (184 - w) / 2, y + 16 + (146 - h) / 2, w, h);
        qv_ed_w.text_c(list, ed->bubble_value, x + 10, y + 170, k_ink, 11);
        bubble_node(ed, x, y, 184, 174);
        return;
    }
    if (ed->bubble_json) {
        float x = bx + 8, y = by - 160;
        qv_ed_w.fill_rrect(list, x, y, 180, 154, 10, k_bubble_edge);
        qv_ed_w.fill_rrect(list, x + 1, y + 1, 178, 152, 9, COL_WHITE);
        rb_bubble_tail(list, x + 22, y + 153);
        bubble_chart(list, ed->bubble_json, x, y);
        if (ed->bubble_type[0])
            qv_ed_w.text_c(list, ed->bubble_type, x + 10, y + 12, COL_TEXT_DIM, 10);
        qv_ed_w.text_c(list, ed->bubble_value, x + 10, y + 150, k_ink, 11);
        bubble_node(ed, x, y, 180, 154);
        return;
    }
    float w =
        std::max(text_width_cached(ed->bubble_type, 10), text_width_cached(ed->bubble_value, 12)) +
        20;
    float x = bx + 8, y = by - 44;
    qv_ed_w.fill_rrect(list, x, y, w, 38, 8, k_bubble_edge);
    qv_ed_w.fill_rrect(list, x + 1, y + 1, w - 2, 36, 7, COL_WHITE);
    rb_bubble_tail(list, x + 16, y + 37);
    qv_ed_w.text_c(list, ed->bubble_type, x + 10, y + 11, k_hint, 10);
    qv_ed_w.text_c(list, ed->bubble_value, x + 10, y + 26, k_ink, 12);
    bubble_node(ed, x, y, w, 38);
}

}  // namespace

bool in_ws(const ed_state* ed, float x, float y) {
    const ed_view_rect& v = ed->view_rects[1];
    if (!v.shown) return false;
    return in_box(x, y, v.x, v.y + 40, v.w, v.h - 40);
}

void ws_zoom_at(ed_state* ed, ed_tab* tab, float z, float px, float py) {
    if (!tab) return;
    const ed_view_rect& v = ed->view_rects[1];
    float z0 = zoom_of(tab);
    float dx = px - v.x, dy = py - (v.y + 40);
    float wx = dx / z0 + tab->scroll_x, wy = dy / z0 + tab->scroll_y;
    if (!(z >= 0.3f))
        z = 0.3f;
    else if (z > 3)
        z = 3;
    else if (std::fabs(z - 1) < 0.02f)
        z = 1;
    tab->zoom = z;
    tab->scroll_x = wx - dx / z;
    tab->scroll_y = wy - dy / z;
}

int32_t group_add(ed_state* ed, float x, float y, float w, float h) {
    ed_tab* tab = cur_tab(ed);
    if (!tab) return -1;
    if (tab->group_count >= ED_GROUPS) {
        ed_status(ed, false, "Limite de %d grupos por aba", ED_GROUPS);
        return -1;
    }
    int32_t n = tab->group_count++;
    ed_group& g = tab->groups[n];
    g = {x, y, w, h, (n + 1) % 8, {}};
    std::snprintf(g.title, sizeof g.title, "Grupo %d", n + 1);
    if (g.y < tab->scroll_y + 6) tab->scroll_y = g.y - 6;
    if (g.x < tab->scroll_x + 6) tab->scroll_x = g.x - 6;
    return n;
}

int32_t group_at(const ed_tab* tab, bool header_only, float wx, float wy) {
    for (int32_t g = std::min(tab->group_count, ED_GROUPS) - 1; g >= 0; --g) {
        const ed_group& gr = tab->groups[g];
        if (!in_box(wx, wy, gr.x, gr.y, gr.w, gr.h)) continue;
        if (!header_only) return g;
        bool corner = wx > gr.x + gr.w - 16 && wy > gr.y + gr.h - 16;
        if (wy <= gr.y + 28 || corner) return g;
    }
    return -1;
}

bool group_free_point(const ed_tab* tab, int32_t g, float* wx, float* wy) {
    if (!tab || g < 0 || g >= tab->group_count || g >= ED_GROUPS) return false;
    const ed_group& gr = tab->groups[g];
    // Along the title bar first, then down the box, in steps of 12.
    for (float dy = 14; dy < gr.h; dy += 12)
        for (float dx = 12; dx < gr.w - 16; dx += 12) {
            float x = gr.x + dx, y = gr.y + dy;
            if (group_at(tab, false, x, y) == g && hit_ws(&tab->pool, x, y) < 0) {
                *wx = x, *wy = y;
                return true;
            }
        }
    return false;
}

static float* stack_boxes(const ed_pool* pool);

bool ws_free_point(ed_state* ed, float* x, float* y) {
    ed_tab* tab = cur_tab(ed);
    const ed_view_rect& v = ed->view_rects[1];
    if (!tab || !v.shown) return false;
    // As hit_ws, but only the stacks whose bounds hold the point are walked.
    const ed_pool* pool = &tab->pool;
    const float* boxes = stack_boxes(pool);
    auto on_block = [&](float wx, float wy) {
        if (!boxes) return hit_ws(pool, wx, wy) >= 0;
        for (int32_t t = 0; t < pool->tops_count; ++t) {
            const float* bb = boxes + 4 * t;
            if (wx < bb[0] || wx > bb[2] || wy < bb[1] || wy > bb[3]) continue;
            if (left_out(pool, pool->tops[t])) continue;
            for (int32_t i = pool->tops[t], n = 0; i >= 0 && i < pool->count && n < pool->count;
                 i = pool->blocks[i].next, ++n)
                if (hit_one(pool, i, wx, wy) >= 0) return true;
        }
        return false;
    };
    for (float py = v.y + 40 + 24; py < v.y + v.h - 8; py += 24)
        for (float px = v.x + 24; px < v.x + v.w - 8; px += 24) {
            float wx, wy;
            to_world(ed, px, py, &wx, &wy);
            if (group_at(tab, false, wx, wy) < 0 && !on_block(wx, wy)) {
                *x = px, *y = py;
                return true;
            }
        }
    return false;
}

int32_t hit_one(const ed_pool* pool, int32_t index, float wx, float wy) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return -1;
    const ed_block& b = pool->blocks[index];
    auto chain = [&](int32_t head) {
        for (int32_t i = head, n = 0; i >= 0 && i < pool->count && n < pool->count;
             i = pool->blocks[i].next, ++n) {
            int32_t hit = hit_one(pool, i, wx, wy);
            if (hit >= 0) return hit;
        }
        return -1;
    };
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
        if (b.input[k] < 0) continue;
        int32_t hit =
            slot_is_stack(b.type, k) ? chain(b.input[k]) : hit_one(pool, b.input[k], wx, wy);
        if (hit >= 0) return hit;
    }
    for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) {
        int32_t hit = chain(b.mouth[m]);
        if (hit >= 0) return hit;
    }
    if (!in_box(wx, wy, b.lx, b.ly, b.w, b.h)) return -1;
    float rx = wx - b.lx, ry = wy - b.ly;
    int32_t shape = shape_of(b.type);
    int32_t mouths = shape_mouths(shape);
    if (mouths > 0) {
        if (rx < 16 || ry < b.row_h || ry >= b.h - 22) return index;
        for (int32_t k = 0; k + 1 < mouths; ++k)
            if (ry >= b.mouth_y[k] + b.mouth_h[k] && ry < b.mouth_y[k + 1]) return index;
        return -1;
    }
    if (shape == ED_SHAPE_HAT && ry < 18 && rx > 96) return -1;
    return index;
}

int32_t hit_ws(const ed_pool* pool, float wx, float wy) {
    if (!pool) return -1;
    for (int32_t t = pool->tops_count - 1; t >= 0; --t) {
        if (left_out(pool, pool->tops[t])) continue;  // not drawn: nothing there to press
        for (int32_t i = pool->tops[t], n = 0; i >= 0 && i < pool->count && n < pool->count;
             i = pool->blocks[i].next, ++n) {
            int32_t hit = hit_one(pool, i, wx, wy);
            if (hit >= 0) return hit;
        }
    }
    return -1;
}

// The bounds of every stack of a pool, index by index of its top-level list, from the
// layout just made: the drawing and the nodes of a frame both need them, and a long stack
// is walked once for both.
static float* stack_boxes(const ed_pool* pool) {
    static float* s_boxes = nullptr;
    static int32_t s_cap = 0;
    // Bounds follow from the layout alone: kept while the pool's layout is the same.
    static const ed_pool* s_pool = nullptr;
    static uint64_t s_serial = 0;
    uint64_t serial = layout_serial(pool);
    if (serial && serial == s_serial && pool == s_pool) return s_boxes;
    s_pool = nullptr;
    if (pool->tops_count > s_cap) {
        int32_t cap = pool->tops_count < 256 ? 256 : pool->tops_count;
        auto* grown = (float*)std::realloc(s_boxes, sizeof(float) * 4 * (size_t)cap);
        if (!grown) return nullptr;
        s_boxes = grown;
        s_cap = cap;
    }
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        float* bb = s_boxes + 4 * t;
        bb[0] = bb[1] = 1e30f;
        bb[2] = bb[3] = -1e30f;
        int32_t top = pool->tops[t];
        if (top >= 0 && top < pool->count) tree_bounds(pool, top, bb, 0);
    }
    s_pool = pool;
    s_serial = serial;
    return s_boxes;
}

// The groups and each stack of the tab that shows in the area (x, y, w, h at zoom 1) with
// its blocks, at zoom 1 about the workspace origin. Stacks out of view are left out: a
// workspace of thousands of blocks would otherwise fill the tree every frame.
static void ax_workspace_nodes(ed_state* ed, ed_tab* tab, float ox, float oy, const float area[4],
                               const float* boxes) {
    qv_a11y_tree* tree = ax_tree(ed);
    ed_pool* pool = &tab->pool;
    bool current = tab == cur_tab(ed);
    for (int32_t g = 0; g < tab->group_count && g < ED_GROUPS; ++g) {
        const ed_group& gr = tab->groups[g];
        int32_t node = qv_a11y_push(tree, QV_A11Y_GROUP, gr.title[0] ? gr.title : "grupo",
                                    ox + gr.x, oy + gr.y, gr.w, gr.h);
        // The group's menu opens from a right press on the box where no block lies.
        float wx, wy;
        if (current && group_free_point(tab, g, &wx, &wy)) {
            qv_a11y_set_point(tree, node, ox + wx, oy + wy);
            qv_a11y_set_actions(tree, node, QV_A11Y_MENU_ACTION);
        }
        // A title being renamed is a field being edited, as a block's input is.
        if (current && ed->group_edit == g)
            ax_field(ed, "Título do grupo", gr.title, true, ox + gr.x + 12, oy + gr.y + 5,
                     gr.w - 24, 18);
        qv_a11y_pop(tree);
    }
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        int32_t top = pool->tops[t];
        ed_block* b = blk_at(pool, top);
        if (!b || b->dragging) continue;
        float own[4] = {1e30f, 1e30f, -1e30f, -1e30f};
        if (!boxes) tree_bounds(pool, top, own, 0);
        const float* bb = boxes ? boxes + 4 * t : own;
        float x0 = ox + bb[0], y0 = oy + bb[1], x1 = ox + bb[2], y1 = oy + bb[3];
        if (x0 > area[0] + area[2] || x1 < area[0] || y0 > area[1] + area[3] || y1 < area[1])
            continue;
        char label[112], name[128];
        ax_block_label(ed, pool, top, label, sizeof label, 0);
        std::snprintf(name, sizeof name, "Pilha: %s", label);
        qv_a11y_push(tree, QV_A11Y_LIST, name, ox + bb[0], oy + bb[1], bb[2] - bb[0],
                     bb[3] - bb[1]);
        for (int32_t i = top, n = 0; i >= 0 && i < pool->count && n < pool->count;
             i = pool->blocks[i].next, ++n) {
            blk_prefetch(pool, pool->blocks[i].next);
            ax_block(ed, pool, i, QV_A11Y_ACTIVATE | QV_A11Y_MENU_ACTION | QV_A11Y_DRAG, ox, oy);
        }
        qv_a11y_pop(tree);
    }
}

// What the nodes of a tab's workspace are built from besides its layout: where it shows,
// the groups, the field being edited, the rows of block descriptions and whether a layer in
// front marks them unavailable. 0 when the layout
// is not known to be the one the records hold.
static uint64_t ax_workspace_key(ed_state* ed, ed_tab* tab, float ox, float oy,
                                 const float area[4]) {
    uint64_t serial = layout_serial(&tab->pool);
    if (!serial) return 0;
    uint64_t h = key_mix_ptr(key_mix_ptr(serial, tab), cur_tab(ed));
    const ed_view_rect& v = ed->view_rects[1];
    const float floats[] = {
        ox, oy, area[0], area[1], area[2], area[3], v.x, v.y, v.w, v.h, tab_zoom(cur_tab(ed))};
    for (float f : floats) h = key_mix_float(h, f);
    h = key_mix(h, (uint64_t)(uint32_t)slot_edit_tab(ed) << 32 | (uint32_t)ed->current_tab);
    h = key_mix(h, (uint64_t)(uint32_t)ed->slot_block << 32 | (uint32_t)ed->slot_input);
    h = key_mix(h, qv_meta_count());
    h = key_mix(h, (uint64_t)(uint32_t)ed->group_edit);
    // Marked unavailable behind a dialog or menu, and not once it is closed.
    h = key_mix(h, ax_layer_open(ed) ? 1 : 0);
    qv_a11y_tree* tree = ax_tree(ed);
    if (const qv_a11y_node_rec* open = qv_a11y_node(tree, qv_a11y_current(tree)))
        h = key_mix(h, (uint64_t)open->depth);
    for (int32_t g = 0; g < tab->group_count && g < ED_GROUPS; ++g) {
        const ed_group& gr = tab->groups[g];
        for (float f : {gr.x, gr.y, gr.w, gr.h}) h = key_mix_float(h, f);
        h = key_mix_text(h, gr.title, sizeof gr.title);
    }
    return h ? h : 1;
}

// Adds the nodes of the workspace, or takes last frame's again when nothing they are built
// from changed and answers where they end (-1 when built).
static int32_t ax_workspace(ed_state* ed, ed_tab* tab, float ox, float oy, const float area[4],
                            const float* boxes) {
    qv_a11y_tree* tree = ax_tree(ed);
    uint64_t key = ax_workspace_key(ed, tab, ox, oy, area);
    if (key && qv_a11y_stretch_begin(tree, key)) return qv_a11y_count(tree);
    ax_workspace_nodes(ed, tab, ox, oy, area, boxes);
    if (key) qv_a11y_stretch_end(tree);
    return -1;
}

namespace {

// The workspace's drawing and its nodes; without `draw` only the nodes (the blocks, groups
// and stacks are not drawn), for a window whose nodes are published from another frame.
void workspace(ed_state* ed, qv_renderable* list, bool draw) {
    ed_tab* tab = cur_tab(ed);
    const ed_view_rect& v = ed->view_rects[1];
    if (!tab || !v.shown || !ed_widgets_bound()) return;
    qv_a11y_tree* tree = ax_tree(ed);
    char shown[sizeof tab->name + 16];
    tab_a11y_name(ed, ed->current_tab, shown, sizeof shown);
    int32_t panel = qv_a11y_push(tree, QV_A11Y_PANEL, shown, v.x, v.y + 40, v.w, v.h - 40);
    const ed_tab_class* cls = tab_class(tab);
    if (cls && cls->render) {
        cls->render(ed, list);
        if (tree && cls->a11y) cls->a11y(ed);
        qv_a11y_pop(tree);
        return;
    }
    // The menu of empty space; the perform callback finds a spot of it, and the panel's point
    // is one, where a press reaches the panel and not a block.
    qv_a11y_set_actions(tree, panel, QV_A11Y_MENU_ACTION);
    if (float fx, fy; tree && ws_free_point(ed, &fx, &fy)) qv_a11y_set_point(tree, panel, fx, fy);
    float vx = v.x, vy = v.y + 40, vw = v.w, vh = v.h - 40;
    float z = zoom_of(tab), sx = tab->scroll_x, sy = tab->scroll_y;
    ed_pool* pool = &tab->pool;
    float ox = vx - sx, oy = vy - sy;
    if (!draw) {
        int32_t first_node = qv_a11y_count(tree);
        if (tree) {
            const float area[4] = {vx, vy, vw / z, vh / z};
            int32_t kept_end = ax_workspace(ed, tab, ox, oy, area, stack_boxes(pool));
            if (kept_end >= 0) first_node = kept_end;  // taken again: scaled already
        }
        // The bubble's few commands go to the caller's scratch list along with its node.
        result_bubble(ed, list, pool, ox, oy);
        if (z != 1) qv_a11y_scale_from(tree, first_node, vx, vy, z);
        qv_a11y_pop(tree);
        return;
    }
    qv_ed_w.fill_rect(list, vx, vy, vw, vh, k_bg);
    clip_set(ed, list, vx, vy, vw, vh);
    uint32_t dots_at = list->count;
    if (pool->tops_count == 0 && tab->group_count == 0) {
        const char* hint =
            tab->definition
                ? "Arraste \"parâmetro\" e \"devolva\" de Meus Blocos para montar o bloco"
                : "Arraste blocos da paleta para cá";
        qv_ed_w.text_c(list, hint, vx + (vw - text_width_cached(hint, 13)) / 2, vy + vh * 0.45f,
                       k_hint, 13);
    }
    uint32_t from = list->count;
    int32_t first_node = qv_a11y_count(tree);
    ed->te.next_zoomed = z != 1;
    draw_groups(ed, list, tab, ox, oy);
    ed->cull = 1;
    ed->cull_rect[0] = vx, ed->cull_rect[1] = vy, ed->cull_rect[2] = vw / z,
    ed->cull_rect[3] = vh / z;
    const float* boxes = stack_boxes(pool);
    auto meets_view = [&](int32_t t) {
        int32_t top = pool->tops[t];
        ed_block* b = blk_at(pool, top);
        if (!b || b->dragging) return false;
        float own[4] = {1e30f, 1e30f, -1e30f, -1e30f};
        if (!boxes) tree_bounds(pool, top, own, 0);
        const float* bb = boxes ? boxes + 4 * t : own;
        float x0 = ox + bb[0], y0 = oy + bb[1], x1 = ox + bb[2], y1 = oy + bb[3];
        return !(x0 > vx + vw / z || x1 < vx || y0 > vy + vh / z || y1 < vy);
    };
    // The blocks in view are drawn in the most detail their room holds, all of them whole:
    // a block left out would still take presses where it is not seen.
    uint32_t over = room_over_blocks(ed), ceiling = draw_ceiling();
    uint32_t room_end = ceiling > over ? ceiling - over : 0;
    uint32_t room = room_end > list->count ? room_end - list->count : 0;
    uint32_t cost[k_details] = {};
    for (int32_t t = 0; t < pool->tops_count; ++t)
        if (meets_view(t)) chain_cost(ed, pool, pool->tops[t], ox, oy, cost);
    int32_t detail = z < 0.5f ? DETAIL_PLAIN : DETAIL_FULL;
    while (detail < DETAIL_PLAINEST && cost[detail] > room) ++detail;
    // Past even that, the stacks on top (the last drawn, a stack just pressed among them)
    // are drawn whole while they fit, never cut within a block, and the others are left
    // out: presses pass through them as through blank space.
    bool whole_stacks = cost[detail] > room;
    if (s_left_out.pool == pool) s_left_out.uids.clear();
    static std::vector<uint8_t> kept;
    if (whole_stacks) {
        s_left_out.pool = pool;
        kept.assign((size_t)pool->tops_count, 0);
        uint32_t used = list->count;
        for (int32_t t = pool->tops_count - 1; t >= 0; --t) {
            if (!meets_view(t)) continue;
            uint32_t own[k_details] = {};
            chain_cost(ed, pool, pool->tops[t], ox, oy, own);
            if (used + own[detail] <= room_end) {
                kept[(size_t)t] = 1;
                used += own[detail];
            } else {
                s_left_out.uids.push_back(pool->blocks[pool->tops[t]].uid);
            }
        }
    }
    render_set_detail(detail);
    for (int32_t t = 0; t < pool->tops_count; ++t)
        if (meets_view(t) && (!whole_stacks || kept[(size_t)t]))
            render_chain(ed, list, pool, pool->tops[t], ox, oy);
    render_set_detail(DETAIL_FULL);
    ed->cull = 0;
    if (tree) {
        const float area[4] = {vx, vy, vw / z, vh / z};
        int32_t kept_end = ax_workspace(ed, tab, ox, oy, area, boxes);
        if (kept_end >= 0) first_node = kept_end;  // taken again: scaled already
    }
    snap_preview(ed, list, pool, ox, oy);
    result_bubble(ed, list, pool, ox, oy);
    if (z != 1) {
        rb_scale_from(list, from, vx, vy, z);
        qv_a11y_scale_from(tree, first_node, vx, vy, z);
    }
    ed->te.next_zoomed = 0;
    grid_dots(list, dots_at, vx, vy, vw, vh, z, sx, sy);
    clip_clear(ed, list);
    qv_a11y_pop(tree);
}

}  // namespace

void render_workspace(ed_state* ed, qv_renderable* list) {
    // The room the window left the view, less the tab bar over it.
    uint32_t ceiling = draw_ceiling(), at = list ? list->count : 0;
    draw_part body(ed, list, ceiling > at + k_tab_bar_room ? ceiling - k_tab_bar_room : at);
    workspace(ed, list, true);
}

void workspace_nodes(ed_state* ed, qv_renderable* scratch) { workspace(ed, scratch, false); }

void scripts_view_render(ed_state* ed, qv_renderable* list) {
    render_workspace(ed, list);
    render_comp_panel(ed, list);  // only over a definition tab
    if (ed->view_rects[1].shown) render_tab_bar(ed, list);
}

void scripts_view_nodes(ed_state* ed, qv_renderable* scratch) {
    workspace_nodes(ed, scratch);
    render_comp_panel(ed, scratch);
    if (ed->view_rects[1].shown) render_tab_bar(ed, scratch);
}

void scripts_view_overlay(ed_state* ed, qv_renderable* list) {
    if (ed->plus_open) render_plus_menu(ed, list);
    if (ed->tip.shown) render_tooltip(ed, list);
    if (ed->menu_open) render_ctx_menu(ed, list);
}
