/* quovix-curves: lines, Bezier curves, arcs and circles sampled into point lists (a JSON
 * array of [x, y] arrays), and points read back out of such lists. */
#ifndef QV_CURVES_H
#define QV_CURVES_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

#define QV_CURVES_MAX_STEPS 100000

/* Each returns a new list of steps + 1 points (steps clamped to 1..QV_CURVES_MAX_STEPS),
 * the caller's, or null when the host cannot allocate it. */
QV_EXPORT qv_json_node* qv_curves_line(int32_t steps, double x0, double y0, double x1, double y1);
QV_EXPORT qv_json_node* qv_curves_bezier(int32_t steps, double x0, double y0, double cx1,
                                         double cy1, double cx2, double cy2, double x1, double y1);
QV_EXPORT qv_json_node* qv_curves_quadratic(int32_t steps, double x0, double y0, double cx,
                                            double cy, double x1, double y1);
QV_EXPORT qv_json_node* qv_curves_arc(int32_t steps, double cx, double cy, double radius,
                                      double start_degrees, double end_degrees);
QV_EXPORT qv_json_node* qv_curves_circle(int32_t steps, double cx, double cy, double radius);
/* The list's length; 0 for null or a node that is not an array. */
QV_EXPORT int32_t qv_curves_count(const qv_json_node* list);
/* Point `index` of the list (0 for coordinates that are not numbers); false, writing
 * nothing, when it does not exist. */
QV_EXPORT bool qv_curves_point(const qv_json_node* list, int32_t index, double* x, double* y);

QV_EXPORT const qv_lib_desc* qv_curves_get_library(void);

QV_END_DECLS

#endif
