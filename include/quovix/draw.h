/* Quovix host API: draw lists.
 *
 * A frame is described as a flat list of drawing commands in window pixels that
 * the graphics backend executes. Lists come from a static pool of four, so a frame
 * allocates nothing; a full list drops further commands. */
#ifndef QUOVIX_DRAW_H
#define QUOVIX_DRAW_H

#include "core.h"

QV_BEGIN_DECLS

enum {
    QV_DRAW_CLEAR = 0,
    QV_DRAW_FILL_RECT = 1,
    QV_DRAW_FILL_RRECT = 2,
    QV_DRAW_FILL_CIRCLE = 3,
    QV_DRAW_LINE = 4,
    QV_DRAW_STROKE_RECT = 5,
    QV_DRAW_STROKE_CIRCLE = 6,
    QV_DRAW_SET_CLIP = 7,
    QV_DRAW_CLEAR_CLIP = 8,
    QV_DRAW_TEXT = 9,
    QV_DRAW_IMAGE = 10,
    QV_DRAW_FILL_POLY = 11
};

#define QV_DRAW_MAX_COMMANDS 8192
#define QV_DRAW_TEXT_MAX 127 /* bytes of text a command keeps, without the NUL */
#define QV_DRAW_POLY_MAX 16  /* points a polygon command keeps */
#define QV_DRAW_POOL_SIZE 4

/* One command. What x, y, w, h and param mean depends on the kind:
 *   line: (x, y) start, (w, h) end, param width;
 *   circles: (x, y) centre, param radius, w the stroke width;
 *   rounded rect: param radius; stroke rect: param width;
 *   text: (x, y) start of the baseline, size in pixels, param font family;
 *   polygon: param point count, x, y, w, h its bounding box. */
typedef struct qv_draw_cmd {
    uint32_t kind;
    float x, y, w, h;
    float color[4];
    float param;
    float size;
    union {
        char text[QV_DRAW_TEXT_MAX + 1];
        float points[QV_DRAW_POLY_MAX * 2];
    };
    /* Image of an image command. Lists from the pool hold a reference to it
     * until the list is released, so the creator may release its own at once. */
    qv_image* image;
} qv_draw_cmd;

struct qv_renderable {
    qv_draw_cmd cmds[QV_DRAW_MAX_COMMANDS];
    uint32_t count;
};

/* Pool: four static lists. acquire answers null when all four are in use. */
QV_API qv_renderable* qv_renderable_acquire(void);
QV_API void qv_renderable_release(qv_renderable* list);
QV_API void qv_renderable_release_all(void);

/* Appending: each does nothing for a null or full list. Colours are r, g, b, a in 0..1. */
QV_API void qv_draw_clear(qv_renderable* list, float r, float g, float b, float a);
QV_API void qv_draw_fill_rect(qv_renderable* list, float x, float y, float w, float h, float r,
                              float g, float b, float a);
QV_API void qv_draw_fill_rrect(qv_renderable* list, float x, float y, float w, float h,
                               float radius, float r, float g, float b, float a);
QV_API void qv_draw_fill_circle(qv_renderable* list, float cx, float cy, float radius, float r,
                                float g, float b, float a);
QV_API void qv_draw_stroke_line(qv_renderable* list, float x1, float y1, float x2, float y2,
                                float width, float r, float g, float b, float a);
QV_API void qv_draw_stroke_rect(qv_renderable* list, float x, float y, float w, float h,
                                float width, float r, float g, float b, float a);
QV_API void qv_draw_stroke_circle(qv_renderable* list, float cx, float cy, float radius,
                                  float width, float r, float g, float b, float a);
QV_API void qv_draw_set_clip(qv_renderable* list, float x, float y, float w, float h);
QV_API void qv_draw_clear_clip(qv_renderable* list);
/* Texts are kept up to 127 bytes, cut at a character boundary; null or empty adds nothing. */
QV_API void qv_draw_text(qv_renderable* list, const char* text, float x, float y, float size,
                         float r, float g, float b, float a);
QV_API void qv_draw_text_font(qv_renderable* list, const char* text, int family, float x, float y,
                              float size, float r, float g, float b, float a);
QV_API void qv_draw_image(qv_renderable* list, qv_image* image, float x, float y, float w, float h);
/* points: count (x, y) pairs; fewer than 3 adds nothing, more than 16 keeps the first 16. */
QV_API void qv_draw_fill_poly(qv_renderable* list, const float* points, int count, float r, float g,
                              float b, float a);

/* Polygon points of one command: set stores min(count, 16) points and the bounding box;
 * get copies them into points (room for 32 floats) and answers their number. */
QV_API void qv_draw_poly_set(qv_draw_cmd* cmd, const float* points, int count);
QV_API int qv_draw_poly_get(const qv_draw_cmd* cmd, float* points);

/* Appends every command of source to destination, moved by (dx, dy). */
QV_API void qv_draw_merge_offset(qv_renderable* destination, const qv_renderable* source, float dx,
                                 float dy);

/* Width estimate without a backend: size * 0.55 per UTF-8 code point. */
QV_API float qv_measure_text(const char* text, float size);

QV_END_DECLS

/* Layouts backends and plug-ins read and write directly. */
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, x) == 4, "qv_draw_cmd.x");
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, color) == 20, "qv_draw_cmd.color");
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, param) == 36, "qv_draw_cmd.param");
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, size) == 40, "qv_draw_cmd.size");
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, text) == 44, "qv_draw_cmd.text");
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, points) == 44, "qv_draw_cmd.points");
QV_STATIC_ASSERT(offsetof(qv_draw_cmd, image) == 176, "qv_draw_cmd.image");
QV_STATIC_ASSERT(sizeof(qv_draw_cmd) == 184, "qv_draw_cmd is 184 bytes");
QV_STATIC_ASSERT(offsetof(qv_renderable, count) == QV_DRAW_MAX_COMMANDS * 184,
                 "qv_renderable.count follows the commands");

#endif
