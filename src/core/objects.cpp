// Reference-counted objects and result objects.
#include "internal.h"

#include <cstdlib>

namespace {

// Counts references on objects through a header that holds a class pointer and a count, and builds
// ok and error results on top of it. An object starts with one reference from qv_object_init; the
// release that drops the last one calls the class's destroy, which for a result frees the held
// value and then the memory. The result functions forward to the object ones.
void result_destroy(qv_object* object) {
    // The cast holds only while the header sits at the very start of qv_result.
    auto* r = reinterpret_cast<qv_result*>(object);
    qv_value_free(&r->value);
    std::free(r);
}

const qv_object_class s_result_class = {.name = "resultado", .destroy = result_destroy};

qv_result* make_result(uint32_t tag, qv_value value) {
    auto* r = static_cast<qv_result*>(std::calloc(1, sizeof(qv_result)));
    if (!r) return nullptr;
    qv_object_init(&r->header, &s_result_class);
    r->tag = tag;
    // The result keeps its own clone, so qv_result_err_text can free its text value right after
    // this.
    r->value = qv_value_clone(value);
    return r;
}

}  // namespace

QV_API void qv_object_init(qv_object* object, const qv_object_class* cls) {
    if (!object) return;
    object->cls = cls;
    object->refs = 1;
}

QV_API void qv_object_retain(qv_object* object) {
    if (object) ++object->refs;
}

QV_API void qv_object_release(qv_object* object) {
    if (!object) return;
    // Only the release that takes the count from 1 to 0 destroys; a count already at
    // zero or below means an over-release, which must not free the object twice.
    if (object->refs <= 0) return;
    if (--object->refs == 0 && object->cls && object->cls->destroy) object->cls->destroy(object);
}

QV_API int32_t qv_object_refs(const qv_object* object) { return object ? object->refs : 0; }

QV_API qv_result* qv_result_ok(qv_value value) { return make_result(QV_RESULT_OK, value); }
QV_API qv_result* qv_result_err(qv_value value) { return make_result(QV_RESULT_ERR, value); }

QV_API qv_result* qv_result_err_text(const char* text) {
    qv_value v = qv_value_text(text && *text ? text : "erro");
    qv_result* r = make_result(QV_RESULT_ERR, v);
    qv_value_free(&v);
    return r;
}

QV_API void qv_result_retain(qv_result* result) {
    qv_object_retain(result ? &result->header : nullptr);
}

QV_API void qv_result_release(qv_result* result) {
    qv_object_release(result ? &result->header : nullptr);
}

// The value takes a reference of its own: a fresh result goes from 1 to 2, and the caller still
// has to release the first.
QV_API qv_value qv_value_result(qv_result* result) {
    if (!result) return qv_value_none();
    qv_result_retain(result);
    qv_value v{QV_RESULT, {}};
    v.payload.result = result;
    return v;
}

// Borrowed: no reference is added for the caller.
QV_API qv_result* qv_value_as_result(qv_value value) {
    return value.kind == QV_RESULT ? value.payload.result : nullptr;
}

QV_API bool qv_value_is_ok(qv_value value) {
    return value.kind == QV_RESULT && value.payload.result &&
           value.payload.result->tag == QV_RESULT_OK;
}

QV_API bool qv_value_is_err(qv_value value) {
    return value.kind == QV_RESULT && value.payload.result &&
           value.payload.result->tag == QV_RESULT_ERR;
}
