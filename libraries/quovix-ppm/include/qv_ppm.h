/* quovix-ppm: Netpbm colour images (P6 and P3) as host images, and the "ppm" image format. */
#ifndef QV_PPM_H
#define QV_PPM_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* A new 3-channel image (the caller owns the reference), or null with the last error set. */
QV_EXPORT qv_image* qv_ppm_load(const char* path);
/* Writes a P6 file with maxval 255 through a temporary file renamed over the target; false
 * with the last error set, the old file left as it was. */
QV_EXPORT bool qv_ppm_save(const qv_image* image, const char* path);
/* The reason of the last failure, empty after a success. */
QV_EXPORT const char* qv_ppm_last_error(void);

QV_END_DECLS

#endif
