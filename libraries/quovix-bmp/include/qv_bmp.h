/* quovix-bmp: Windows bitmaps (24 and 32 bits) as host images, and the "bmp" image format. */
#ifndef QV_BMP_H
#define QV_BMP_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* A new 4-channel image (the caller owns the reference), or null with the last error set. */
QV_EXPORT qv_image* qv_bmp_load(const char* path);
/* Writes a 24-bit bitmap through a temporary file renamed over the target; false
 * with the last error set, the old file left as it was. */
QV_EXPORT bool qv_bmp_save(const qv_image* image, const char* path);
/* The reason of the last failure, empty after a success. */
QV_EXPORT const char* qv_bmp_last_error(void);

QV_END_DECLS

#endif
