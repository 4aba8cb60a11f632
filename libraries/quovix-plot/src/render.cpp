// Drawing the figure into an RGBA image: coverage-based anti-aliased primitives, the
// embedded bitmap font, axes with "nice" ticks, the series, the frame and the legend.
//
// Every coordinate is clamped in double before it becomes a pixel index, every loop over
// ticks is bounded, and the series share one work budget, so no figure (extreme limits,
// huge values, many points) can hold the calling thread for long.
#include "plot_internal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qvplot {
namespace {

// Turns a plot_figure into an RGBA image: render settles the data ranges, then the margins, then
// the maps from data to pixels, and paints from back to front through fill_rect, disc, line and
// text. Each of these draws on a canvas, which joins the pixel buffer to a clip rectangle, so one
// buffer serves both the whole image and the plot area alone. Both canvases point at one work
// counter, which render compares with the budget before each point of a series. The primitives
// must clip before they call blend, which checks no bounds.
struct canvas {
    uint8_t* px;
    int width;
    int x0, y0, x1, y1;  // clip: x0 <= x < x1, y0 <= y < y1
    int64_t* work;
};

// Mixes color over the pixel by coverage a. The caller keeps (x, y) inside the image and a above
// zero; only the upper end is cut here, since disc and line pass values over 1.
inline void blend(const canvas& c, int x, int y, uint32_t color, float a) {
    if (a > 1) a = 1;
    uint8_t* p =
        c.px + (static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)) * 4;
    const float rgb[3] = {static_cast<float>(color >> 16 & 0xff),
                          static_cast<float>(color >> 8 & 0xff), static_cast<float>(color & 0xff)};
    // Adding 0.5 turns truncation into rounding: half coverage of 0x33 over white gives 255 - 102
    // + 0.5 = 153.5, stored as 153.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] + (rgb[k] - p[k]) * a + 0.5f);
    p[3] = 255;
}

// Corners may come in either order and edges may be infinite, as both are settled by the clamping.
// An edge at a fraction is softened: x from 9.5 to 10.5 gives columns 9 and 10 half coverage each.
void fill_rect(const canvas& c, uint32_t color, double x0, double y0, double x1, double y1,
               double alpha) {
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
    double l = std::max(std::min(x0, x1), static_cast<double>(c.x0));
    double r = std::min(std::max(x0, x1), static_cast<double>(c.x1));
    double t = std::max(std::min(y0, y1), static_cast<double>(c.y0));
    double b = std::min(std::max(y0, y1), static_cast<double>(c.y1));
    // Leaves on empty or fully clipped rectangles, so the casts below only see values inside the
    // clip.
    if (!(l < r && t < b)) return;
    int xa = static_cast<int>(std::floor(l)), xb = static_cast<int>(std::ceil(r));
    int ya = static_cast<int>(std::floor(t)), yb = static_cast<int>(std::ceil(b));
    *c.work += static_cast<int64_t>(xb - xa) * (yb - ya);
    // coverage is the product of a column's share and a row's share
    float columns[QV_IMAGE_MAX_SIDE];
    // The index starts at xa, so the array needs as many entries as the clip is wide at most; a
    // clip wider than QV_IMAGE_MAX_SIDE would overrun it.
    for (int x = xa; x < xb; ++x)
        columns[x - xa] = static_cast<float>(
            (std::min(r, x + 1.0) - std::max(l, static_cast<double>(x))) * alpha);
    for (int y = ya; y < yb; ++y) {
        const float cy =
            static_cast<float>(std::min(b, y + 1.0) - std::max(t, static_cast<double>(y)));
        for (int x = xa; x < xb; ++x) {
            const float cov = columns[x - xa] * cy;
            if (cov > 0) blend(c, x, y, color, cov);
        }
    }
}

// Coverage is radius + 0.5 minus the distance from the pixel's centre. With radius 3 it is full up
// to 2.5, one half at 3 and gone at 3.5.
void disc(const canvas& c, uint32_t color, double cx, double cy, double radius) {
    if (!std::isfinite(cx) || !std::isfinite(cy)) return;
    double xa = std::max(cx - radius - 1, static_cast<double>(c.x0));
    double xb = std::min(cx + radius + 1, c.x1 - 1.0);
    double ya = std::max(cy - radius - 1, static_cast<double>(c.y0));
    double yb = std::min(cy + radius + 1, c.y1 - 1.0);
    if (xa > xb || ya > yb) return;
    // These bounds are inclusive, unlike the clip's right and bottom. They were clamped as doubles
    // first, because a centre may be as far off as 1e12, which no int holds.
    int x0 = static_cast<int>(xa), x1 = static_cast<int>(xb);
    int y0 = static_cast<int>(ya), y1 = static_cast<int>(yb);
    *c.work += static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
    const float reach = static_cast<float>(radius + 0.5), reach2 = reach * reach;
    for (int y = y0; y <= y1; ++y) {
        const float dy = static_cast<float>(y + 0.5 - cy);
        for (int x = x0; x <= x1; ++x) {
            const float dx = static_cast<float>(x + 0.5 - cx), d2 = dx * dx + dy * dy;
            if (d2 < reach2) blend(c, x, y, color, reach - std::sqrt(d2));
        }
    }
}

constexpr double k_line_half = 1.4;  // coverage 1.4 - distance: lines about 2.8 px wide

// Cuts the segment to the rectangle (Liang-Barsky); false when nothing of it is inside.
bool clip_segment(double& x0, double& y0, double& x1, double& y1, double l, double t, double r,
                  double b) {
    // A point of the segment is start + t * (dx, dy), and t0..t1 is the part still inside. A side
    // being entered (p < 0) raises t0 and one being left lowers t1. For x from -10 to 30 cut to
    // 0..20, t0 = 10/40 = 0.25 and t1 = 30/40 = 0.75.
    double dx = x1 - x0, dy = y1 - y0, t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - l, r - x0, y0 - t, b - y0};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this side: no t can cross it, so the segment is either wholly outside or not
        // limited by it. This also avoids a division by zero.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double u = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, u);
        else
            t1 = std::min(t1, u);
        if (t0 > t1) return false;
    }
    // The arguments are references, so the start is copied before x0 and y0 are overwritten; both
    // new ends are measured from the old start.
    double sx = x0, sy = y0;
    x0 = sx + t0 * dx;
    y0 = sy + t0 * dy;
    x1 = sx + t1 * dx;
    y1 = sy + t1 * dy;
    return true;
}

// A soft segment drawn row by row: in each row only the span of columns that the segment
// passes within reach of is visited, never the whole bounding box.
void line(const canvas& c, uint32_t color, double x0, double y0, double x1, double y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const double m = 2;  // beyond the reach of the soft edge
    // Cutting in double keeps the later int casts in range and the float arithmetic on small
    // numbers. The margin puts a cut end outside the clip, where its rounded cap can't show.
    if (!clip_segment(x0, y0, x1, y1, c.x0 - m, c.y0 - m, c.x1 + m, c.y1 + m)) return;
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
    // A segment of zero length gets zero inverses; the loop below then measures plain distance to
    // the start and draws a dot.
    const float inv_len2 = len2 > 0 ? static_cast<float>(1 / len2) : 0.0f;
    const float inv_len = len2 > 0 ? static_cast<float>(1 / std::sqrt(len2)) : 0.0f;
    const float dt = fdx * inv_len2, dcross = fdy * inv_len;
    constexpr float k_half = static_cast<float>(k_line_half), k_reach2 = k_half * k_half;
    // 1.9 is the reach of 1.4 plus the 0.5 from a row's edge to its centre.
    int ya = std::max(c.y0, static_cast<int>(std::floor(std::min(y0, y1) - 1.9)));
    int yb = std::min(c.y1, static_cast<int>(std::ceil(std::max(y0, y1) + 1.9)));
    for (int y = ya; y < yb; ++y) {
        double yc = y + 0.5, xa, xb;
        if (std::fabs(dy) < 1e-12) {
            xa = std::min(x0, x1);
            xb = std::max(x0, x1);
        } else {
            // Finds where the segment lies within 1.4 rows of this row's centre. From (0, 0) to
            // (100, 50), row 20 gives t from 0.382 to 0.438, so x from 38.2 to 43.8, and only
            // columns 36 to 45 are visited.
            double ta = std::clamp((yc - k_line_half - y0) / dy, 0.0, 1.0);
            double tb = std::clamp((yc + k_line_half - y0) / dy, 0.0, 1.0);
            xa = std::min(x0 + ta * dx, x0 + tb * dx);
            xb = std::max(x0 + ta * dx, x0 + tb * dx);
        }
        int xs = std::max(c.x0, static_cast<int>(std::floor(xa - k_line_half - 0.5)));
        int xe = std::min(c.x1, static_cast<int>(std::ceil(xb + k_line_half + 0.5)));
        if (xs >= xe) continue;
        *c.work += xe - xs;
        // Along a row the projection and the distance to the segment's line change by a
        // constant per pixel; only the pixels beyond the ends need a square root.
        const float py = static_cast<float>(yc - y0);
        const float px0 = static_cast<float>(xs + 0.5 - x0);
        float t = (px0 * fdx + py * fdy) * inv_len2;
        float cross = (px0 * fdy - py * fdx) * inv_len;
        // t is the position along the segment, 0 to 1 between its ends, and cross the signed
        // distance to its line. Both advance in the loop header so that the continue below can't
        // leave them behind x.
        for (int x = xs; x < xe; ++x, t += dt, cross += dcross) {
            float d;
            if (t >= 0 && t <= 1 && len2 > 0) {
                d = std::fabs(cross);
            } else {
                const float px = static_cast<float>(x + 0.5 - x0);
                // Past the far end the distance is taken to that end, otherwise to the start,
                // which rounds both caps.
                const float ex = t > 1 && len2 > 0 ? px - fdx : px,
                            ey = t > 1 && len2 > 0 ? py - fdy : py;
                const float d2 = ex * ex + ey * ey;
                if (d2 >= k_reach2) continue;
                d = std::sqrt(d2);
            }
            if (d < k_half) blend(c, x, y, color, k_half - d);
        }
    }
}

// Text with its top-left corner at (x, y); vertical text reads upwards from (x, y).
void text(const canvas& c, int x, int y, const char* s, uint32_t color, bool vertical) {
    int64_t advance = 0;
    // The limit on advance bounds the time spent on a very long string, since text adds nothing to
    // the work counter.
    for (const char* p = s; *p && advance < 100000;) {
        const glyph_entry& g = glyph_of(next_code_point(p));
        const uint8_t* bits = k_glyph_bits + g.offset;
        for (int r = 0; r < k_glyph_rows; ++r)
            for (int k = 0; k < g.width; ++k) {
                uint8_t cov = bits[r * g.width + k];
                if (!cov) continue;
                // Vertical text is the glyph turned a quarter counterclockwise: rows run to the
                // right and columns run upwards.
                int64_t px = vertical ? x + r : x + advance + k;
                int64_t py = vertical ? y - advance - k : y + r;
                if (px < c.x0 || px >= c.x1 || py < c.y0 || py >= c.y1) continue;
                blend(c, static_cast<int>(px), static_cast<int>(py), color, cov / 255.0f);
            }
        advance += g.width;
    }
}

// A pixel position kept within what an int holds; the primitives clip it further.
int to_int(double v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1e6, 1e6)); }

struct data_range {
    double xmin, xmax, ymin, ymax;
    bool has_bar;
};

// Finds the axis ranges from the points that have both coordinates finite, the same ones render
// draws, then adds a 5% margin. Bars count 0.4 to each side in x, matching the half width render
// gives them.
data_range range_of(const plot_figure& fig) {
    data_range d{INFINITY, -INFINITY, INFINITY, -INFINITY, false};
    bool any = false;
    for (int32_t i = 0; i < fig.count; ++i) {
        const plot_series& s = fig.series[i];
        bool bar = s.kind == PLOT_BAR;
        d.has_bar |= bar;
        for (int32_t k = 0; k < s.count; ++k) {
            double x = s.xs[k], y = s.ys[k];
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            any = true;
            d.ymin = std::min(d.ymin, y);
            d.ymax = std::max(d.ymax, y);
            d.xmin = std::min(d.xmin, bar ? x - 0.4 : x);
            d.xmax = std::max(d.xmax, bar ? x + 0.4 : x);
        }
    }
    if (!any) {
        d.xmin = d.ymin = -0.05;
        d.xmax = d.ymax = 1.05;
        if (fig.count > 0 && d.has_bar) d.ymin = 0;
        return d;
    }
    // Bars grow from zero, so zero must be in view. Heights from 3 to 8 give 0 to 8.4: the margin
    // goes on top, and the test at the end keeps the foot of the bars on the axis.
    if (d.has_bar && d.ymin > 0) d.ymin = 0;
    // A flat range is opened by half a unit, or by more where half a unit is lost in
    // rounding (values past 2^52).
    if (d.xmax - d.xmin < 1e-12) {
        double half = std::max(0.5, std::fabs(d.xmax) * 1e-12);
        // The factor 1.1 includes the margin, which y gets in a separate step below: a lone value
        // of 5 ends as 4.45 to 5.55 on either axis.
        d.xmin -= half * 1.1;
        d.xmax += half * 1.1;
    } else {
        double m = 0.05 * (d.xmax - d.xmin);
        d.xmin -= m;
        d.xmax += m;
    }
    if (d.ymax - d.ymin < 1e-12) {
        double half = std::max(0.5, std::fabs(d.ymax) * 1e-12);
        d.ymin -= half;
        d.ymax += half;
    }
    double m = 0.05 * (d.ymax - d.ymin);
    d.ymax += m;
    if (!(d.has_bar && d.ymin == 0)) d.ymin -= m;
    return d;
}

// Rejects equal, reversed and NaN limits, and finite ones whose difference overflows. render
// divides by the span, so it relies on this.
bool usable_span(double lo, double hi) { return hi > lo && std::isfinite(hi - lo); }

}  // namespace

// ------------------------------------------------------------------------------ text

uint32_t next_code_point(const char*& p) {
    // Decodes one- and two-byte UTF-8 and moves p past what it read. p must not be at the
    // terminator, which would be stepped over; callers test *p first.
    auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
        ++p;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && p[1]) {
        // For example, the bytes C3 A9 give 3 << 6 | 0x29 = 233.
        uint32_t cp =
            static_cast<uint32_t>((b & 0x1f) << 6 | (static_cast<unsigned char>(p[1]) & 0x3f));
        p += 2;
        return cp;
    }
    // Longer sequences are skipped whole and yield one '?', as does a stray byte. The skip stops
    // at the terminator, so a cut sequence can't run past the string.
    int follow = (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    ++p;
    for (int i = 0; i < follow && *p; ++i) ++p;
    return '?';
}

const glyph_entry& glyph_of(uint32_t cp) {
    // The table holds 32..126 at 0..94 and 160..255 directly after, at 95..190, hence the 65
    // below. Anything else falls back to '?', so the index is valid for every code point.
    if (cp >= 32 && cp <= 126) return k_glyphs[cp - 32];
    if (cp >= 160 && cp <= 255) return k_glyphs[cp - 65];
    return k_glyphs['?' - 32];
}

int text_width(const char* s) {
    int w = 0;
    for (const char* p = s ? s : ""; *p;) w += glyph_of(next_code_point(p)).width;
    return w;
}

// ------------------------------------------------------------------------------ axes

double nice_step(int n, double span) {
    // render passes the image side divided by a pixel spacing, which is 0 for a small image.
    if (n <= 0) n = 5;
    double x = span / n;
    if (!(x > 0) || !std::isfinite(x)) return 1;
    // Splits the raw step into a power of ten and a factor r, then rounds r to 1, 2, 5 or 10. A
    // span of 1.1 over 7 gives 0.157, so p = 0.1, r = 1.57 and the step is 0.2.
    double p = std::pow(10.0, std::floor(std::log10(x)));
    double r = x / p;
    return r < 1.5 ? p : r < 3 ? 2 * p : r < 7 ? 5 * p : 10 * p;
}

void num_text(double value, double step, char out[64]) {
    // Clears rounding residue and negative zero. tick_values from -0.05 with step 0.2 starts at
    // ceil(-0.25) * 0.2, which is -0 and would print with a minus sign.
    if (std::fabs(value) < 1e-6 * step) value = 0;
    int decimals = 0;
    if (step < 1 && step > 0)
        decimals = std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (std::fabs(value) >= 1e6 || (value != 0 && std::fabs(value) < 1e-4))
        std::snprintf(out, 64, "%.2g", value);
    else
        std::snprintf(out, 64, "%.*f", decimals, value);
}

int tick_values(double lo, double hi, double step, double* out, int cap) {
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(lo) || !std::isfinite(hi)) return 0;
    // The first multiple of step at or above lo. Later ticks are computed from their index rather
    // than by repeated addition, so errors don't build up, and the small tolerance keeps a tick
    // that rounding puts just past hi.
    double start = std::ceil(lo / step) * step;
    double mag = std::max(std::fabs(lo), std::fabs(hi));
    // a step below the spacing of doubles there would give the same tick again and again
    if (!std::isfinite(start) || mag + step == mag) return 0;
    int n = 0;
    for (int i = 0; i < cap; ++i) {
        double v = start + i * step;
        if (v > hi + 1e-9 * step) break;
        out[n++] = v;
    }
    return n;
}

// ---------------------------------------------------------------------------- render

int64_t g_work_budget = k_work_budget;

// Returns an image the caller must release, or null with a message in error when the image can't
// be created or the work budget runs out.
qv_image* render(const plot_figure& fig, char* error, size_t error_size) {
    const int W = fig.width, H = fig.height;
    qv_image* image = qv_image_new(W, H, 4);
    if (!image) {
        std::snprintf(error, error_size, "não foi possível criar a imagem de %d por %d", W, H);
        return nullptr;
    }
    uint8_t* px = qv_image_data(image);
    std::memset(px, 255, static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
    int64_t work = 0;
    const canvas whole{px, W, 0, 0, W, H, &work};

    data_range d = range_of(fig);
    // Limits that can't form a span are ignored and the range from the data stays.
    if (fig.xlim_set && usable_span(fig.xmin, fig.xmax)) {
        d.xmin = fig.xmin;
        d.xmax = fig.xmax;
    }
    if (fig.ylim_set && usable_span(fig.ymin, fig.ymax)) {
        d.ymin = fig.ymin;
        d.ymax = fig.ymax;
    }
    // Finite data can still span more than a double holds, so the range is tested again before it
    // becomes a divisor.
    if (!usable_span(d.xmin, d.xmax)) {
        d.xmin = -0.05;
        d.xmax = 1.05;
    }
    if (!usable_span(d.ymin, d.ymax)) {
        d.ymin = -0.05;
        d.ymax = 1.05;
    }
    const double xspan = d.xmax - d.xmin, yspan = d.ymax - d.ymin;
    const double xstep = nice_step(W / 90, xspan), ystep = nice_step(H / 55, yspan);

    // The y ticks are computed before the layout because the left margin depends on their widest
    // label.
    double yticks[k_max_ticks];
    int ny = tick_values(d.ymin, d.ymax, ystep, yticks, k_max_ticks);
    int widest = -1;
    char label[64];
    for (int i = 0; i < ny; ++i) {
        num_text(yticks[i], ystep, label);
        widest = std::max(widest, text_width(label));
    }
    const int left = (widest < 0 ? 20 : widest + 20) + (fig.ylabel[0] ? 21 : 0);
    const int right = W - 16;
    const int top = fig.title[0] ? 31 : 12;
    const int bottom = fig.xlabel[0] ? H - 54 : H - 33;
    // With under 20 pixels for the plot either way, the blank white image is returned as a
    // success.
    if (right - left <= 19 || bottom - top <= 19) return image;

    auto mx = [&](double x) {
        // The clamp catches points far outside the limits, even when the subtraction overflows to
        // infinity. With left 50, right 624 and a range of 0 to 10, x = 5 lands on 337.
        return std::clamp(left + (x - d.xmin) / xspan * (right - left), -1e12, 1e12);
    };
    auto my = [&](double y) {
        // Subtracted from bottom because rows count downwards.
        return std::clamp(bottom - (y - d.ymin) / yspan * (bottom - top), -1e12, 1e12);
    };

    for (int i = 0; i < ny; ++i) {
        double y = my(yticks[i]);
        if (fig.grid) fill_rect(whole, 0xdddddd, left, y - 0.5, right, y + 0.5, 1);
        fill_rect(whole, 0x333333, left - 4, y - 0.5, left, y + 0.5, 1);
        num_text(yticks[i], ystep, label);
        text(whole, left - 7 - text_width(label), to_int(y - 9.5), label, 0x333333, false);
    }

    const plot_series* named = nullptr;
    // The last bar series with names wins; its names then replace the numeric x ticks and their
    // grid lines.
    for (int32_t i = 0; i < fig.count; ++i)
        if (fig.series[i].kind == PLOT_BAR && fig.series[i].names) named = &fig.series[i];
    if (named) {
        bool drawn = false;
        double last_right = 0;
        for (int32_t i = 0; i < named->count; ++i) {
            if (!std::isfinite(named->xs[i])) continue;
            double x = mx(named->xs[i]);
            fill_rect(whole, 0x333333, x - 0.5, bottom, x + 0.5, bottom + 4, 1);
            const char* name = named->names[i];
            if (!name || !*name) continue;
            int w = text_width(name);
            double tx = x - w / 2.0;
            // A name is dropped if it would start less than 6 pixels after the last one drawn; its
            // tick mark stays.
            if (drawn && tx < last_right + 6) continue;
            text(whole, to_int(tx), bottom + 6, name, 0x333333, false);
            drawn = true;
            last_right = tx + w;
        }
    } else {
        double xticks[k_max_ticks];
        int nx = tick_values(d.xmin, d.xmax, xstep, xticks, k_max_ticks);
        for (int i = 0; i < nx; ++i) {
            double x = mx(xticks[i]);
            if (fig.grid) fill_rect(whole, 0xdddddd, x - 0.5, top, x + 0.5, bottom, 1);
            fill_rect(whole, 0x333333, x - 0.5, bottom, x + 0.5, bottom + 4, 1);
            num_text(xticks[i], xstep, label);
            text(whole, to_int(x - text_width(label) / 2.0), bottom + 6, label, 0x333333, false);
        }
    }

    // Series are clipped to the plot area, so points outside the limits can't paint over labels
    // and margins.
    const canvas area{px, W, left, top, right, bottom, &work};
    const double bar_half = 0.4 / xspan * (right - left);
    // Bars start at zero, or at the edge of the range nearest to zero when zero is out of view:
    // limits of 10 to 20 put the base at 10.
    const double base = my(d.ymin > 0 ? d.ymin : d.ymax < 0 ? d.ymax : 0);
    for (int32_t i = 0; i < fig.count; ++i) {
        const plot_series& s = fig.series[i];
        // A line needs two points to draw a segment, so a lone point is shown as a small disc.
        if (s.kind == PLOT_LINE && s.count == 1)
            if (std::isfinite(s.xs[0]) && std::isfinite(s.ys[0]))
                disc(area, s.color, mx(s.xs[0]), my(s.ys[0]), 2);
        for (int32_t k = 0; k < s.count; ++k) {
            // Tested before each point, so the budget is overrun by one primitive at most within a
            // series. The image is released here because the caller only gets null.
            if (work > g_work_budget) {
                qv_image_release(image);
                std::snprintf(error, error_size,
                              "a figura passou do limite de trabalho do desenho (%d séries)",
                              static_cast<int>(fig.count));
                return nullptr;
            }
            // A point that isn't finite breaks a line on both sides: it is skipped here, and the
            // next point finds no usable predecessor.
            if (!std::isfinite(s.xs[k]) || !std::isfinite(s.ys[k])) continue;
            double x = mx(s.xs[k]), y = my(s.ys[k]);
            if (s.kind == PLOT_BAR) {
                fill_rect(area, s.color, x - bar_half, base, x + bar_half, y, 1);
            } else if (s.kind == PLOT_SCATTER) {
                disc(area, s.color, x, y, 3);
            } else if (k > 0 && std::isfinite(s.xs[k - 1]) && std::isfinite(s.ys[k - 1])) {
                line(area, s.color, mx(s.xs[k - 1]), my(s.ys[k - 1]), x, y);
            }
        }
    }

    // The frame goes over the series, so it stays whole where bars or lines touch the edge.
    fill_rect(whole, 0x333333, left - 0.5, top, left + 0.5, bottom, 1);
    fill_rect(whole, 0x333333, left, bottom - 0.5, right, bottom + 0.5, 1);
    fill_rect(whole, 0xbbbbbb, right - 0.5, top, right + 0.5, bottom, 1);
    fill_rect(whole, 0xbbbbbb, left, top - 0.5, right, top + 0.5, 1);

    if (fig.title[0])
        text(whole, (left + right - text_width(fig.title)) / 2, 5, fig.title, 0x111111, false);
    if (fig.xlabel[0])
        text(whole, (left + right - text_width(fig.xlabel)) / 2, H - 21, fig.xlabel, 0x333333,
             false);
    // Vertical text runs upwards, so it starts half its length below the middle of the plot.
    if (fig.ylabel[0])
        text(whole, 4, (top + bottom + text_width(fig.ylabel)) / 2, fig.ylabel, 0x333333, true);

    int labelled = 0, widest_label = 0;
    for (int32_t i = 0; i < fig.count; ++i)
        if (fig.series[i].label[0]) {
            ++labelled;
            widest_label = std::max(widest_label, text_width(fig.series[i].label));
        }
    if (fig.legend && labelled > 0) {
        // Leaves 20 pixels for the sample before the text and 20 from the end of the widest label
        // to the plot's right edge.
        const int L = right - widest_label - 40;
        const double bx0 = L - 8, bx1 = right - 8, by0 = top + 8;
        // Rows are 19 pixels apart: two labels start at top + 12 and top + 31, and the box ends at
        // top + 54.
        const double by1 = top + 16 + 19.0 * labelled;
        fill_rect(whole, 0xffffff, bx0, by0, bx1, by1, 0.9);
        fill_rect(whole, 0xcccccc, bx0, by0, bx1, by0 + 1, 1);
        fill_rect(whole, 0xcccccc, bx0, by1 - 1, bx1, by1, 1);
        fill_rect(whole, 0xcccccc, bx0, by0, bx0 + 1, by1, 1);
        fill_rect(whole, 0xcccccc, bx1 - 1, by0, bx1, by1, 1);
        int entry = top + 12;
        // Stops once rows would start below the image, however many series have labels. Unlabelled
        // series take no row.
        for (int32_t i = 0; i < fig.count && entry < H; ++i) {
            const plot_series& s = fig.series[i];
            if (!s.label[0]) continue;
            double m = entry + 8.5;
            if (s.kind == PLOT_LINE)
                line(whole, s.color, L - 2, m, L + 16, m);
            else if (s.kind == PLOT_SCATTER)
                disc(whole, s.color, L + 7, m, 3);
            else
                fill_rect(whole, s.color, L, m - 4, L + 14, m + 4, 1);
            text(whole, L + 20, entry, s.label, 0x222222, false);
            entry += 19;
        }
    }
    return image;
}

}  // namespace qvplot
