// The image document: layers, canvas growth, pixel and line writing, undo snapshots, layer
// actions, thumbnails and the colour model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "img.h"
#include "quovix/util/utf8.h"

using quovix::util::utf8_copy;

namespace img {

// Indexed by tool number, in the same order as the icons below; a new tool needs an entry at the
// same place in both.
const char* const k_tool_names[k_tools] = {"selecionar", "pincel",    "linha",    "retangulo",
                                           "elipse",     "preencher", "borracha", "conta-gotas"};
const uint32_t k_tool_icons[k_tools] = {0xF82F, 0xE3AE, 0xF41E, 0xEB54,
                                        0xEF4A, 0xE23A, 0xE6D0, 0xE3B8};
// Channels from 0 to 1; palette_pick() turns them into bytes. The names below follow the same
// order.
const float k_palette[12][3] = {
    {0.1f, 0.1f, 0.1f},    {1, 1, 1},
    {0.9f, 0.15f, 0.15f},  {1, 0.62f, 0},
    {1, 0.92f, 0.2f},      {0.22f, 0.75f, 0.3f},
    {0.1f, 0.62f, 0.9f},   {0.3f, 0.35f, 0.9f},
    {0.62f, 0.3f, 0.85f},  {0.95f, 0.45f, 0.72f},
    {0.55f, 0.38f, 0.24f}, {0.6f, 0.6f, 0.6f},
};
const char* const k_palette_names[12] = {"Preto",   "Branco", "Vermelho",   "Laranja",
                                         "Amarelo", "Verde",  "Azul-claro", "Azul",
                                         "Roxo",    "Rosa",   "Marrom",     "Cinza"};

// A number outside the table gives an empty text instead of reading past it.
const char* tool_tip(int32_t tool) { return tool >= 0 && tool < k_tools ? k_tool_names[tool] : ""; }

// Null for a missing editor or an index outside the tabs; current_doc() passes that null on, so
// callers of either have to test it.
ed_tab* current_tab(ed_state* ed) {
    if (!ed || ed->current_tab < 0 || ed->current_tab >= ED_MAX_TABS) return nullptr;
    return &ed->tabs[ed->current_tab];
}

img_doc* current_doc(ed_state* ed) {
    ed_tab* tab = current_tab(ed);
    return tab ? &tab->image : nullptr;
}

// The text is built in a local buffer first, so an argument may point into ed->status itself
// without being overwritten while it is read.
void status(ed_state* ed, bool ok, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    utf8_copy(ed->status, sizeof ed->status, text);
    ed->status_ok = ok ? 1 : 0;
}

// Always four channels and at least 1 by 1. The caller owns the image, or gets null when it cannot
// be made.
qv_image* blank(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    qv_image* image = qv_image_new(std::max(w, 1), std::max(h, 1), 4);
    if (!image) return nullptr;
    // An all-zero colour skips the fill and relies on a new image starting out zeroed; norm()
    // depends on this for its transparent margin.
    if (r | g | b | a) {
        uint8_t* p = qv_image_data(image);
        size_t n = (size_t)image->width * (size_t)image->height;
        for (size_t i = 0; i < n; ++i, p += 4) p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    return image;
}

// undo_layer is left as it is, since entries at or beyond undo_count are not read.
static void release_undo(img_doc* doc) {
    for (int32_t i = 0; i < doc->undo_count; ++i) qv_image_release(doc->undo[i]);
    std::memset(doc->undo, 0, sizeof doc->undo);
    doc->undo_count = 0;
}

// Frees the two images and clears their pointers, so a second call does no harm. The name and the
// flags stay.
static void release_layer(img_layer* layer) {
    if (layer->image) qv_image_release(layer->image);
    if (layer->thumb) qv_image_release(layer->thumb);
    layer->image = layer->thumb = nullptr;
}

// The document has to be zeroed or in use beforehand, because what it holds is released first. The
// images go before the memset, which would otherwise lose their pointers.
void doc_new(img_doc* doc, int32_t w, int32_t h) {
    release_undo(doc);
    // Counts on from the old value instead of starting again, so a revision remembered from the
    // previous picture does not match the new one.
    ++doc->revision;
    for (img_layer& layer : doc->layers) release_layer(&layer);
    std::memset(doc->layers, 0, sizeof doc->layers);
    doc->layer_count = 0;
    doc->current = 0;
    doc->canvas_w = std::max(w, 1);
    doc->canvas_h = std::max(h, 1);
    img_layer& base = doc->layers[0];
    // May be null when memory runs out; the layer still counts, and layer_ok() keeps the writing
    // functions off it.
    base.image = blank(doc->canvas_w, doc->canvas_h, 255, 255, 255, 255);
    std::strcpy(base.name, "Fundo");
    base.kind = 0;
    base.visible = 1;
    doc->layer_count = 1;
}

// True when the current index names an existing layer that has an image. The functions that write
// pixels or take snapshots ask this first.
bool layer_ok(const img_doc* doc) {
    return doc->current >= 0 && doc->current < doc->layer_count && doc->current < ED_IMG_LAYERS &&
           doc->layers[doc->current].image;
}

// An image that already has four channels, or null, comes back as it is; otherwise the result is a
// new image that the caller has to release. Comparing the pointers tells the two cases apart, as
// norm() does.
qv_image* to_rgba(qv_image* image) {
    if (!image || qv_image_channels(image) == 4) return image;
    qv_image* out = qv_image_new(image->width, image->height, 4);
    if (!out) return nullptr;
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            uint8_t r, g, b, a;
            if (qv_image_get_pixel(image, x, y, &r, &g, &b, &a))
                qv_image_set_pixel(out, x, y, r, g, b, a);
        }
    return out;
}

// A point left of or above the canvas lies in the margin, off the picture: nothing is
// written there, so a stroke from the margin paints only where it crosses the picture
// (moving the point onto the first row or column would draw a line along that edge).
// Right of and below the canvas the picture grows to take the point. Growth only ever
// enlarges: a side at the limit, or an opened image already larger than the limit, keeps
// its size, and when nothing would change nothing happens (the undo snapshots survive and
// no layer is reallocated).
bool norm(img_doc* doc, int32_t x, int32_t y) {
    if (x < 0 || y < 0) return false;
    if (x < doc->canvas_w && y < doc->canvas_h) return true;
    // Adds 32 spare units so that a stroke does not grow the canvas at each pixel: x = 500 on a
    // canvas 480 wide gives 532. The limit is compared before the addition, so a huge x cannot
    // overflow.
    int32_t nw =
        std::max(doc->canvas_w, std::min(x >= k_max_side ? k_max_side : x + 32, k_max_side));
    int32_t nh =
        std::max(doc->canvas_h, std::min(y >= k_max_side ? k_max_side : y + 32, k_max_side));
    if (nw == doc->canvas_w && nh == doc->canvas_h) return true;
    ++doc->revision;
    // The snapshots have the old size, and undoing to one would put a smaller image back into the
    // enlarged canvas.
    release_undo(doc);
    for (int32_t i = 0; i < doc->layer_count && i < ED_IMG_LAYERS; ++i) {
        img_layer& layer = doc->layers[i];
        qv_image* grown = blank(nw, nh, 0, 0, 0, 0);
        // Without memory for the larger image the layer keeps its old one.
        if (!grown) continue;
        qv_image* old = to_rgba(layer.image);
        if (old) {
            int32_t cw = std::min(old->width, nw), ch = std::min(old->height, nh);
            const uint8_t* src = qv_image_data_const(old);
            uint8_t* dst = qv_image_data(grown);
            for (int32_t row = 0; row < ch; ++row) {
                const uint8_t* s = src + (size_t)row * old->width * 4;
                uint8_t* d = dst + (size_t)row * nw * 4;
                // Fully transparent pixels are skipped: the new image is already zero there, so
                // colour hidden under zero opacity is not carried over.
                for (int32_t col = 0; col < cw; ++col, s += 4, d += 4)
                    if (s[3]) std::memcpy(d, s, 4);
            }
            // Just a converted copy is released here; the layer's own image goes below, after its
            // pixels have been read.
            if (old != layer.image) qv_image_release(old);
        }
        if (layer.image) qv_image_release(layer.image);
        layer.image = grown;
    }
    doc->canvas_w = nw;
    doc->canvas_h = nh;
    return true;
}

// The layer's image is looked up after norm(), which may have replaced it with a larger one.
void put(img_doc* doc, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (!layer_ok(doc) || !norm(doc, x, y)) return;
    ++doc->revision;
    qv_image_set_pixel(doc->layers[doc->current].image, x, y, r, g, b, a);
}

// A brush of three by three pixels. Each one goes through put() on its own, so at the left or top
// edge the part inside the picture is still painted.
void block3(img_doc* doc, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    for (int32_t yy = y - 1; yy <= y + 1; ++yy)
        for (int32_t xx = x - 1; xx <= x + 1; ++xx) put(doc, xx, yy, r, g, b, a);
}

// Bresenham's line with a 3 by 3 block at each step, both ends included. From (0,0) to (3,1), err
// starts at 2 and the centres are (0,0), (1,0), (2,1) and (3,1). Equal ends give one block.
void line(img_doc* doc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g,
          uint8_t b, uint8_t a) {
    // Widened to 64 bits before subtracting, since the difference of two 32-bit coordinates may
    // not fit in 32.
    int64_t dx = std::llabs((int64_t)x1 - x0), dy = std::llabs((int64_t)y1 - y0);
    int32_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    int64_t err = dx - dy;
    int32_t x = x0, y = y0;
    for (;;) {
        block3(doc, x, y, r, g, b, a);
        if (x == x1 && y == y1) break;
        int64_t e2 = 2 * err;
        if (e2 >= -dy) err -= dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

// Has to run before the layer is changed. The copy is made first, so when it fails the earlier
// snapshots are untouched.
void undo_push(img_doc* doc) {
    if (!layer_ok(doc)) return;
    qv_image* copy = qv_image_clone(doc->layers[doc->current].image);
    if (!copy) return;
    // A full stack drops its oldest snapshot. Both arrays shift together, because each image is
    // matched to its layer by position.
    if (doc->undo_count >= ED_IMG_UNDO) {
        qv_image_release(doc->undo[0]);
        std::memmove(doc->undo, doc->undo + 1, (ED_IMG_UNDO - 1) * sizeof doc->undo[0]);
        std::memmove(doc->undo_layer, doc->undo_layer + 1,
                     (ED_IMG_UNDO - 1) * sizeof doc->undo_layer[0]);
        doc->undo_count = ED_IMG_UNDO - 1;
    }
    doc->undo[doc->undo_count] = copy;
    doc->undo_layer[doc->undo_count] = doc->current;
    ++doc->undo_count;
}

// Hands the snapshot to its layer without copying; clearing the slot leaves a single owner. The
// selection is dropped even when there is nothing to undo.
void undo(img_doc* doc) {
    sel_reset(doc);
    if (doc->undo_count <= 0) return;
    --doc->undo_count;
    qv_image* snap = doc->undo[doc->undo_count];
    int32_t li = doc->undo_layer[doc->undo_count];
    doc->undo[doc->undo_count] = nullptr;
    if (li >= 0 && li < doc->layer_count) {
        if (doc->layers[li].image) qv_image_release(doc->layers[li].image);
        doc->layers[li].image = snap;
        ++doc->revision;
    } else {
        // No layer has that number, so nobody takes the snapshot over and it is freed.
        qv_image_release(snap);
    }
}

// Zeroes every channel, opacity included, so the layer becomes transparent rather than white. The
// snapshot is taken before the pixels go.
void clear_layer(img_doc* doc) {
    sel_reset(doc);
    undo_push(doc);
    if (!layer_ok(doc)) return;
    ++doc->revision;
    qv_image* image = doc->layers[doc->current].image;
    std::memset(qv_image_data(image), 0,
                (size_t)image->width * image->height * qv_image_channels(image));
}

void select_layer(img_doc* doc, int32_t i) {
    if (i == doc->current) return;
    // Runs while `current` still names the old layer; after the switch the commit would work on
    // the new one.
    sel_commit(doc);
    doc->current = i;
}

void toggle_visible(img_doc* doc, int32_t i) {
    if (i < 0 || i >= doc->layer_count) return;
    doc->layers[i].visible = !doc->layers[i].visible;
    ++doc->revision;
}

bool delete_layer(img_doc* doc) {
    // The last remaining layer cannot be deleted, so a document keeps at least one.
    if (doc->layer_count <= 1 || doc->current < 0 || doc->current >= doc->layer_count) return false;
    // Snapshots name their layer by index, and the indices above the deleted layer are about to
    // shift.
    release_undo(doc);
    sel_reset(doc);
    ++doc->revision;
    int32_t i = doc->current;
    release_layer(&doc->layers[i]);
    std::memmove(&doc->layers[i], &doc->layers[i + 1],
                 (size_t)(doc->layer_count - i - 1) * sizeof(img_layer));
    --doc->layer_count;
    // After the shift the old last slot still holds pointers that now belong to the slot below.
    // Zeroing it keeps one image from being released twice.
    std::memset(&doc->layers[doc->layer_count], 0, sizeof(img_layer));
    if (doc->current >= doc->layer_count) doc->current = doc->layer_count - 1;
    return true;
}

void thumb_update(img_doc* doc, int32_t i) {
    img_layer& layer = doc->layers[i];
    if (!layer.image) return;
    // The revision is the whole document's, so a change to any layer makes each thumbnail be drawn
    // again on its next call.
    if (layer.thumb && layer.thumb_rev == doc->revision) return;
    if (layer.thumb && (layer.thumb->width != 40 || layer.thumb->height != 30)) {
        qv_image_release(layer.thumb);
        layer.thumb = nullptr;
    }
    if (!layer.thumb) layer.thumb = qv_image_new(40, 30, 4);
    if (!layer.thumb) return;
    int32_t w = layer.image->width, h = layer.image->height;
    for (int32_t ty = 0; ty < 30; ++ty)
        for (int32_t tx = 0; tx < 40; ++tx) {
            uint8_t r, g, b, a;
            // Takes the nearest pixel: in an image 480 wide, column 39 reads pixel 39 * 480 / 40 =
            // 468. The product is 64-bit so that wide images do not overflow it.
            if (qv_image_get_pixel(layer.image, (int32_t)((int64_t)tx * w / 40),
                                   (int32_t)((int64_t)ty * h / 30), &r, &g, &b, &a) &&
                a != 0) {
                qv_image_set_pixel(layer.thumb, tx, ty, r, g, b, a);
            } else {
                // Transparent pixels show a checkerboard of 5 by 5 squares, white and light grey.
                uint8_t grey = (tx / 5 + ty / 5) % 2 == 0 ? 255 : 238;
                qv_image_set_pixel(layer.thumb, tx, ty, grey, grey, grey, 255);
            }
        }
    layer.thumb_rev = doc->revision;
}

// The 4-connected region of pixels equal to the seed's RGBA, on the current layer. Every
// neighbour is tested against the image's bounds before it is read or pushed.
bool flood_fill(img_doc* doc, int32_t px, int32_t py) {
    undo_push(doc);
    if (!layer_ok(doc) || !norm(doc, px, py)) return false;
    // Fetched after norm(), which may have put a larger image in the layer.
    qv_image* image = doc->layers[doc->current].image;
    int32_t w = image->width, h = image->height;
    // A position is packed into 32 bits with 16 for each coordinate, so larger images are refused.
    if (px < 0 || py < 0 || px >= w || py >= h || w > 65535 || h > 65535) return false;
    uint8_t t[4];
    if (!qv_image_get_pixel(image, px, py, &t[0], &t[1], &t[2], &t[3])) return false;
    const uint8_t fill[4] = {(uint8_t)doc->r, (uint8_t)doc->g, (uint8_t)doc->b, 255};
    // If the region already had the fill colour, painted pixels would go on matching the seed and
    // the walk would never end.
    if (std::memcmp(t, fill, 4) == 0) return false;
    // A pixel is painted before it is pushed and then no longer matches, so each is pushed at most
    // once and the stack cannot need more than w * h entries.
    size_t cap = (size_t)w * h + 8;
    uint32_t* stack = (uint32_t*)std::malloc(cap * sizeof(uint32_t));
    if (!stack) return false;
    ++doc->revision;
    int32_t ch = qv_image_channels(image);
    uint8_t* data = qv_image_data(image);
    auto same = [&](int32_t x, int32_t y) {
        uint8_t c[4];
        if (ch == 4) return std::memcmp(data + ((size_t)y * w + x) * 4, t, 4) == 0;
        return qv_image_get_pixel(image, x, y, &c[0], &c[1], &c[2], &c[3]) &&
               std::memcmp(c, t, 4) == 0;
    };
    auto paint = [&](int32_t x, int32_t y) {
        qv_image_set_pixel(image, x, y, fill[0], fill[1], fill[2], fill[3]);
    };
    size_t top = 0;
    paint(px, py);
    // x in the low half, y in the high one: (3, 2) is stored as 0x00020003.
    stack[top++] = (uint32_t)px | (uint32_t)py << 16;
    static const int32_t k_dx[4] = {1, -1, 0, 0}, k_dy[4] = {0, 0, 1, -1};
    // Walks depth first: the top entry stays while it moves on to one matching neighbour, and is
    // popped when none is left, so the way back is the stack itself.
    while (top > 0) {
        uint32_t e = stack[top - 1];
        int32_t x = (int32_t)(e & 0xFFFF), y = (int32_t)(e >> 16);
        bool pushed = false;
        for (int32_t k = 0; k < 4 && !pushed; ++k) {
            int32_t nx = x + k_dx[k], ny = y + k_dy[k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !same(nx, ny)) continue;
            paint(nx, ny);
            if (top < cap) stack[top++] = (uint32_t)nx | (uint32_t)ny << 16;
            pushed = true;
        }
        if (!pushed) --top;
    }
    std::free(stack);
    return true;
}

// Hue in degrees, saturation and value from 0 to 1. For 120, 1, 1: c is 1, hp is 2 and x is 0, so
// the third case gives pure green. `m` lifts all three channels by the same amount to reach the
// value asked for.
void hsv_col(float h, float s, float v, float out[3]) {
    float c = s * v, hp = h / 60.0f;
    float x = c * (1 - std::fabs(std::fmod(hp, 2.0f) - 1));
    float m = v - c, r, g, b;
    if (hp < 1)
        r = c, g = x, b = 0;
    else if (hp < 2)
        r = x, g = c, b = 0;
    else if (hp < 3)
        r = 0, g = c, b = x;
    else if (hp < 4)
        r = 0, g = x, b = c;
    else if (hp < 5)
        r = x, g = 0, b = c;
    else
        r = c, g = 0, b = x;
    out[0] = r + m, out[1] = g + m, out[2] = b + m;
}

// Turns the picker's hue, saturation and value into bytes, rounding to the nearest. The colour is
// then no longer a palette entry, hence the -1.
void hsv_apply(img_doc* doc) {
    float c[3];
    hsv_col(doc->hue, doc->sat, doc->val, c);
    doc->r = (int32_t)(c[0] * 255 + 0.5f);
    doc->g = (int32_t)(c[1] * 255 + 0.5f);
    doc->b = (int32_t)(c[2] * 255 + 0.5f);
    doc->palette_index = -1;
}

// The way back from bytes to the picker. A grey has no hue of its own, so the earlier one is kept
// and the picker does not jump to red.
void hsv_sync(img_doc* doc) {
    float r = doc->r / 255.0f, g = doc->g / 255.0f, b = doc->b / 255.0f;
    float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (d > 0.0001f) {
        float h;
        if (mx == r)
            h = 60 * std::fmod((g - b) / d + 6, 6.0f);
        else if (mx == g)
            h = 60 * ((b - r) / d + 2);
        else
            h = 60 * ((r - g) / d + 4);
        doc->hue = h;
    }
    if (doc->hue < 0)
        doc->hue += 360;
    else if (doc->hue >= 360)
        doc->hue -= 360;
    doc->sat = mx > 0.0001f ? d / mx : 0;
    doc->val = mx;
}

// Sets the bytes directly and then syncs the picker. Going through hsv_apply() would reset
// palette_index to -1.
void palette_pick(img_doc* doc, int32_t i) {
    if (i < 0 || i >= 12) return;
    doc->r = (int32_t)(k_palette[i][0] * 255 + 0.5f);
    doc->g = (int32_t)(k_palette[i][1] * 255 + 0.5f);
    doc->b = (int32_t)(k_palette[i][2] * 255 + 0.5f);
    doc->palette_index = i;
    hsv_sync(doc);
}

}  // namespace img

// The document of a tab, made at the size of the Scripts view's canvas area when the tab
// has none yet. Answers the layer count.
QV_EXTERN_C int32_t qv_editor_image_ensure(ed_state* ed, ed_tab* tab) {
    if (!tab) return 0;
    img_doc* doc = &tab->image;
    if (doc->layer_count >= 1 && doc->canvas_w > 0 && doc->canvas_h > 0) return doc->layer_count;
    img::rect v = img::scripts_view(ed);
    float aw = img::area_w(v), ah = v.h - 108;
    // Rounded to whole pixels, and at least 16 a side even when the view is very small.
    int32_t w = std::max((int32_t)(aw + 0.5f), 16), h = std::max((int32_t)(ah + 0.5f), 16);
    img::doc_new(doc, w, h);
    tab->image_saved_revision = doc->revision;  // a blank canvas holds nothing to save
    std::snprintf(tab->name, sizeof tab->name, "%s", "Imagem");
    return doc->layer_count;
}
