// Matrices of the 3D library: 4x4 f32, column-major, vectors multiplied on the right.
#include "d3.h"

#include <cmath>
#include <cstring>

#ifdef QV_LINKED_COPY
// The linked copy keeps C linkage but leaves out QV_EXPORT.
#define D3_EXPORT QV_EXTERN_C
#else
#define D3_EXPORT QV_EXTERN_C QV_EXPORT
#endif

namespace d3 {

void mat_identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Computes into a temporary, so `out` may be `a` or `b`.
void mat_mul(float* out, const float* a, const float* b) {
    float t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0.0f;
            // Element (row r, column c) sits at index c * 4 + r, so this is row r of `a` times
            // column c of `b`.
            for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
            t[c * 4 + r] = s;
        }
    std::memcpy(out, t, sizeof t);
}

void mat_perspective(float* m, float fovy_degrees, float aspect, float near_z, float far_z) {
    // Dividing by 360 instead of 180 halves the angle while converting it to radians: 90 degrees
    // gives tan(45°) = 1, so m[5] is 1.
    float f = std::tan(fovy_degrees * (float)M_PI / 360.0f);
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 1.0f / f / aspect;
    m[5] = 1.0f / f;
    // With m[14], this maps view z = -near_z to depth -1 and -far_z to 1. For near 1 and far 3 the
    // terms are -2 and -3: z = -1 gives -1/1, z = -3 gives 3/3. The two distances must differ.
    m[10] = (far_z + near_z) / (near_z - far_z);
    m[11] = -1.0f;
    m[14] = 2.0f * far_z * near_z / (near_z - far_z);
}

namespace {

void cross(float* out, const float* a, const float* b) {
    float t[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, t, sizeof t);
}

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A vector no longer than `limit` is left as it is, which avoids a division by zero.
void normalise_above(float* v, float limit) {
    float len = std::sqrt(dot(v, v));
    if (len > limit)
        for (int i = 0; i < 3; ++i) v[i] /= len;
}

}  // namespace

void mat_look_at(float* m, const float* eye, const float* target, const float* up) {
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    normalise_above(f, 1e-12f);
    float s[3], u[3];
    cross(s, f, up);
    if (dot(s, s) < 1e-10f) {  // up parallel to the view direction
        const float z[3] = {0.0f, 0.0f, 1.0f};
        cross(s, f, z);
    }
    normalise_above(s, 1e-12f);
    cross(u, s, f);
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = s[0], m[4] = s[1], m[8] = s[2];
    m[1] = u[0], m[5] = u[1], m[9] = u[2];
    m[2] = -f[0], m[6] = -f[1], m[10] = -f[2];
    // The last column is the rotated eye, negated, so the eye lands on the origin. m[14] is
    // positive because the third row already holds -f.
    m[12] = -dot(s, eye);
    m[13] = -dot(u, eye);
    m[14] = dot(f, eye);
    m[15] = 1.0f;
}

void mat_rotation(float* m, const float* degrees) {
    const float k = (float)M_PI / 180.0f;
    float cx = std::cos(degrees[0] * k), sx = std::sin(degrees[0] * k);
    float cy = std::cos(degrees[1] * k), sy = std::sin(degrees[1] * k);
    float cz = std::cos(degrees[2] * k), sz = std::sin(degrees[2] * k);
    float rx[16], ry[16], rz[16];
    mat_identity(rx);
    mat_identity(ry);
    mat_identity(rz);
    rx[5] = cx, rx[6] = sx, rx[9] = -sx, rx[10] = cx;
    ry[0] = cy, ry[2] = -sy, ry[8] = sy, ry[10] = cy;
    rz[0] = cz, rz[1] = sz, rz[4] = -sz, rz[5] = cz;
    // The product is ry * rx * rz. With vectors on the right, the z rotation acts first, then x,
    // then y; another order would turn objects differently.
    mat_mul(m, ry, rx);
    mat_mul(m, m, rz);
}

}  // namespace d3

D3_EXPORT void qv_3d_mat_identity(float* m) { d3::mat_identity(m); }
D3_EXPORT void qv_3d_mat_mul(float* out, const float* a, const float* b) { d3::mat_mul(out, a, b); }
D3_EXPORT void qv_3d_mat_perspective(float* m, float fovy, float aspect, float n, float f) {
    d3::mat_perspective(m, fovy, aspect, n, f);
}
D3_EXPORT void qv_3d_mat_look_at(float* m, const float* eye, const float* target, const float* up) {
    d3::mat_look_at(m, eye, target, up);
}
// Returns the same table that d3_init publishes through lib->api.
D3_EXPORT const qv_3d_renderer* qv_3d_software_renderer(void) { return &d3::s_software; }
