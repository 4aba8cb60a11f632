// The quovix-vg block library: drawings built by blocks and turned into images.
//
// The drawing record is the host's store; these functions append whole shapes to it. A
// shape that would pass the command cap, or that the store could not take whole, is
// refused with a message and leaves the drawing as it was.
#include <cfloat>
#include <cmath>
#include <vector>

#include "quovix/json.h"
#include "vg_internal.h"

namespace {

// Runs `append` and keeps the drawing unchanged unless all `need` commands went in.
template <typename F>
bool append_shape(qv_vector_data* d, uint32_t need, F append) {
    if (!d) {
        vg_set_error("sem desenho");
        return false;
    }
    uint32_t before = d->count;
    // The cap is tested by subtraction because need never exceeds QV_VG_MAX_POINTS + 4, far below
    // the cap, so nothing can wrap. A line needs 5 commands, so it is still accepted at a count of
    // 2097147 and refused at 2097148.
    if (before > QV_VG_MAX_COMMANDS - need) {
        vg_set_error("desenho com comandos demais (limite %u)", QV_VG_MAX_COMMANDS);
        return false;
    }
    append(d);
    // The count is the only sign of a lost command, so need must equal exactly the number of
    // commands append issues. A wrong need would make every call look like a memory failure and be
    // rolled back.
    if (d->count != before + need) {
        d->count = before;  // the store drops a command it has no memory for
        vg_set_error("sem memoria");
        return false;
    }
    return true;
}

// A double as f32 without undefined behaviour: out of range becomes the infinity.
float to_f32(double v) {
    // NaN fails both comparisons and passes through the cast as NaN.
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return static_cast<float>(v);
}

// No reference is taken here, so the evaluators that call this must not release the result. An
// input of another kind counts as no drawing.
qv_vector_data* input_drawing(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    return v.kind == QV_VECTOR ? v.payload.vector : nullptr;
}

float number(qv_block* b, qv_rt* rt, uint32_t i) {
    return to_f32(qv_block_input_number(b, rt, i, 0));
}

float colour(qv_block* b, qv_rt* rt, uint32_t i) {
    double c = qv_block_input_number(b, rt, i, 0);
    // The test is written so that NaN falls to 0 along with negatives: -0.2 gives 0, 1.7 gives 1.
    // Only block inputs are clamped; the exported functions store colours as they are given.
    return c > 0 ? (c < 1 ? static_cast<float>(c) : 1.0f) : 0.0f;
}

// Outputs the input drawing itself, or a value without a drawing.
void finish_shape(qv_block* b, qv_rt* rt, qv_vector_data* d, bool ok) {
    // A missing drawing stays quiet here, so an unconnected chain of shape blocks reports nothing
    // until eval_render is asked for an image.
    if (d && !ok) quovix_set_error(rt, "%s", qv_vg_last_error());
    qv_block_set_output(b, 0, qv_value_vector(d));
    b->dirty = 0;
}

void eval_new(qv_block* b, qv_rt* rt) {
    qv_vector_data* d = qv_vg_new();
    if (!d) quovix_set_error(rt, "%s", qv_vg_last_error());
    qv_block_set_output(b, 0, qv_value_vector(d));
    // The reference from qv_vg_new is this function's own and is dropped only after the output has
    // been set; dropping it earlier could destroy the record before it is stored.
    qv_vector_data_release(d);
    b->dirty = 0;
}

void eval_line(qv_block* b, qv_rt* rt) {
    qv_vector_data* d = input_drawing(b, rt);
    // Without a drawing the && stops before the other inputs are read. The indices follow the
    // order of s_line_in, and alpha is fixed at 1 because the block has no port for it.
    bool ok =
        d && qv_vg_line(d, number(b, rt, 1), number(b, rt, 2), number(b, rt, 3), number(b, rt, 4),
                        colour(b, rt, 5), colour(b, rt, 6), colour(b, rt, 7), 1, number(b, rt, 8));
    finish_shape(b, rt, d, ok);
}

void eval_rect(qv_block* b, qv_rt* rt) {
    qv_vector_data* d = input_drawing(b, rt);
    bool ok =
        d && qv_vg_rect(d, number(b, rt, 1), number(b, rt, 2), number(b, rt, 3), number(b, rt, 4),
                        colour(b, rt, 5), colour(b, rt, 6), colour(b, rt, 7), 1);
    finish_shape(b, rt, d, ok);
}

void eval_circle(qv_block* b, qv_rt* rt) {
    qv_vector_data* d = input_drawing(b, rt);
    bool ok = d && qv_vg_circle(d, number(b, rt, 1), number(b, rt, 2), number(b, rt, 3),
                                colour(b, rt, 4), colour(b, rt, 5), colour(b, rt, 6), 1);
    finish_shape(b, rt, d, ok);
}

// Items that are lists of at least two entries are points; anything else is skipped.
void eval_polygon(qv_block* b, qv_rt* rt) {
    qv_vector_data* d = input_drawing(b, rt);
    if (!d) return finish_shape(b, rt, d, false);
    const qv_json_node* list = qv_value_as_json(qv_block_get_input(b, rt, 1));
    // Anything but an array counts as zero points, which qv_vg_polygon accepts without appending.
    uint32_t n = qv_json_kind(list) == QV_JSON_ARRAY ? qv_json_array_length(list) : 0;
    // The limit is applied to the raw item count before anything is copied, so items the loop
    // would skip count too.
    if (n > static_cast<uint32_t>(QV_VG_MAX_POINTS)) {
        quovix_set_error(rt, "poligono com pontos demais (limite %d)", QV_VG_MAX_POINTS);
        // Passing true keeps the message just set; false would replace it with qv_vg_last_error,
        // which may belong to an earlier failure.
        return finish_shape(b, rt, d, true);
    }
    std::vector<double> xy;
    for (uint32_t i = 0; i < n; ++i) {
        qv_json_node* p = qv_json_array_get(list, i);  // getters hand out a reference
        if (qv_json_kind(p) == QV_JSON_ARRAY && qv_json_array_length(p) >= 2) {
            for (uint32_t k = 0; k < 2; ++k) {
                qv_json_node* c = qv_json_array_get(p, k);
                xy.push_back(qv_json_as_number(c, 0));
                qv_json_release(c);
            }
        }
        qv_json_release(p);
    }
    double closed = qv_block_input_number(b, rt, 2, 0);
    // The flag is truncated toward zero, so 0.9 leaves the path open while 1 and -1 close it. NaN
    // differs from 0 and needs its own test to count as open.
    bool ok = qv_vg_polygon(d, xy.data(), static_cast<int32_t>(xy.size() / 2),
                            std::trunc(closed) != 0 && !std::isnan(closed), colour(b, rt, 3),
                            colour(b, rt, 4), colour(b, rt, 5), 1);
    finish_shape(b, rt, d, ok);
}

// A size outside 1..QV_IMAGE_MAX_SIDE is read as 0, which the render refuses.
int32_t side(qv_block* b, qv_rt* rt, uint32_t i) {
    double v = std::trunc(qv_block_input_number(b, rt, i, 0));
    // The range is checked while the value is still a double, so the cast always fits. 640.9
    // becomes 640, and 0.5 or NaN becomes 0.
    return v >= 1 && v <= QV_IMAGE_MAX_SIDE ? static_cast<int32_t>(v) : 0;
}

// A failed render keeps the previous image and says why.
void eval_render(qv_block* b, qv_rt* rt) {
    qv_vector_data* d = input_drawing(b, rt);
    // A null drawing is passed on deliberately: the render refuses it with its own message, which
    // is reported below.
    qv_image* img = qv_vg_render(d, side(b, rt, 1), side(b, rt, 2), number(b, rt, 3));
    if (img) {
        qv_block_set_output(b, 0, qv_value_image(img));
        qv_image_release(img);
    } else {
        quovix_set_error(rt, "%s", qv_vg_last_error());
    }
    b->dirty = 0;
}

// The position of a port in these tables is the index the evaluators read, so inserting or
// reordering one means changing the matching eval function too.
const qv_port_desc s_drawing_out[] = {{"vetor", QV_VECTOR}};
const qv_port_desc s_line_in[] = {{"vetor", QV_VECTOR}, {"x1", QV_REAL}, {"y1", QV_REAL},
                                  {"x2", QV_REAL},      {"y2", QV_REAL}, {"r", QV_REAL},
                                  {"g", QV_REAL},       {"b", QV_REAL},  {"espessura", QV_REAL}};
const qv_port_desc s_rect_in[] = {{"vetor", QV_VECTOR}, {"x", QV_REAL},      {"y", QV_REAL},
                                  {"largura", QV_REAL}, {"altura", QV_REAL}, {"r", QV_REAL},
                                  {"g", QV_REAL},       {"b", QV_REAL}};
const qv_port_desc s_circle_in[] = {{"vetor", QV_VECTOR}, {"cx", QV_REAL}, {"cy", QV_REAL},
                                    {"raio", QV_REAL},    {"r", QV_REAL},  {"g", QV_REAL},
                                    {"b", QV_REAL}};
const qv_port_desc s_polygon_in[] = {{"vetor", QV_VECTOR},   {"pontos", QV_JSON},
                                     {"fechar", QV_INTEGER}, {"r", QV_REAL},
                                     {"g", QV_REAL},         {"b", QV_REAL}};
const qv_port_desc s_render_in[] = {
    {"vetor", QV_VECTOR}, {"largura", QV_INTEGER}, {"altura", QV_INTEGER}, {"escala", QV_REAL}};
const qv_port_desc s_image_out[] = {{"imagem", QV_IMAGE}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("VG.New", nullptr, s_drawing_out, eval_new, nullptr),
    QV_BLOCK("VG.Line", s_line_in, s_drawing_out, eval_line, nullptr),
    QV_BLOCK("VG.Rect", s_rect_in, s_drawing_out, eval_rect, nullptr),
    QV_BLOCK("VG.Circle", s_circle_in, s_drawing_out, eval_circle, nullptr),
    QV_BLOCK("VG.Polygon", s_polygon_in, s_drawing_out, eval_polygon, nullptr),
    QV_BLOCK("VG.Render", s_render_in, s_image_out, eval_render, nullptr),
};

const qv_category k_category = {"Vetor", QV_RGB(171, 71, 188), QV_RGB(123, 31, 162)};

bool vg_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_vg.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Designated initialisers must keep the order in which qv_lib_desc declares its fields.
const qv_lib_desc k_desc = {.name = "quovix-vg", .version = "1.0.0", .init = vg_init};

}  // namespace

QV_EXTERN_C QV_EXPORT qv_vector_data* qv_vg_new(void) {
    qv_vector_data* d = qv_vector_data_create();
    if (!d) vg_set_error("sem memoria");
    return d;
}

// The leading fill only sets the colour the stroke uses; the width defaults to 1.
QV_EXTERN_C QV_EXPORT bool qv_vg_line(qv_vector_data* drawing, float x1, float y1, float x2,
                                      float y2, float r, float g, float b, float a, float width) {
    // The negated test also catches NaN, which width <= 0 would let through.
    if (!(width > 0)) width = 1;
    return append_shape(drawing, 5, [&](qv_vector_data* d) {
        qv_vector_fill(d, r, g, b, a);
        qv_vector_begin_path(d);
        qv_vector_move_to(d, x1, y1);
        qv_vector_line_to(d, x2, y2);
        qv_vector_stroke(d, r, g, b, a, width);
    });
}

QV_EXTERN_C QV_EXPORT bool qv_vg_rect(qv_vector_data* drawing, float x, float y, float w, float h,
                                      float r, float g, float b, float a) {
    // The fill comes first because the rasteriser paints a rectangle with the colour of the latest
    // fill or stroke. The circle depends on the same order.
    return append_shape(drawing, 2, [&](qv_vector_data* d) {
        qv_vector_fill(d, r, g, b, a);
        qv_vector_rect(d, x, y, w, h);
    });
}

QV_EXTERN_C QV_EXPORT bool qv_vg_circle(qv_vector_data* drawing, float cx, float cy, float radius,
                                        float r, float g, float b, float a) {
    return append_shape(drawing, 2, [&](qv_vector_data* d) {
        qv_vector_fill(d, r, g, b, a);
        qv_vector_circle(d, cx, cy, radius);
    });
}

QV_EXTERN_C QV_EXPORT bool qv_vg_polygon(qv_vector_data* drawing, const double* xy, int32_t n,
                                         bool closed, float r, float g, float b, float a) {
    // This runs before the point checks so that a null drawing fails even with no points.
    // append_shape sets the message and returns without calling the empty lambda.
    if (!drawing) return append_shape(drawing, 0, [](qv_vector_data*) {});
    if (!xy || n < 2) return true;
    if (n > QV_VG_MAX_POINTS) {
        vg_set_error("caminho com pontos demais (limite %d)", QV_VG_MAX_POINTS);
        return false;
    }
    // One move and n - 1 lines make n commands; the two fills and the path start add 3, and
    // closing adds 1. A closed triangle needs 7, an open one 6.
    uint32_t need = static_cast<uint32_t>(n) + 3 + (closed ? 1 : 0);
    return append_shape(drawing, need, [&](qv_vector_data* d) {
        qv_vector_fill(d, r, g, b, a);
        qv_vector_begin_path(d);
        qv_vector_move_to(d, to_f32(xy[0]), to_f32(xy[1]));
        for (int32_t i = 1; i < n; ++i)
            qv_vector_line_to(d, to_f32(xy[2 * i]), to_f32(xy[2 * i + 1]));
        if (closed) qv_vector_close_path(d);
        // This fill does the painting. The rasteriser joins the last point to the first even on an
        // open path, while a closed one also gets its outline stroked. Two points paint nothing,
        // though their commands are stored.
        qv_vector_fill(d, r, g, b, a);
    });
}

QV_LIBRARY_EXPORTS(qv_vg_get_library, k_desc)
