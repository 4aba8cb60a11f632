// The quovix-curves block library: curves sampled at n + 1 evenly spaced parameters.
#include <cmath>

#include "qv_curves.h"
#include "quovix/json.h"

namespace {

// Turns curve formulas into JSON lists of points and exposes them both as plain functions and as
// blocks. Each curve function hands a lambda to sample(), which walks t from 0 to 1 and appends
// one [x, y] pair per step through push_point(). The eval functions read a block's inputs by port
// index, call the matching curve function and pass the list to output_list(), which gives up the
// reference. The count and point functions go the other way and read a list back. curves_init()
// registers the block table with the host.
int32_t clamp_steps(int64_t n) {
    return n < 1 ? 1 : (n > QV_CURVES_MAX_STEPS ? QV_CURVES_MAX_STEPS : static_cast<int32_t>(n));
}

// Appends [x, y]; false when the host could not allocate. Pushing retains, so each node's
// own reference is released here.
bool push_point(qv_json_node* list, double x, double y) {
    // The pair joins the list last, after both coordinates are in it, so a push that fails midway
    // leaves no half-filled point behind. The three releases run on success and failure alike.
    qv_json_node* p = qv_json_array();
    qv_json_node* nx = qv_json_number(x);
    qv_json_node* ny = qv_json_number(y);
    bool ok =
        p && qv_json_array_push(p, nx) && qv_json_array_push(p, ny) && qv_json_array_push(list, p);
    qv_json_release(nx);
    qv_json_release(ny);
    qv_json_release(p);
    return ok;
}

// Samples point(t) at t = i/n, i = 0..n.
template <typename F>
qv_json_node* sample(int32_t steps, F point) {
    // With n at least 1 the division below has no zero divisor: steps = 0 becomes 1 and gives two
    // points, t = 0 and t = 1.
    int32_t n = clamp_steps(steps);
    qv_json_node* list = qv_json_array();
    if (!list) return nullptr;
    // The bound is inclusive so that both ends are sampled: n = 4 gives t = 0, 0.25, 0.5, 0.75 and
    // 1.
    for (int32_t i = 0; i <= n; ++i) {
        // Dividing i afresh each time, instead of adding 1/n, keeps rounding errors from piling up
        // and makes the last t exactly 1.
        double x, y, t = static_cast<double>(i) / n;
        point(t, x, y);
        if (!push_point(list, x, y)) {
            // Releasing the partial list here means a caller gets either every point or null.
            qv_json_release(list);
            return nullptr;
        }
    }
    return list;
}

// A count or an index from a raw input value: an integer or a real, clamped in double to
// [lo, hi] before it becomes an integer; any other kind (or NaN) reads 0.
int64_t raw_integer(qv_value v, double lo, double hi) {
    double d = v.kind == QV_INTEGER ? static_cast<double>(v.payload.i)
               : v.kind == QV_REAL  ? std::trunc(v.payload.r)
                                    : 0;
    // NaN fails both comparisons below and would reach the integer cast, whose result is then
    // undefined.
    if (std::isnan(d)) d = 0;
    return static_cast<int64_t>(d < lo ? lo : (d > hi ? hi : d));
}

double num(qv_block* b, qv_rt* rt, uint32_t i) { return qv_block_input_number(b, rt, i, 0); }

// The bounds keep the narrowing cast within int32_t. A 0 from here is raised to 1 later by
// clamp_steps().
int32_t steps_input(qv_block* b, qv_rt* rt, uint32_t i) {
    return static_cast<int32_t>(raw_integer(qv_block_get_input(b, rt, i), 0, QV_CURVES_MAX_STEPS));
}

// Consumes the caller's reference: the list is set as output 0 first and released after, so
// callers must not use it again. It is null when the curve could not be built.
void output_list(qv_block* b, qv_json_node* list) {
    qv_block_set_output(b, 0, qv_value_json(list));
    qv_json_release(list);
    b->dirty = 0;
}

// Port numbers follow s_line_in: the coordinates are 0 to 3 and the step count comes last,
// although the curve function takes it first. The other curve blocks follow the same scheme with
// their own tables.
void eval_line(qv_block* b, qv_rt* rt) {
    output_list(b, qv_curves_line(steps_input(b, rt, 4), num(b, rt, 0), num(b, rt, 1),
                                  num(b, rt, 2), num(b, rt, 3)));
}

void eval_bezier(qv_block* b, qv_rt* rt) {
    output_list(b, qv_curves_bezier(steps_input(b, rt, 8), num(b, rt, 0), num(b, rt, 1),
                                    num(b, rt, 2), num(b, rt, 3), num(b, rt, 4), num(b, rt, 5),
                                    num(b, rt, 6), num(b, rt, 7)));
}

void eval_quadratic(qv_block* b, qv_rt* rt) {
    output_list(b, qv_curves_quadratic(steps_input(b, rt, 6), num(b, rt, 0), num(b, rt, 1),
                                       num(b, rt, 2), num(b, rt, 3), num(b, rt, 4), num(b, rt, 5)));
}

void eval_arc(qv_block* b, qv_rt* rt) {
    output_list(b, qv_curves_arc(steps_input(b, rt, 5), num(b, rt, 0), num(b, rt, 1), num(b, rt, 2),
                                 num(b, rt, 3), num(b, rt, 4)));
}

void eval_circle(qv_block* b, qv_rt* rt) {
    output_list(
        b, qv_curves_circle(steps_input(b, rt, 3), num(b, rt, 0), num(b, rt, 1), num(b, rt, 2)));
}

// Null stands for an input of another kind. qv_curves_count() answers it with 0 and
// qv_curves_point() with false, so the callers need no check of their own.
const qv_json_node* input_list(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    return v.kind == QV_JSON ? qv_value_as_json(v) : nullptr;
}

void eval_count(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_curves_count(input_list(b, rt))));
    b->dirty = 0;
}

// An index outside the int32 range reads as -1, which names no point.
void eval_point(qv_block* b, qv_rt* rt, bool want_x) {
    const qv_json_node* list = input_list(b, rt);
    // The lower bound is -1 rather than 0 so that an index of -7 is refused instead of reading the
    // first point. A huge one becomes INT32_MAX, which is not below any int32_t count.
    int32_t index = static_cast<int32_t>(raw_integer(qv_block_get_input(b, rt, 1), -1, INT32_MAX));
    // These zeros are the output when the point does not exist, because qv_curves_point() then
    // writes nothing.
    double x = 0, y = 0;
    qv_curves_point(list, index, &x, &y);
    qv_block_set_output(b, 0, qv_value_real(want_x ? x : y));
    b->dirty = 0;
}

void eval_point_x(qv_block* b, qv_rt* rt) { eval_point(b, rt, true); }
void eval_point_y(qv_block* b, qv_rt* rt) { eval_point(b, rt, false); }

// The position of a port in these tables is the index its eval function passes when reading, so
// reordering a row means changing that function too.
const qv_port_desc s_line_in[] = {
    {"x0", QV_NONE}, {"y0", QV_NONE}, {"x1", QV_NONE}, {"y1", QV_NONE}, {"passos", QV_NONE}};
const qv_port_desc s_bezier_in[] = {{"x0", QV_NONE},  {"y0", QV_NONE},  {"cx1", QV_NONE},
                                    {"cy1", QV_NONE}, {"cx2", QV_NONE}, {"cy2", QV_NONE},
                                    {"x1", QV_NONE},  {"y1", QV_NONE},  {"passos", QV_NONE}};
const qv_port_desc s_quadratic_in[] = {{"x0", QV_NONE},    {"y0", QV_NONE}, {"cx", QV_NONE},
                                       {"cy", QV_NONE},    {"x1", QV_NONE}, {"y1", QV_NONE},
                                       {"passos", QV_NONE}};
const qv_port_desc s_arc_in[] = {{"cx", QV_NONE},   {"cy", QV_NONE},   {"raio", QV_NONE},
                                 {"ang0", QV_NONE}, {"ang1", QV_NONE}, {"passos", QV_NONE}};
const qv_port_desc s_circle_in[] = {
    {"cx", QV_NONE}, {"cy", QV_NONE}, {"raio", QV_NONE}, {"passos", QV_NONE}};
const qv_port_desc s_list_in[] = {{"pontos", QV_JSON}};
const qv_port_desc s_point_in[] = {{"pontos", QV_JSON}, {"indice", QV_INTEGER}};
const qv_port_desc s_points_out[] = {{"pontos", QV_JSON}};
const qv_port_desc s_count_out[] = {{"n", QV_INTEGER}};
const qv_port_desc s_value_out[] = {{"valor", QV_REAL}};

// Ties each block name to its ports and eval function. A new block only needs a row here, since
// curves_init() takes the length from the array.
const qv_block_def s_blocks[] = {
    QV_BLOCK("Curves.Line", s_line_in, s_points_out, eval_line, nullptr),
    QV_BLOCK("Curves.Bezier", s_bezier_in, s_points_out, eval_bezier, nullptr),
    QV_BLOCK("Curves.Quadratic", s_quadratic_in, s_points_out, eval_quadratic, nullptr),
    QV_BLOCK("Curves.Arc", s_arc_in, s_points_out, eval_arc, nullptr),
    QV_BLOCK("Curves.Circle", s_circle_in, s_points_out, eval_circle, nullptr),
    QV_BLOCK("Curves.Count", s_list_in, s_count_out, eval_count, nullptr),
    QV_BLOCK("Curves.PointX", s_point_in, s_value_out, eval_point_x, nullptr),
    QV_BLOCK("Curves.PointY", s_point_in, s_value_out, eval_point_y, nullptr),
};

const qv_category k_category = {"Curvas", QV_RGB(233, 30, 99), QV_RGB(194, 24, 91)};

bool curves_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_curves.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc k_desc = {.name = "quovix-curves", .version = "1.0.0", .init = curves_init};

}  // namespace

QV_EXTERN_C QV_EXPORT qv_json_node* qv_curves_line(int32_t steps, double x0, double y0, double x1,
                                                   double y1) {
    // Capturing by reference works because sample() calls the lambda only before it returns, while
    // the parameters still exist. With x0 = 2, x1 = 10 and 4 steps, x runs 2, 4, 6, 8, 10.
    return sample(steps, [&](double t, double& x, double& y) {
        x = t * (x1 - x0) + x0;
        y = (y1 - y0) * t + y0;
    });
}

QV_EXTERN_C QV_EXPORT qv_json_node* qv_curves_bezier(int32_t steps, double x0, double y0,
                                                     double cx1, double cy1, double cx2, double cy2,
                                                     double x1, double y1) {
    return sample(steps, [&](double t, double& x, double& y) {
        double u = 1 - t;
        // The four weights add up to 1. At t = 0.5 they are 0.125, 0.375, 0.375 and 0.125; at t =
        // 0 only a is left and at t = 1 only d, so the curve starts and ends on its end points.
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        x = a * x0 + b * cx1 + c * cx2 + d * x1;
        y = a * y0 + b * cy1 + c * cy2 + d * y1;
    });
}

QV_EXTERN_C QV_EXPORT qv_json_node* qv_curves_quadratic(int32_t steps, double x0, double y0,
                                                        double cx, double cy, double x1,
                                                        double y1) {
    return sample(steps, [&](double t, double& x, double& y) {
        double u = 1 - t;
        // At t = 0.5 the weights are 0.25, 0.5 and 0.25, so 0, 10 and 20 give x = 0 + 5 + 5 = 10.
        x = u * u * x0 + 2 * u * t * cx + t * t * x1;
        y = u * u * y0 + 2 * u * t * cy + t * t * y1;
    });
}

QV_EXTERN_C QV_EXPORT qv_json_node* qv_curves_arc(int32_t steps, double cx, double cy,
                                                  double radius, double start_degrees,
                                                  double end_degrees) {
    double a0 = start_degrees * M_PI / 180, a1 = end_degrees * M_PI / 180;
    return sample(steps, [&](double t, double& x, double& y) {
        // Angles are not wrapped: an end below the start sweeps backwards, and a span over 360
        // degrees passes over the same points again. From 0 to 180 degrees in 2 steps, radius 2
        // around the origin gives about (2, 0), (0, 2) and (-2, 0).
        double theta = a0 + t * (a1 - a0);
        x = cx + radius * std::cos(theta);
        y = cy + radius * std::sin(theta);
    });
}

QV_EXTERN_C QV_EXPORT qv_json_node* qv_curves_circle(int32_t steps, double cx, double cy,
                                                     double radius) {
    // The last point falls on the first, up to rounding, which closes the outline: 4 steps give 5
    // points, 90 degrees apart.
    return qv_curves_arc(steps, cx, cy, radius, 0, 360);
}

QV_EXTERN_C QV_EXPORT int32_t qv_curves_count(const qv_json_node* list) {
    return qv_json_kind(list) == QV_JSON_ARRAY && list
               ? static_cast<int32_t>(qv_json_array_length(list))
               : 0;
}

// Getters hand out references of their own; each is released here.
QV_EXTERN_C QV_EXPORT bool qv_curves_point(const qv_json_node* list, int32_t index, double* x,
                                           double* y) {
    // Also covers a null or non-array list, whose count is 0, and rules out negative values before
    // the unsigned cast below.
    if (index < 0 || index >= qv_curves_count(list)) return false;
    qv_json_node* p = qv_json_array_get(list, static_cast<uint32_t>(index));
    // Elements past the second are ignored, while a shorter array is not taken as a point.
    bool ok = p && qv_json_kind(p) == QV_JSON_ARRAY && qv_json_array_length(p) >= 2;
    if (ok) {
        qv_json_node* a = qv_json_array_get(p, 0);
        qv_json_node* b = qv_json_array_get(p, 1);
        // Either output pointer may be null when the caller wants just one coordinate.
        if (x) *x = qv_json_as_number(a, 0);
        if (y) *y = qv_json_as_number(b, 0);
        qv_json_release(a);
        qv_json_release(b);
    }
    qv_json_release(p);
    return ok;
}

QV_LIBRARY_EXPORTS(qv_curves_get_library, k_desc)
