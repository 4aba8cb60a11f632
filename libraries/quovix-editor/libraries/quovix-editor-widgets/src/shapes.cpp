// Shapes: the draw-list commands with the editor's colour record, hit testing and shadows.
#include "quovix/draw.h"
#include "quovix/widgets.h"

QV_WIDGET qv_ed_col qv_ew_col_mul(qv_ed_col c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

QV_WIDGET void qv_ew_fill_rect(qv_renderable* list, float x, float y, float w, float h,
                               qv_ed_col c) {
    qv_draw_fill_rect(list, x, y, w, h, c.r, c.g, c.b, c.a);
}

QV_WIDGET void qv_ew_fill_rrect(qv_renderable* list, float x, float y, float w, float h,
                                float radius, qv_ed_col c) {
    qv_draw_fill_rrect(list, x, y, w, h, radius < 0 ? 0 : radius, c.r, c.g, c.b, c.a);
}

QV_WIDGET void qv_ew_fill_circle(qv_renderable* list, float cx, float cy, float r, qv_ed_col c) {
    qv_draw_fill_circle(list, cx, cy, r, c.r, c.g, c.b, c.a);
}

QV_WIDGET void qv_ew_stroke_rect(qv_renderable* list, float x, float y, float w, float h,
                                 float width, qv_ed_col c) {
    qv_draw_stroke_rect(list, x, y, w, h, width, c.r, c.g, c.b, c.a);
}

QV_WIDGET void qv_ew_stroke_circle(qv_renderable* list, float cx, float cy, float r, float width,
                                   qv_ed_col c) {
    qv_draw_stroke_circle(list, cx, cy, r, width, c.r, c.g, c.b, c.a);
}

QV_WIDGET void qv_ew_line(qv_renderable* list, float x1, float y1, float x2, float y2, float width,
                          qv_ed_col c) {
    qv_draw_stroke_line(list, x1, y1, x2, y2, width, c.r, c.g, c.b, c.a);
}

QV_WIDGET bool qv_ew_in_rect(float px, float py, float x, float y, float w, float h) {
    return x <= px && px < x + w && y <= py && py < y + h;
}

// Layers of opaque-black rounded rectangles, the widest and faintest first, falling
// downwards; they overlap, so the shadow darkens towards the rectangle.
QV_WIDGET void qv_ew_shadow(qv_renderable* list, float x, float y, float w, float h, float radius,
                            int32_t level) {
    if (!list || level < 1) return;
    const double n = level;
    const double off = 0.75 * n + 0.5;
    const double step = 0.1 / (n + 2) * (0.1 * n + 0.6);
    // Layers past a full list would be dropped anyway: stop there, so any level ends quickly.
    for (int64_t i = int64_t(level) + 2; i >= 1 && list->count < QV_DRAW_MAX_COMMANDS; --i) {
        const double s = double(i);
        qv_draw_fill_rrect(list, float(x - s / 2), float(y - s / 2 + off), float(w + s),
                           float(h + s), float(radius + s / 2), 0, 0, 0, float((n + 3 - s) * step));
    }
}
