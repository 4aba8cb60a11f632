// The rasteriser of vector drawings: round-capped strokes, even-odd fills, rectangles and
// discs, blended without anti-aliasing into a new RGBA image.
//
// Every shape is clipped to the image in double before a coordinate becomes an integer, so
// huge or infinite coordinates cost nothing, and every pixel or scan-line crossing a shape
// visits is charged to a budget proportional to the image area: a drawing that asks for
// more ends with "desenho complexo demais" instead of holding the main thread.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "vg_internal.h"

namespace {

char s_error[200];

struct colour {
    float r, g, b, a;
};

struct edge {
    double xa, ya, xb, yb;  // in path order: the crossing is computed from a to b
    double top, bottom;
};

struct raster {
    uint8_t* px;
    int32_t w, h;
    int64_t budget;
    colour c;
    double diagonal;
};

// Charges `work` visits; false once the drawing has asked for more than its budget.
bool charge(raster& R, double work) {
    if (work <= 0) return true;
    if (work > static_cast<double>(R.budget)) {
        vg_set_error("desenho complexo demais");
        return false;
    }
    R.budget -= static_cast<int64_t>(work);
    return true;
}

// trunc(v) stored as its low 8 bits; a value no integer holds stores 0.
uint8_t low_byte(float v) {
    if (!(std::fabs(v) < 9.0e18f)) return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xff);
}

// Non-premultiplied source-over in f32, in the order of operations the pixel tables fix.
void blend(uint8_t* p, const colour& c) {
    float a = c.a;
    if (!(a > 0)) return;
    float da = p[3] / 255.0f;
    float out = (1 - a) * da + a;
    if (!(out > 0)) return;
    const float src[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
        float d = p[k];
        p[k] = low_byte((d * da * (1 - a) + src[k] * 255 * a) / out + 0.5f);
    }
    p[3] = low_byte(out * 255 + 0.5f);
}

// Clips the inclusive range [lo, hi] of doubles to [0, limit - 1]; false when empty.
bool clip(double lo, double hi, int32_t limit, int32_t& first, int32_t& last) {
    if (std::isnan(lo) || std::isnan(hi)) return false;
    lo = std::max(lo, 0.0);
    hi = std::min(hi, static_cast<double>(limit - 1));
    if (lo > hi) return false;
    first = static_cast<int32_t>(lo);
    last = static_cast<int32_t>(hi);
    return true;
}

uint8_t* pixel(raster& R, int32_t x, int32_t y) {
    return R.px + (static_cast<size_t>(y) * R.w + x) * 4;
}

// A capsule of width w around the segment, tested at pixel centres.
bool segment(raster& R, double x0, double y0, double x1, double y1, double w) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return true;
    w = std::min(w, R.diagonal);
    double h = w < 1 ? 0.5 : w / 2;
    double h2 = h * h;
    int32_t c0, c1, r0, r1;
    if (!clip(std::floor(std::min(x0, x1) - h), std::ceil(std::max(x0, x1) + h), R.w, c0, c1) ||
        !clip(std::floor(std::min(y0, y1) - h), std::ceil(std::max(y0, y1) + h), R.h, r0, r1))
        return true;
    double dx = x1 - x0, dy = y1 - y0;
    double l2 = dx * dx + dy * dy;
    for (int32_t i = r0; i <= r1; ++i) {
        double cy = i + 0.5;
        // Only columns near the segment's span over this row can pass the exact test below.
        int32_t a = c0, b = c1;
        if (dy != 0) {
            double t0 = (cy - h - y0) / dy, t1 = (cy + h - y0) / dy;
            if (t0 > t1) std::swap(t0, t1);
            t0 = std::max(t0, 0.0);
            t1 = std::min(t1, 1.0);
            if (t0 > t1) continue;
            double xa = x0 + t0 * dx, xb = x0 + t1 * dx;
            if (!clip(std::max(std::floor(std::min(xa, xb) - h) - 1, static_cast<double>(c0)),
                      std::min(std::ceil(std::max(xa, xb) + h) + 1, static_cast<double>(c1)), R.w,
                      a, b))
                continue;
        }
        if (!charge(R, b - a + 1)) return false;
        for (int32_t j = a; j <= b; ++j) {
            double cx = j + 0.5;
            double t = 0;
            if (l2 > 1e-12) {
                t = ((cx - x0) * dx + (cy - y0) * dy) / l2;
                t = t < 0 ? 0 : (t > 1 ? 1 : t);
            }
            double px = x0 + t * dx - cx, py = y0 + t * dy - cy;
            if (h2 >= px * px + py * py) blend(pixel(R, j, i), R.c);
        }
    }
    return true;
}

// n-1 segments, and the closing one when the path is closed; each blends on its own.
bool stroke(raster& R, const std::vector<double>& p, bool closed, double w) {
    size_t n = p.size() / 2;
    if (n < 2) return true;
    for (size_t k = 0; k + 1 < n; ++k)
        if (!segment(R, p[2 * k], p[2 * k + 1], p[2 * k + 2], p[2 * k + 3], w)) return false;
    if (closed) return segment(R, p[2 * n - 2], p[2 * n - 1], p[0], p[1], w);
    return true;
}

// Even-odd scan lines at pixel-centre rows, spans inclusive of both end columns.
bool fill(raster& R, const std::vector<double>& p, std::vector<edge>& edges,
          std::vector<double>& xs) {
    size_t n = p.size() / 2;
    edges.clear();
    double ymin = INFINITY, ymax = -INFINITY;
    for (size_t k = 0; k < n; ++k) {
        size_t m = (k + 1) % n;
        double xa = p[2 * k], ya = p[2 * k + 1], xb = p[2 * m], yb = p[2 * m + 1];
        if (!std::isfinite(xa) || !std::isfinite(ya) || !std::isfinite(xb) || !std::isfinite(yb))
            continue;
        ymin = std::min(ymin, ya);
        ymax = std::max(ymax, ya);
        if (ya == yb) continue;  // a level edge crosses no row
        edges.push_back({xa, ya, xb, yb, std::min(ya, yb), std::max(ya, yb)});
    }
    int32_t r0, r1;
    if (edges.empty() || !clip(std::floor(ymin), std::ceil(ymax), R.h, r0, r1)) return true;
    double n_edges = static_cast<double>(edges.size());
    if (!charge(R, n_edges * std::log2(n_edges + 1))) return false;  // the sort below
    std::sort(edges.begin(), edges.end(),
              [](const edge& a, const edge& b) { return a.top < b.top; });
    std::vector<const edge*> active;
    size_t next = 0;
    for (int32_t i = r0; i <= r1; ++i) {
        double yc = i + 0.5;
        while (next < edges.size() && edges[next].top <= yc) active.push_back(&edges[next++]);
        std::erase_if(active, [yc](const edge* e) { return e->bottom <= yc; });
        // The row's crossings and their sort are charged, so a zigzag of countless edges
        // ends as soon as it has cost as much as the image's pixels may.
        double k = static_cast<double>(active.size());
        if (!charge(R, k * std::max(1.0, std::log2(k + 1)))) return false;
        xs.clear();
        for (const edge* e : active)
            xs.push_back((yc - e->ya) / (e->yb - e->ya) * (e->xb - e->xa) + e->xa);
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            int32_t a, b;
            if (!clip(std::floor(xs[k]), std::ceil(xs[k + 1]), R.w, a, b)) continue;
            if (!charge(R, b - a + 1)) return false;
            for (int32_t j = a; j <= b; ++j) blend(pixel(R, j, i), R.c);
        }
    }
    return true;
}

// Columns floor(x) <= col < ceil(x + w): the floors in f32, the sums in double.
bool rect(raster& R, float x, float y, float w, float h) {
    double c_end = std::ceil(static_cast<double>(x) + static_cast<double>(w));
    double r_end = std::ceil(static_cast<double>(y) + static_cast<double>(h));
    int32_t c0, c1, r0, r1;
    if (!clip(std::floor(x), c_end - 1, R.w, c0, c1) ||
        !clip(std::floor(y), r_end - 1, R.h, r0, r1))
        return true;
    if (!charge(R, static_cast<double>(c1 - c0 + 1) * (r1 - r0 + 1))) return false;
    for (int32_t i = r0; i <= r1; ++i)
        for (int32_t j = c0; j <= c1; ++j) blend(pixel(R, j, i), R.c);
    return true;
}

bool circle(raster& R, double cx, double cy, double r) {
    if (!std::isfinite(cx) || !std::isfinite(cy) || std::isnan(r)) return true;
    double r2 = r * r;
    int32_t c0, c1, r0, r1;
    if (!clip(std::floor(cx - r), std::ceil(cx + r), R.w, c0, c1) ||
        !clip(std::floor(cy - r), std::ceil(cy + r), R.h, r0, r1))
        return true;
    for (int32_t i = r0; i <= r1; ++i) {
        double dy = i + 0.5 - cy;
        if (dy * dy > r2) continue;
        double half = std::sqrt(r2 - dy * dy);
        int32_t a, b;  // a superset of the row's inside columns; the exact test decides
        if (!clip(std::max(std::floor(cx - half) - 1, static_cast<double>(c0)),
                  std::min(std::ceil(cx + half) + 1, static_cast<double>(c1)), R.w, a, b))
            continue;
        if (!charge(R, b - a + 1)) return false;
        for (int32_t j = a; j <= b; ++j) {
            double dx = j + 0.5 - cx;
            if (r2 >= dx * dx + dy * dy) blend(pixel(R, j, i), R.c);
        }
    }
    return true;
}

bool run(raster& R, const qv_vector_data* d, float s) {
    std::vector<double> pts;
    std::vector<edge> edges;
    std::vector<double> xs;
    bool closed = false;
    for (uint32_t k = 0; k < d->count; ++k) {
        const qv_vector_cmd& c = d->commands[k];
        const float* v = c.v;
        switch (c.op) {
        case QV_VEC_BEGIN_PATH:
            pts.clear();
            closed = false;
            break;
        case QV_VEC_MOVE_TO:
            pts.assign({v[0] * s, v[1] * s});
            closed = false;
            break;
        case QV_VEC_LINE_TO:
            if (pts.size() / 2 >= static_cast<size_t>(QV_VG_MAX_POINTS)) {
                vg_set_error("caminho com pontos demais (limite %d)", QV_VG_MAX_POINTS);
                return false;
            }
            pts.push_back(v[0] * s);
            pts.push_back(v[1] * s);
            break;
        case QV_VEC_CLOSE_PATH: closed = true; break;
        case QV_VEC_STROKE:
            R.c = {v[0], v[1], v[2], v[3]};
            if (!stroke(R, pts, closed, static_cast<double>(v[4] > 0 ? v[4] : 1) * s)) return false;
            pts.clear();
            closed = false;
            break;
        case QV_VEC_FILL:
            R.c = {v[0], v[1], v[2], v[3]};
            if (pts.size() / 2 > 2) {
                if (!fill(R, pts, edges, xs)) return false;
                if (closed && !stroke(R, pts, true, s)) return false;
            }
            pts.clear();
            closed = false;
            break;
        case QV_VEC_RECT:
            if (!rect(R, v[0] * s, v[1] * s, v[2] * s, v[3] * s)) return false;
            break;
        case QV_VEC_CIRCLE:
            if (!circle(R, v[0] * s, v[1] * s, v[2] * s)) return false;
            break;
        default: break;  // an unknown op is skipped
        }
    }
    return true;
}

}  // namespace

void vg_set_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_error, sizeof s_error, format, args);
    va_end(args);
}

QV_EXTERN_C QV_EXPORT const char* qv_vg_last_error(void) { return s_error; }

QV_EXTERN_C QV_EXPORT qv_image* qv_vg_render(const qv_vector_data* drawing, int32_t width,
                                             int32_t height, float scale) {
    if (!drawing) {
        vg_set_error("sem desenho");
        return nullptr;
    }
    if (width <= 0 || height <= 0 || !qv_image_size_ok(width, height, 4)) {
        vg_set_error("tamanho invalido (%dx%d)", width, height);
        return nullptr;
    }
    if (!(scale > 0)) scale = 1;
    qv_image* img = qv_image_new(width, height, 4);
    if (!img) {
        vg_set_error("sem memoria");
        return nullptr;
    }
    double area = static_cast<double>(width) * height;
    raster R{qv_image_data(img),
             width,
             height,
             static_cast<int64_t>(std::max(area * QV_VG_WORK_PER_PIXEL, 1048576.0)),
             {0, 0, 0, 0},
             std::hypot(static_cast<double>(width), static_cast<double>(height))};
    if (!run(R, drawing, scale)) {
        qv_image_release(img);
        return nullptr;
    }
    s_error[0] = '\0';
    return img;
}
