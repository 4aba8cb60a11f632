/* quovix-vg: vector drawings (value kind 5) and their rasteriser. The SVG library links
 * against this library and draws every shape through these functions. */
#ifndef QV_VG_H
#define QV_VG_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* A drawing holds at most this many commands and a path at most this many points; past
 * either the appending function or the render fails with a message, never silently. */
#define QV_VG_MAX_COMMANDS (1u << 21)
#define QV_VG_MAX_POINTS (1 << 18)
/* A render visits at most this many pixels (and scan-line crossings) per image pixel. */
#define QV_VG_WORK_PER_PIXEL 64

/* A new empty drawing, one reference the caller's; null with "sem memoria". */
QV_EXPORT qv_vector_data* qv_vg_new(void);
/* Each appends one whole shape to the drawing and returns true; false, with nothing
 * appended and the last error set, for a null drawing, a drawing that would pass
 * QV_VG_MAX_COMMANDS or a store out of memory. Colours are 0..1. */
QV_EXPORT bool qv_vg_line(qv_vector_data* drawing, float x1, float y1, float x2, float y2, float r,
                          float g, float b, float a, float width);
QV_EXPORT bool qv_vg_rect(qv_vector_data* drawing, float x, float y, float w, float h, float r,
                          float g, float b, float a);
QV_EXPORT bool qv_vg_circle(qv_vector_data* drawing, float cx, float cy, float radius, float r,
                            float g, float b, float a);
/* xy holds n (x, y) pairs. Fewer than 2 points or a null xy append nothing and succeed;
 * more than QV_VG_MAX_POINTS fail. */
QV_EXPORT bool qv_vg_polygon(qv_vector_data* drawing, const double* xy, int32_t n, bool closed,
                             float r, float g, float b, float a);
/* A new width x height RGBA image (one reference, the caller's), or null with the last error. */
QV_EXPORT qv_image* qv_vg_render(const qv_vector_data* drawing, int32_t width, int32_t height,
                                 float scale);
/* The reason of the last failure of the functions above. */
QV_EXPORT const char* qv_vg_last_error(void);

QV_EXPORT const qv_lib_desc* qv_vg_get_library(void);

QV_END_DECLS

#endif
