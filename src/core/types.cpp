// Block types: creation, setters, port flags and flow arguments.
#include "internal.h"

namespace {

// A type block computes nothing itself, so evaluation just clears the dirty mark.
void type_eval(qv_block* b, qv_rt*) { b->dirty = 0; }

// Frees the names duplicated by copy_ports, then the array. ports can be null while n is not:
// qv_type_block_create sets the counts before copying, so a failed allocation leaves a count
// without an array.
void free_ports(qv_rt* rt, qv_port_desc* ports, uint32_t n) {
    for (uint32_t i = 0; ports && i < n; ++i) qv_free(rt, const_cast<char*>(ports[i].name));
    qv_free(rt, ports);
}

void type_destroy(qv_block* b, qv_rt* rt) {
    auto* t = reinterpret_cast<qv_type_block*>(b);
    // Unregistered before anything is freed, while the type still has its name and ports.
    qv_rt_unregister_type(rt, t);
    // event, label, defaults and flow are not freed here because their setters keep the caller's
    // pointers.
    qv_free(rt, t->type_name);
    free_ports(rt, t->in_ports, t->n_in);
    free_ports(rt, t->out_ports, t->n_out);
    qv_free(rt, t->in_flags);
    qv_free(rt, t->out_flags);
    t->type_name = nullptr;
    t->in_ports = t->out_ports = nullptr;
    t->in_flags = t->out_flags = nullptr;
}

int type_to_string(qv_block* b, qv_rt*, char* buffer, size_t size) {
    auto* t = reinterpret_cast<qv_type_block*>(b);
    return std::snprintf(buffer, size, "[Type:%s]", t->type_name ? t->type_name : "?");
}

qv_block* type_clone(qv_block* b, qv_rt* rt) {
    auto* t = reinterpret_cast<qv_type_block*>(b);
    // Creation duplicates the name and ports and registers the clone under the same name, so the
    // two blocks share no port memory.
    qv_type_block* c = qv_type_block_create(rt, t->type_name, t->in_ports, t->n_in, t->out_ports,
                                            t->n_out, t->eval);
    if (!c) return nullptr;
    c->shape = t->shape;
    c->flags = t->flags;
    c->flow = t->flow;
    // Assigned directly: qv_type_block_set_event would force QV_SHAPE_HAT over the shape copied
    // above.
    c->event = t->event;
    c->lazy_inputs = t->lazy_inputs;
    c->label = t->label;
    c->defaults = t->defaults;
    c->value_text = t->value_text;
    // Runs after creation so that flags changed through the setters replace those creation derived
    // from the output names.
    for (uint32_t i = 0; i < t->n_in; ++i) c->in_flags[i] = t->in_flags[i];
    for (uint32_t i = 0; i < t->n_out; ++i) c->out_flags[i] = t->out_flags[i];
    return &c->base;
}

const qv_block_ops s_type_ops = {
    .eval = type_eval, .destroy = type_destroy, .to_string = type_to_string, .clone = type_clone};

// Fills the port and flag arrays of one side. A null src still gives n ports, with kind 0 and
// empty names. On failure the partial arrays stay in *ports and *flags, and the caller releases
// them by destroying the block.
bool copy_ports(qv_rt* rt, const qv_port_desc* src, uint32_t n, qv_port_desc** ports,
                int32_t** flags) {
    if (n == 0) return true;
    *ports = static_cast<qv_port_desc*>(qv_alloc(rt, sizeof(qv_port_desc) * n));
    *flags = static_cast<int32_t*>(qv_alloc(rt, sizeof(int32_t) * n));
    if (!*ports || !*flags) return false;
    for (uint32_t i = 0; i < n; ++i) {
        (*ports)[i].kind = src ? src[i].kind : 0;
        (*ports)[i].name = qv_strdup(rt, src && src[i].name ? src[i].name : "");
        if (!(*ports)[i].name) return false;
    }
    return true;
}

}  // namespace

QV_API qv_type_block* qv_type_block_create(qv_rt* rt, const char* name, const qv_port_desc* inputs,
                                           uint32_t n_inputs, const qv_port_desc* outputs,
                                           uint32_t n_outputs, qv_eval_fn eval) {
    auto* t = reinterpret_cast<qv_type_block*>(
        qv_block_alloc_base(rt, QV_KIND_TYPE, sizeof(qv_type_block), 0, 0, &s_type_ops));
    if (!t) return nullptr;
    t->type_name = qv_strdup(rt, name ? name : "");
    t->n_in = n_inputs;
    t->n_out = n_outputs;
    t->eval = eval;
    if (!t->type_name || !copy_ports(rt, inputs, n_inputs, &t->in_ports, &t->in_flags) ||
        !copy_ports(rt, outputs, n_outputs, &t->out_ports, &t->out_flags)) {
        qv_block_destroy(&t->base, rt);
        return nullptr;
    }
    // An output whose name ends in '?' starts as boolean: for "ready?" len is 6 and n[5] is '?'.
    // The length test keeps an empty name from reading n[-1]. A later
    // qv_type_block_set_output_flags replaces this value.
    for (uint32_t i = 0; i < n_outputs; ++i) {
        const char* n = t->out_ports[i].name;
        size_t len = std::strlen(n);
        if (len > 0 && n[len - 1] == '?') t->out_flags[i] = QV_OUT_BOOLEAN;
    }
    // Registered last, so a type that failed halfway does not enter the registry.
    if (!qv_rt_register_type(rt, t)) {
        qv_block_destroy(&t->base, rt);
        return nullptr;
    }
    return t;
}

QV_API qv_type_block* qv_type_block_find(qv_rt* rt, const char* name) {
    return qv_rt_find_type(rt, name);
}

QV_API void qv_type_block_destroy(qv_type_block* type, qv_rt* rt) {
    if (type) qv_block_destroy(&type->base, rt);
}

QV_API void qv_type_block_set_shape(qv_type_block* type, uint32_t shape) {
    if (type) type->shape = shape;
}

// Adds to the bits already set; this setter cannot clear one.
QV_API void qv_type_block_set_flags(qv_type_block* type, uint32_t bits) {
    if (type) type->flags |= bits;
}

// Keeps the pointer, so the string must outlive its use by the type. A null event removes the
// event but leaves the shape as it was.
QV_API void qv_type_block_set_event(qv_type_block* type, const char* event) {
    if (!type) return;
    type->event = event;
    if (event) type->shape = QV_SHAPE_HAT;
}

// Both pointers are kept, not copied, and each call replaces both: passing null for one clears it.
QV_API void qv_type_block_set_label(qv_type_block* type, const char* label, const char* defaults) {
    if (!type) return;
    type->label = label;
    type->defaults = defaults;
}

QV_API void qv_type_block_set_flow(qv_type_block* type, const qv_flow_desc* flow) {
    if (type) type->flow = flow;
}

QV_API void qv_type_block_set_pure(qv_type_block* type, uint32_t code, qv_pure_fn fn,
                                   uint32_t arity) {
    if (!type) return;
    type->pure_op = code;
    type->pure_fn = fn;
    type->pure_arity = arity;
}

QV_API void qv_type_block_set_pure_limit(qv_type_block* type, double limit) {
    if (type) type->pure_limit = limit;
}

QV_API void qv_type_block_set_value_text(qv_type_block* type, qv_value_text_fn hook) {
    if (type) type->value_text = hook;
}

QV_API void qv_type_block_set_instance_hooks(qv_type_block* type, uint64_t data_size,
                                             qv_instance_init_fn init,
                                             qv_instance_deinit_fn deinit) {
    if (!type) return;
    type->data_size = data_size;
    type->init = init;
    type->deinit = deinit;
}

QV_API void qv_type_block_set_input_flags(qv_type_block* type, uint32_t index, int32_t flags) {
    if (type && index < type->n_in) type->in_flags[index] = flags;
}

QV_API void qv_type_block_set_output_flags(qv_type_block* type, uint32_t index, int32_t flags) {
    if (type && index < type->n_out) type->out_flags[index] = flags;
}

// A result of 0 means no flags, a null type or an index past the inputs; callers cannot tell these
// apart.
QV_API int32_t qv_type_block_input_flags(const qv_type_block* type, uint32_t index) {
    return type && index < type->n_in ? type->in_flags[index] : 0;
}

QV_API int32_t qv_type_block_output_flags(const qv_type_block* type, uint32_t index) {
    return type && index < type->n_out ? type->out_flags[index] : 0;
}

QV_API bool qv_flow_arg_truthy(qv_flow_state* state, uint32_t index) {
    if (!state || !state->arg) return false;
    // The value handed back by arg is owned here, so it is freed once its truth has been read.
    qv_value v = state->arg(state, index);
    bool truth = qv_value_truthy(v);
    qv_value_free(&v);
    return truth;
}

QV_API int64_t qv_flow_arg_integer(qv_flow_state* state, uint32_t index) {
    if (!state || !state->arg) return 0;
    qv_value v = state->arg(state, index);
    // A value that is not a number gives 0; a real such as 2.5 is rounded to 3.
    int64_t n = qv_value_as_integer(v, 0);
    qv_value_free(&v);
    return n;
}
