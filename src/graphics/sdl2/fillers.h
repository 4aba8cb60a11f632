// Anti-aliased shape fillers: coverage on four sub-scanlines per pixel row, turned into
// runs of alpha rectangles handed to a sink (an SDL renderer, or a pixel buffer).
#pragma once

#include <cstdint>

namespace qv::sdl2 {

// Receives one rectangle [x0, x1) x [y0, y1) in colour (r, g, b) at alpha a (never 0).
using rect_sink = void (*)(void* ctx, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g,
                           uint8_t b, uint8_t a);

struct raster {
    rect_sink sink;
    void* ctx;
    // The drawable area, half-open: the target intersected with the clip rectangle.
    // Every filler keeps its rows and columns inside it, so a shape's cost is bounded by
    // the area it can touch, whatever its coordinates.
    int clip_x0, clip_y0, clip_x1, clip_y1;
    uint32_t color;  // R | G << 8 | B << 16 | A << 24
};

// Packs r, g, b, a in 0..1 as bytes (int)(c * 255 + 0.5), keeping the low 8 bits.
uint32_t pack_color(const float rgba[4]);

// Alpha of a pixel with coverage c: (int)(A * min(c, 1) + 0.5), 0 when c <= 0.
uint8_t coverage_alpha(uint32_t color, double coverage);

// The primitive every shape reaches: one rectangle at coverage c, clipped.
void alpha_rect(const raster& r, int x0, int y0, int x1, int y1, double coverage);

// Shapes. Nothing is drawn when a coordinate is not finite or the colour's alpha is 0.
void fill_rrect(const raster& r, double x, double y, double w, double h, double radius);
void fill_poly(const raster& r, const float* points, int count);  // (x, y) pairs
void fill_line(const raster& r, double x1, double y1, double x2, double y2, double width);
void stroke_ring(const raster& r, double cx, double cy, double radius, double width);

}  // namespace qv::sdl2
