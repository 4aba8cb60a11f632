// The image tab's pointer input: press, drag, release and wheel.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "img.h"

namespace {

using img::rect;

// Clamps the zoom to 0.1 to 8, stores it and shows the percentage. A zoom of 1 or less also clears
// the pan: 0.05 becomes 0.1, shows 10% and resets the pan, while 1.5 shows 150% and keeps it.
void zoom_set(ed_state* ed, img_doc* doc, float z) {
    int32_t shown;
    bool reset;
    if (z < 0.1f)
        z = 0.1f, shown = 10, reset = true;
    else if (z > 8)
        z = 8, shown = 800, reset = false;
    else
        shown = (int32_t)(100 * z + 0.5f), reset = z <= 1;
    doc->zoom = z;
    if (reset) doc->pan_x = doc->pan_y = 0;
    img::status(ed, true, "Zoom %d%%", shown);
}

// Marks a press as held, which drag and release both test before doing anything. The gesture says
// what is held: 0 a stroke on the canvas, 1 the hue ring, 2 the saturation and value square, 5 the
// zoom slider.
void start_gesture(ed_state* ed, img_doc* doc, int32_t gesture, float x, float y) {
    doc->gesture = gesture;
    doc->pressed = 1;
    ed->image_pointer_x = x;
    ed->image_pointer_y = y;
}

// Searches from the highest layer index down, because saving blends layers in rising order and the
// last one ends on top. Hidden layers and fully transparent pixels are passed over; if nothing is
// hit, the current colour stays.
void pick_colour(ed_state* ed, img_doc* doc, int32_t px, int32_t py) {
    for (int32_t i = std::min(doc->layer_count, ED_IMG_LAYERS) - 1; i >= 0; --i) {
        const img_layer& layer = doc->layers[i];
        uint8_t r, g, b, a;
        if (!layer.visible || !layer.image) continue;
        if (!qv_image_get_pixel(layer.image, px, py, &r, &g, &b, &a) || a == 0) continue;
        doc->r = r, doc->g = g, doc->b = b;
        img::hsv_sync(doc);
        doc->palette_index = -1;
        img::status(ed, true, "Cor do pixel: #%02X%02X%02X", r, g, b);
        return;
    }
}

// Tests the panel's parts in a fixed order and stops at the first hit. The view passed in is the
// one from panel_view, so a scrolled panel is hit where its parts are placed.
void panel_press(ed_state* ed, img_doc* doc, const rect& v, float x, float y) {
    for (int32_t i = 0; i < doc->layer_count; ++i) {
        rect row = img::layer_row(v, doc, i);
        if (!row.has(x, y)) continue;
        // The first 22 units of a row toggle visibility; the rest of it selects the layer.
        if (x < row.x + 22)
            img::toggle_visible(doc, i);
        else
            img::select_layer(doc, i);
        return;
    }
    for (int32_t j = 0; j < 3; ++j) {
        if (!img::layer_btn(v, j).has(x, y)) continue;
        if (j == 0) {
            if (img::delete_layer(doc)) img::status(ed, true, "Camada removida");
        } else {
            start_path(ed, j == 1 ? 9 : 10, j == 1 ? "camada.png" : "camada.svg");
        }
        return;
    }
    float cx, cy;
    img::picker_centre(v, &cx, &cy);
    float d = std::hypot(x - cx, y - cy);
    // The ring is tested before the square and wins where they overlap: a corner of the square
    // lies about 46 from the centre, already past the ring's inner radius of 40.
    if (d >= 40 && d <= 68) {
        doc->hue = img::angle_of(x, y, cx, cy);
        img::hsv_apply(doc);
        start_gesture(ed, doc, 1, x, y);
        return;
    }
    // The hit square is 66 wide but the values span 58, so the 4-unit margin on each side clamps
    // to 0 or 1. A press at cx gives a saturation of 29 / 58 = 0.5; value grows upwards.
    if (rect{cx - 33, cy - 33, 66, 66}.has(x, y)) {
        doc->sat = std::clamp((x - (cx - 29)) / 58, 0.0f, 1.0f);
        doc->val = std::clamp(1 - (y - (cy - 29)) / 58, 0.0f, 1.0f);
        img::hsv_apply(doc);
        start_gesture(ed, doc, 2, x, y);
        return;
    }
    for (int32_t i = 0; i < 12; ++i)
        if (img::swatch(v, i).has(x, y)) {
            img::palette_pick(doc, i);
            return;
        }
}

void canvas_press(ed_state* ed, img_doc* doc, const rect& v, float x, float y) {
    int32_t px, py;
    if (!img::pixel_at(v, doc, x, y, &px, &py)) return;
    switch (doc->tool) {
    case 7: pick_colour(ed, doc, px, py); break;
    case 5: img::flood_fill(doc, px, py); break;
    case 0: img::sel_press(ed, doc, px, py, x, y); break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
        // The selection is committed before the undo entry is pushed, so the entry is made after
        // that commit and before the stroke's first pixel.
        if (doc->sel.active) img::sel_commit(doc);
        img::undo_push(doc);
        start_gesture(ed, doc, 0, x, y);
        // Tools 2, 3 and 4 just record their start here and draw on release. Tools 1 and 6 also
        // write a pixel at once, so a click without movement leaves a mark.
        doc->stroke_x = px, doc->stroke_y = py;
        if (doc->tool == 1)
            img::put(doc, px, py, (uint8_t)doc->r, (uint8_t)doc->g, (uint8_t)doc->b, 255);
        if (doc->tool == 6) img::put(doc, px, py, 0, 0, 0, 0);
        break;
    default: break;
    }
}

}  // namespace

QV_EXTERN_C int qv_editor_image_click(ed_state* ed, float x, float y) {
    ed_tab* tab = img::current_tab(ed);
    if (!tab) return 1;
    qv_editor_image_ensure(ed, tab);
    img_doc* doc = &tab->image;
    doc->gesture = 0;
    rect v = img::scripts_view(ed);
    // Regions are tested from the outside in: top bar, tool column, side panel, footer, then
    // canvas. Each one consumes its press even where no button is hit, so nothing falls through to
    // the canvas.
    if (y < v.y + 74) {
        if (x >= v.x + 64 && x < v.x + 126)
            start_path(ed, 7, doc->path[0] ? doc->path : "imagem.png");
        else if (x >= v.x + 134 && x < v.x + 196)
            start_path(ed, 8, doc->path[0] ? doc->path : "saida.png");
        else if (!img::wide(v) && x >= v.x + v.w - 74)
            ed->image_panel = !ed->image_panel;
        return 1;
    }
    if (x < v.x + 54) {
        for (int32_t i = 0; i < img::k_tools; ++i)
            if (img::tool_btn(v, i).has(x, y)) {
                // Leaving tool 0 commits an active selection; choosing tool 0 again keeps it.
                if (doc->sel.active && i != 0) img::sel_commit(doc);
                doc->tool = i;
                break;
            }
        return 1;
    }
    bool in_panel = x >= v.x + v.w - 210;
    if (img::wide(v) ? in_panel : ed->image_panel && in_panel) {
        if (y >= v.y + 74) panel_press(ed, doc, img::panel_view(ed, v, doc), x, y);
        return 1;
    }
    // In a narrow tab, a press beside the open panel just closes it and does not draw.
    if (!img::wide(v) && ed->image_panel) {
        ed->image_panel = 0;
        return 1;
    }
    if (y >= v.y + v.h - 34) {
        if (img::zoom_press(v).has(x, y)) {
            zoom_set(ed, doc, img::zoom_from_x(img::zoom_slider(v), x));
            start_gesture(ed, doc, 5, x, y);
        } else if (img::foot_btn(v, 0).has(x, y)) {
            img::undo(doc);
        } else if (img::foot_btn(v, 1).has(x, y)) {
            img::clear_layer(doc);
        }
        return 1;
    }
    canvas_press(ed, doc, v, x, y);
    return 1;
}

QV_EXTERN_C void qv_editor_image_drag(ed_state* ed, float x, float y) {
    img_doc* doc = img::current_doc(ed);
    if (!doc || !doc->pressed) return;
    ed->image_pointer_x = x;
    ed->image_pointer_y = y;
    rect v = img::scripts_view(ed);
    float cx, cy;
    img::picker_centre(v, &cx, &cy);
    switch (doc->gesture) {
    case 5: zoom_set(ed, doc, img::zoom_from_x(img::zoom_slider(v), x)); break;
    case 1:
        doc->hue = img::angle_of(x, y, cx, cy);
        img::hsv_apply(doc);
        break;
    case 2:
        doc->sat = std::clamp((x - (cx - 29)) / 58, 0.0f, 1.0f);
        doc->val = std::clamp(1 - (y - (cy - 29)) / 58, 0.0f, 1.0f);
        img::hsv_apply(doc);
        break;
    case 0: {
        int32_t px, py;
        // Outside the image the stroke point stays put, so a stroke that comes back is joined to
        // its last point inside.
        if (!img::pixel_at(v, doc, x, y, &px, &py)) break;
        if (doc->tool == 0) {
            if (doc->sel.mode) img::sel_drag(doc, px, py);
        } else if (doc->tool == 1 || doc->tool == 6) {
            bool brush = doc->tool == 1;
            img::line(doc, doc->stroke_x, doc->stroke_y, px, py, brush ? (uint8_t)doc->r : 0,
                      brush ? (uint8_t)doc->g : 0, brush ? (uint8_t)doc->b : 0, brush ? 255 : 0);
            // The next segment starts where this one ended, which keeps a fast stroke free of
            // gaps.
            doc->stroke_x = px, doc->stroke_y = py;
        }
        break;
    }
    default: break;
    }
}

QV_EXTERN_C void qv_editor_image_release(ed_state* ed, float x, float y) {
    img_doc* doc = img::current_doc(ed);
    if (!doc || !doc->pressed) return;
    doc->pressed = 0;
    // A held slider or picker has already been applied while dragging, so its release must not
    // reach the shape drawing below.
    if (doc->gesture != 0) {
        doc->gesture = 0;
        return;
    }
    if (doc->tool == 0) {
        img::sel_release(ed, doc);
        return;
    }
    if (doc->tool < 2 || doc->tool > 4) return;
    rect v = img::scripts_view(ed);
    int32_t px, py;
    if (!img::pixel_at(v, doc, x, y, &px, &py)) return;
    int32_t sx = doc->stroke_x, sy = doc->stroke_y;
    uint8_t r = (uint8_t)doc->r, g = (uint8_t)doc->g, b = (uint8_t)doc->b;
    if (doc->tool == 2) {
        img::line(doc, sx, sy, px, py, r, g, b, 255);
    } else if (doc->tool == 3) {
        // Sorting the corners makes the rectangle the same whichever way it was dragged.
        int32_t x0 = std::min(sx, px), x1 = std::max(sx, px), y0 = std::min(sy, py),
                y1 = std::max(sy, py);
        img::line(doc, x0, y0, x1, y0, r, g, b, 255);
        img::line(doc, x0, y1, x1, y1, r, g, b, 255);
        img::line(doc, x0, y0, x0, y1, r, g, b, 255);
        img::line(doc, x1, y0, x1, y1, r, g, b, 255);
    } else {
        // The ellipse fits the box between press and release, with radii of at least 1. From
        // (10,10) to (30,20) the radii are 10 and 5, the centre is (20,15) and 24 * 10 = 240
        // points are stamped. The 4096 cap takes effect from a radius of 171.
        int64_t dx = std::llabs((int64_t)px - sx), dy = std::llabs((int64_t)py - sy);
        int64_t a = dx < 2 ? 1 : dx / 2, bb = dy < 2 ? 1 : dy / 2;
        int64_t n = std::min<int64_t>(24 * std::max(a, bb), 4096);
        int64_t cx = ((int64_t)sx + px) / 2, cy = ((int64_t)sy + py) / 2;
        for (int64_t i = 0; i < n; ++i) {
            double t = 2.0 * (double)i * M_PI / (double)n;
            img::block3(doc, (int32_t)(cx + (int64_t)(a * std::cos(t))),
                        (int32_t)(cy + (int64_t)(bb * std::sin(t))), r, g, b, 255);
        }
    }
}

QV_EXTERN_C void qv_editor_image_zoom(ed_state* ed, int steps, float x, float y) {
    img_doc* doc = img::current_doc(ed);
    if (!doc || steps == 0) return;
    rect v = img::scripts_view(ed);
    if (img::panel_shown(ed, v) && x >= v.x + v.w - 210 && y >= v.y + 74) {
        // Over the side panel the wheel scrolls it, when it is taller than the tab.
        ed->image_panel_scroll = std::clamp(ed->image_panel_scroll - 40.0f * (float)steps, 0.0f,
                                            img::panel_scroll_max(ed, v, doc));
        return;
    }
    if (!img::canvas_area(v).has(x, y)) return;
    float z = doc->zoom, nz = z * std::pow(1.18f, (float)steps);
    bool changed = false;
    if (nz < 0.1f) {
        // Already at the limit, a further wheel step leaves the pan and the status line alone.
        if (std::fabs(0.1f - z) >= 0.0001f) {
            doc->zoom = nz = 0.1f;
            doc->pan_x = doc->pan_y = 0;
            changed = true;
        }
    } else {
        bool capped = nz > 8;
        if (capped) nz = 8;
        if (std::fabs(nz - z) >= 0.0001f) {
            // The view rectangle is read before the zoom changes, since the pan below needs the
            // image's old origin.
            rect c = img::view_rect(v, doc);
            doc->zoom = nz;
            if (nz <= 1) {
                doc->pan_x = doc->pan_y = 0;
            } else {
                // Keeps the image point under the pointer in place. With c.x = 100, x = 300 and
                // zoom going from 1 to 1.18, that point is 200 pixels in, so the new left edge is
                // 300 - 236 = 64; the pan is that edge minus the centred one. The 108 is the 74
                // top bar plus the 34 footer.
                doc->pan_x =
                    x - (x - c.x) / z * nz - (v.x + 54 + (img::area_w(v) - doc->canvas_w * nz) / 2);
                doc->pan_y =
                    y - (y - c.y) / z * nz - (v.y + 74 + (v.h - 108 - doc->canvas_h * nz) / 2);
            }
            changed = true;
        }
    }
    if (changed) img::status(ed, true, "Zoom %d%%", (int32_t)(nz * 100 + 0.5f));
}
