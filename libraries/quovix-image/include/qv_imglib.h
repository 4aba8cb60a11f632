/* quovix-image: format-independent operations on host images. */
#ifndef QV_IMGLIB_H
#define QV_IMGLIB_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* Sets every pixel of image to the colour, in place; returns image (null for null). */
QV_EXPORT qv_image* qv_imglib_fill(qv_image* image, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* A new w x h image with the source's channels; pixel (i, j) is the source's (x + i, y + j)
 * where that lies inside, else zero. Null for no image, w or h <= 0, or past the size cap. */
QV_EXPORT qv_image* qv_imglib_crop(const qv_image* image, int32_t x, int32_t y, int32_t w,
                                   int32_t h);
/* A new w x h image with the source's channels, bilinear or nearest. Null for no image, an
 * empty one, w or h <= 0, or past the size cap. */
QV_EXPORT qv_image* qv_imglib_scale(const qv_image* image, int32_t w, int32_t h, bool bilinear);

QV_END_DECLS

#endif
