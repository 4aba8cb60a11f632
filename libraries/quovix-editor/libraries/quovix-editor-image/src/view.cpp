// The image tab's drawing and accessibility nodes, every frame the tab is shown. Nothing
// is allocated but a stale thumbnail and the checkerboard, which is one cached image of the
// canvas area so that it never crowds the draw list whatever the area's size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "img.h"
#include "quovix/util/utf8.h"

namespace {

using img::rect;

// State bit of a node the user cannot see (the editor brings it into view before acting).
constexpr uint32_t k_unseen = 1024;

// Channels come as 0 to 255 and are scaled to 0 to 1; alpha is already given as 0 to 1.
constexpr qv_ed_col rgb(int r, int g, int b, float a = 1) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}

constexpr qv_ed_col COL_PAINT_SHAD = rgb(196, 205, 214);
constexpr qv_ed_col COL_PAINT_LINE = rgb(212, 220, 228);
constexpr qv_ed_col COL_PAINT_BG = rgb(233, 238, 242);
constexpr qv_ed_col COL_TIP_BG = rgb(37, 37, 38);
constexpr qv_ed_col COL_CODE_TEXT = rgb(212, 212, 212);
constexpr qv_ed_col COL_TAB_OFF = rgb(217, 227, 242);
constexpr qv_ed_col COL_TEXT_DIM = rgb(150, 155, 175);
constexpr qv_ed_col COL_TEXT = rgb(87, 94, 117);
constexpr qv_ed_col COL_BORDER = rgb(217, 217, 217);
constexpr qv_ed_col COL_WHITE = rgb(255, 255, 255);
constexpr qv_ed_col COL_MENU = rgb(76, 151, 255);
constexpr qv_ed_col COL_DISABLED = rgb(87, 94, 117, 0.38f);

// Replaces the colour's own alpha with 8%, so the result is a faint veil to lay over something
// already drawn.
qv_ed_col tint(qv_ed_col c) { return {c.r, c.g, c.b, 0.08f}; }

// What the drawing helpers share during one call of qv_editor_image_view. The pointers are
// borrowed and the rectangle is a copy, so a frame must not be kept after that call.
struct frame {
    ed_state* ed;
    qv_renderable* list;
    img_doc* doc;
    rect v;
    float px, py;  // the editor's pointer
    bool hover(const rect& r) const { return r.has(px, py); }
};

// Pill button: style 0 filled, 1 tonal, 2 outlined.
void m3_button(const frame& f, const rect& r, const char* label, uint32_t icon, qv_ed_col colour,
               int style, bool enabled = true) {
    // Half the height as radius makes the ends full half circles.
    float rad = r.h / 2;
    qv_ed_col label_col = colour;
    if (style == 0) {
        qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, rad, colour);
        label_col = COL_WHITE;
    } else if (style == 1) {
        // Keeps 16% of the colour's distance from white: a channel of 0.30 becomes (0.30 - 1) *
        // 0.16 + 1 = 0.888.
        qv_ed_col t = {(colour.r - 1) * 0.16f + 1, (colour.g - 1) * 0.16f + 1,
                       (colour.b - 1) * 0.16f + 1, colour.a};
        qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, rad, t);
        label_col = qv_ed_w.col_mul(colour, 0.8f);
    } else {
        // The outline is made of two fills, a grey pill and a white one inset by 1, which leaves a
        // ring one pixel wide.
        qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, rad, COL_BORDER);
        qv_ed_w.fill_rrect(f.list, r.x + 1, r.y + 1, r.w - 2, r.h - 2, rad - 1, COL_WHITE);
    }
    // Comes after the style has picked its label colour, so it overrides all three styles; the
    // background of the pill is left as the style drew it.
    if (!enabled) label_col = COL_DISABLED;
    if (enabled && f.hover(r)) qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, rad, tint(label_col));
    qv_ed_w.ripple(f.list, r.x, r.y, r.w, r.h, rad, label_col);
    float tw = qv_ed_w.text_width(label, 14) * 1.04f;
    float cy = r.y + r.h / 2;
    if (icon) {
        // The 26 is the 18-pixel icon plus a gap of 8. In a button 112 wide with a label of 60,
        // the pair starts (112 - 86) / 2 = 13 from the left.
        float left = r.x + (r.w - (tw + 26)) / 2;
        qv_ed_w.icon(f.list, icon, false, left + 9, cy, 18, label_col);
        qv_ed_w.text_f(f.list, label, 1, left + 26, cy, label_col, 14);
    } else {
        qv_ed_w.text_f(f.list, label, 1, r.x + (r.w - tw) / 2, cy, label_col, 14);
    }
}

// Text button of the footer: hover tint, ripple, icon and label centred as a pair.
void text_button(const frame& f, const rect& r, const char* label, uint32_t icon, bool enabled) {
    // Being disabled changes the colour and drops the hover tint, but the layout stays the same,
    // so the label does not jump when the state changes.
    qv_ed_col c = enabled ? COL_MENU : COL_DISABLED;
    if (enabled && f.hover(r)) qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, r.h / 2, tint(c));
    qv_ed_w.ripple(f.list, r.x, r.y, r.w, r.h, r.h / 2, c);
    float tw = qv_ed_w.text_width(label, 14) * 1.04f, left = r.x + (r.w - (tw + 26)) / 2;
    qv_ed_w.icon(f.list, icon, false, left + 9, r.y + r.h / 2, 18, c);
    qv_ed_w.text_f(f.list, label, 1, left + 26, r.y + r.h / 2, c, 14);
}

// The checkerboard of 16-pixel cells over an area of w x h, kept between frames.
qv_image* s_checker = nullptr;

// The returned image belongs to the cache: callers must not release it, and a later call with
// another size replaces it. An empty area gives null and leaves the cached image alone.
qv_image* checker(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return nullptr;
    if (s_checker && s_checker->width == w && s_checker->height == h) return s_checker;
    if (s_checker) qv_image_release(s_checker);
    // The result is stored before it is tested, so a failed allocation leaves null here instead of
    // the pointer just released, and the next frame tries again.
    s_checker = qv_image_new(w, h, 4);
    if (!s_checker) return nullptr;
    // The pointer runs through the whole image at 4 bytes a pixel, row after row, with no padding
    // between rows.
    uint8_t* p = qv_image_data(s_checker);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x, p += 4) {
            // Cells whose column and row numbers add up to an even number are grey. Pixel (20, 5)
            // lies in cell (1, 0), an odd sum, so it is white.
            uint8_t g = ((x / 16 + y / 16) % 2 == 0) ? 238 : 255;
            p[0] = p[1] = p[2] = g;
            p[3] = 255;
        }
    return s_checker;
}

// Draws a horizontal line when both y are equal, otherwise a vertical one, from the smaller
// coordinate to the larger; slanted lines are not supported. Dashes are 5 long with gaps of 4, and
// the last is cut at the end: a length of 12 gives 0 to 5 and 9 to 12.
void dashed(const frame& f, float x0, float y0, float x1, float y1) {
    bool horizontal = y0 == y1;
    float len = horizontal ? x1 - x0 : y1 - y0;
    for (float s = 0; s < len; s += 9) {
        float e = std::min(s + 5, len);
        if (horizontal)
            qv_ed_w.fill_rect(f.list, x0 + s, y0, e - s, 1, COL_MENU);
        else
            qv_ed_w.fill_rect(f.list, x0, y0 + s, 1, e - s, COL_MENU);
    }
}

// Paints from back to front: background, checkerboard, layers, floating selection, canvas outline
// and shape preview. A step moved earlier would be covered by those after it.
void draw_canvas(const frame& f) {
    img_doc* doc = f.doc;
    rect a = img::canvas_area(f.v);
    qv_ed_w.fill_rect(f.list, a.x, a.y, a.w, a.h, COL_PAINT_BG);
    // Zooming and panning can push the sheet well past its area, so drawing is clipped until
    // clip_clear at the end; without that call the clip would still hold for the footer.
    clip_set(f.ed, f.list, a.x, a.y, a.w, a.h);
    // Rounding up makes the board cover a fractional area completely, and the clip trims the
    // excess.
    if (qv_image* board = checker((int32_t)std::ceil(a.w), (int32_t)std::ceil(a.h)))
        qv_draw_image(f.list, board, a.x, a.y, (float)board->width, (float)board->height);
    // The same rectangle that sel_press uses for its hit tests, so what is drawn and what is
    // pressed agree.
    rect c = img::view_rect(f.v, doc);
    // Layer 0 is drawn first and so lies beneath the others.
    for (int32_t i = 0; i < doc->layer_count && i < ED_IMG_LAYERS; ++i)
        if (doc->layers[i].visible && doc->layers[i].image)
            qv_draw_image(f.list, doc->layers[i].image, c.x, c.y, c.w, c.h);
    const img_sel& s = doc->sel;
    if (s.active) {
        float z = doc->zoom, x = c.x + s.x * z, y = c.y + s.y * z, w = s.w * z, h = s.h * z;
        // The lifted pixels are shown above all layers, whichever one they came from, and
        // stretched to the current w and h as a preview of the paste.
        if (s.floating) qv_draw_image(f.list, s.floating, x, y, w, h);
        dashed(f, x, y, x + w, y);
        // The bottom and right lines are moved in by one pixel so that they fall inside the
        // selection.
        dashed(f, x, y + h - 1, x + w, y + h - 1);
        dashed(f, x, y, x, y + h);
        dashed(f, x + w - 1, y, x + w - 1, y + h);
        for (int32_t k : img::k_handle_order) {
            int32_t hx, hy;
            img::sel_handle_pt(&s, k, &hx, &hy);
            float sx = c.x + hx * z, sy = c.y + hy * z;
            // Handles keep a size of 9 screen pixels at any zoom. sel_press accepts 7 to each side
            // of the same point, a little more than is drawn.
            qv_ed_w.fill_rect(f.list, sx - 4.5f, sy - 4.5f, 9, 9, COL_WHITE);
            qv_ed_w.stroke_rect(f.list, sx - 4.5f, sy - 4.5f, 9, 9, 1.4f, COL_MENU);
        }
        // sel_press tests a circle of radius 10 around nearly this point, and a11y_nodes places
        // its delete button here too; moving the disc means changing all three.
        float bx = x + w - 11, by = y + 11;
        qv_ed_w.fill_circle(f.list, bx, by, 9, COL_MENU);
        qv_ed_w.stroke_circle(f.list, bx, by, 9, 1.4f, COL_WHITE);
        qv_ed_w.text_c(f.list, "x", bx - qv_ed_w.text_width("x", 12) / 2, by, COL_WHITE, 12);
    }
    qv_ed_w.stroke_rect(f.list, c.x - 1, c.y - 1, c.w + 2, c.h + 2, 1, COL_PAINT_SHAD);
    // Tools 2 to 4 show an outline while the pointer is held down. It is painted on the screen
    // alone; the layers are not touched here.
    if (doc->pressed && doc->gesture == 0 && doc->tool >= 2 && doc->tool <= 4) {
        // The half pixel starts the shape at the middle of the pressed pixel: stroke_x 3 at zoom 8
        // gives 28 screen pixels from the sheet's left edge.
        float x0 = c.x + (doc->stroke_x + 0.5f) * doc->zoom,
              y0 = c.y + (doc->stroke_y + 0.5f) * doc->zoom;
        float x1 = f.ed->pointer_x, y1 = f.ed->pointer_y;
        if (doc->tool == 2) {
            qv_ed_w.line(f.list, x0, y0, x1, y1, 1, COL_MENU);
        } else if (doc->tool == 3) {
            // The pointer may be left of or above the start, so the corner is the minimum and the
            // size the absolute difference.
            qv_ed_w.stroke_rect(f.list, std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0),
                                std::fabs(y1 - y0), 1, COL_MENU);
        } else {
            qv_ed_w.stroke_circle(f.list, (x0 + x1) / 2, (y0 + y1) / 2, std::fabs(x1 - x0) / 2, 1,
                                  COL_MENU);
        }
    }
    clip_clear(f.ed, f.list);
}

void draw_footer(const frame& f) {
    const rect& v = f.v;
    float aw = img::area_w(v);
    qv_ed_w.fill_rect(f.list, v.x + 54, v.y + v.h - 34, aw, 34, COL_WHITE);
    // Runs on to the tab's right edge, past the white fill on a wide tab; the panel, drawn later,
    // covers that part.
    qv_ed_w.fill_rect(f.list, v.x + 54, v.y + v.h - 34, v.w - 54, 1, COL_BORDER);
    text_button(f, img::foot_btn(v, 0), "Desfazer", 0xE166, f.doc->undo_count > 0);
    text_button(f, img::foot_btn(v, 1), "Limpar", 0xE92E, true);
    rect t = img::zoom_slider(v);
    // The track is logarithmic from 0.1 to 8, so 100% does not sit at a tenth of the way but at
    // log(10) / 4.382, about 53% along.
    float knob = img::zoom_knob_x(t, f.doc->zoom), one = img::zoom_knob_x(t, 1);
    qv_ed_w.fill_rrect(f.list, t.x, t.y, t.w, t.h, 3, COL_TAB_OFF);
    qv_ed_w.fill_rrect(f.list, t.x, t.y, knob - t.x, t.h, 3, COL_MENU);
    // A small mark at 100%: white once the filled part of the track has passed it, blue while it
    // lies on the empty part.
    qv_ed_w.fill_circle(f.list, one, t.y + 3, 1.5f, knob > one ? COL_WHITE : COL_MENU);
    if (f.hover(img::zoom_press(v))) qv_ed_w.fill_circle(f.list, knob, t.y + 3, 14, tint(COL_MENU));
    qv_ed_w.fill_circle(f.list, knob, t.y + 3, 8, COL_MENU);
    char pct[16];
    // Adding 0.5 rounds to the nearest percent: a zoom of 0.667 gives 67.2 and prints 67%.
    std::snprintf(pct, sizeof pct, "%d%%", (int)(f.doc->zoom * 100 + 0.5f));
    float tw = qv_ed_w.text_width(pct, 11);
    // The percentage follows the knob but stops 2 pixels beyond either end of the track.
    float tx = std::clamp(knob - tw / 2, t.x - 2, t.x + t.w + 2 - tw);
    qv_ed_w.text_c(f.list, pct, tx, t.y - 7, COL_TEXT, 11);
}

// Works with two rectangles: `tab` for the background and head, which stay put, and `v` for the
// parts that scroll. They differ in y and height alone, so an x taken from either is the same.
void draw_panel(const frame& f) {
    img_doc* doc = f.doc;
    const rect& tab = f.v;
    float x = tab.x + tab.w - 210;
    // Below the file bar, which keeps its "Cores" button and the panel's head.
    qv_ed_w.fill_rect(f.list, x, tab.y + 74, 210, tab.h - 74, COL_WHITE);
    qv_ed_w.fill_rect(f.list, x, tab.y + 74, 1, tab.h - 74, COL_BORDER);
    // Its head in the file bar, over the panel, so that no scroll hides the current colour.
    float title_x, disc_x, disc_y;
    // False when the disc would come too close to the \"Salvar\" button, which happens on a very
    // narrow tab. On a tab that is not wide the title's x is -1, and the \"Cores\" button stands
    // in the bar instead.
    if (img::panel_head(tab, &title_x, &disc_x, &disc_y)) {
        qv_ed_w.fill_circle(f.list, disc_x, disc_y, 15, COL_BORDER);
        qv_ed_w.fill_circle(f.list, disc_x, disc_y, 13, rgb(doc->r, doc->g, doc->b));
    }
    if (title_x >= 0) qv_ed_w.text_f(f.list, "Cores", 1, title_x, disc_y, COL_TEXT, 14);
    // Its parts on the panel's own (maybe scrolled) view, clipped below the file bar.
    rect v = img::panel_view(f.ed, tab, doc);
    // Starts one pixel to the right so that the panel's left border stays outside the clipped
    // part.
    clip_set(f.ed, f.list, x + 1, tab.y + 74, 209, tab.h - 74);
    float cx, cy;
    img::picker_centre(v, &cx, &cy);
    for (int i = 0; i < 144; ++i) {
        float a = i * 2.5f * 3.14159265f / 180, c[3];
        img::hsv_col(i * 2.5f, 1, 1, c);
        qv_ed_w.line(f.list, cx + 48 * std::cos(a), cy + 48 * std::sin(a), cx + 60 * std::cos(a),
                     cy + 60 * std::sin(a), 4, {c[0], c[1], c[2], 1});
    }
    // Radius 54 is the middle of the ring, which runs from 48 to 60.
    float ha = doc->hue * 3.14159265f / 180, hx = cx + 54 * std::cos(ha),
          hy = cy + 54 * std::sin(ha);
    // A thick white circle under a thin dark one keeps the marker visible on light and dark
    // colours alike.
    qv_ed_w.stroke_circle(f.list, hx, hy, 6, 3, COL_WHITE);
    qv_ed_w.stroke_circle(f.list, hx, hy, 6, 1.2f, COL_TEXT);
    // The square is 58 wide around the ring's centre. Its corners are about 41 from there, clear
    // of the ring's inner radius of 48.
    float sx0 = cx - 29, sy0 = cy - 29;
    // The square is approximated by 10 x 10 flat cells, each coloured by its centre, so the first
    // column has saturation 0.05 and the top row value 0.95. Cells are drawn 6.8 wide on a step of
    // 5.8 to hide the seams.
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
            float c[3];
            img::hsv_col(doc->hue, (i + 0.5f) / 10, 1 - (j + 0.5f) / 10, c);
            qv_ed_w.fill_rect(f.list, sx0 + 5.8f * i, sy0 + 5.8f * j, 6.8f, 6.8f,
                              {c[0], c[1], c[2], 1});
        }
    qv_ed_w.stroke_rect(f.list, sx0, sy0, 58, 58, 1, COL_PAINT_LINE);
    // Saturation grows to the right and value grows upwards, hence the 1 - val.
    float kx = sx0 + 58 * doc->sat, ky = sy0 + 58 * (1 - doc->val);
    qv_ed_w.stroke_circle(f.list, kx, ky, 5, 3, COL_WHITE);
    qv_ed_w.stroke_circle(f.list, kx, ky, 5, 1.2f, COL_TEXT);
    qv_ed_w.text_f(f.list, "Paleta", 1, v.x + v.w - 198, v.y + 214, COL_TEXT_DIM, 12);
    for (int i = 0; i < 12; ++i) {
        rect s = img::swatch(v, i);
        // The frame shows 2 pixels around the swatch. When a swatch is both selected and hovered,
        // the selected colour wins.
        if (doc->palette_index == i || f.hover(s))
            qv_ed_w.fill_rrect(f.list, s.x - 2, s.y - 2, 38, 26, 8,
                               doc->palette_index == i ? COL_MENU : COL_TEXT_DIM);
        // A grey rim 2 pixels wide keeps pale colours visible on the white panel.
        qv_ed_w.fill_rrect(f.list, s.x, s.y, 34, 22, 6, rgb(217, 217, 217));
        qv_ed_w.fill_rrect(f.list, s.x + 2, s.y + 2, 30, 18, 5,
                           {img::k_palette[i][0], img::k_palette[i][1], img::k_palette[i][2], 1});
    }
    char hex[16];
    // The masks hold each channel to two hex digits, so the text is always 7 characters long.
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", doc->r & 255, doc->g & 255, doc->b & 255);
    qv_ed_w.text_c(f.list, hex, v.x + v.w - 196, v.y + 352, COL_TEXT, 13);
    qv_ed_w.fill_rect(f.list, x + 8, v.y + 364, 194, 1, COL_BORDER);
    qv_ed_w.icon(f.list, 0xE53B, false, v.x + v.w - 190, v.y + 376, 18, COL_TEXT_DIM);
    qv_ed_w.text_f(f.list, "Camadas", 1, v.x + v.w - 176, v.y + 376, COL_TEXT, 14);
    // Rows run down in index order, so layer 0, the lowest in the picture, has the top row.
    for (int32_t i = 0; i < doc->layer_count && i < ED_IMG_LAYERS; ++i) {
        img_layer& layer = doc->layers[i];
        rect r = img::layer_row(v, doc, i);
        if (i == doc->current) qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, 8, COL_TAB_OFF);
        if (f.hover(r)) qv_ed_w.fill_rrect(f.list, r.x, r.y, r.w, r.h, 8, tint(COL_TEXT));
        qv_ed_w.ripple(f.list, r.x, r.y, r.w, r.h, 8, COL_TEXT);
        float my = r.y + r.h / 2;
        qv_ed_w.icon(f.list, layer.visible ? 0xE8F4 : 0xE8F5, false, r.x + 11, my, 16,
                     COL_TEXT_DIM);
        // The thumbnail frame is 4:3 and follows the row's height: a row of 34 gives 28 by about
        // 37, a squeezed row of 20 gives 14 by about 19.
        float bh = std::max(r.h - 6, 8.0f), bw = bh * 4 / 3;
        qv_ed_w.fill_rect(f.list, r.x + 20, my - bh / 2, bw, bh, COL_WHITE);
        qv_ed_w.stroke_rect(f.list, r.x + 20, my - bh / 2, bw, bh, 1, COL_PAINT_LINE);
        // Must run before the thumbnail is read below. `layer` is a reference, so it sees an image
        // replaced by this call.
        img::thumb_update(doc, i);
        if (layer.thumb)
            qv_draw_image(f.list, layer.thumb, r.x + 21, my - bh / 2 + 1, bw - 2, bh - 2);
        float bx = r.x + 24 + bw;
        qv_ed_w.fill_rrect(f.list, bx, my - 8, 16, 16, 4,
                           layer.kind == 1 ? rgb(0, 151, 167) : COL_MENU);
        qv_ed_w.text_f(f.list, layer.kind == 1 ? "V" : "R", 1, bx + 4, my, COL_WHITE, 11);
        // The name drawn is shortened for the row, while the accessibility node carries the whole
        // name.
        quovix::util::cut_text<24> name(layer.name[0] ? layer.name : "camada");
        qv_ed_w.text_c(f.list, name.text, bx + 22, my, COL_TEXT, 13);
    }
    // The last layer cannot be deleted. panel_nodes applies the same limit to its own button, and
    // the two must agree.
    bool can_delete = doc->layer_count >= 2;
    m3_button(f, img::layer_btn(v, 0), "Excluir camada", 0xE15B,
              can_delete ? rgb(236, 89, 89) : COL_DISABLED, 2, can_delete);
    m3_button(f, img::layer_btn(v, 1), "Nova camada raster", 0xE145, COL_MENU, 1);
    m3_button(f, img::layer_btn(v, 2), "Nova camada vetorial", 0xE145, rgb(0, 151, 167), 1);
    // Ends the clip set above, so the tool tip drawn after the panel is not cut by it.
    clip_clear(f.ed, f.list);
}

// Declared ahead because a11y_nodes calls it before its definition.
void panel_nodes(const frame& f, qv_a11y_tree* t, const rect& v);

// Describes the tab as a tree: nodes added between a push and its pop are that group's children,
// so each push here needs its pop. Positions come from the same layout functions as the drawing,
// or from the same numbers, and have to be changed together with it.
void a11y_nodes(const frame& f, qv_a11y_tree* t) {
    img_doc* doc = f.doc;
    const rect& v = f.v;
    char text[256];
    qv_a11y_push(t, QV_A11Y_TOOLBAR, "Ferramentas", v.x, v.y + 40, 54, v.h - 40);
    for (int32_t i = 0; i < img::k_tools; ++i) {
        rect b = img::tool_btn(v, i);
        int32_t n = qv_a11y_add(t, QV_A11Y_OPTION, img::k_tool_names[i], b.x, b.y, b.w, b.h);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_set_states(t, n, doc->tool == i ? QV_A11Y_CHECKED : 0);
    }
    qv_a11y_pop(t);
    qv_a11y_push(t, QV_A11Y_TOOLBAR, "Arquivo", v.x + 54, v.y + 40, v.w - 54, 34);
    // One pixel inside the drawn button, which spans v.y + 44 to 70; both have their middle at v.y
    // + 57.
    int32_t n = qv_a11y_add(t, QV_A11Y_BUTTON, "Abrir", v.x + 64, v.y + 45, 62, 24);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    n = qv_a11y_add(t, QV_A11Y_BUTTON, "Salvar", v.x + 134, v.y + 45, 62, 24);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    n = qv_a11y_add(t, QV_A11Y_TEXT, "Arquivo", v.x + 208, v.y + 45, 200, 24);
    // Holds the full path, even when the bar shows it shortened or leaves it out for lack of room.
    qv_a11y_set_value(t, n, doc->path[0] ? doc->path : "sem arquivo");
    if (!img::wide(v)) {
        n = qv_a11y_add(t, QV_A11Y_BUTTON, "Cores", v.x + v.w - 74, v.y + 45, 66, 24);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_set_states(t, n, f.ed->image_panel ? QV_A11Y_OPEN : 0);
    }
    qv_a11y_pop(t);
    rect c = img::view_rect(v, doc);
    // Left open until the selection's nodes are in, so that they become children of the sheet.
    n = qv_a11y_push(t, QV_A11Y_CANVAS, "Folha", c.x, c.y, c.w, c.h);
    std::snprintf(text, sizeof text, "%d x %d, %s", doc->canvas_w, doc->canvas_h,
                  img::tool_tip(doc->tool));
    qv_a11y_set_value(t, n, text);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE | QV_A11Y_DRAG | QV_A11Y_DROP_TARGET);
    if (doc->sel.active) {
        const img_sel& s = doc->sel;
        float z = doc->zoom, x = c.x + s.x * z, y = c.y + s.y * z, w = s.w * z;
        qv_a11y_add(t, QV_A11Y_GROUP, "Seleção", x, y, w, s.h * z);
        // A square of 18 around the drawn disc, whose radius is 9: both are centred at x + w - 11,
        // y + 11.
        n = qv_a11y_add(t, QV_A11Y_BUTTON, "Excluir seleção", x + w - 20, y + 2, 18, 18);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    }
    qv_a11y_pop(t);
    rect b0 = img::foot_btn(v, 0), b1 = img::foot_btn(v, 1), zp = img::zoom_press(v);
    n = qv_a11y_add(t, QV_A11Y_BUTTON, "Desfazer", b0.x, b0.y, b0.w, b0.h);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    qv_a11y_set_states(t, n, doc->undo_count > 0 ? 0 : QV_A11Y_DISABLED);
    n = qv_a11y_add(t, QV_A11Y_BUTTON, "Limpar", b1.x, b1.y, b1.w, b1.h);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    // The slider is pressed as a control is, over all a press takes of it (its knob and
    // percentage too), so that no message covers it.
    n = qv_a11y_add(t, QV_A11Y_TEXT, "Zoom", zp.x, zp.y, zp.w, zp.h);
    std::snprintf(text, sizeof text, "%d%%", (int)(doc->zoom * 100 + 0.5f));
    qv_a11y_set_value(t, n, text);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    // All groups opened so far are closed again, so leaving here keeps the tree balanced.
    if (!img::panel_shown(f.ed, v)) return;
    // Remembers where the panel's nodes begin, so that the loop below leaves the earlier ones
    // alone.
    int32_t first = qv_a11y_count(t);
    panel_nodes(f, t, img::panel_view(f.ed, v, doc));
    // The panel's parts scroll under the file bar and past the tab's bottom: those whose
    // point lies there are not seen.
    float top = v.y + 74, bottom = std::min(v.y + v.h, (float)f.ed->window_h);
    for (int32_t i = first; i < qv_a11y_count(t); ++i) {
        const qv_a11y_node_rec* r = qv_a11y_node(t, i);
        // The node's point decides, not its box: a part cut by the edge still counts as seen while
        // its point is inside. The bit is added to the states that panel_nodes has set, such as a
        // checked swatch.
        if (r->actions && (r->py < top || r->py >= bottom)) qv_a11y_add_states(t, i, k_unseen);
    }
}

// The side panel's nodes, on its own (maybe scrolled) view `v`.
void panel_nodes(const frame& f, qv_a11y_tree* t, const rect& v) {
    img_doc* doc = f.doc;
    char text[256];
    int32_t n;
    float px = v.x + v.w - 210, cx, cy;
    img::picker_centre(v, &cx, &cy);
    qv_a11y_push(t, QV_A11Y_GROUP, "Cores", px, v.y + 40, 210, 340);
    float title_x, disc_x, disc_y;
    // Measured on the tab, not on `v`, because the head stays in the file bar while the panel
    // scrolls.
    if (img::panel_head(f.v, &title_x, &disc_x, &disc_y)) {
        n = qv_a11y_add(t, QV_A11Y_TEXT, "Cor atual", disc_x - 15, disc_y - 15, 30, 30);
        std::snprintf(text, sizeof text, "#%02X%02X%02X", doc->r & 255, doc->g & 255, doc->b & 255);
        qv_a11y_set_value(t, n, text);
    }
    // The hue ring and the colour square take presses as controls do: a press sets the
    // colour from its point.
    n = qv_a11y_add(t, QV_A11Y_CANVAS, "Matiz", cx - 62, cy - 62, 124, 124);
    std::snprintf(text, sizeof text, "%.0f graus", doc->hue);
    qv_a11y_set_value(t, n, text);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    float ha = doc->hue * 3.14159265f / 180;
    // The middle of this node's box lies in the colour square, so the point is put on the ring, at
    // the current hue.
    qv_a11y_set_point(t, n, cx + 54 * std::cos(ha), cy + 54 * std::sin(ha));
    n = qv_a11y_add(t, QV_A11Y_CANVAS, "Saturação e valor", cx - 29, cy - 29, 58, 58);
    std::snprintf(text, sizeof text, "saturação %.0f%%, valor %.0f%%", doc->sat * 100,
                  doc->val * 100);
    qv_a11y_set_value(t, n, text);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    qv_a11y_push(t, QV_A11Y_LIST, "Paleta de cores", v.x + v.w - 198, v.y + 224, 190, 120);
    for (int i = 0; i < 12; ++i) {
        rect s = img::swatch(v, i);
        n = qv_a11y_add(t, QV_A11Y_OPTION, img::k_palette_names[i], s.x, s.y, s.w, s.h);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_set_states(t, n, doc->palette_index == i ? QV_A11Y_CHECKED : 0);
    }
    qv_a11y_pop(t);
    qv_a11y_pop(t);
    // Row 0 has a valid place even with no layers, because layer_row counts at least one. The list
    // reaches down to v.h - 94, where the first layer button starts.
    rect first = img::layer_row(v, doc, 0);
    qv_a11y_push(t, QV_A11Y_LIST, "Camadas", first.x, first.y, first.w, v.y + v.h - 94 - first.y);
    for (int32_t i = 0; i < doc->layer_count && i < ED_IMG_LAYERS; ++i) {
        rect r = img::layer_row(v, doc, i);
        const img_layer& layer = doc->layers[i];
        // Pushed rather than added, since the visibility checkbox is its child. `n` means the row
        // until the checkbox takes it over below.
        n = qv_a11y_push(t, QV_A11Y_ITEM, layer.name[0] ? layer.name : "camada", r.x, r.y, r.w,
                         r.h);
        qv_a11y_set_value(t, n, layer.kind == 1 ? "vetor" : "raster");
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_set_states(t, n, i == doc->current ? QV_A11Y_SELECTED : 0);
        // Row and checkbox share the left 22 pixels; the row's centre, 97 pixels in, keeps clear
        // of the checkbox.
        qv_a11y_set_point(t, n, r.x + r.w / 2, r.y + r.h / 2);
        n = qv_a11y_add(t, QV_A11Y_CHECKBOX, "Visível", r.x, r.y, 22, r.h);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_set_states(t, n, layer.visible ? QV_A11Y_CHECKED : 0);
        qv_a11y_pop(t);
    }
    qv_a11y_pop(t);
    static const char* const k_buttons[3] = {"Excluir camada", "Nova camada raster",
                                             "Nova camada vetorial"};
    // The order must match the button numbers of layer_btn and the labels in draw_panel.
    for (int j = 0; j < 3; ++j) {
        rect b = img::layer_btn(v, j);
        n = qv_a11y_add(t, QV_A11Y_BUTTON, k_buttons[j], b.x, b.y, b.w, b.h);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        if (j == 0 && doc->layer_count < 2) qv_a11y_set_states(t, n, QV_A11Y_DISABLED);
    }
}

}  // namespace

// Draws one frame of the current tab, from back to front, and does nothing without a tab or a draw
// list.
QV_EXTERN_C void qv_editor_image_view(ed_state* ed, qv_renderable* list) {
    ed_tab* tab = img::current_tab(ed);
    if (!tab || !list) return;
    // Comes before the frame is built, since everything below reads the tab's image.
    qv_editor_image_ensure(ed, tab);
    frame f = {ed, list, &tab->image, img::scripts_view(ed), ed->pointer_x, ed->pointer_y};
    img_doc* doc = f.doc;
    const rect& v = f.v;
    // The tree is filled only in frames that ask for it; drawing does not depend on it.
    if (ed->a11y_frame && ed->a11y_tree) a11y_nodes(f, ed->a11y_tree);

    // The top 40 pixels of the view are not painted here; the tool column and the file bar start
    // below them.
    qv_ed_w.fill_rect(list, v.x, v.y + 40, v.w, v.h - 40, COL_PAINT_BG);
    // tool column
    qv_ed_w.fill_rect(list, v.x, v.y + 40, 54, v.h - 40, COL_WHITE);
    qv_ed_w.fill_rect(list, v.x + 53, v.y + 40, 1, v.h - 40, COL_BORDER);
    // The hovered tool is only noted in the loop. Its tip reaches over the canvas, so it has to
    // wait until the rest is drawn.
    int32_t hovered_tool = -1;
    for (int32_t i = 0; i < img::k_tools; ++i) {
        rect b = img::tool_btn(v, i);
        bool current = doc->tool == i, hover = f.hover(b);
        // The tint and ripple must show on the background: white on the blue of the current tool,
        // dark on the white column.
        qv_ed_col over = current ? COL_WHITE : COL_TEXT;
        if (current) qv_ed_w.fill_rrect(list, b.x, b.y, b.w, b.h, 12, COL_MENU);
        if (hover) qv_ed_w.fill_rrect(list, b.x, b.y, b.w, b.h, 12, tint(over)), hovered_tool = i;
        qv_ed_w.ripple(list, b.x, b.y, b.w, b.h, 12, over);
        // The icon shrinks with its button: at the tightest pitch of 24 the button is 22 wide and
        // the icon 16.
        qv_ed_w.icon(list, img::k_tool_icons[i], current, b.x + b.w / 2, b.y + b.h / 2,
                     std::min(24.0f, b.w - 6), current ? COL_WHITE : COL_TEXT_DIM);
    }
    // file bar
    qv_ed_w.fill_rect(list, v.x + 54, v.y + 40, v.w - 54, 34, COL_WHITE);
    qv_ed_w.fill_rect(list, v.x + 54, v.y + 73, v.w - 54, 1, COL_BORDER);
    m3_button(f, {v.x + 64, v.y + 44, 62, 26}, "Abrir", 0, COL_MENU, 1);
    m3_button(f, {v.x + 134, v.y + 44, 62, 26}, "Salvar", 0, COL_MENU, 1);
    quovix::util::cut_text<30> name(doc->path[0] ? doc->path : "sem arquivo");
    float status_left = v.x + 208;
    // The name is left out if it would end less than 260 pixels from the right edge. On a tab 600
    // wide that leaves it 340 - 208 = 132 pixels. When it is drawn, the status text may start 16
    // pixels after it.
    if (v.x + 208 + qv_ed_w.text_width(name.text, 12) < v.x + v.w - 260) {
        qv_ed_w.text_c(list, name.text, v.x + 208, v.y + 57, COL_TEXT_DIM, 12);
        status_left += qv_ed_w.text_width(name.text, 12) + 16;
    }
    if (img::wide(v)) {
        char full[200], line[200];
        // Falls back to slot 0 when the current index is outside the array, so that the read of
        // `kind` below stays in bounds.
        int32_t cur = doc->current >= 0 && doc->current < ED_IMG_LAYERS ? doc->current : 0;
        std::snprintf(full, sizeof full, "%s | camada %d/%d (%s) | %d%% | %d x %d px",
                      img::tool_tip(doc->tool), doc->current + 1, doc->layer_count,
                      doc->layers[cur].kind == 1 ? "vetor" : "raster",
                      (int)(doc->zoom * 100 + 0.5f), doc->canvas_w, doc->canvas_h);
        // It ends at the canvas area's right edge, beside the side panel, and gives way to
        // the file name.
        float right = v.x + 54 + img::area_w(v) - 12;
        // The text is measured at size 12, the size it is drawn with; the max keeps the width from
        // going negative when no room is left.
        quovix::util::utf8_fit(line, sizeof line, full, std::max(right - status_left, 0.f),
                               [](const char* t) { return qv_ed_w.text_width(t, 12); });
        qv_ed_w.text_c(list, line, right - qv_ed_w.text_width(line, 12), v.y + 57, COL_TEXT_DIM,
                       12);
    } else {
        // Filled while the panel is open, tonal while it is closed.
        m3_button(f, {v.x + v.w - 74, v.y + 44, 66, 26}, "Cores", 0, COL_MENU,
                  ed->image_panel ? 0 : 1);
    }
    // The panel comes last of the three: on a tab that is not wide the canvas and footer take the
    // full width, and the open panel lies over their right part.
    draw_canvas(f);
    draw_footer(f);
    if (img::panel_shown(ed, v)) draw_panel(f);
    if (hovered_tool >= 0) {
        rect b = img::tool_btn(v, hovered_tool);
        const char* tip = img::k_tool_names[hovered_tool];
        // Drawn last and unclipped, to the right of the tool column, with 8 pixels of padding on
        // each side of the text.
        qv_ed_w.fill_rrect(list, b.x + 50, b.y + 10, qv_ed_w.text_width(tip, 12) + 16, 24, 4,
                           COL_TIP_BG);
        qv_ed_w.text_f(list, tip, 0, b.x + 58, b.y + 22, COL_CODE_TEXT, 12);
    }
}
