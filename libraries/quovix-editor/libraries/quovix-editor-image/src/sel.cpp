// The floating selection: a rectangle of the current layer lifted into its own image, moved
// or resized once, then pasted back by nearest neighbour.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "img.h"

namespace img {

// Handles are numbered row * 3 + column on a 3 x 3 grid; 4, the centre, is left out because it
// lies on no edge.
const int32_t k_handle_order[8] = {0, 1, 2, 3, 5, 6, 7, 8};

// Drops the lifted pixels without pasting them. Zeroing the struct also clears the image pointer
// just released, so a second call releases nothing.
void sel_reset(img_doc* doc) {
    if (doc->sel.floating) qv_image_release(doc->sel.floating);
    std::memset(&doc->sel, 0, sizeof doc->sel);
}

// Pastes by walking the target rectangle and looking back for each source pixel, so enlarging
// leaves no holes. It ends in sel_reset even when there was nothing to paste.
void sel_commit(img_doc* doc) {
    img_sel& s = doc->sel;
    if (layer_ok(doc) && s.floating) {
        qv_image* layer = doc->layers[doc->current].image;
        for (int32_t i = 0; i < s.h; ++i) {
            // With src_h 10 stretched to s.h 20, row 7 reads source row 10 * 7 / 20 = 3. The
            // product is taken in 64 bits so that it cannot overflow.
            int32_t sy =
                s.h == 1 ? 0 : std::min((int32_t)((int64_t)s.src_h * i / s.h), s.src_h - 1);
            for (int32_t j = 0; j < s.w; ++j) {
                int32_t sx =
                    s.w == 1 ? 0 : std::min((int32_t)((int64_t)s.src_w * j / s.w), s.src_w - 1);
                if (sx < 0 || sy < 0) continue;
                uint8_t r, g, b, a;
                int64_t dx = (int64_t)s.x + j, dy = (int64_t)s.y + i;
                // Transparent source pixels are skipped, so the layer keeps what it had under
                // them; the others replace the layer's pixel without blending.
                if (!qv_image_get_pixel(s.floating, sx, sy, &r, &g, &b, &a) || a == 0) continue;
                if (dx < 0 || dy < 0 || dx >= doc->canvas_w || dy >= doc->canvas_h) continue;
                qv_image_set_pixel(layer, (int32_t)dx, (int32_t)dy, r, g, b, a);
            }
        }
        ++doc->revision;
    }
    sel_reset(doc);
}

// Handle 5 gives column 2 and row 1: the right edge at half height. The right and bottom handles
// sit at x + w and y + h, one past the last pixel.
void sel_handle_pt(const img_sel* s, int32_t k, int32_t* x, int32_t* y) {
    int32_t col = k % 3, row = k / 3;
    *x = col == 0 ? s->x : col == 1 ? s->x + s->w / 2 : s->x + s->w;
    *y = row == 0 ? s->y : row == 1 ? s->y + s->h / 2 : s->y + s->h;
}

void sel_press(ed_state* ed, img_doc* doc, int32_t px, int32_t py, float sx, float sy) {
    img_sel& s = doc->sel;
    rect v = scripts_view(ed);
    rect c = view_rect(v, doc);
    if (s.active) {
        // Tested before the handles, in screen pixels. The top right corner is about 14 away from
        // this centre, outside the radius of 10, so its handle can still be grabbed.
        float bx = c.x + (s.x + s.w) * doc->zoom - 10, by = c.y + s.y * doc->zoom + 10;
        if ((sx - bx) * (sx - bx) + (sy - by) * (sy - by) <= 100) {
            undo_push(doc);
            sel_reset(doc);
            ++doc->revision;
            status(ed, true, "Selecao apagada");
            return;
        }
    }
    bool started = false;
    if (s.active) {
        for (int32_t k : k_handle_order) {
            int32_t hx, hy;
            sel_handle_pt(&s, k, &hx, &hy);
            float shx = c.x + hx * doc->zoom, shy = c.y + hy * doc->zoom;
            // The reach of 7 is in screen pixels, whatever the zoom. On a small selection whose
            // handles overlap, the first in k_handle_order wins.
            if (std::abs(sx - shx) <= 7 && std::abs(sy - shy) <= 7) {
                s.mode = 2, s.handle = k, s.last_x = px, s.last_y = py;
                started = true;
                break;
            }
        }
        if (!started && px >= s.x && px < s.x + s.w && py >= s.y && py < s.y + s.h) {
            s.mode = 1, s.last_x = px, s.last_y = py;
            started = true;
        }
    }
    // A press that hit nothing pastes the old selection before a new one starts at 1 x 1; the
    // anchor stays put while sel_drag moves the other corner.
    if (!started) {
        sel_commit(doc);
        s.active = 1;
        s.x = px, s.y = py, s.w = 1, s.h = 1;
        s.anchor_x = px, s.anchor_y = py;
        s.mode = 3;
    }
    doc->gesture = 0;
    doc->pressed = 1;
    ed->image_pointer_x = sx;
    ed->image_pointer_y = sy;
}

void sel_drag(img_doc* doc, int32_t px, int32_t py) {
    img_sel& s = doc->sel;
    if (s.mode == 3) {
        // Both end pixels count: anchor 10 and pointer 6 give x = 6 and w = 5.
        s.x = std::min(s.anchor_x, px), s.w = std::abs(px - s.anchor_x) + 1;
        s.y = std::min(s.anchor_y, py), s.h = std::abs(py - s.anchor_y) + 1;
    } else if (s.mode == 1) {
        s.x += px - s.last_x, s.y += py - s.last_y;
        s.last_x = px, s.last_y = py;
    } else if (s.mode == 2) {
        // The corners are inclusive here, hence the - 1 and the + 1 below. With x = 10 and w = 5,
        // pulling the left edge to 8 gives x = 8 and w = 7.
        int32_t x0 = s.x, y0 = s.y, x1 = s.x + s.w - 1, y1 = s.y + s.h - 1;
        int32_t col = s.handle % 3, row = s.handle / 3;
        if (col == 0) x0 = px;
        if (col == 2) x1 = px;
        if (row == 0) y0 = py;
        if (row == 2) y1 = py;
        s.x = std::min(x0, x1), s.w = std::max(std::abs(x1 - x0) + 1, 1);
        s.y = std::min(y0, y1), s.h = std::max(std::abs(y1 - y0) + 1, 1);
        s.last_x = px, s.last_y = py;
    }
}

// The lift cuts pixels only once their floating copy exists: when that image cannot be
// made, the layer keeps them.
void sel_release(ed_state* ed, img_doc* doc) {
    img_sel& s = doc->sel;
    int32_t mode = s.mode;
    s.mode = 0;
    if (mode == 3) {
        // A plain click, or a strip one pixel thick, leaves no selection.
        if (s.w < 2 || s.h < 2) {
            sel_reset(doc);
            return;
        }
        if (layer_ok(doc) && !s.floating && s.w > 0 && s.h > 0) {
            // Must come before the cut below, while the layer still holds its pixels.
            undo_push(doc);
            s.anchor_x = s.x, s.anchor_y = s.y;
            s.src_w = s.w, s.src_h = s.h;
            s.floating = blank(s.w, s.h, 0, 0, 0, 0);
            if (s.floating) {
                qv_image* layer = doc->layers[doc->current].image;
                for (int32_t i = 0; i < s.h; ++i)
                    for (int32_t j = 0; j < s.w; ++j) {
                        int64_t lx = (int64_t)s.x + j, ly = (int64_t)s.y + i;
                        // A selection may reach past the canvas; that part of the floating image
                        // stays transparent, as blank made it.
                        if (lx < 0 || ly < 0 || lx >= doc->canvas_w || ly >= doc->canvas_h)
                            continue;
                        uint8_t r, g, b, a;
                        if (!qv_image_get_pixel(layer, (int32_t)lx, (int32_t)ly, &r, &g, &b, &a) ||
                            a == 0)
                            continue;
                        qv_image_set_pixel(s.floating, j, i, r, g, b, a);
                        qv_image_set_pixel(layer, (int32_t)lx, (int32_t)ly, 0, 0, 0, 0);
                    }
            }
            ++doc->revision;
        }
        status(ed, true, "Selecao %d x %d px (arraste para mover, alcas para redimensionar)", s.w,
               s.h);
    } else if (mode == 1 || mode == 2) {
        // One move or resize ends the selection: it is pasted as soon as the pointer is let go.
        sel_commit(doc);
    }
}

}  // namespace img

QV_EXTERN_C void qv_editor_image_sel_reset(ed_tab* tab) {
    if (tab) img::sel_reset(&tab->image);
}

QV_EXTERN_C void qv_editor_image_sel_commit(ed_tab* tab) {
    if (tab) img::sel_commit(&tab->image);
}
