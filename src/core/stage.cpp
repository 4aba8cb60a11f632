// The stage: retained items drawn by the pen blocks, rendered letterboxed into a draw list.
#include "internal.h"
#include "quovix/draw.h"
#include "quovix/stage.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Keeps a list of shapes, texts and images in stage coordinates, whose origin is the centre with y
// pointing up, and replays it into a draw list on each render. Every added item copies the pen in
// force at that moment, so later pen changes do not recolour it. Placement is computed from the
// current view size whenever it is needed, which lets rendering and the view-to-stage conversion
// agree. Image items hold a reference that is released when the stage is cleared or reset.
struct stage_state {
    qv_stage_item* items;
    uint32_t count;
    uint32_t capacity;
    float background[3];
    float pen[3];
    float pen_size;
    float view_w;
    float view_h;
};

// The view starts at the stage's own size, so before qv_stage_set_view the scale is 1 and both
// offsets are 0.
constexpr stage_state k_initial = {
    nullptr, 0, 0, {1, 1, 1}, {76 / 255.0f, 151 / 255.0f, 1}, 2, QV_STAGE_WIDTH, QV_STAGE_HEIGHT};

stage_state s_stage = k_initial;

// Scale and offsets that fit the stage into the view, centred.
struct placement {
    float s, ox, oy;
};

// The smaller ratio wins so the whole stage fits. For a view twice as wide as the stage and
// equally high, s is min(2, 1) = 1, ox is half a stage width and oy is 0.
placement place() {
    placement p;
    p.s = std::min(s_stage.view_w / QV_STAGE_WIDTH, s_stage.view_h / QV_STAGE_HEIGHT);
    if (!(p.s > 0)) p.s = 1;
    p.ox = (s_stage.view_w - QV_STAGE_WIDTH * p.s) / 2;
    p.oy = (s_stage.view_h - QV_STAGE_HEIGHT * p.s) / 2;
    return p;
}

// Maps 0..255 to 0..1, clamping first: 51 gives 0.2, 300 gives 1 and -5 gives 0.
float unit(float component) { return std::clamp(component, 0.0f, 255.0f) / 255.0f; }

void release_images(uint32_t from) {
    for (uint32_t i = from; i < s_stage.count; ++i)
        if (s_stage.items[i].kind == QV_STAGE_IMAGE) qv_image_release(s_stage.items[i].image);
}

// A zeroed item with the current pen, or null when the stage is full.
qv_stage_item* add_item(uint32_t kind) {
    // The limit applies to the count, checked before growing. The returned pointer is good only
    // until the next add, since realloc may move the array.
    if (s_stage.count >= QV_STAGE_MAX_ITEMS) return nullptr;
    if (s_stage.count == s_stage.capacity) {
        uint32_t cap = s_stage.capacity ? s_stage.capacity * 2 : 64;
        auto* grown =
            static_cast<qv_stage_item*>(std::realloc(s_stage.items, sizeof(qv_stage_item) * cap));
        if (!grown) return nullptr;
        s_stage.items = grown;
        s_stage.capacity = cap;
    }
    qv_stage_item* item = &s_stage.items[s_stage.count++];
    std::memset(item, 0, sizeof *item);
    item->kind = kind;
    item->pen_size = s_stage.pen_size;
    std::memcpy(item->pen_color, s_stage.pen, sizeof item->pen_color);
    return item;
}

// The four numbers mean different things per kind: a circle keeps its radius in w, and a line its
// second end in w and h. A full stage drops the shape silently.
void add_shape(uint32_t kind, float x, float y, float w, float h) {
    if (qv_stage_item* item = add_item(kind)) {
        item->x = x;
        item->y = y;
        item->w = w;
        item->h = h;
    }
}

}  // namespace

// Drops the items but keeps their array for reuse, along with background, pen and view;
// qv_stage_reset frees the array and restores all of these.
QV_API void qv_stage_clear(void) {
    release_images(0);
    s_stage.count = 0;
}

QV_API void qv_stage_reset(void) {
    // Must come before the free, as it reads the image pointers out of the items.
    release_images(0);
    std::free(s_stage.items);
    s_stage = k_initial;
}

QV_API void qv_stage_set_background(float r, float g, float b) {
    s_stage.background[0] = unit(r);
    s_stage.background[1] = unit(g);
    s_stage.background[2] = unit(b);
}

QV_API void qv_stage_set_pen(float r, float g, float b) {
    s_stage.pen[0] = unit(r);
    s_stage.pen[1] = unit(g);
    s_stage.pen[2] = unit(b);
}

QV_API void qv_stage_set_pen_size(float size) {
    // The size != size test catches NaN, which would slip past the comparison with 1.
    s_stage.pen_size = size < 1 || size != size ? 1 : size;
}

QV_API void qv_stage_rect(float x, float y, float w, float h) {
    add_shape(QV_STAGE_RECT, x, y, w, h);
}

QV_API void qv_stage_circle(float x, float y, float radius) {
    add_shape(QV_STAGE_CIRCLE, x, y, radius, 0);
}

QV_API void qv_stage_line(float x1, float y1, float x2, float y2) {
    add_shape(QV_STAGE_LINE, x1, y1, x2, y2);
}

QV_API size_t qv_stage_text(const char* text, float x, float y) {
    if (!text) text = "";
    qv_stage_item* item = add_item(QV_STAGE_TEXT);
    if (!item) return 0;
    size_t length = std::strlen(text);
    size_t n = qv::utf8_cut_length(text, length, QV_STAGE_TEXT_MAX);
    // No terminator is written here; the zero fill in add_item supplies it.
    std::memcpy(item->text, text, n);
    item->x = x;
    item->y = y;
    // The full byte length of the text given, even when less was stored.
    return length;
}

QV_API bool qv_stage_image_zoom(qv_image* image, float x, float y, float zoom) {
    if (!image) return false;
    qv_stage_item* item = add_item(QV_STAGE_IMAGE);
    // Retaining comes after this check, so a full stage takes no reference that nobody would
    // release.
    if (!item) return false;
    // The item keeps the image alive: its creator may release it while it is on the stage.
    qv_image_retain(image);
    item->image = image;
    item->x = x;
    item->y = y;
    // Images have no height of their own in the item; h carries the zoom, and zero, negative or
    // NaN becomes 1.
    item->h = zoom > 0 ? zoom : 1;
    return true;
}

QV_API bool qv_stage_image(qv_image* image, float x, float y) {
    return qv_stage_image_zoom(image, x, y, 1);
}

QV_API bool qv_stage_image_named(const char* name, float x, float y) {
    return qv_stage_image_zoom(qv_image_store_get(name), x, y, 1);
}

QV_API bool qv_stage_image_number(int number, float x, float y) {
    return qv_stage_image_zoom(qv_image_store_at(number), x, y, 1);
}

QV_API void qv_stage_set_view(float width, float height) {
    // Written as negations so NaN is refused too; the earlier view then stays.
    if (!(width > 0) || !(height > 0)) return;
    s_stage.view_w = width;
    s_stage.view_h = height;
}

// The inverse of vx and vy in qv_stage_render: the view's centre gives (0, 0). Coordinates are
// written even for a point in the bars around the stage, where the result is false.
QV_API bool qv_stage_view_to_stage(float view_x, float view_y, float* stage_x, float* stage_y) {
    placement p = place();
    float x = (view_x - p.ox) / p.s - QV_STAGE_WIDTH / 2;
    float y = QV_STAGE_HEIGHT / 2 - (view_y - p.oy) / p.s;
    if (stage_x) *stage_x = x;
    if (stage_y) *stage_y = y;
    return x >= -QV_STAGE_WIDTH / 2 && x <= QV_STAGE_WIDTH / 2 && y >= -QV_STAGE_HEIGHT / 2 &&
           y <= QV_STAGE_HEIGHT / 2;
}

QV_API bool qv_stage_render(qv_renderable* list) {
    if (!list) return false;
    const placement p = place();
    const float s = p.s, ox = p.ox, oy = p.oy;
    auto vx = [&](float x) { return (QV_STAGE_WIDTH / 2 + x) * s + ox; };
    auto vy = [&](float y) { return (QV_STAGE_HEIGHT / 2 - y) * s + oy; };

    // The bars are painted only when wider than half a unit, so rounding leftovers in the offsets
    // cost no extra command.
    if (ox > 0.5f || oy > 0.5f)
        qv_draw_fill_rect(list, 0, 0, s_stage.view_w, s_stage.view_h, 0.12f, 0.12f, 0.14f, 1);
    const float sw = QV_STAGE_WIDTH * s, sh = QV_STAGE_HEIGHT * s;
    const float* bg = s_stage.background;
    qv_draw_fill_rect(list, ox, oy, sw, sh, bg[0], bg[1], bg[2], 1);
    qv_draw_set_clip(list, ox, oy, sw, sh);

    // Another item is started only while three or more commands still fit. Items are drawn in the
    // order added, so on a crowded stage the latest are the ones left out.
    for (uint32_t i = 0; i < s_stage.count && list->count <= QV_DRAW_MAX_COMMANDS - 3; ++i) {
        const qv_stage_item& it = s_stage.items[i];
        const float r = it.pen_color[0], g = it.pen_color[1], b = it.pen_color[2];
        switch (it.kind) {
        case QV_STAGE_RECT:
            // x and y are the rectangle's centre. Since y points up on the stage, its top edge is
            // y + h/2, and that corner is what the draw call receives.
            qv_draw_fill_rect(list, vx(it.x - it.w / 2), vy(it.y + it.h / 2), it.w * s, it.h * s, r,
                              g, b, 1);
            break;
        case QV_STAGE_CIRCLE:
            qv_draw_fill_circle(list, vx(it.x), vy(it.y), it.w * s, r, g, b, 1);
            break;
        case QV_STAGE_LINE:
            qv_draw_stroke_line(list, vx(it.x), vy(it.y), vx(it.w), vy(it.h), it.pen_size * s, r, g,
                                b, 1);
            break;
        case QV_STAGE_TEXT: {
            const float size = 14 * s;
            // Text grows with the stage: at scale 2 the size is 28 and the shift down is 0.36 * 28
            // = 10.08.
            qv_draw_text(list, it.text, vx(it.x), vy(it.y) + 0.36f * size, size, r, g, b, 1);
            break;
        }
        case QV_STAGE_IMAGE: {
            // Dimensions are read at each render, not when the item was added. A 100 by 50 image
            // at scale 1.5 and zoom 2 is drawn 300 by 150, centred on the item's point.
            const int32_t iw = qv_image_width(it.image), ih = qv_image_height(it.image);
            if (iw <= 0 || ih <= 0) break;
            const float w = static_cast<float>(iw) * s * it.h,
                        h = static_cast<float>(ih) * s * it.h;
            qv_draw_image(list, it.image, vx(it.x) - w / 2, vy(it.y) - h / 2, w, h);
            break;
        }
        default: break;
        }
    }
    qv_draw_clear_clip(list);
    return true;
}
