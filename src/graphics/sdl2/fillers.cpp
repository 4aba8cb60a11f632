// Anti-aliased fillers. A pixel row is sampled on four sub-scanlines; each gives a span
// [left, right]; a column's coverage is the mean of the spans' overlap with it. Fully
// covered runs become one rectangle, the edges one rectangle per run of equal alpha.
#include "fillers.h"

#include <algorithm>
#include <cmath>

namespace qv::sdl2 {

namespace {

// The middles of four equal strips of a pixel row. None lies on a row border, so a shape with
// whole-number edges covers all four samples of a row or none.
constexpr double k_sub[4] = {0.125, 0.375, 0.625, 0.875};

// Where valid is false, left and right may be unset; empty_invalid has to run before
// column_coverage reads them.
struct spans {
    double left[4], right[4];
    bool valid[4];
};

// Alpha is the top byte and red the lowest, as pack_color lays them out.
uint8_t alpha_byte(uint32_t color) { return static_cast<uint8_t>(color >> 24); }

// Converts a coordinate to an int inside [lo, hi]; the caller has checked it is finite.
int clamp_int(double v, int lo, int hi) {
    // Compared as doubles before the cast, since casting a value outside the range of int is
    // undefined. The callers pass whole numbers, so the cast drops nothing.
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

bool finite(double a) { return std::isfinite(a); }

// The one place that calls the sink. It does no clipping: callers must have cut the rectangle to
// the clip, because a sink such as direct_sink writes to memory at just these coordinates.
void emit(const raster& r, int x0, int y0, int x1, int y1, uint8_t alpha) {
    if (alpha == 0 || x0 >= x1 || y0 >= y1) return;
    uint32_t c = r.color;
    r.sink(r.ctx, x0, y0, x1, y1, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
           static_cast<uint8_t>(c >> 16), alpha);
}

// Invalid spans are kept empty (left = right = 0), which adds nothing below, so the hot loop
// over a row's edge pixels needs no branch per span.
double column_coverage(const spans& s, int x) {
    // For spans that all run from 2.5 to 10, column 2 overlaps each by 0.5; the sum 2 times 0.25
    // gives a coverage of 0.5.
    double sum = 0, x0 = x, x1 = x + 1.0;
    for (int i = 0; i < 4; ++i)
        sum += std::max(0.0, std::min(s.right[i], x1) - std::max(s.left[i], x0));
    return sum * 0.25;
}

// Needed even though valid exists: rrect_span can return without writing its outputs, or leave
// them reversed.
void empty_invalid(spans& s) {
    for (int i = 0; i < 4; ++i)
        if (!s.valid[i]) s.left[i] = s.right[i] = 0;
}

// Pixels [a, b) of row y one by one (clipped), merging neighbours of equal alpha.
void draw_pixels(const raster& r, int y, double a, double b, const spans& s) {
    int x0 = clamp_int(a, r.clip_x0, r.clip_x1);
    int x1 = clamp_int(b, r.clip_x0, r.clip_x1);
    int run_start = x0;
    uint8_t run_alpha = 0;
    // A rectangle goes out only when the alpha changes. Alphas 0, 64, 64, 255 from column 0 give
    // [1, 3) at 64 and [3, 4) at 255; the leading zero run is dropped by emit.
    for (int x = x0; x < x1; ++x) {
        uint8_t alpha = coverage_alpha(r.color, column_coverage(s, x));
        if (alpha != run_alpha) {
            emit(r, run_start, y, x, y + 1, run_alpha);
            run_start = x;
            run_alpha = alpha;
        }
    }
    emit(r, run_start, y, x1, y + 1, run_alpha);
}

// Splits the row into a left edge, a fully covered middle and a right edge. The spans come by
// value, so emptying the invalid ones leaves the caller's copy as it was.
void draw_row(const raster& r, int y, spans s) {
    if (y < r.clip_y0 || y >= r.clip_y1) return;
    empty_invalid(s);
    bool any = false, all = true;
    double inner_l = 0, inner_r = 0, outer_l = 0, outer_r = 0;
    for (int i = 0; i < 4; ++i) {
        if (!s.valid[i]) {
            all = false;
            continue;
        }
        // The inner range holds the columns covered in all four spans, the outer range those
        // touched by any. Left ends 2.2, 2.6, 3.1 and 3.4 give inner_l 4 and outer_l 2, so columns
        // 2 and 3 are edge pixels.
        double il = std::ceil(s.left[i]), ir = std::floor(s.right[i]);
        if (!any) {
            inner_l = il, inner_r = ir, outer_l = s.left[i], outer_r = s.right[i];
            any = true;
        } else {
            inner_l = std::max(inner_l, il);
            inner_r = std::min(inner_r, ir);
            outer_l = std::min(outer_l, s.left[i]);
            outer_r = std::max(outer_r, s.right[i]);
        }
    }
    if (!any) return;
    outer_l = std::floor(outer_l);
    outer_r = std::ceil(outer_r);
    // With a span missing, no column can be fully covered, and with an empty inner range there is
    // no middle; the two edges could then overlap, so the row is done in one pass.
    if (!all || inner_l >= inner_r) {
        draw_pixels(r, y, outer_l, outer_r, s);
        return;
    }
    draw_pixels(r, y, outer_l, inner_l, s);
    // The three parts meet without overlapping, also after clamping. shape_batch relies on this: a
    // pixel sent twice would be blended twice.
    alpha_rect(r, clamp_int(inner_l, r.clip_x0, r.clip_x1), y,
               clamp_int(inner_r, r.clip_x0, r.clip_x1), y + 1, 1.0);
    draw_pixels(r, y, inner_r, outer_r, s);
}

// The span of a rounded rectangle on the sub-scanline at height t.
bool rrect_span(double x, double y, double w, double h, double rad, double t, double* left,
                double* right) {
    if (t < y || t > y + h) return false;
    // d is how far the scanline lies beyond the centre of the corner circle. With y = 0, rad = 10
    // and t = 4, d is 6, the half chord is 8, and each side moves in by 2.
    double d = 0;
    if (t < y + rad)
        d = (y + rad) - t;
    else if (t > y + h - rad)
        d = t - (y + h - rad);
    // Rounding can take rad * rad - d * d just below zero, where the square root would give NaN.
    double inset = d > 0 ? rad - std::sqrt(std::max(rad * rad - d * d, 0.0)) : 0.0;
    *left = x + inset;
    *right = x + w - inset;
    return *left < *right;
}

// Row range [floor(top), ceil(bottom)) clipped to the drawable rows.
void row_range(const raster& r, double top, double bottom, int* first, int* end) {
    *first = clamp_int(std::floor(top), r.clip_y0, r.clip_y1);
    *end = clamp_int(std::ceil(bottom), r.clip_y0, r.clip_y1);
}

}  // namespace

// Red goes into the lowest byte and alpha into the highest: {1, 0.5, 0, 1} gives 0xff0080ff.
uint32_t pack_color(const float rgba[4]) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        float c = rgba[i];
        // Out-of-range components keep the low 8 bits of their rounding, as ints would;
        // non-finite ones count as 0.
        int v = std::isfinite(c) && std::fabs(c) < 1e6f ? static_cast<int>(c * 255.0f + 0.5f) : 0;
        out |= static_cast<uint32_t>(v & 0xff) << (8 * i);
    }
    return out;
}

// Rounds to the nearest byte: alpha 255 at coverage 0.5 gives 128. The negated test also turns a
// NaN coverage into 0, and coverage above 1 counts as 1.
uint8_t coverage_alpha(uint32_t color, double coverage) {
    if (!(coverage > 0)) return 0;
    double a = alpha_byte(color);
    return static_cast<uint8_t>(static_cast<int>((coverage > 1 ? a : a * coverage) + 0.5));
}

// Clips before emitting, so callers may pass rectangles that reach past the clip or are empty.
void alpha_rect(const raster& r, int x0, int y0, int x1, int y1, double coverage) {
    x0 = std::max(x0, r.clip_x0);
    y0 = std::max(y0, r.clip_y0);
    x1 = std::min(x1, r.clip_x1);
    y1 = std::min(y1, r.clip_y1);
    if (x0 >= x1 || y0 >= y1) return;
    emit(r, x0, y0, x1, y1, coverage_alpha(r.color, coverage));
}

void fill_rrect(const raster& r, double x, double y, double w, double h, double radius) {
    // Written as negated comparisons so that a NaN size is refused as well.
    if (!(w > 0) || !(h > 0) || alpha_byte(r.color) == 0) return;
    if (!finite(x) || !finite(y) || !finite(w) || !finite(h) || std::isnan(radius)) return;
    // Held to half the shorter side so that the corners cannot cross: a 40 by 20 rectangle with
    // radius 50 gets 10. An infinite radius is capped the same way.
    double rad = radius < 0 ? 0 : std::min({radius, w / 2, h / 2});

    // Middle band: whole rows between the corners.
    double t0 = std::ceil(y + rad), t1 = std::floor(y + h - rad);
    bool band = t0 < t1;
    if (band) {
        int b0 = clamp_int(t0, r.clip_y0, r.clip_y1), b1 = clamp_int(t1, r.clip_y0, r.clip_y1);
        double x0 = std::ceil(x), x1 = std::floor(x + w);
        if (b0 < b1) {
            if (x0 < x1) {
                // Clamped to one column past the clip so that the edge columns beside c0 and c1
                // stay outside it. With clip_x1 = 100 and a shape starting at 150.5, c0 is 101 and
                // its edge column 100 is cut; clamping to 100 would paint column 99.
                int c0 = clamp_int(x0, r.clip_x0 - 1, r.clip_x1 + 1);
                int c1 = clamp_int(x1, r.clip_x0 - 1, r.clip_x1 + 1);
                alpha_rect(r, c0, b0, c1, b1, 1.0);
                // The share of the column the rectangle covers: x = 2.25 gives x0 = 3 and 0.75. A
                // whole-number x gives 0, and nothing is drawn.
                alpha_rect(r, c0 - 1, b0, c0, b1, x0 - x);
                alpha_rect(r, c1, b0, c1 + 1, b1, (x + w) - x1);
            } else {
                int c = clamp_int(std::floor(x), r.clip_x0 - 1, r.clip_x1 + 1);
                alpha_rect(r, c, b0, c + 1, b1, w);
            }
        }
    }

    // The rows of the corners (all rows when there is no band).
    int first, end;
    row_range(r, y, y + h, &first, &end);
    for (int row = first; row < end; ++row) {
        if (band && row >= t0 && row < t1) {
            // Jumps to the last row of the band, and the loop's increment moves past it. The band
            // is already painted, so drawing these rows again would blend them twice.
            row = clamp_int(t1, r.clip_y0, r.clip_y1) - 1;
            continue;
        }
        spans s;
        for (int i = 0; i < 4; ++i)
            s.valid[i] = rrect_span(x, y, w, h, rad, row + k_sub[i], &s.left[i], &s.right[i]);
        draw_row(r, row, s);
    }
}

// Each sub-scanline is filled from its leftmost to its rightmost crossing, so the outline should
// be convex: a notch between those two crossings is filled too. The direction of the points does
// not matter.
void fill_poly(const raster& r, const float* pts, int n) {
    if (!pts || n < 2 || alpha_byte(r.color) == 0) return;
    double top = pts[1], bottom = pts[1];
    for (int i = 0; i < n; ++i) {
        // One non-finite point drops the whole polygon before anything is drawn.
        if (!finite(pts[2 * i]) || !finite(pts[2 * i + 1])) return;
        top = std::min(top, double(pts[2 * i + 1]));
        bottom = std::max(bottom, double(pts[2 * i + 1]));
    }
    int first, end;
    row_range(r, top, bottom, &first, &end);
    for (int row = first; row < end; ++row) {
        spans s;
        for (int i = 0; i < 4; ++i) {
            double t = row + k_sub[i];
            bool hit = false;
            double lo = 0, hi = 0;
            for (int k = 1; k <= n; ++k) {
                double xa = pts[2 * (k - 1)], ya = pts[2 * (k - 1) + 1];
                // The modulo closes the outline with an edge from the last point back to the
                // first.
                double xb = pts[2 * (k % n)], yb = pts[2 * (k % n) + 1];
                // Both ends count, so a scanline through a corner meets two edges there. That does
                // no harm, as only the smallest and largest crossing are kept.
                if (t < std::min(ya, yb) || t > std::max(ya, yb)) continue;
                double a, b;
                if (ya != yb) {
                    // Linear interpolation along the edge: from (0, 0) to (8, 4), t = 1.125 gives
                    // 2.25. A level edge would divide by zero, so it adds both of its ends
                    // instead.
                    a = b = (t - ya) / (yb - ya) * (xb - xa) + xa;
                } else {
                    a = std::min(xa, xb);
                    b = std::max(xa, xb);
                }
                if (!hit) {
                    lo = a, hi = b, hit = true;
                } else {
                    lo = std::min(lo, a);
                    hi = std::max(hi, b);
                }
            }
            s.valid[i] = hit && lo < hi;
            s.left[i] = lo;
            s.right[i] = hi;
        }
        draw_row(r, row, s);
    }
}

void fill_line(const raster& r, double x1, double y1, double x2, double y2, double width) {
    if (!finite(x1) || !finite(y1) || !finite(x2) || !finite(y2) || std::isnan(width)) return;
    double lw = std::max(1.0, width);
    // Moves the end points to pixel centres. With the half pixel added at each end below, a line
    // from (2, 3) to (5, 3) of width 1 covers x from 2 to 6 and y from 3 to 4: exactly pixels 2 to
    // 5 of row 3.
    double X1 = x1 + 0.5, Y1 = y1 + 0.5, X2 = x2 + 0.5, Y2 = y2 + 0.5;
    double len = std::hypot(X2 - X1, Y2 - Y1);
    // A line of no length has no direction; this one makes it a dot one pixel wide and lw high.
    double ux = 1, uy = 0;
    if (len >= 0.0001) {
        ux = (X2 - X1) / len;
        uy = (Y2 - Y1) / len;
    }
    double ax = X1 - ux / 2, ay = Y1 - uy / 2, bx = X2 + ux / 2, by = Y2 + uy / 2;
    double nx = -uy * lw / 2, ny = ux * lw / 2;
    // The corners go round the outline, down one side and back along the other, so the four edges
    // form a rectangle and do not cross.
    const float pts[8] = {float(ax + nx), float(ay + ny), float(bx + nx), float(by + ny),
                          float(bx - nx), float(by - ny), float(ax - nx), float(ay - ny)};
    fill_poly(r, pts, 4);
}

// Coverage is that of the outer disc minus that of the inner one. The stroke grows inwards from
// radius: radius 10 and width 3 leave a hole of radius 7, and a width of radius or more fills the
// disc.
void stroke_ring(const raster& r, double cx, double cy, double radius, double width) {
    if (!(radius > 0) || alpha_byte(r.color) == 0) return;
    if (!finite(cx) || !finite(cy) || !finite(radius) || std::isnan(width)) return;
    double ri = radius - std::max(1.0, width);
    if (!(ri > 0)) ri = 0;
    int first, end;
    row_range(r, cy - radius, cy + radius, &first, &end);
    int col0 = clamp_int(std::floor(cx - radius), r.clip_x0, r.clip_x1);
    int col1 = clamp_int(std::ceil(cx + radius), r.clip_x0, r.clip_x1);
    for (int row = first; row < end; ++row) {
        spans outer, inner;
        bool hole = ri > 0;  // the inner disc crosses all four sub-scanlines
        for (int i = 0; i < 4; ++i) {
            double t = row + k_sub[i];
            // A square whose corner radius is half its side is a circle, so the rounded
            // rectangle's span serves for both discs.
            outer.valid[i] = rrect_span(cx - radius, cy - radius, 2 * radius, 2 * radius, radius, t,
                                        &outer.left[i], &outer.right[i]);
            inner.valid[i] = ri > 0 && rrect_span(cx - ri, cy - ri, 2 * ri, 2 * ri, ri, t,
                                                  &inner.left[i], &inner.right[i]);
            hole = hole && inner.valid[i];
        }
        empty_invalid(outer);
        empty_invalid(inner);
        // Columns inside the hole are covered by both discs: coverage 0, nothing to visit.
        int skip0 = col1, skip1 = col1;
        if (hole) {
            // The columns inside the inner disc on all four sub-scanlines, found as draw_row finds
            // its middle.
            double l = std::ceil(inner.left[0]), rr = std::floor(inner.right[0]);
            for (int i = 1; i < 4; ++i) {
                l = std::max(l, std::ceil(inner.left[i]));
                rr = std::min(rr, std::floor(inner.right[i]));
            }
            if (l < rr) {
                skip0 = clamp_int(l, col0, col1);
                skip1 = clamp_int(rr, col0, col1);
            }
        }
        int run_start = col0;
        uint8_t run_alpha = 0;
        for (int x = col0; x < col1; ++x) {
            // Sends the run before the hole, then resumes at skip1 with an empty run; x is set one
            // lower because the loop increments it. Big rings thus cost only their edge pixels.
            if (x == skip0 && skip0 < skip1) {
                emit(r, run_start, row, x, row + 1, run_alpha);
                run_start = skip1;
                run_alpha = 0;
                x = skip1 - 1;
                continue;
            }
            // The inner disc lies within the outer one, so this is not negative but for rounding,
            // which coverage_alpha turns into 0.
            double c = column_coverage(outer, x) - (ri > 0 ? column_coverage(inner, x) : 0.0);
            uint8_t alpha = coverage_alpha(r.color, c);
            if (alpha != run_alpha) {
                emit(r, run_start, row, x, row + 1, run_alpha);
                run_start = x;
                run_alpha = alpha;
            }
        }
        emit(r, run_start, row, col1, row + 1, run_alpha);
    }
}

}  // namespace qv::sdl2
