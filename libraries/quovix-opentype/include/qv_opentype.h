/* quovix-opentype: OpenType and TrueType fonts through FreeType. Open fonts live in a
 * table of 32 slots named by handles 1..32 (0: no font); loading a path already open
 * gives its handle again. */
#ifndef QV_OPENTYPE_H
#define QV_OPENTYPE_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

#define QV_OT_SLOTS 32
/* Pixel sizes above this are refused with a message. */
#define QV_OT_MAX_SIZE 2048

/* A handle, or 0 with the last error. */
QV_EXPORT int32_t qv_opentype_load(const char* path);
QV_EXPORT void qv_opentype_close(int32_t handle);
QV_EXPORT int32_t qv_opentype_units_per_em(int32_t handle);
QV_EXPORT int32_t qv_opentype_glyph_count(int32_t handle);
QV_EXPORT int32_t qv_opentype_num_faces(int32_t handle);
QV_EXPORT bool qv_opentype_has_char(int32_t handle, uint32_t code_point);
QV_EXPORT void qv_opentype_metrics(int32_t handle, int32_t pixel_size, double* ascender,
                                   double* descender, double* line_height);
/* Width in pixels of the text's glyph advances (no kerning); 0 for an invalid handle, an
 * empty text or a size outside 1..QV_OT_MAX_SIZE. */
QV_EXPORT double qv_opentype_advance(int32_t handle, const char* text, int32_t pixel_size);
/* The first character's contours as a new JSON list of lists of [x, y] (y down from the
 * baseline), or null with the last error. */
QV_EXPORT qv_json_node* qv_opentype_outline(int32_t handle, const char* character,
                                            int32_t pixel_size);
/* The text in (r, g, b) with glyph coverage as alpha, a new RGBA image, or null with the
 * last error. */
QV_EXPORT qv_image* qv_opentype_render(int32_t handle, const char* text, int32_t pixel_size,
                                       int32_t r, int32_t g, int32_t b);
QV_EXPORT const char* qv_opentype_default_font(void);
QV_EXPORT const char* qv_opentype_last_error(void);

QV_EXPORT const qv_lib_desc* qv_opentype_get_library(void);

QV_END_DECLS

#endif
