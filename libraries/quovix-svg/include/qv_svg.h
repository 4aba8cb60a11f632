/* quovix-svg: a small SVG subset read into vector drawings and rendered into images; also
 * the "svg" image format. */
#ifndef QV_SVG_H
#define QV_SVG_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* The one size limit of SVG files, for SVG.Load and the image-format loader alike. */
#define QV_SVG_MAX_FILE 4194304

/* A new drawing (one reference, the caller's), or null with the last error; width and
 * height (either may be null) receive the last svg element's size, 0 when absent. */
QV_EXPORT qv_vector_data* qv_svg_parse(const char* text, int32_t* width, int32_t* height);
/* A new width x height RGBA image with the embedded images drawn on top, or null with the
 * last error. */
QV_EXPORT qv_image* qv_svg_render(const char* text, int32_t width, int32_t height);
/* The reason of the last failure; empty after a success. */
QV_EXPORT const char* qv_svg_last_error(void);

QV_EXPORT const qv_lib_desc* qv_svg_get_library(void);

QV_END_DECLS

#endif
