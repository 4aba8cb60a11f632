/* Quovix host API: the stage.
 *
 * The 480 by 360 surface the pen blocks draw on: retained items in stage
 * coordinates (origin at the centre, y growing upwards), a background colour and
 * the current pen. There is one stage per process, used from the main thread. */
#ifndef QUOVIX_STAGE_H
#define QUOVIX_STAGE_H

#include "core.h"

QV_BEGIN_DECLS

#define QV_STAGE_WIDTH 480
#define QV_STAGE_HEIGHT 360
#define QV_STAGE_MAX_ITEMS 4000
#define QV_STAGE_TEXT_MAX 95

enum {
    QV_STAGE_RECT = 0,
    QV_STAGE_CIRCLE = 1,
    QV_STAGE_LINE = 2,
    QV_STAGE_TEXT = 3,
    QV_STAGE_IMAGE = 4
};

/* One retained item. x, y: rectangle or circle centre, line start, text anchor or
 * image centre; w: rectangle width, circle radius or line end x; h: rectangle
 * height, line end y or image zoom. An image item holds a reference to its image. */
typedef struct qv_stage_item {
    uint32_t kind;
    float x, y, w, h;
    float pen_size;
    float pen_color[3];
    char text[QV_STAGE_TEXT_MAX + 1];
    qv_image* image;
} qv_stage_item;

QV_API void qv_stage_clear(void);
QV_API void qv_stage_reset(void);
/* Components 0 to 255, clamped. */
QV_API void qv_stage_set_background(float r, float g, float b);
QV_API void qv_stage_set_pen(float r, float g, float b);
QV_API void qv_stage_set_pen_size(float size);

/* Items take the current pen colour and size; a full stage adds nothing. */
QV_API void qv_stage_rect(float x, float y, float w, float h);
QV_API void qv_stage_circle(float x, float y, float radius);
QV_API void qv_stage_line(float x1, float y1, float x2, float y2);
/* Keeps at most 95 bytes; answers the text's full length, 0 when the stage is full. */
QV_API size_t qv_stage_text(const char* text, float x, float y);
QV_API bool qv_stage_image_zoom(qv_image* image, float x, float y, float zoom);
QV_API bool qv_stage_image(qv_image* image, float x, float y);
QV_API bool qv_stage_image_named(const char* name, float x, float y);
QV_API bool qv_stage_image_number(int number, float x, float y);

/* The size in pixels of the area the stage is shown in. */
QV_API void qv_stage_set_view(float width, float height);
/* A view point in stage coordinates (outputs optional); true when it lies on the stage. */
QV_API bool qv_stage_view_to_stage(float view_x, float view_y, float* stage_x, float* stage_y);
/* Appends the stage, scaled to the view and letterboxed, to a draw list. */
QV_API bool qv_stage_render(qv_renderable* list);

QV_END_DECLS

QV_STATIC_ASSERT(offsetof(qv_stage_item, pen_color) == 24, "qv_stage_item.pen_color");
QV_STATIC_ASSERT(offsetof(qv_stage_item, text) == 36, "qv_stage_item.text");
QV_STATIC_ASSERT(offsetof(qv_stage_item, image) == 136, "qv_stage_item.image");
QV_STATIC_ASSERT(sizeof(qv_stage_item) == 144, "qv_stage_item is 144 bytes");

#endif
