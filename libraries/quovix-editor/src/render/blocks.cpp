// Block rendering through the widget table and the draw list's polygons. Positions are the
// screen offset of the pool's workspace origin plus each block's laid-out position.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "layout/layout.h"
#include "render/render.h"
#include "ui/ui.h"
#include "textedit/textedit.h"

namespace {

// Turns laid-out blocks into draw commands, and counts those commands ahead of drawing so that a
// caller can pick a detail that fits. render_chain, render_block and render_block_body call each
// other down the tree, while chain_cost_of and tree_cost walk the same tree and add up what
// own_cost predicts, so a change to one side has to be made on the other. The detail level and the
// edit-mark switch are file-wide state, set before a drawing and put back after it. Ghosts are
// drawings captured once into their own command copies, then replayed shrinking and fading until
// their time is up.
constexpr qv_ed_col k_white = {1, 1, 1, 1};
constexpr qv_ed_col k_text = {87 / 255.f, 94 / 255.f, 117 / 255.f, 1};
constexpr qv_ed_col k_var = {1, 140 / 255.f, 26 / 255.f, 1};
constexpr qv_ed_col k_edit_border = {76 / 255.f, 151 / 255.f, 1, 1};
constexpr qv_ed_col k_slot_border = {0, 0, 0, 40 / 255.f};

// Read by the block drawing below. Whoever lowers it through render_set_detail must set
// DETAIL_FULL again afterwards, as render_drag_chain does, or later drawings stay plain.
int32_t s_detail = DETAIL_FULL;
// Set only while ghost_capture draws, so that a ghost holds no caret or editing border.
bool s_no_edit_mark;

// Darkens or lightens the colour channels only; the alpha passes through unchanged.
qv_ed_col mul(qv_ed_col c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

void poly(qv_renderable* list, const float* pts, int n, qv_ed_col c) {
    qv_draw_fill_poly(list, pts, n, c.r, c.g, c.b, c.a);
}

// Corner P between A (before) and B (after) as `count` points of a quadratic Bezier.
int round_corner(float* out, float ax, float ay, float px, float py, float bx, float by,
                 float radius, int count) {
    // The corner itself is the control point, so the curve bends towards it without reaching it.
    // With P (0,0), A (0,10), B (10,0) and radius 4 it runs from (0,4) through (1,1) to (4,0).
    float la = std::hypot(ax - px, ay - py), lb = std::hypot(bx - px, by - py);
    // A side of no length has no direction to divide by, so the corner stays sharp and gives a
    // single point. Callers must advance by the returned number, not by `count`.
    if (la < 0.001f || lb < 0.001f) {
        out[0] = px;
        out[1] = py;
        return 1;
    }
    // At most half of the shorter side is used, so the curves at the two ends of one side cannot
    // cross.
    float t = std::min(std::min(la, lb) / 2, radius);
    float sx = px + (ax - px) / la * t, sy = py + (ay - py) / la * t;
    float ex = px + (bx - px) / lb * t, ey = py + (by - py) / lb * t;
    for (int i = 0; i < count; ++i) {
        float s = count > 1 ? (float)i / (float)(count - 1) : 0;
        float u = 1 - s;
        out[2 * i] = u * u * sx + 2 * u * s * px + s * s * ex;
        out[2 * i + 1] = u * u * sy + 2 * u * s * py + s * s * ey;
    }
    return count;
}

void trapezoid(qv_renderable* list, float x0, float x1, float top, float bottom, float inset,
               float radius, qv_ed_col c) {
    // Room for 16 points; the two sharp top corners and two rounded ones of six points use at most
    // 14.
    float p[32];
    int n = 0;
    p[n++] = x0;
    p[n++] = top;
    p[n++] = x1;
    p[n++] = top;
    n += 2 * round_corner(p + n, x1, top, x1 - inset, bottom, x0 + inset, bottom, radius, 6);
    n += 2 * round_corner(p + n, x1 - inset, bottom, x0 + inset, bottom, x0, top, radius, 6);
    poly(list, p, n / 2, c);
}

void rrect(qv_renderable* list, float x, float y, float w, float h, float r, qv_ed_col c) {
    qv_ed_w.fill_rrect(list, x, y, w, h, r, c);
}

void body_notched(qv_renderable* list, float x, float y, float w, float h, float nx, qv_ed_col fill,
                  qv_ed_col border) {
    // The border is a full shape and the fill a second one laid over it, one unit smaller on each
    // side. The fill's notch is one unit wider at each end (nx - 1 to nx + 19), which leaves the
    // border visible around the notch too. Each call adds three commands, six in all, the figure
    // own_cost counts on.
    fill_notched_ov(list, x, y, w, h, 4, nx, nx + 18, 1, border);
    fill_notched_ov(list, x + 1, y + 1, w - 2, h - 2, 3, nx - 1, nx + 19, 1, fill);
}

// A piece's copy of a text part (its first 95 bytes).
const char* part_text(const ed_label_part& p, char (&buf)[96]) {
    // The cut at 95 leaves the last of the 96 bytes for the terminator. The result points into the
    // caller's buffer and lasts until that buffer is filled again.
    size_t n = quovix::util::utf8_cut_length(p.text, (size_t)p.len, 95);
    std::memcpy(buf, p.text, n);
    buf[n] = 0;
    return buf;
}

// A block is left out only when it lies wholly outside the view grown by 80 together with
// all it holds: a C-block's own box does not hold its mouths, nor a holder's box a wide
// block plugged further in.
bool culled_by(const ed_state* ed, const float* ext, int32_t count, int32_t index, float ox,
               float oy) {
    // Without extents, or for an index past them, the answer is "not culled": drawing too much is
    // harmless to the picture, leaving a block out is not.
    if (!ed->cull || !ext || index >= count) return false;
    // Four floats for each block: left, top, right, bottom, relative to the workspace origin. With
    // a view starting at x = 100 and 400 wide, a block is left out when its right edge is below 20
    // or its left edge above 580.
    const float* e = ext + 4 * (size_t)index;
    const float* r = ed->cull_rect;
    return ox + e[2] < r[0] - 80 || ox + e[0] > r[0] + r[2] + 80 || oy + e[3] < r[1] - 80 ||
           oy + e[1] > r[1] + r[3] + 80;
}

bool culled(const ed_state* ed, const ed_pool* pool, int32_t index, float ox, float oy) {
    if (!ed->cull) return false;
    int32_t count = 0;
    const float* ext = layout_extents(pool, &count);
    return culled_by(ed, ext, count, index, ox, oy);
}

bool editing_slot(const ed_state* ed, ed_pool* pool, int32_t index, int32_t k) {
    // A block index means something only within its pool, so the match on index and input is
    // followed by a check that the pool belongs to the tab being edited. Without it the same index
    // in another pool would show the caret as well.
    if (s_no_edit_mark || !ed->slot_editing || ed->slot_block != index || ed->slot_input != k)
        return false;
    int32_t t = slot_edit_tab(ed);
    return t >= 0 && pool == &ed->tabs[t].pool;
}

void outline(ed_state* ed, qv_renderable* list, const ed_block* b, int32_t shape, float x, float y,
             qv_ed_col fill, qv_ed_col border) {
    float w = b->w, h = b->h;
    // The reduced drawing has no borders, notches or bumps. Its command counts are repeated in
    // own_cost: two for a hat, one for a shape without mouths, and the number of mouths plus two
    // for the rest.
    if (s_detail != DETAIL_FULL) {
        // The cap and the body, so that the space beside the cap, which takes no press,
        // shows none of the hat's colour.
        if (shape == ED_SHAPE_HAT) {
            rrect(list, x, y, 96, 40, 18, fill);
            rrect(list, x, y + 18, w, h - 18, 4, fill);
            return;
        }
        float r = shape_is_value(shape) ? h / 2 : 4;
        if (shape_mouths(shape) == 0) {
            rrect(list, x, y, w, h, r, fill);
            return;
        }
        qv_ed_w.fill_rect(list, x, y, w, b->row_h, fill);
        qv_ed_w.fill_rect(list, x, y, 16, h, fill);
        qv_ed_w.fill_rect(list, x, y + h - 22, w, 22, fill);
        for (int m = 0; m + 1 < shape_mouths(shape); ++m)
            qv_ed_w.fill_rect(list, x, y + b->mouth_y[m] + b->mouth_h[m], w, 26, fill);
        return;
    }
    (void)ed;
    switch (shape) {
    case ED_SHAPE_COMMAND: body_notched(list, x, y, w, h, x + 12, fill, border); break;
    case ED_SHAPE_HAT:
        rrect(list, x, y, 96, 40, 18, border);
        rrect(list, x + 1, y + 1, 94, 38, 17, fill);
        rrect(list, x, y + 18, w, h - 18, 4, border);
        rrect(list, x + 1, y + 19, w - 2, h - 20, 3, fill);
        break;
    case ED_SHAPE_REPORTER: {
        // A reporter holding a preview or a stack input is tall, and half its height as a radius
        // would cut into the contents, so it gets a fixed radius of 8.
        bool square = b->preview_y > 0;
        for (int k = 0; k < ED_MAX_INPUTS && !square; ++k)
            square = slot_is_stack(b->type, k) && k < input_count(b->type);
        float r = square ? 8 : h / 2;
        rrect(list, x, y, w, h, r, border);
        rrect(list, x + 1, y + 1, w - 2, h - 2, r - 1, fill);
        break;
    }
    case ED_SHAPE_BOOLEAN:
        draw_hex(list, x, y, w, h, border);
        draw_hex(list, x + 1, y + 1, w - 2, h - 2, fill);
        break;
    default: {
        int32_t mouths = shape_mouths(shape);
        // One piece for the top row, one for each divider between mouths and one for the foot:
        // mouths + 1 pieces, so the array holds a shape of up to four mouths.
        float pieces[5][4];
        int n = 0;
        // The top piece has its notch at x + 12 like a plain command. The others have it at x +
        // 28, because they take the bump of a block sitting inside a mouth, 16 further right.
        pieces[n][0] = y, pieces[n][1] = b->row_h, pieces[n][2] = x + 12, ++n;
        for (int m = 0; m + 1 < mouths; ++m)
            pieces[n][0] = y + b->mouth_y[m] + b->mouth_h[m], pieces[n][1] = 26,
            pieces[n][2] = x + 28, ++n;
        pieces[n][0] = y + h - 22, pieces[n][1] = 22, pieces[n][2] = x + 28, ++n;
        for (int i = 0; i < n; ++i)
            body_notched(list, x, pieces[i][0], w, pieces[i][1], pieces[i][2], fill, border);
        // The spine joins the pieces along the left edge, but its border also runs across them.
        // The loop after it lays each piece's fill on top once more to remove those lines. With
        // one mouth this makes 2 x 6 + 2 + 2 x 3 = 20 commands.
        rrect(list, x, y + 6, 16, h - 6, 4, border);
        rrect(list, x + 1, y + 4, 14, h - 6, 3, fill);
        for (int i = 0; i < n; ++i)
            fill_notched_ov(list, x + 1, pieces[i][0] + 1, w - 2, pieces[i][1] - 2, 3,
                            pieces[i][2] - 1, pieces[i][2] + 19, 1, fill);
        break;
    }
    }
}

void label_row(ed_state* ed, qv_renderable* list, ed_block* b, float x, float y, qv_ed_col fill,
               qv_ed_col border) {
    float ty = y + b->top + b->row_h / 2;
    char buf[96];
    for (int32_t p = 0; p < b->part_count; ++p) {
        const ed_label_part& part = b->parts[p];
        // An input of -1 is plain text and -2 the plate of a definition's prototype. Parts that
        // name an input of 0 or more are skipped here, as render_block_body draws their sockets
        // and slots.
        if (part.input == -1) {
            qv_ed_w.text_c(list, part_text(part, buf), x + part.px, ty, k_white, 12);
        } else if (part.input == -2) {
            float px = x + part.px;
            rrect(list, px, ty - 15, part.pw, 30, 6, border);
            rrect(list, px + 1, ty - 14, part.pw - 2, 28, 5, mul(fill, 0.92f));
            ed_proto_layout proto;
            proto_layout(ed, b, &proto);
            for (int32_t i = 0; i < proto.n; ++i) {
                float ix = px + proto.x[i];
                if (proto.socket[i]) {
                    rrect(list, ix, ty - 11, proto.w[i], 22, 11, mul(border, 0.82f));
                    rrect(list, ix + 1, ty - 10, proto.w[i] - 2, 20, 10, mul(fill, 0.82f));
                    qv_ed_w.text_c(list, proto.text[i], ix + 10, ty, k_white, 12);
                } else {
                    qv_ed_w.text_c(list, proto.text[i], ix, ty, k_white, 12);
                }
            }
        }
    }
}

void preview(ed_state* ed, qv_renderable* list, ed_block* b, float x, float y, qv_ed_col fill) {
    float py = y + b->preview_y;
    rrect(list, x + 4, py, b->w - 8, 60, 4, mul(fill, 0.85f));
    // The backing plate is already drawn at this point, so a block whose type draws nothing still
    // shows an empty preview area.
    if (!b->preview || !b->type || !b->type->on_draw) return;
    // The clip keeps the type's own drawing inside the plate. Setting and restoring it are the two
    // extra commands own_cost adds to k_preview_room.
    qv_draw_set_clip(list, x + 4, py, b->w - 8, 60);
    qv_renderable* drawn = nullptr;
    if (b->type->on_draw(b->preview, ed->runtime, &drawn) && drawn) {
        // No more than its room: what the blocks in view take is counted before drawing.
        if (drawn->count > k_preview_room) drawn->count = k_preview_room;
        qv_draw_merge_offset(list, drawn, x, py);
        qv_renderable_release(drawn);
    }
    clip_restore(ed, list);
}

void scale_point(float* px, float* py, float ox, float oy, float s) {
    *px = ox + (*px - ox) * s;
    *py = oy + (*py - oy) * s;
}

}  // namespace

// --------------------------------------------------------------------- shapes

qv_ed_col col4(const float c[4]) { return {c[0], c[1], c[2], c[3]}; }

// A missing list counts as crowded, so a caller can stop on this one test.
bool list_crowded(const qv_renderable* list) { return !list || list->count >= draw_ceiling(); }

void render_set_detail(int32_t detail) { s_detail = detail; }

void draw_hex(qv_renderable* list, float x, float y, float w, float h, qv_ed_col c) {
    // The slanted ends take half the height, or half the width when the shape is narrower than
    // tall. At 48 x 20 the points reach in by 10; at 10 x 20 by 5, where the two top points meet
    // and the hexagon becomes a diamond.
    float m = std::min(w / 2, h / 2);
    const float p[12] = {x,     y + h / 2, x + m,     y,     x + w - m, y,
                         x + w, y + h / 2, x + w - m, y + h, x + m,     y + h};
    poly(list, p, 6, c);
}

// Draws a rounded box with a notch in its top edge from ns to ne, four deep. The outline is
// concave there, so it is built from a left polygon, a right polygon and a rectangle under the
// notch: three commands per call.
void fill_notched_ov(qv_renderable* list, float x, float y, float w, float h, float r, float ns,
                     float ne, float ov, qv_ed_col c) {
    // Each polygon has at most 13 points, two curves of five and three sharp ones, which take 26
    // of the 32 floats.
    float p[32];
    int n = 0;
    float bottom = y + h, right = x + w;
    n += 2 * round_corner(p + n, x, bottom, x, y, ns, y, r, 5);
    p[n++] = ns, p[n++] = y;
    p[n++] = ns + 4, p[n++] = y + 4;
    p[n++] = ns + 4, p[n++] = bottom;
    n += 2 * round_corner(p + n, ns + 4, bottom, x, bottom, x, y, r, 5);
    poly(list, p, n / 2, c);
    n = 0;
    p[n++] = ne, p[n++] = y;
    n += 2 * round_corner(p + n, ne, y, right, y, right, bottom, r, 5);
    n += 2 * round_corner(p + n, right, y, right, bottom, ne - 4, bottom, r, 5);
    p[n++] = ne - 4, p[n++] = bottom;
    p[n++] = ne - 4, p[n++] = y + 4;
    poly(list, p, n / 2, c);
    // The rectangle reaches `ov` into both polygons so that no seam shows where they meet. With ns
    // = 12, ne = 30 and ov = 1 it runs from 15 to 27, while the polygons end at 16 and start at
    // 26.
    qv_ed_w.fill_rect(list, ns + 4 - ov, y + 4, ne - ns - 8 + 2 * ov, h - 4, c);
}

void draw_bump(qv_renderable* list, float x, float y, qv_ed_col fill, qv_ed_col border) {
    // The fill spans x + 12 to x + 30, the same 18 units as the notch body_notched cuts at x + 12.
    // A block's bump therefore sits in the notch of the block below when both have the same x.
    trapezoid(list, x + 11, x + 31, y - 1, y + 4, 4, 1.6f, border);
    trapezoid(list, x + 12, x + 30, y - 1.5f, y + 3, 4, 1.2f, fill);
}

void draw_socket(qv_renderable* list, const ed_block* b, int32_t k, float x, float y,
                 qv_ed_col fill, qv_ed_col border) {
    float sx = x + b->in_x[k], sy = y + b->in_y[k], sw = b->in_w[k], sh = b->in_h[k];
    qv_ed_col inner = mul(fill, 0.8f);
    uint32_t flags = qv_type_block_input_flags(b->type, (uint32_t)k);
    // The stack flag is tested before the boolean one, so an input carrying both is drawn as a
    // stack. A stack socket takes four commands with its bump, the others two.
    if (flags & QV_IN_STACK_CODE) {
        rrect(list, sx, sy, sw, sh, 4, border);
        rrect(list, sx + 1, sy + 1, sw - 2, sh - 2, 3, inner);
        draw_bump(list, sx + 6, sy + 1, fill, border);
    } else if (flags & QV_IN_BOOLEAN) {
        draw_hex(list, sx, sy, sw, sh, border);
        draw_hex(list, sx + 1, sy + 1, sw - 2, sh - 2, inner);
    } else {
        rrect(list, sx, sy, sw, sh, sh / 2, border);
        rrect(list, sx + 1, sy + 1, sw - 2, sh - 2, sh / 2 - 1, inner);
    }
}

void draw_slot(ed_state* ed, qv_renderable* list, ed_block* b, int32_t k, bool editing, float x,
               float y, qv_ed_col fill) {
    float sx = x + b->in_x[k], sy = y + b->in_y[k], sw = b->in_w[k], sh = b->in_h[k];
    uint32_t flags = qv_type_block_input_flags(b->type, (uint32_t)k);
    // An empty boolean slot has no text and is one hexagon at every detail that draws slots.
    if (flags & QV_IN_BOOLEAN) {
        draw_hex(list, sx, sy, sw, sh, mul(fill, 0.9f));
        return;
    }
    bool var = flags & QV_IN_VARIABLE;
    char* text = slot_src(b, k);
    int32_t lines = text_lines(text);
    // Half the height gives a pill for one line; several lines would lose their corners to it, so
    // they get a small fixed radius.
    float r = lines > 1 ? 4 : sh / 2;
    if (s_detail != DETAIL_FULL) {
        rrect(list, sx, sy, sw, sh, r, var ? mul(k_var, 0.82f) : k_white);
        return;
    }
    qv_ed_col border = editing ? k_edit_border : var ? mul(k_var, 0.6f) : k_slot_border;
    rrect(list, sx, sy, sw, sh, r, border);
    rrect(list, sx + 1, sy + 1, sw - 2, sh - 2, r - 1, var ? mul(k_var, 0.82f) : k_white);
    qv_ed_col ink = var ? k_white : k_text;
    // The lines are 15 apart and centred as a group. In a slot 50 high with two lines the first
    // centre lies at (50 - 30) / 2 + 7.5 = 17.5 and the second at 32.5.
    float ty = sy + (sh - 15.0f * (float)lines) / 2 + 7.5f;
    char line[64];
    // The editor's field starts where the whole text would: left of the slot by what the
    // caret's line hides before the part shown.
    int32_t at = editing ? slot_caret(ed, text) : -1;
    float fx = sx + 7;
    int32_t from;
    for (int32_t l = 0, start = 0; (from = text_line_at(text, l, at, line, sizeof line)) >= 0;
         ++l, ty += 15) {
        // A single line is centred in the slot, while several lines are aligned left with a margin
        // of 7.
        float lx = lines == 1 ? sx + (sw - text_width_cached(line, 12)) / 2 : sx + 7;
        qv_ed_w.text_c(list, line, lx, ty, ink, 12);
        // `start` and `end` are byte offsets of the line in the whole text. After the last line
        // `start` is one past the terminator, so the loop relies on text_line_at turning negative
        // before the text is read there.
        int32_t end = start + (int32_t)std::strcspn(text + start, "\n");
        // Only the caret's line sets the field's origin. The width of the `from` bytes hidden
        // before the visible part is taken off, so that a caret measured from the line's start
        // lands on the right character.
        if (at >= start && at <= end) fx = lx - te_span_w(text, start, start + from, 12);
        start = end + 1;
    }
    if (editing) {
        static const float caret[4] = {76 / 255.f, 151 / 255.f, 1, 1};
        uint64_t cap = text == b->literal ? ED_LITERAL_TEXT : ED_INPUT_TEXT;
        bool multi = lines > 1 || text == b->literal;
        // The caret belongs to the buffer being edited. If the slot shows some other text, drawing
        // it here would place it by the wrong string.
        if (slot_buffer(ed, &cap, &multi) != text) return;
        te_draw(ed, list, text, cap, multi, fx, sy + (sh - 15.0f * (float)lines) / 2 + 7.5f, 15, 12,
                caret);
    }
}

// ---------------------------------------------------------------------- blocks

namespace {

bool in_row(const ed_block* b, int32_t k) {
    for (int32_t p = 0; p < b->part_count; ++p)
        if (b->parts[p].input == k) return true;
    return false;
}

}  // namespace

void render_block_body(ed_state* ed, qv_renderable* list, ed_pool* pool, int32_t index, float ox,
                       float oy) {
    // Links may lead to an index out of range or to a freed block; both draw nothing.
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    ed_block* b = &pool->blocks[index];
    // Leaving here also skips everything the block holds. That is correct only because the extents
    // cover the contents as well as the block's own box.
    if (culled(ed, pool, index, ox, oy)) return;
    float sdx, sdy;
    blk_slide_off(ed, b, &sdx, &sdy);
    // The slide moves only this block's own body. The blocks it holds are drawn from the unmoved
    // ox and oy, and each adds its own slide.
    float x = ox + b->lx + sdx, y = oy + b->ly + sdy;
    const qv_type_block* t = blk_type(ed, b);
    float f[4], bo[4];
    block_cols(ed, t, f, bo);
    qv_ed_col fill = col4(f), border = col4(bo);
    int32_t shape = shape_of(t);
    outline(ed, list, b, shape, x, y, fill, border);
    bool full = s_detail == DETAIL_FULL, slots = s_detail != DETAIL_PLAINEST;
    if (full) label_row(ed, list, b, x, y, fill, border);

    // At the plainest detail no slot or socket is drawn, but the mouths and plugged-in blocks
    // below are still walked.
    int32_t n_in = slots ? input_count(t) : 0;
    for (int32_t k = 0; k < n_in; ++k) {
        uint32_t flags = qv_type_block_input_flags(t, (uint32_t)k);
        // An input the label row gives no socket (the name of a parameter or of a definition
        // head, shown as the label itself) has no slot to draw.
        if ((flags & QV_IN_STACK_CODE) || !in_row(b, k)) continue;
        // A block-code socket is drawn whether or not something is plugged into it; an ordinary
        // slot only while empty, since the plugged block takes its place.
        if (flags & QV_IN_BLOCK_CODE)
            draw_socket(list, b, k, x, y, fill, border);
        else if (b->input[k] < 0)
            draw_slot(ed, list, b, k, editing_slot(ed, pool, index, k), x, y, fill);
    }
    // Stack inputs are outside the label row, so the loop above passes them over and they get
    // their sockets here.
    for (int32_t k = 0; k < n_in; ++k)
        if (slot_is_stack(t, k)) draw_socket(list, b, k, x, y, fill, border);

    int32_t mouths = shape_mouths(shape);
    if (mouths > 1 && full)
        for (int32_t m = 0; m + 1 < mouths; ++m)
            qv_ed_w.text_c(list, body_label(t, m), x + 10, y + b->mouth_y[m] + b->mouth_h[m] + 13,
                           k_white, 12);
    for (int32_t m = 0; m < mouths; ++m) {
        // The contents come before the bump, so the bump lies on top of the first block in the
        // mouth. At x + 16 it spans x + 28 to x + 46, in line with the notches of the lower
        // pieces.
        render_chain(ed, list, pool, pool->blocks[index].mouth[m], ox, oy);
        // The block is looked up by index again after drawing others, so nothing here depends on
        // an older pointer into the pool.
        b = &pool->blocks[index];
        if (full) draw_bump(list, x + 16, y + b->mouth_y[m], fill, border);
    }
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
        int32_t c = pool->blocks[index].input[k];
        if (c < 0) continue;
        if (slot_is_stack(t, k))
            render_chain(ed, list, pool, c, ox, oy);
        else
            render_block(ed, list, pool, c, ox, oy);
    }
    b = &pool->blocks[index];
    if (b->preview_y > 0 && slots) preview(ed, list, b, x, y, fill);
    if (full && !shape_is_value(shape) && !is_cap(t)) draw_bump(list, x, y + b->h, fill, border);
}

void render_block(ed_state* ed, qv_renderable* list, ed_pool* pool, int32_t index, float ox,
                  float oy) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    // The position before drawing marks where this block's commands begin. The appearing effect is
    // then applied to all of them, including those of blocks held inside.
    uint32_t from = list ? list->count : 0;
    render_block_body(ed, list, pool, index, ox, oy);
    ed_block* b = &pool->blocks[index];
    // Zero means that no appearing effect is running; it is put back to zero when the effect ends
    // or motion is reduced.
    if (!b->appear_start) return;
    if (ed->reduce_motion) {
        b->appear_start = 0;
        return;
    }
    // The difference is read as signed, so a start lying ahead stays negative: 100 ms ahead gives
    // -100 and not a huge elapsed time. Such a block is drawn fully transparent until its turn.
    float elapsed = (float)(int32_t)(ed->frame_ms - b->appear_start);
    if (elapsed >= 380) {
        b->appear_start = 0;
        return;
    }
    float cx = ox + b->lx + b->w / 2, cy = oy + b->ly + b->h / 2;
    if (elapsed < 0) {
        rb_fx_from(list, from, cx, cy, 0.6f, 0);
        return;
    }
    float e = bezier_ease(0.05f, 0.7f, 0.1f, 1, elapsed / 380);
    // The block grows about its centre from 0.6 to full size while its alpha follows the same
    // easing from 0 to 1.
    rb_fx_from(list, from, cx, cy, 0.6f + 0.4f * e, e);
}

void render_chain(ed_state* ed, qv_renderable* list, ed_pool* pool, int32_t head, float ox,
                  float oy) {
    if (!pool || head < 0 || head >= pool->count) return;
    // The first 256 indices need no allocation, which covers ordinary stacks.
    int32_t stack_buf[256];
    int32_t* chain = stack_buf;
    int32_t n = 0, cap = 256;
    // A chain goes down from its head, and so do the blocks inside each block: past the first
    // block below the culling rectangle nothing more would be drawn, so a long stack is
    // walked only down to the bottom of the view.
    const float* r = ed->cull_rect;
    // Counting against the pool size ends the walk even if the links form a ring.
    for (int32_t i = head; i >= 0 && i < pool->count && n < pool->count; i = pool->blocks[i].next) {
        if (ed->cull && oy + pool->blocks[i].ly > r[1] + r[3] + 80) break;
        if (n == cap) {
            // The first buffer is on the stack and cannot be resized by realloc, so each growth
            // copies into a new one. If memory runs out, the blocks gathered so far are still
            // drawn.
            int32_t* grown = (int32_t*)std::malloc(sizeof(int32_t) * (size_t)cap * 2);
            if (!grown) break;
            std::memcpy(grown, chain, sizeof(int32_t) * (size_t)n);
            if (chain != stack_buf) std::free(chain);
            chain = grown;
            cap *= 2;
        }
        chain[n++] = i;
    }
    // Drawn from the bottom up: each block's bump reaches into the block below it and has to be
    // painted after that block to stay visible.
    for (int32_t i = n - 1; i >= 0; --i) render_block(ed, list, pool, chain[i], ox, oy);
    if (chain != stack_buf) std::free(chain);
}

namespace {

// What render_block_body adds for block `index` itself, without what it holds, at each
// detail; kept beside it, step for step. The caret or selection of an input being typed
// into is added by the caller, as it is not part of the layout.
void own_cost(ed_state* ed, ed_pool* pool, int32_t index, uint16_t cost[k_details]) {
    ed_block* b = &pool->blocks[index];
    const qv_type_block* t = blk_type(ed, b);
    b = &pool->blocks[index];
    int32_t shape = shape_of(t), mouths = shape_mouths(shape);
    uint32_t full, plain;
    // These figures repeat the commands issued by outline. A command with one label and one empty
    // single-line slot costs 6 + 1 + 3 + 2 = 12 in full, 2 when plain and 1 at the plainest, if it
    // is not a cap.
    switch (shape) {
    case ED_SHAPE_COMMAND: full = 6, plain = 1; break;
    case ED_SHAPE_HAT: full = 4, plain = 2; break;
    case ED_SHAPE_REPORTER:
    case ED_SHAPE_BOOLEAN: full = 2, plain = 1; break;
    default: full = 9 * (uint32_t)(mouths + 1) + 2, plain = (uint32_t)mouths + 2; break;
    }
    // Stored before slots, sockets and previews are added to `plain`, since the plainest detail
    // draws none of them.
    cost[DETAIL_PLAINEST] = (uint16_t)plain;
    for (int32_t p = 0; p < b->part_count; ++p)
        if (b->parts[p].input == -1)
            full += 1;
        else if (b->parts[p].input == -2)
            full += 2 + 3 * 17;  // the plate, and a socket's three for each of its items
    int32_t n_in = input_count(t);
    for (int32_t k = 0; k < n_in; ++k) {
        uint32_t flags = qv_type_block_input_flags(t, (uint32_t)k);
        if (slot_is_stack(t, k)) full += 4, plain += 4;
        if ((flags & QV_IN_STACK_CODE) || !in_row(b, k)) continue;
        if (flags & QV_IN_BLOCK_CODE) {
            full += 2, plain += 2;
        } else if (b->input[k] < 0) {
            full += flags & QV_IN_BOOLEAN ? 1 : 2 + (uint32_t)text_lines(slot_src(b, k));
            plain += 1;
        }
    }
    if (mouths > 1) full += (uint32_t)mouths - 1;
    full += 2 * (uint32_t)mouths;
    if (b->preview_y > 0) {
        // The type's drawing is not run for the count; its full allowance is assumed, so the
        // estimate may be high but does not fall below what preview adds.
        uint32_t p = 1 + (t && t->on_draw ? 2 + k_preview_room : 0);
        full += p, plain += p;
    }
    if (!shape_is_value(shape) && !is_cap(t)) full += 2;
    // Capped rather than wrapped, because a wrapped cost would look cheap.
    cost[DETAIL_FULL] = (uint16_t)std::min(full, 65535u);
    cost[DETAIL_PLAIN] = (uint16_t)std::min(plain, 65535u);
}

// Each block's own cost follows from the layout alone: kept while the pool's layout is the
// same, for the few pools drawn in a frame (the main window's and the tab windows').
struct cost_memo {
    const ed_pool* pool;
    uint64_t serial;
    int32_t count, cap;
    // An array of `cap` entries owned by the memo. It stays with the entry when that is given to
    // another pool, and is then overwritten.
    uint16_t (*own)[k_details];
};
cost_memo s_costs[4];
int32_t s_cost_next;

const uint16_t (*own_costs(ed_state* ed, ed_pool* pool))[k_details] {
    uint64_t serial = layout_serial(pool);
    cost_memo* m = nullptr;
    for (cost_memo& c : s_costs)
        if (c.pool == pool) m = &c;
    // A serial of 0 marks a memo as unusable, so a layout that reports 0 is counted anew each
    // time.
    if (m && serial && m->serial == serial && m->count == pool->count) return m->own;
    if (!m) {
        // When the pool has no entry, the four are reused in turn.
        m = &s_costs[s_cost_next];
        s_cost_next = (s_cost_next + 1) % 4;
        m->pool = pool;
    }
    // Cleared before the work starts: if the growth below fails, the half-updated entry cannot be
    // taken for a valid one. A failed realloc also leaves the old array and `cap` as they were.
    m->serial = 0;
    if (pool->count > m->cap) {
        int32_t cap = pool->count < 256 ? 256 : pool->count;
        auto* grown = (uint16_t(*)[k_details])std::realloc(m->own, sizeof *m->own * (size_t)cap);
        if (!grown) return nullptr;
        m->own = grown;
        m->cap = cap;
    }
    for (int32_t i = 0; i < pool->count; ++i)
        if (pool->blocks[i].used) own_cost(ed, pool, i, m->own[i]);
    m->serial = serial;
    m->count = pool->count;
    return m->own;
}

// One count over a pool, with what each block looks up fetched once.
struct cost_walk {
    ed_state* ed;
    ed_pool* pool;
    const uint16_t (*own)[k_details];
    const float* ext;
    int32_t ext_count;
    float ox, oy;
    // The caller's totals, one per detail, which the walk adds to and does not clear.
    uint32_t* cost;
};

void tree_cost(const cost_walk& w, int32_t index);

void chain_cost_of(const cost_walk& w, int32_t head) {
    const ed_pool* pool = w.pool;
    if (head < 0 || head >= pool->count) return;
    const float* r = w.ed->cull_rect;
    // Ends under the same conditions as the walk in render_chain, on the pool count and below the
    // view. If the two differed, the count would no longer match the drawing.
    for (int32_t i = head, n = 0; i >= 0 && i < pool->count && n < pool->count;
         i = pool->blocks[i].next, ++n) {
        if (w.ed->cull && w.oy + pool->blocks[i].ly > r[1] + r[3] + 80) break;
        tree_cost(w, i);
    }
}

void tree_cost(const cost_walk& w, int32_t index) {
    ed_pool* pool = w.pool;
    if (index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    if (culled_by(w.ed, w.ext, w.ext_count, index, w.ox, w.oy)) return;
    const ed_block& b = pool->blocks[index];
    // All the details are summed in one walk, so the caller can compare them without walking
    // again.
    for (int32_t d = 0; d < k_details; ++d) w.cost[d] += w.own[index][d];
    const ed_state* ed = w.ed;
    // The memo knows nothing of typing, so the caret or selection is added here, allowing one
    // command for each line of the edited text. The cheap comparisons come first to spare most
    // blocks the tab lookup.
    if (ed->slot_editing && ed->slot_block == index &&
        editing_slot(ed, pool, index, ed->slot_input))
        w.cost[DETAIL_FULL] += (uint32_t)text_lines(slot_src(&pool->blocks[index], ed->slot_input));
    for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) chain_cost_of(w, b.mouth[m]);
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
        int32_t c = b.input[k];
        if (c < 0) continue;
        if (slot_is_stack(b.type, k))
            chain_cost_of(w, c);
        else
            tree_cost(w, c);
    }
}

}  // namespace

void chain_cost(ed_state* ed, ed_pool* pool, int32_t head, float ox, float oy,
                uint32_t cost[k_details]) {
    if (!pool) return;
    const uint16_t(*own)[k_details] = own_costs(ed, pool);
    if (!own) {
        // Half of the maximum exceeds any real room, yet leaves space for a caller to add to it
        // without wrapping.
        for (int32_t d = 0; d < k_details; ++d) cost[d] = UINT32_MAX / 2;  // as if it were full
        return;
    }
    int32_t ext_count = 0;
    const float* ext = layout_extents(pool, &ext_count);
    chain_cost_of({ed, pool, own, ext, ext_count, ox, oy, cost}, head);
}

namespace {

// Drawing culled to `area` of the window for a chain drawn about (vx, vy) and then scaled
// there by z, as the scripts area culls to its view; the culling before is put back after.
class window_cull {
  public:
    window_cull(ed_state* ed, const float area[4], float vx, float vy, float z)
        : ed_(ed), was_(ed->cull) {
        std::memcpy(rect_, ed->cull_rect, sizeof rect_);
        ed->cull = 1;
        // Undoes the later scaling about (vx, vy) so that culling happens in unscaled coordinates.
        // With vx = 100, z = 0.5 and an area from 0 to 800, the rectangle starts at 100 + (0 -
        // 100) / 0.5 = -100 and is 1600 wide. z must not be 0.
        ed->cull_rect[0] = vx + (area[0] - vx) / z, ed->cull_rect[1] = vy + (area[1] - vy) / z;
        ed->cull_rect[2] = area[2] / z, ed->cull_rect[3] = area[3] / z;
    }
    ~window_cull() {
        ed_->cull = was_;
        std::memcpy(ed_->cull_rect, rect_, sizeof rect_);
    }
    // A copy would restore the saved culling a second time, possibly over a newer one.
    window_cull(const window_cull&) = delete;
    window_cull& operator=(const window_cull&) = delete;

  private:
    ed_state* ed_;
    uint8_t was_;
    float rect_[4];
};

}  // namespace

void render_drag_chain(ed_state* ed, qv_renderable* list, const float area[4]) {
    // The tab the drag began in is preferred; the current one stands in when that index is not
    // valid.
    int32_t t = ed->drag_tab >= 0 && ed->drag_tab < ed->tab_count ? ed->drag_tab : ed->current_tab;
    if (t < 0 || t >= ed->tab_count) return;
    ed_tab* tab = &ed->tabs[t];
    ed_pool* pool = &tab->pool;
    int32_t d = ed->drag_block;
    if (d < 0 || d >= pool->count || !pool->blocks[d].used) return;
    const ed_view_rect& v = ed->view_rects[1];
    float vx = v.x, vy = v.y + 40;
    // An origin of exactly (0, 0) counts as not set, and the scripts view's corner, 40 below its
    // top, is used.
    if (ed->drag_origin_x != 0 || ed->drag_origin_y != 0) {
        vx = ed->drag_origin_x;
        vy = ed->drag_origin_y;
    }
    float z = tab->zoom > 0 ? tab->zoom : 1;
    float ox = vx - tab->scroll_x, oy = vy - tab->scroll_y;
    // Drawn as the scripts area draws a stack: only what meets the window, in the most
    // detail the room left holds, so that a stack of thousands still shows under the pointer.
    window_cull culling(ed, area, vx, vy, z);
    // Must start at zero because chain_cost adds to it.
    uint32_t cost[k_details] = {};
    chain_cost(ed, pool, d, ox, oy, cost);
    uint32_t ceiling = std::min(draw_ceiling(), (uint32_t)QV_DRAW_MAX_COMMANDS);
    // The comparison comes first because the subtraction is unsigned and would wrap on a list
    // already past the ceiling.
    uint32_t room = list && ceiling > list->count ? ceiling - list->count : 0;
    // Higher values mean less detail, and zoom below a half starts at plain. With room for 500 and
    // costs of 1200, 300 and 150, the loop below stops at plain. The plainest is used even if it
    // does not fit.
    int32_t detail = z < 0.5f ? DETAIL_PLAIN : DETAIL_FULL;
    while (detail < DETAIL_PLAINEST && cost[detail] > room) ++detail;
    if (draw_measuring()) {
        draw_count(list, cost[detail]);  // what it costs is known without drawing it
        return;
    }
    uint32_t from = list ? list->count : 0;
    render_set_detail(detail);
    render_chain(ed, list, pool, d, ox, oy);
    render_set_detail(DETAIL_FULL);
    // Only commands added since `from` are scaled, so what the list held before stays in place.
    if (z != 1) rb_scale_from(list, from, vx, vy, z);
}

// ------------------------------------------------------------------ transforms

void rb_scale_from(qv_renderable* list, uint32_t from, float ox, float oy, float s) {
    rb_fx_from(list, from, ox, oy, s, 1);
}

void rb_fx_from(qv_renderable* list, uint32_t from, float ox, float oy, float s, float a) {
    if (!list) return;
    for (uint32_t i = from; i < list->count; ++i) {
        qv_draw_cmd& c = list->cmds[i];
        // Clip rectangles are left as they are: only the drawn shapes shrink or fade, not the area
        // they are confined to.
        if (c.kind == QV_DRAW_CLEAR || c.kind == QV_DRAW_SET_CLIP || c.kind == QV_DRAW_CLEAR_CLIP)
            continue;
        c.color[3] *= a;
        // A scale of 1 changes the alpha alone and skips the geometry.
        if (s == 1) continue;
        scale_point(&c.x, &c.y, ox, oy, s);
        switch (c.kind) {
        case QV_DRAW_LINE:
            // For a line, w and h hold its end point and not a size, so they are scaled as a
            // position.
            scale_point(&c.w, &c.h, ox, oy, s);
            c.param *= s;
            break;
        case QV_DRAW_FILL_POLY: {
            float pts[QV_DRAW_POLY_MAX * 2];
            // The polygon's points are held separately from x and y, so they have to be unpacked,
            // scaled and stored again.
            int n = qv_draw_poly_get(&c, pts);
            for (int p = 0; p < n; ++p) scale_point(&pts[2 * p], &pts[2 * p + 1], ox, oy, s);
            qv_draw_poly_set(&c, pts, n);
            break;
        }
        case QV_DRAW_TEXT: c.size *= s; break;
        case QV_DRAW_FILL_CIRCLE:
        case QV_DRAW_STROKE_CIRCLE:
            c.param *= s;
            c.w *= s;
            break;
        default:
            c.w *= s;
            c.h *= s;
            c.param *= s;
            break;
        }
    }
}

void rb_translate(qv_renderable* list, float dx, float dy) {
    if (!list) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        qv_draw_cmd& c = list->cmds[i];
        // Unlike in rb_fx_from, clip rectangles do move here, so that they stay over the content
        // they confine.
        if (c.kind == QV_DRAW_CLEAR || c.kind == QV_DRAW_CLEAR_CLIP) continue;
        c.x += dx;
        c.y += dy;
        if (c.kind == QV_DRAW_LINE) {
            c.w += dx;
            c.h += dy;
        } else if (c.kind == QV_DRAW_FILL_POLY) {
            float pts[QV_DRAW_POLY_MAX * 2];
            int n = qv_draw_poly_get(&c, pts);
            for (int p = 0; p < n; ++p) pts[2 * p] += dx, pts[2 * p + 1] += dy;
            qv_draw_poly_set(&c, pts, n);
        }
    }
}

void rb_bubble_tail(qv_renderable* list, float x, float y) {
    const qv_ed_col grey = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
    // Six rows, each one unit high, narrow towards the tip: the first is 8 wide, the fourth 4.
    for (int i = 0; i < 6; ++i) {
        float hw = 4 * (1 - i / 6.0f);
        qv_ed_w.fill_rect(list, x - hw, y + (float)i, 2 * hw, 1, grey);
    }
    // The white part is narrower and one row shorter, which leaves a grey edge, and it begins one
    // unit higher to cover the row above the tail.
    for (int j = 0; j < 5; ++j) {
        float hw = 2.6f * (1 - j / 5.0f);
        qv_ed_w.fill_rect(list, x - hw, y - 1 + (float)j, 2 * hw, 1, k_white);
    }
}

// ---------------------------------------------------------------------- ghosts

void ghost_at_scripts(ed_state* ed, ed_pool* pool, int32_t index, bool chain, bool clipped) {
    if (!ed) return;
    const ed_view_rect& v = ed->view_rects[1];
    ghost_capture(ed, pool, index, chain, clipped, v.x, v.y + 40);
}

void ghost_if_shown(ed_state* ed, ed_pool* pool, int32_t index, bool chain, bool clipped) {
    ed_tab* tab = cur_tab(ed);
    // Only the current tab's blocks are on screen, so a ghost for another pool would appear over
    // unrelated scripts.
    if (tab && pool == &tab->pool && ed->view_rects[1].shown)
        ghost_at_scripts(ed, pool, index, chain, clipped);
}

void ghost_capture(ed_state* ed, ed_pool* pool, int32_t index, bool chain, bool clipped, float ox,
                   float oy) {
    // A ghost is a drawing: without the widget module there is nothing to draw it with.
    if (!ed || ed->reduce_motion || !ed_widgets_bound() || !pool || index < 0 ||
        index >= pool->count || !pool->blocks[index].used)
        return;
    qv_renderable* spare = qv_renderable_acquire();
    if (!spare) return;
    ed_tab* tab = cur_tab(ed);
    float sx = tab ? tab->scroll_x : 0, sy = tab ? tab->scroll_y : 0;
    float z = tab && tab->zoom > 0 ? tab->zoom : 1;
    // Has to be cleared again before any normal drawing, or the field being edited would lose its
    // caret and border.
    s_no_edit_mark = true;
    {
        // What the window shows of it: a long stack's blocks out of sight would fill the
        // list before those in view.
        const float window[4] = {0, 0, (float)ed->window_w, (float)ed->window_h};
        // The block scope ends the culling as soon as the drawing is done, so the previous
        // rectangle is back before the rest runs.
        window_cull culling(ed, window, ox, oy, z);
        if (chain)
            render_chain(ed, spare, pool, index, ox - sx, oy - sy);
        else
            render_block(ed, spare, pool, index, ox - sx, oy - sy);
    }
    s_no_edit_mark = false;
    // After this the commands are in window coordinates, so later scrolling or zooming does not
    // move the ghost.
    if (z != 1) rb_scale_from(spare, 0, ox, oy, z);
    // Compacts the list in place. `kept` never passes `i`, so no command is overwritten before it
    // has been read.
    int32_t kept = 0;
    for (uint32_t i = 0; i < spare->count; ++i) {
        uint32_t k = spare->cmds[i].kind;
        if (k != QV_DRAW_CLEAR && k != QV_DRAW_SET_CLIP && k != QV_DRAW_CLEAR_CLIP &&
            k != QV_DRAW_IMAGE)
            spare->cmds[kept++] = spare->cmds[i];
    }
    if (kept == 0) {
        qv_renderable_release(spare);
        return;
    }
    qv_draw_cmd* copy = (qv_draw_cmd*)std::malloc(sizeof(qv_draw_cmd) * (size_t)kept);
    if (!copy) {
        qv_renderable_release(spare);
        return;
    }
    std::memcpy(copy, spare->cmds, sizeof(qv_draw_cmd) * (size_t)kept);
    // The copies hold no images, so the list's references are not needed.
    for (int32_t i = 0; i < kept; ++i) copy[i].image = nullptr;
    qv_renderable_release(spare);
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (int32_t i = 0; i < kept; ++i) {
        const qv_draw_cmd& c = copy[i];
        // Only for these kinds are w and h taken as a box; a line, for one, keeps its end point
        // there.
        if (c.kind != QV_DRAW_FILL_RECT && c.kind != QV_DRAW_FILL_RRECT &&
            c.kind != QV_DRAW_FILL_POLY)
            continue;
        x0 = std::min(x0, c.x), y0 = std::min(y0, c.y);
        x1 = std::max(x1, c.x + c.w), y1 = std::max(y1, c.y + c.h);
    }
    // With all places taken, the oldest ghost, at index 0, is freed and the rest move down, so the
    // order stays oldest first.
    if (ed->ghost_count == ED_GHOSTS) {
        std::free(ed->ghosts[0].cmds);
        std::memmove(&ed->ghosts[0], &ed->ghosts[1], sizeof(ed_ghost) * (ED_GHOSTS - 1));
        --ed->ghost_count;
    }
    ed_ghost& g = ed->ghosts[ed->ghost_count++];
    // The ghost now owns the copy; it is freed by ghosts_render or when a newer ghost pushes it
    // out.
    g.cmds = copy;
    g.n = kept;
    // If no boxed command was found, x0 is still above x1 and the given origin serves as the
    // centre.
    g.cx = x0 <= x1 ? (x0 + x1) / 2 : ox;
    g.cy = y0 <= y1 ? (y0 + y1) / 2 : oy;
    // A frame time of 0 is stored as 1, so a live ghost does not have a start of 0.
    g.start = ed->frame_ms ? ed->frame_ms : 1;
    g.clipped = clipped;
    const ed_view_rect& v = ed->view_rects[1];
    g.clip[0] = v.x, g.clip[1] = v.y + 40, g.clip[2] = v.w, g.clip[3] = v.h - 40;
}

void ghosts_render(ed_state* ed, qv_renderable* list) {
    // A ghost is drawn whole within the room of the part drawing it, or not at all. Measured,
    // each is only counted: those that are done are freed by the real drawing.
    bool measuring = draw_measuring();
    // The list's own capacity is included because the commands are copied straight into its array
    // below.
    uint32_t ceiling = std::min(draw_ceiling(), (uint32_t)QV_DRAW_MAX_COMMANDS);
    for (int32_t i = 0; i < ed->ghost_count;) {
        ed_ghost& g = ed->ghosts[i];
        float d = (float)(int32_t)(ed->frame_ms - g.start);
        // The two extra commands are for setting and restoring the clip, counted even for a ghost
        // that has none.
        bool fits = list->count + (uint32_t)g.n + 2 <= ceiling;
        if (measuring) {
            if (!ed->reduce_motion && d < 220 && fits) draw_count(list, (uint32_t)g.n + 2);
            ++i;
            continue;
        }
        // A ghost that does not fit is dropped for good and not kept for a later frame.
        if (ed->reduce_motion || d >= 220 || !fits) {
            std::free(g.cmds);
            std::memmove(&ed->ghosts[i], &ed->ghosts[i + 1],
                         sizeof(ed_ghost) * (size_t)(ed->ghost_count - i - 1));
            --ed->ghost_count;
            // The vacated last place still holds a copy of the moved ghost's pointer; clearing it
            // leaves one owner. `i` stays put, since the next ghost has moved into its place.
            ed->ghosts[ed->ghost_count] = {};
            continue;
        }
        if (g.clipped) qv_draw_set_clip(list, g.clip[0], g.clip[1], g.clip[2], g.clip[3]);
        // The stored commands are copied first and the effect applied to the copy, so each frame
        // starts from the untouched original and the shrinking does not build up.
        uint32_t from = list->count;
        std::memcpy(&list->cmds[from], g.cmds, sizeof(qv_draw_cmd) * (size_t)g.n);
        list->count += (uint32_t)g.n;
        // Over 220 ms the ghost shrinks about its centre to 0.7 and fades to nothing, slowly at
        // first; halfway through, the easing is given 110 / 220 = 0.5.
        float e = d < 1 ? 0 : bezier_ease(0.3f, 0, 0.8f, 0.15f, d / 220);
        rb_fx_from(list, from, g.cx, g.cy, 1 - 0.3f * e, 1 - e);
        if (g.clipped) clip_restore(ed, list);
        ++i;
    }
}
