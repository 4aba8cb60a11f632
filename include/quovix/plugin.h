/* Quovix block-library plug-in pattern: the exported getters and one helper that
 * registers a library's types from a static table.
 *
 * A library reads top to bottom: its evaluation functions, its table of block
 * definitions, its init calling qv_register_blocks, then QV_LIBRARY_EXPORTS.
 * Adding a block is one function and one row.
 *
 * Lifecycle. The descriptor's init runs each time the library is registered: at start
 * for the copies linked into the program, and for a plug-in file on every load and
 * reload (a reload registers the new copy, with statics of its own, before the old
 * library goes). The host never calls the descriptor's deinit while the process runs:
 * not on unload, not on reload, not in quovix_deinit at exit. Library files are never
 * unmapped, so a library's threads and static records stay valid until the process
 * ends. What the host does call: a type's instance deinit when an instance is
 * destroyed, and the library record's on_unload (set by init) before the library and
 * its types are destroyed on unload, reload or runtime teardown. So nothing that must
 * happen (closing windows, stopping threads, flushing or renaming files) may live only
 * in deinit: do it where the work ends, in an instance deinit or in on_unload. */
#ifndef QUOVIX_PLUGIN_H
#define QUOVIX_PLUGIN_H

#include "core.h"
#include "meta.h"

#define QV_EXPORT __attribute__((visibility("default")))

/* The plug-in file exports quovix_get_library and the library's own getter; the copy
 * linked into the program defines only its own getter, hidden, so the two never collide. */
#ifdef QV_LINKED_COPY
#define QV_LIBRARY_EXPORTS(getter, descriptor) \
    QV_EXTERN_C const qv_lib_desc* getter(void) { return &(descriptor); }
#else
#define QV_LIBRARY_EXPORTS(getter, descriptor)                                      \
    QV_EXTERN_C QV_EXPORT const qv_lib_desc* getter(void) { return &(descriptor); } \
    QV_EXTERN_C QV_EXPORT const qv_lib_desc* quovix_get_library(void) { return &(descriptor); }
#endif

#define QV_COUNT_OF(array) ((uint32_t)(sizeof(array) / sizeof((array)[0])))

/* Colours are 8-bit components divided by 255, alpha 1. */
#define QV_RGB(r, g, b) \
    { (r) / 255.0f, (g) / 255.0f, (b) / 255.0f, 1.0f }

/* One row per block type. The first eight fields are the row's core (most rows are written
 * with QV_BLOCK below); every field after `description` is optional, zero meaning "not set",
 * and is written as a designator after the core, in declaration order (C++20 requires it). */
typedef struct qv_block_def {
    const char* name;
    const qv_port_desc* inputs;
    uint32_t n_inputs;
    const qv_port_desc* outputs;
    uint32_t n_outputs;
    qv_eval_fn eval;
    const char* function;    /* implementing function named in the documentation row */
    const char* description; /* null: no documentation row */
    uint32_t flags;
    const char* event;
    const qv_flow_desc* flow;
    const char* label;
    const char* defaults;
    uint32_t pure_op;
    qv_pure_fn pure_fn;
    uint32_t pure_arity;
    const int32_t* input_flags;  /* n_inputs entries, or null */
    const int32_t* output_flags; /* n_outputs entries, or null (QV_OUT_BOOLEAN ...) */
    uint8_t lazy_inputs;         /* inputs are pulled by the evaluation itself */
    uint32_t shape;
    qv_value_text_fn value_text;
    uint64_t data_size;
    qv_instance_init_fn init;
    qv_instance_deinit_fn deinit;
    double pure_limit; /* integer bound of the pure function's results */
} qv_block_def;

#ifdef __cplusplus
/* Port counts for the row helpers: an array's length, or 0 for nullptr (no ports). */
template <decltype(sizeof(0)) N>
constexpr uint32_t qv_port_count(const qv_port_desc (&)[N]) {
    return (uint32_t)N;
}
constexpr uint32_t qv_port_count(decltype(nullptr)) { return 0; }

/* The one row style of every block table:
 *     QV_BLOCK("Math.Add", s_ab, s_sum, eval_add, "Soma dois numeros", .pure_op = 1),
 * `in` and `out` are port arrays or nullptr; the documentation row names `fn`. Optional
 * fields follow as designators. QV_BLOCK_AS is the same row for a type whose documentation
 * names another function than its evaluation (flow blocks name their step function). */
#define QV_BLOCK(type, in, out, fn, text, ...) \
    QV_BLOCK_AS(type, in, out, fn, #fn, text, __VA_ARGS__)
#define QV_BLOCK_AS(type, in, out, fn, function_name, text, ...)                         \
    {                                                                                    \
        .name = (type), .inputs = (in), .n_inputs = qv_port_count(in), .outputs = (out), \
        .n_outputs = qv_port_count(out), .eval = (fn), .function = (function_name),      \
        .description = (text)__VA_OPT__(, ) __VA_ARGS__                                  \
    }
#endif

/* Sets the category, declares every documentation row, then creates and adds each type
 * in table order. Stops at the first type that cannot be created or added. */
static inline bool qv_register_blocks(qv_rt* rt, qv_library* library, const qv_category* category,
                                      const char* source, const qv_block_def* defs, uint32_t n) {
    uint32_t i;
    qv_library_set_category(library, category);
    for (i = 0; i < n; ++i)
        if (defs[i].description)
            qv_meta_declare(defs[i].name, defs[i].function, source, defs[i].description);
    for (i = 0; i < n; ++i) {
        const qv_block_def* d = &defs[i];
        uint32_t k;
        qv_type_block* t = qv_type_block_create(rt, d->name, d->inputs, d->n_inputs, d->outputs,
                                                d->n_outputs, d->eval);
        if (!t) return false;
        if (d->event) qv_type_block_set_event(t, d->event);
        if (d->shape) qv_type_block_set_shape(t, d->shape);
        if (d->flow) qv_type_block_set_flow(t, d->flow);
        if (d->flags) qv_type_block_set_flags(t, d->flags);
        if (d->label || d->defaults) qv_type_block_set_label(t, d->label, d->defaults);
        if (d->pure_op) qv_type_block_set_pure(t, d->pure_op, d->pure_fn, d->pure_arity);
        if (d->pure_limit > 0) qv_type_block_set_pure_limit(t, d->pure_limit);
        if (d->value_text) qv_type_block_set_value_text(t, d->value_text);
        if (d->data_size || d->init || d->deinit)
            qv_type_block_set_instance_hooks(t, d->data_size, d->init, d->deinit);
        for (k = 0; d->input_flags && k < d->n_inputs; ++k)
            if (d->input_flags[k]) qv_type_block_set_input_flags(t, k, d->input_flags[k]);
        for (k = 0; d->output_flags && k < d->n_outputs; ++k)
            if (d->output_flags[k]) qv_type_block_set_output_flags(t, k, d->output_flags[k]);
        if (d->lazy_inputs) t->lazy_inputs = 1; /* no setter exists: written directly */
        if (!qv_library_add(library, &t->base)) return false;
    }
    return true;
}

#endif
