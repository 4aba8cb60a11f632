// The vector-drawing store: drawings are command lists kept by the host.
#include "internal.h"

#include <cstdlib>

namespace {

// Runs through the class record below when the object is destroyed. The cast back from the header
// works only while the header sits at the start of qv_vector_data. The command array goes first,
// because its pointer lives in the record freed next.
void drawing_destroy(qv_object* object) {
    auto* d = reinterpret_cast<qv_vector_data*>(object);
    std::free(d->commands);
    std::free(d);
}

const qv_object_class s_drawing_class = {.name = "desenho vetorial", .destroy = drawing_destroy};

// A drawing stops growing when memory runs out; callers read no result.
void append(qv_vector_data* d, uint32_t op, float a = 0, float b = 0, float c = 0, float e = 0,
            float f = 0) {
    // A null drawing is ignored here, so the public calls below can be made on the result of a
    // failed create.
    if (!d) return;
    if (d->count == d->capacity) {
        // Doubling keeps the number of reallocations low: the first command makes room for 16, the
        // 17th for 32, the 33rd for 64.
        uint32_t cap = d->capacity ? d->capacity * 2 : 16;
        auto* grown =
            static_cast<qv_vector_cmd*>(std::realloc(d->commands, sizeof(qv_vector_cmd) * cap));
        if (!grown || cap <= d->capacity) return;
        d->commands = grown;
        d->capacity = cap;
    }
    // Slots an operation doesn't use hold 0: a move to (3, 4) stores {3, 4, 0, 0, 0}.
    d->commands[d->count++] = qv_vector_cmd{op, {a, b, c, e, f}};
}

}  // namespace

QV_API qv_vector_data* qv_vector_data_create(void) {
    // The zeroed record has no array, count 0 and capacity 0, which append needs for its first
    // growth: realloc of a null pointer allocates.
    auto* d = static_cast<qv_vector_data*>(std::calloc(1, sizeof(qv_vector_data)));
    if (d) qv_object_init(&d->header, &s_drawing_class);
    return d;
}

QV_API void qv_vector_data_release(qv_vector_data* drawing) {
    qv_object_release(drawing ? &drawing->header : nullptr);
}

QV_API qv_value qv_value_vector(qv_vector_data* drawing) {
    // The value takes a reference of its own, so the caller still has to release the one it got
    // from create.
    qv_object_retain(drawing ? &drawing->header : nullptr);
    qv_value v{QV_VECTOR, {}};
    v.payload.vector = drawing;
    return v;
}

QV_API void qv_vector_begin_path(qv_vector_data* d) { append(d, QV_VEC_BEGIN_PATH); }
QV_API void qv_vector_move_to(qv_vector_data* d, float x, float y) {
    append(d, QV_VEC_MOVE_TO, x, y);
}
QV_API void qv_vector_line_to(qv_vector_data* d, float x, float y) {
    append(d, QV_VEC_LINE_TO, x, y);
}
QV_API void qv_vector_close_path(qv_vector_data* d) { append(d, QV_VEC_CLOSE_PATH); }
QV_API void qv_vector_fill(qv_vector_data* d, float r, float g, float b, float a) {
    append(d, QV_VEC_FILL, r, g, b, a);
}
QV_API void qv_vector_stroke(qv_vector_data* d, float r, float g, float b, float a, float width) {
    // The only command that fills all five slots: the colour in the first four, the width in the
    // last.
    append(d, QV_VEC_STROKE, r, g, b, a, width);
}
QV_API void qv_vector_rect(qv_vector_data* d, float x, float y, float w, float h) {
    append(d, QV_VEC_RECT, x, y, w, h);
}
QV_API void qv_vector_circle(qv_vector_data* d, float cx, float cy, float radius) {
    append(d, QV_VEC_CIRCLE, cx, cy, radius);
}
