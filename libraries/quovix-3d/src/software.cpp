// The software renderer: draws a frame on the calling thread, Lambert lighting with an
// ambient floor, perspective-correct textures and normal maps, linear fog on view depth,
// "over" blending of translucent draws without depth writes, and block shaders run as
// their compiled programs.
//
// Geometry comes from users: positions may be NaN or huge, so screen coordinates are
// checked and pixel bounds clamped in float before they become integers, and a frame has
// a work budget that ends it with a message instead of holding the thread.
#include "d3.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace d3 {

namespace {

// The 21 floats are clip position (4), base colour (3), world position (3), world normal (3),
// object normal (3), object position (3) and uv (2). raster reads clip x, y, z and w as plain
// indices 0 to 3, so CLIP has to stay at 0, and VR must grow with any new field because clipping
// interpolates the whole record.
enum { VR = 21 };  // floats per transformed vertex
enum { CLIP = 0, COL = 4, WPOS = 7, WNRM = 10, ONRM = 13, OPOS = 16, UV = 19 };

// Pixel tests plus program nodes run: about a second of work at most.
const int64_t k_work_budget = 1ll << 27;

// Kept between frames and only ever grown by sw_render; software_free releases it. Values are
// normalised depth, where 1 is the far limit.
float* s_depth;
size_t s_depth_cap;
// Transformed vertices of the current draw. draw_one resizes and refills it for each mesh, and
// sw_render frees it when the frame ends.
float* s_vb;
char s_error[128];

// Built from zero for each draw in sw_render. The fields stay fixed during the draw except
// tangent, T and B, which tangent_frame rewrites for each triangle that reaches the pixel loop.
struct draw_state {
    const qv_3d_frame* frame;
    const qv_3d_draw* draw;
    const program* frag;
    const program* vert;
    float base[3];
    float alpha;
    int64_t pixel_cost;
    bool tangent;
    float T[3], B[3];
    float fog_scale;  // 1 / (fog end - fog start)
};

void fail(const char* text) {
    std::strncpy(s_error, text, sizeof s_error - 1);
    s_error[sizeof s_error - 1] = 0;
}

// Rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128. The range tests come before the cast because
// converting an out-of-range float to an integer is undefined.
uint8_t to_byte(float v) {
    v = v * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 255.0f) return 255;
    return (uint8_t)(int)v;
}

// floorf without a library call (the baseline instruction set has no rounding instruction).
inline float fast_floor(float v) {
    if (!(std::fabs(v) < 8388608.0f)) return std::floor(v);  // whole already, or NaN
    // The cast truncates towards zero, so negative fractions land one too high: -1.25 gives -1,
    // which is greater than the input, and is lowered to -2.
    float f = (float)(int32_t)v;
    return f > v ? f - 1.0f : f;
}

// A vector no longer than limit, or one with a NaN length, is left as it is, which avoids dividing
// by zero.
void normalise(float* v, float limit) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > limit) {
        float k = 1.0f / len;
        v[0] *= k, v[1] *= k, v[2] *= k;
    }
}

void mat3_apply(float* out, const float* m, const float* v) {
    for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
}

// Bilinear lookup with repeat wrapping, colour channels only. With no usable texture or coordinate
// it yields white, so multiplying by the result leaves the base colour unchanged.
inline void sample(const qv_3d_texture* t, float u, float v, float* out) {
    if (!t || !t->rgba || t->width <= 0 || t->height <= 0 || !std::isfinite(u) ||
        !std::isfinite(v)) {
        out[0] = out[1] = out[2] = 1.0f;
        return;
    }
    int32_t w = t->width, h = t->height;
    // Texel centres sit at half positions, hence the shift by 0.5. With w = 4 and u = 0, fx is
    // -0.5, x0 is -1 and ax is 0.5; x0 wraps to 3 and x1 becomes 0, so the last and first columns
    // mix equally and the seam is smooth.
    float fx = w * (u - fast_floor(u)) - 0.5f, fy = h * (v - fast_floor(v)) - 0.5f;
    float x0f = fast_floor(fx), y0f = fast_floor(fy);
    float ax = fx - x0f, ay = fy - y0f;
    // fx lies in -0.5..w-0.5, so x0 is -1..w-1: one wrap each way is enough.
    int32_t x0 = (int32_t)x0f, y0 = (int32_t)y0f;
    if (x0 < 0) x0 += w;
    if (y0 < 0) y0 += h;
    if (x0 >= w) x0 -= w;
    if (y0 >= h) y0 -= h;
    int32_t x1 = x0 + 1 == w ? 0 : x0 + 1, y1 = y0 + 1 == h ? 0 : y0 + 1;
    const uint8_t* p00 = t->rgba + ((size_t)y0 * w + x0) * 4;
    const uint8_t* p10 = t->rgba + ((size_t)y0 * w + x1) * 4;
    const uint8_t* p01 = t->rgba + ((size_t)y1 * w + x0) * 4;
    const uint8_t* p11 = t->rgba + ((size_t)y1 * w + x1) * 4;
    for (int k = 0; k < 3; ++k) {
        float top = p00[k] + (p10[k] - p00[k]) * ax, bottom = p01[k] + (p11[k] - p01[k]) * ax;
        out[k] = (top + (bottom - top) * ay) * (1.0f / 255.0f);
    }
}

// Turns one mesh vertex of 8 floats (position, normal, uv) into a VR record. A vertex program may
// replace the position before the matrices are applied, so the clip, world and object positions
// all follow the moved point, while the normal stays the mesh's own.
void transform(draw_state& s, const float* src, float* out) {
    const qv_3d_draw* d = s.draw;
    float p[3] = {src[0], src[1], src[2]}, n[3] = {src[3], src[4], src[5]};
    if (s.vert) {
        // Must keep the same slot order as the input array in shade_pixel. Texture colour and
        // light are not known per vertex, so their four slots hold 1.
        float in[19] = {p[0], p[1], p[2],   n[0],   n[1],         n[2],      p[0],
                        p[1], p[2], src[6], src[7], s.base[0],    s.base[1], s.base[2],
                        1,    1,    1,      1,      s.frame->time};
        shader_run_vertex(s.vert, in, p);
    }
    // Matrices are column-major: element (row r, column c) is at c * 4 + r.
    for (int r = 0; r < 4; ++r)
        out[CLIP + r] =
            d->mvp[r] * p[0] + d->mvp[4 + r] * p[1] + d->mvp[8 + r] * p[2] + d->mvp[12 + r];
    for (int r = 0; r < 3; ++r) {
        out[COL + r] = s.base[r];
        out[WPOS + r] =
            d->model[r] * p[0] + d->model[4 + r] * p[1] + d->model[8 + r] * p[2] + d->model[12 + r];
        out[ONRM + r] = n[r];
        out[OPOS + r] = p[r];
    }
    mat3_apply(out + WNRM, d->normal_mat, n);
    normalise(out + WNRM, 1e-12f);
    normalise(out + ONRM, 1e-12f);
    out[UV] = src[6];
    out[UV + 1] = src[7];
}

// Finds the object-space directions in which u and v grow, by solving e1 = du1 * T + dv1 * B and
// e2 = du2 * T + dv2 * B. With uv edges (1, 0) and (0, 1), det is 1, T is e1 and B is e2.
void tangent_frame(draw_state& s, const float* v0, const float* v1, const float* v2) {
    s.tangent = false;
    if (!s.draw->normal_map || !s.draw->normal_map->rgba) return;
    float e1[3], e2[3];
    for (int k = 0; k < 3; ++k)
        e1[k] = v1[OPOS + k] - v0[OPOS + k], e2[k] = v2[OPOS + k] - v0[OPOS + k];
    float du1 = v1[UV] - v0[UV], dv1 = v1[UV + 1] - v0[UV + 1];
    float du2 = v2[UV] - v0[UV], dv2 = v2[UV + 1] - v0[UV + 1];
    float det = du1 * dv2 - dv1 * du2;
    // Triangles whose uv area is zero or NaN have no usable tangents. The flag stays false and
    // shade_pixel falls back to the interpolated normal.
    if (!(std::fabs(det) > 1e-12f)) return;
    for (int k = 0; k < 3; ++k) {
        s.T[k] = (dv2 * e1[k] - dv1 * e2[k]) / det;
        s.B[k] = (du1 * e2[k] - du2 * e1[k]) / det;
    }
    normalise(s.T, 1e-12f);
    normalise(s.B, 1e-12f);
    s.tangent = true;
}

void shade_pixel(draw_state& s, const float* const* v, const float* c, float W, uint8_t* px) {
    const qv_3d_frame* f = s.frame;
    // c holds screen weights times 1/w and W is the reciprocal of their sum, so cw adds up to 1
    // and is perspective-correct. Halfway on screen between vertices with w = 1 and w = 3, c is
    // 0.5 and 0.167, W is 1.5 and the weights are 0.75 and 0.25.
    const float cw[3] = {c[0] * W, c[1] * W, c[2] * W};
    auto attr = [&](int at, int k) {
        return v[0][at + k] * cw[0] + v[1][at + k] * cw[1] + v[2][at + k] * cw[2];
    };
    float uv[2] = {attr(UV, 0), attr(UV, 1)};
    float tex[3];
    sample(s.draw->albedo, uv[0], uv[1], tex);
    float N[3] = {attr(WNRM, 0), attr(WNRM, 1), attr(WNRM, 2)};
    // Interpolating between unit normals shortens them, so the length is restored before lighting.
    normalise(N, 1e-12f);
    if (s.tangent) {
        float n0[3] = {attr(ONRM, 0), attr(ONRM, 1), attr(ONRM, 2)}, m[3], n[3];
        normalise(n0, 1e-12f);
        sample(s.draw->normal_map, uv[0], uv[1], m);
        for (int k = 0; k < 3; ++k) m[k] = m[k] * 2 - 1;
        // The mapped normal is built in object space from T, B and the object normal, and only
        // then taken to world space by the normal matrix, the same route the vertex normals take.
        for (int k = 0; k < 3; ++k) n[k] = s.T[k] * m[0] + s.B[k] * m[1] + n0[k] * m[2];
        normalise(n, 1e-12f);
        mat3_apply(N, s.draw->normal_mat, n);
        normalise(N, 1e-12f);
    }
    float ndl = N[0] * f->light_dir[0] + N[1] * f->light_dir[1] + N[2] * f->light_dir[2];
    // Surfaces facing away keep just the ambient part. With ambient 0.2 and ndl 0.5 the result is
    // 0.2 + 0.8 * 0.5 = 0.6.
    float light = f->ambient + (1 - f->ambient) * (ndl > 0 ? ndl : 0);
    float col[3];
    // A fragment program replaces the built-in formula entirely: texture, base colour and light
    // are handed to it as inputs and are not multiplied in afterwards.
    if (s.frag) {
        float in[19] = {attr(WPOS, 0), attr(WPOS, 1), attr(WPOS, 2), N[0],          N[1],
                        N[2],          attr(OPOS, 0), attr(OPOS, 1), attr(OPOS, 2), uv[0],
                        uv[1],         s.base[0],     s.base[1],     s.base[2],     tex[0],
                        tex[1],        tex[2],        light,         f->time};
        shader_run(s.frag, in, col);
    } else {
        for (int k = 0; k < 3; ++k) col[k] = tex[k] * s.base[k] * light;
    }
    // Capped before fog and blending so they mix from a displayable colour. The comparison is
    // false for NaN, which therefore becomes 1.
    for (int k = 0; k < 3; ++k) col[k] = col[k] < 1 ? col[k] : 1;
    if (f->fog_end > f->fog_start) {
        // W is the interpolated clip w, used as view depth. With fog from 10 to 30 the scale is
        // 0.05, so a pixel at depth 20 is half fog.
        float t = (W - f->fog_start) * s.fog_scale;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        for (int k = 0; k < 3; ++k) col[k] += (f->fog_color[k] - col[k]) * t;
    }
    // Blends over what earlier draws left in the pixel, so the order of the draw list affects the
    // result.
    if (s.alpha < 0.999f) {
        float a = s.alpha < 0 ? 0 : s.alpha;
        for (int k = 0; k < 3; ++k) col[k] = px[k] / 255.0f * (1 - a) + col[k] * a;
    }
    px[0] = to_byte(col[0]);
    px[1] = to_byte(col[1]);
    px[2] = to_byte(col[2]);
    px[3] = 255;
}

// The pixels of row cy that can be inside: the edge weights are linear along the row, so
// each bounds the span; a pixel of margin on both sides leaves the exact per-pixel test
// to decide, so skipping never changes which pixels are drawn.
void row_span(const float* x, const float* y, float cy, float invA, int32_t x0, int32_t x1,
              int32_t* from, int32_t* to) {
    float start = x0 + 0.5f;
    // Weights at the centre of the row's first pixel, using the same formulas as raster; b below
    // is how much each changes per pixel to the right.
    float a0 = ((x[1] - start) * (y[2] - cy) - (y[1] - cy) * (x[2] - start)) * invA;
    float a1 = ((x[2] - start) * (y[0] - cy) - (x[0] - start) * (y[2] - cy)) * invA;
    float a[3] = {a0, a1, 1.0f - a0 - a1};
    float b[3] = {(y[1] - y[2]) * invA, (y[2] - y[0]) * invA, 0};
    b[2] = -b[0] - b[1];
    float lo = (float)x0, hi = (float)x1;
    for (int i = 0; i < 3; ++i) {
        // A rising weight bounds the span on the left, a falling one on the right. With x0 = 10, a
        // = -0.5 and b = 0.1 the weight reaches zero at pixel 15, so lo is 14. A flat weight gives
        // no bound.
        if (b[i] > 0)
            lo = std::fmax(lo, x0 - a[i] / b[i] - 1.0f);
        else if (b[i] < 0)
            hi = std::fmin(hi, x0 - a[i] / b[i] + 2.0f);
    }
    if (!(lo <= hi)) {  // empty row (or a NaN from a degenerate slope: keep the whole box)
        if (lo > hi) *from = *to = x0;
        return;
    }
    *from = (int32_t)std::fmax((float)x0, std::floor(lo));
    *to = (int32_t)std::fmin((float)x1, std::ceil(hi));
}

// One screen triangle; false when the frame ran out of its work budget.
bool raster(draw_state& s, const float* const* v, uint8_t* pixels, int64_t* work) {
    const qv_3d_frame* f = s.frame;
    const int32_t W = f->width, H = f->height;
    float x[3], y[3], z[3], iw[3];
    for (int i = 0; i < 3; ++i) {
        // Perspective divide, then mapping to pixels: -1..1 becomes 0..W across, and y is flipped
        // so row 0 is the top. A triangle with any non-finite result is skipped without failing
        // the frame.
        iw[i] = 1.0f / v[i][CLIP + 3];
        x[i] = (v[i][0] * iw[i] * 0.5f + 0.5f) * W;
        y[i] = (0.5f - v[i][1] * iw[i] * 0.5f) * H;
        z[i] = v[i][2] * iw[i];
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]) ||
            !std::isfinite(iw[i]))
            return true;
    }
    // Twice the signed area. Both signs are accepted and the weights are divided by A, so either
    // winding is drawn and there is no back-face culling.
    float A = (y[2] - y[0]) * (x[1] - x[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (!(std::fabs(A) >= 1e-8f) || !std::isfinite(A)) return true;
    auto clampf = [](float a, float hi) { return a < 0 ? 0 : (a > hi ? hi : a); };
    // Clamped in float first: the coordinates may be far outside any integer range.
    // (finite here, so plain comparisons stand in for the fminf and fmaxf calls)
    auto lo3 = [](const float* a) {
        return a[0] < a[1] ? (a[0] < a[2] ? a[0] : a[2]) : (a[1] < a[2] ? a[1] : a[2]);
    };
    auto hi3 = [](const float* a) {
        return a[0] > a[1] ? (a[0] > a[2] ? a[0] : a[2]) : (a[1] > a[2] ? a[1] : a[2]);
    };
    float lx = clampf(lo3(x), (float)W), hx = clampf(hi3(x), (float)W);
    float ly = clampf(lo3(y), (float)H), hy = clampf(hi3(y), (float)H);
    // x1 and y1 are exclusive; negating around the floor rounds up, so 3.2 becomes 4. The box is
    // charged to the budget before any pixel is visited, so large triangles cost work even where
    // nothing is drawn.
    int32_t x0 = (int32_t)fast_floor(lx), x1 = (int32_t)-fast_floor(-hx);
    int32_t y0 = (int32_t)fast_floor(ly), y1 = (int32_t)-fast_floor(-hy);
    if (x0 >= x1 || y0 >= y1) return true;
    *work -= (int64_t)(x1 - x0) * (y1 - y0);
    if (*work < 0) return false;
    tangent_frame(s, v[0], v[1], v[2]);
    const float invA = 1.0f / A;
    const bool opaque = s.alpha >= 0.999f;
    for (int32_t py = y0; py < y1; ++py) {
        float cy = py + 0.5f;
        float* drow = s_depth + (size_t)py * W;
        uint8_t* prow = pixels + (size_t)py * W * 4;
        int32_t from = x0, to = x1;
        // Narrow boxes go straight to the per-pixel test.
        if (x1 - x0 > 8) row_span(x, y, cy, invA, x0, x1, &from, &to);
        for (int32_t px = from; px < to; ++px) {
            float cx = px + 0.5f;
            float b0 = ((x[1] - cx) * (y[2] - cy) - (y[1] - cy) * (x[2] - cx)) * invA;
            float b1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) * invA;
            float b2 = 1.0f - b0 - b1;
            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
            float depth = b0 * z[0] + b1 * z[1] + b2 * z[2];
            // Far clipping happens here per pixel, since triangle clips only against the near
            // plane. At equal depth the pixel drawn first stays.
            if (depth < -1 || depth > 1 || depth >= drow[px]) continue;
            // Translucent pixels leave no depth behind, so an opaque draw later in the list can
            // cover them even from further away.
            if (opaque) drow[px] = depth;
            float c[3] = {b0 * iw[0], b1 * iw[1], b2 * iw[2]};
            float Wv = 1.0f / (c[0] + c[1] + c[2]);
            *work -= s.pixel_cost;
            shade_pixel(s, v, c, Wv, prow + px * 4);
        }
        // Checked once per row, so the budget can be overrun by at most one row of shading.
        if (*work < 0) return false;
    }
    return true;
}

// Clips against z + w >= 0 and draws the fan; false when the budget ran out.
bool triangle(draw_state& s, const float* a, const float* b, const float* c, uint8_t* pixels,
              int64_t* work) {
    const float* in[3] = {a, b, c};
    float d[3];
    // Signed distance to the near plane; zero or more is kept.
    for (int i = 0; i < 3; ++i) d[i] = in[i][2] + in[i][3];
    if (d[0] < 0 && d[1] < 0 && d[2] < 0) return true;
    float clipped[4][VR];
    const float* out[4];
    int n = 0;
    if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0) {
        out[0] = a, out[1] = b, out[2] = c;
        n = 3;
    } else {
        // Walks the edges in order, keeping inside vertices and adding a point where an edge
        // crosses the plane. One vertex outside gives four points, two outside give three.
        for (int i = 0; i < 3 && n < 4; ++i) {
            int j = (i + 1) % 3;
            if (d[i] >= 0) out[n] = in[i], ++n;
            if (n < 4 && ((d[i] >= 0) != (d[j] >= 0))) {
                // With d[i] = 3 and d[j] = -1, t is 0.75, where the distance is exactly 0. Every
                // field is interpolated linearly, which is correct here because the perspective
                // divide has not happened yet.
                float t = d[i] / (d[i] - d[j]);
                for (int k = 0; k < VR; ++k) clipped[n][k] = in[i][k] + (in[j][k] - in[i][k]) * t;
                out[n] = clipped[n];
                ++n;
            }
        }
    }
    if (n < 3) return true;
    const float* t1[3] = {out[0], out[1], out[2]};
    if (!raster(s, t1, pixels, work)) return false;
    if (n == 4) {
        const float* t2[3] = {out[0], out[2], out[3]};
        if (!raster(s, t2, pixels, work)) return false;
    }
    return true;
}

// Returns false only when memory runs out. An exhausted budget returns true with *work negative,
// which sw_render turns into the error message.
bool draw_one(draw_state& s, uint8_t* pixels, int64_t* work) {
    const qv_3d_mesh* m = s.draw->mesh;
    if (!m || !m->verts || m->vert_count <= 0) return true;
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated, and sw_render still has to free it through s_vb.
    void* grown = std::realloc(s_vb, (size_t)m->vert_count * VR * sizeof(float));
    if (!grown) {
        fail("sem memória");
        return false;
    }
    s_vb = (float*)grown;
    // Vertex work is charged for the whole mesh before the first transform, so a heavy mesh stops
    // here and not midway.
    int64_t vcost = s.vert ? shader_cost(s.vert) : 1;
    *work -= vcost * m->vert_count;
    if (*work < 0) return true;  // reported by the caller
    for (int32_t i = 0; i < m->vert_count; ++i)
        transform(s, m->verts + i * 8, s_vb + (size_t)i * VR);
    for (int32_t t = 0; t + 3 <= m->index_count; t += 3) {
        uint32_t i0 = m->indices[t], i1 = m->indices[t + 1], i2 = m->indices[t + 2];
        uint32_t n = (uint32_t)m->vert_count;
        // Indices come from the mesh, so a triangle pointing past the vertices is dropped before
        // s_vb is read. The loop also ignores one or two leftover indices.
        if (i0 >= n || i1 >= n || i2 >= n) continue;
        if (!triangle(s, s_vb + i0 * VR, s_vb + i1 * VR, s_vb + i2 * VR, pixels, work)) return true;
    }
    return true;
}

// Writes width * height RGBA pixels, tightly packed with the top row first. On false, sw_error has
// the reason, and pixels may hold a partly drawn frame if drawing had begun.
bool sw_render(const qv_3d_frame* f, uint8_t* pixels) {
    s_error[0] = 0;
    if (!f || !pixels || f->width <= 0 || f->height <= 0) {
        fail("quadro inválido");
        return false;
    }
    size_t n = (size_t)f->width * (size_t)f->height;
    if (n > s_depth_cap) {
        void* p = std::realloc(s_depth, n * sizeof(float));
        if (!p) {
            fail("sem memória");
            return false;
        }
        s_depth = (float*)p;
        s_depth_cap = n;
    }
    uint8_t clear[4] = {to_byte(f->clear[0]), to_byte(f->clear[1]), to_byte(f->clear[2]), 255};
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(pixels + i * 4, clear, 4);
        s_depth[i] = 1.0f;
    }
    int64_t work = k_work_budget;
    bool ok = true;
    for (int32_t i = 0; i < f->draw_count && ok; ++i) {
        draw_state s{};
        s.frame = f;
        s.draw = &f->draws[i];
        const program* p = s.draw->shader ? (const program*)s.draw->shader->program : nullptr;
        // A program has one stage, so a draw runs either a vertex program (2) or a fragment
        // program (1), and the other step stays built in.
        if (p && shader_stage(p) == 2) s.vert = p;
        if (p && shader_stage(p) == 1) s.frag = p;
        for (int k = 0; k < 3; ++k) s.base[k] = s.draw->color[k];
        s.alpha = s.draw->color[3];
        if (f->fog_end > f->fog_start) s.fog_scale = 1.0f / (f->fog_end - f->fog_start);
        // One unit for the pixel itself plus the program's cost, taken for each pixel that passes
        // the depth test.
        s.pixel_cost = s.frag ? 1 + shader_cost(s.frag) : 1;
        ok = draw_one(s, pixels, &work);
        if (ok && work < 0) {
            fail("o quadro 3D passou do limite de trabalho (objetos ou shaders demais)");
            ok = false;
        }
    }
    std::free(s_vb);
    s_vb = nullptr;
    return ok;
}

bool sw_available() { return true; }
const char* sw_device() { return "CPU"; }
// Points at the static buffer that the next sw_render call clears; it is empty after a successful
// frame.
const char* sw_error() { return s_error; }
bool sw_shaders() { return true; }

}  // namespace

const qv_3d_renderer s_software = {.version = QV_3D_RENDERER_VERSION,
                                   .name = "software",
                                   .available = sw_available,
                                   .render = sw_render,
                                   .device = sw_device,
                                   .error = sw_error,
                                   .shaders = sw_shaders,
                                   .compile = nullptr};

// The capacity is reset along with the pointer; otherwise a later sw_render would skip the
// allocation and write depths through null.
void software_free() {
    std::free(s_depth);
    s_depth = nullptr;
    s_depth_cap = 0;
}

}  // namespace d3
