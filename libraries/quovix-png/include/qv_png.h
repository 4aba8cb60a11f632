/* quovix-png: PNG files through libpng as host images, and the "png" image format. */
#ifndef QV_PNG_H
#define QV_PNG_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* Both functions resolve a relative path once through the host's path base.
 * A new 4-channel image (the caller owns the reference), or null with the last error set. */
QV_EXPORT qv_image* qv_png_load(const char* path);
/* Writes an 8-bit RGBA PNG through a temporary file renamed over the target; false
 * with the last error set, the old file left as it was. */
QV_EXPORT bool qv_png_save(const qv_image* image, const char* path);
/* The reason of the last failure, empty after a success. */
QV_EXPORT const char* qv_png_last_error(void);

QV_END_DECLS

#endif
