/* Quovix editor drawing widgets: the table of 17 drawing primitives through which the
 * editor and its modules draw their interface.
 *
 * The widget module (libquovix-editor-widgets) exports each primitive as `qv_ew_` and
 * the slot name; the editor binds them by name, in slot order, into its table `qv_ed_w`.
 * Coordinates are interface units; a null draw list makes the drawing entries do nothing.
 * These are module entry points, not host functions: the program does not define them. */
#ifndef QUOVIX_WIDGETS_H
#define QUOVIX_WIDGETS_H

#include "core.h"

QV_BEGIN_DECLS

/* A colour passed by value, components in 0..1. */
typedef struct qv_ed_col {
    float r, g, b, a;
} qv_ed_col;

/* Font families of text_f (the backend maps them to its fonts). */
enum { QV_FONT_REGULAR = 0, QV_FONT_MEDIUM = 1, QV_FONT_ICONS = 2, QV_FONT_ICONS_FILLED = 3 };

typedef struct qv_ed_w_table {
    qv_ed_col (*col_mul)(qv_ed_col colour, float k);
    void (*fill_rect)(qv_renderable* list, float x, float y, float w, float h, qv_ed_col colour);
    void (*fill_rrect)(qv_renderable* list, float x, float y, float w, float h, float radius,
                       qv_ed_col colour);
    void (*fill_circle)(qv_renderable* list, float cx, float cy, float r, qv_ed_col colour);
    void (*stroke_rect)(qv_renderable* list, float x, float y, float w, float h, float width,
                        qv_ed_col colour);
    void (*stroke_circle)(qv_renderable* list, float cx, float cy, float r, float width,
                          qv_ed_col colour);
    void (*line)(qv_renderable* list, float x1, float y1, float x2, float y2, float width,
                 qv_ed_col colour);
    void (*text_c)(qv_renderable* list, const char* text, float x, float y, qv_ed_col colour,
                   float size);
    float (*text_width)(const char* text, float size);
    bool (*in_rect)(float px, float py, float x, float y, float w, float h);
    void (*text_f)(qv_renderable* list, const char* text, int32_t family, float x, float y,
                   qv_ed_col colour, float size);
    void (*icon)(qv_renderable* list, uint32_t code_point, bool filled, float x, float y,
                 float size, qv_ed_col colour);
    void (*shadow)(qv_renderable* list, float x, float y, float w, float h, float radius,
                   int32_t level);
    void (*anim_now)(double ms);
    void (*ripple_down)(float x, float y);
    void (*ripple_up)(void);
    void (*ripple)(qv_renderable* list, float x, float y, float w, float h, float radius,
                   qv_ed_col colour);
} qv_ed_w_table;

#define QV_WIDGET QV_EXTERN_C __attribute__((visibility("default")))

/* r, g and b multiplied by k; alpha unchanged. */
QV_WIDGET qv_ed_col qv_ew_col_mul(qv_ed_col colour, float k);
QV_WIDGET void qv_ew_fill_rect(qv_renderable* list, float x, float y, float w, float h,
                               qv_ed_col colour);
/* A negative radius draws square corners. */
QV_WIDGET void qv_ew_fill_rrect(qv_renderable* list, float x, float y, float w, float h,
                                float radius, qv_ed_col colour);
QV_WIDGET void qv_ew_fill_circle(qv_renderable* list, float cx, float cy, float r,
                                 qv_ed_col colour);
QV_WIDGET void qv_ew_stroke_rect(qv_renderable* list, float x, float y, float w, float h,
                                 float width, qv_ed_col colour);
QV_WIDGET void qv_ew_stroke_circle(qv_renderable* list, float cx, float cy, float r, float width,
                                   qv_ed_col colour);
QV_WIDGET void qv_ew_line(qv_renderable* list, float x1, float y1, float x2, float y2, float width,
                          qv_ed_col colour);
/* Regular-font text whose vertical centre is y (baseline at y + 0.36 size). */
QV_WIDGET void qv_ew_text_c(qv_renderable* list, const char* text, float x, float y,
                            qv_ed_col colour, float size);
QV_WIDGET float qv_ew_text_width(const char* text, float size);
/* x <= px < x + w and y <= py < y + h. */
QV_WIDGET bool qv_ew_in_rect(float px, float py, float x, float y, float w, float h);
QV_WIDGET void qv_ew_text_f(qv_renderable* list, const char* text, int32_t family, float x, float y,
                            qv_ed_col colour, float size);
/* One icon glyph centred on (x, y) in a size x size box, outlined or filled. */
QV_WIDGET void qv_ew_icon(qv_renderable* list, uint32_t code_point, bool filled, float x, float y,
                          float size, qv_ed_col colour);
/* A soft black shadow of level + 2 layers under a rounded rectangle; nothing below level 1. */
QV_WIDGET void qv_ew_shadow(qv_renderable* list, float x, float y, float w, float h, float radius,
                            int32_t level);
/* The animation clock in milliseconds, set once per frame before drawing. */
QV_WIDGET void qv_ew_anim_now(double ms);
/* The one press ripple: started, released, and drawn inside a button it started in. */
QV_WIDGET void qv_ew_ripple_down(float x, float y);
QV_WIDGET void qv_ew_ripple_up(void);
QV_WIDGET void qv_ew_ripple(qv_renderable* list, float x, float y, float w, float h, float radius,
                            qv_ed_col colour);

QV_END_DECLS

QV_STATIC_ASSERT(sizeof(qv_ed_col) == 16, "qv_ed_col is four floats");
QV_STATIC_ASSERT(sizeof(qv_ed_w_table) == 17 * sizeof(void*), "qv_ed_w has 17 slots");

#endif
