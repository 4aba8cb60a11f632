// Block instances: creation, wiring, inputs, outputs and pull evaluation.
#include "internal.h"

#include <cstdlib>

namespace {

// Clears dirty after the type's eval has run, so a mark the eval sets on its own block does not
// last. A type without an eval just becomes clean.
void instance_eval(qv_block* b, qv_rt* rt) {
    if (b->type && b->type->eval) b->type->eval(b, rt);
    b->dirty = 0;
}

// The type's deinit runs first because it may still need b->data, which is freed right after it.
void instance_destroy(qv_block* b, qv_rt* rt) {
    if (b->type && b->type->deinit) b->type->deinit(b, rt);
    qv_free(rt, b->data);
    b->data = nullptr;
}

// Type "Graphics.Window" with id 7 and name "main" gives "[Graphics.Window#7 main]"; without a
// name it is "[Graphics.Window#7]". The result is snprintf's: the full length wanted, which can
// exceed size when the text was cut.
int instance_to_string(qv_block* b, qv_rt*, char* buffer, size_t size) {
    const char* type = b->type && b->type->type_name ? b->type->type_name : "Block";
    bool named = b->name && b->name[0];
    return std::snprintf(buffer, size, "[%s#%llu%s%s]", type,
                         static_cast<unsigned long long>(b->id), named ? " " : "",
                         named ? b->name : "");
}

// The copy starts as a new block of the same type, with its own id and with data set up by the
// type's init rather than taken from b. It reads from the same source blocks as b, while defaults
// and outputs are cloned values. It stays dirty, as creation left it, unless the type's init
// changes that.
qv_block* instance_clone(qv_block* b, qv_rt* rt) {
    qv_block* c = qv_block_create(rt, b->type);
    if (!c) return nullptr;
    if (b->name) c->name = qv_strdup(rt, b->name);
    for (uint32_t i = 0; i < b->n_inputs && i < c->n_inputs; ++i) {
        c->inputs[i].source = b->inputs[i].source;
        c->inputs[i].source_output = b->inputs[i].source_output;
        c->inputs[i].default_value = qv_value_clone(b->inputs[i].default_value);
    }
    for (uint32_t i = 0; i < b->n_outputs && i < c->n_outputs; ++i)
        c->outputs[i] = qv_value_clone(b->outputs[i]);
    return c;
}

// The address of this table also serves as a mark: qv_block_eval compares ops with it to recognise
// plain instances.
const qv_block_ops s_instance_ops = {.eval = instance_eval,
                                     .destroy = instance_destroy,
                                     .to_string = instance_to_string,
                                     .clone = instance_clone};

// Also cleans up records that were only partly built, hence the checks for null arrays, whose
// counts may already be set. Source blocks are only pointed at by the slots, so they are left
// alone.
void release_record(qv_block* b, qv_rt* rt) {
    qv_free(rt, b->name);
    for (uint32_t i = 0; b->inputs && i < b->n_inputs; ++i) {
        qv_value_free(&b->inputs[i].default_value);
        // The cache is freed with std::free, unlike the arrays around it, because
        // qv_value_to_string allocates it and qv_block_input_text frees it the same way.
        std::free(b->inputs[i].text_cache);
    }
    qv_free(rt, b->inputs);
    for (uint32_t i = 0; b->outputs && i < b->n_outputs; ++i) qv_value_free(&b->outputs[i]);
    qv_free(rt, b->outputs);
    qv_free(rt, b);
}

}  // namespace

// record_size may exceed qv_block for records that begin with one and add fields of their own; a
// smaller size is refused. The failure paths rely on qv_alloc returning zeroed memory, since
// release_record reads name and the array pointers before anything here has set them all.
QV_API qv_block* qv_block_alloc_base(qv_rt* rt, uint32_t kind, size_t record_size,
                                     uint32_t n_inputs, uint32_t n_outputs,
                                     const qv_block_ops* ops) {
    if (!rt || record_size < sizeof(qv_block)) return nullptr;
    auto* b = static_cast<qv_block*>(qv_alloc(rt, record_size));
    if (!b) return nullptr;
    b->kind = kind;
    b->ops = ops;
    b->n_inputs = n_inputs;
    b->n_outputs = n_outputs;
    // A new block has no computed outputs yet, so the first read through a connection evaluates
    // it.
    b->dirty = 1;
    if (n_inputs)
        b->inputs = static_cast<qv_input_slot*>(qv_alloc(rt, sizeof(qv_input_slot) * n_inputs));
    if (n_outputs) b->outputs = static_cast<qv_value*>(qv_alloc(rt, sizeof(qv_value) * n_outputs));
    if ((n_inputs && !b->inputs) || (n_outputs && !b->outputs)) {
        release_record(b, rt);
        return nullptr;
    }
    b->id = qv_rt_next_id(rt);
    // An unlisted block would outlive the runtime's teardown: not made at all instead.
    if (!qv_rt_register_block(rt, b)) {
        release_record(b, rt);
        return nullptr;
    }
    return b;
}

QV_API qv_block* qv_block_create(qv_rt* rt, qv_type_block* type) {
    if (!type) {
        quovix_set_error(rt, "qv_block_create: type is NULL");
        return nullptr;
    }
    qv_block* b = qv_block_alloc_base(rt, QV_KIND_INSTANCE, sizeof(qv_block), type->n_in,
                                      type->n_out, &s_instance_ops);
    if (!b) return nullptr;
    // Must be set before anything below can fail: qv_block_destroy reaches the type's deinit
    // through it. That deinit must therefore cope with null data and with an init that stopped
    // halfway.
    b->type = type;
    if (type->data_size) {
        b->data = qv_alloc(rt, type->data_size);
        if (!b->data) {
            qv_block_destroy(b, rt);
            return nullptr;
        }
    }
    if (type->init && !type->init(b, rt)) {
        qv_block_destroy(b, rt);
        return nullptr;
    }
    return b;
}

// The block leaves the runtime's list first, then its kind's destroy runs while name, inputs and
// outputs still exist, and the record goes last.
QV_API void qv_block_destroy(qv_block* block, qv_rt* rt) {
    if (!block) return;
    qv_rt_unregister_block(rt, block);
    if (block->ops && block->ops->destroy) block->ops->destroy(block, rt);
    release_record(block, rt);
}

QV_API qv_block* qv_block_clone(qv_block* block, qv_rt* rt) {
    if (!block || !block->ops || !block->ops->clone) return nullptr;
    return block->ops->clone(block, rt);
}

QV_API int qv_block_to_string(qv_block* block, qv_rt* rt, char* buffer, size_t size) {
    if (!block || !buffer || !size) return 0;
    if (block->ops && block->ops->to_string) return block->ops->to_string(block, rt, buffer, size);
    return std::snprintf(buffer, size, "[Block#%llu]", static_cast<unsigned long long>(block->id));
}

// The kind field is what makes the cast valid: type blocks and libraries are handled as qv_block
// records too, and another kind gives null.
QV_API qv_type_block* qv_block_as_type(qv_block* block) {
    return block && block->kind == QV_KIND_TYPE ? reinterpret_cast<qv_type_block*>(block) : nullptr;
}

QV_API qv_library* qv_block_as_library(qv_block* block) {
    return block && block->kind == QV_KIND_LIBRARY ? reinterpret_cast<qv_library*>(block) : nullptr;
}

// Both indexes are checked before anything changes, so a refused call leaves the old connection in
// place. Cycles are not looked for here; qv_block_eval finds them when it runs.
QV_API bool qv_block_connect(qv_block* block, uint32_t input, qv_block* source, uint32_t output) {
    if (!block || !source || input >= block->n_inputs || output >= source->n_outputs) return false;
    block->inputs[input].source = source;
    block->inputs[input].source_output = output;
    block->dirty = 1;
    return true;
}

QV_API void qv_block_disconnect(qv_block* block, uint32_t input) {
    if (!block || input >= block->n_inputs) return;
    // source_output can keep its old value, since it is read only while source is set. From here
    // on the input gives its default.
    block->inputs[input].source = nullptr;
    block->dirty = 1;
}

QV_API bool qv_block_set_default(qv_block* block, uint32_t input, qv_value value) {
    if (!block || input >= block->n_inputs) return false;
    // Cloned before the old default is freed, so passing the slot's current default back in works.
    // The caller keeps its own value and still has to free it.
    qv_value copy = qv_value_clone(value);
    qv_value_free(&block->inputs[input].default_value);
    block->inputs[input].default_value = copy;
    return true;
}

// A connected source wins over the default and is brought up to date first. The result still
// belongs to the slot it was read from: the caller must not free it, and it may go stale when that
// slot is next written.
QV_API qv_value qv_block_get_input(qv_block* block, qv_rt* rt, uint32_t index) {
    if (!block || index >= block->n_inputs) return qv_value_none();
    qv_input_slot& slot = block->inputs[index];
    qv_block* src = slot.source;
    if (src) {
        if (src->dirty) qv_block_eval(src, rt);
        if (slot.source_output < src->n_outputs) return src->outputs[slot.source_output];
    }
    return slot.default_value;
}

// Text is returned straight from the value; other kinds are formatted into the slot's cache. Such
// a result lasts until the next call that formats the same input, while results for different
// inputs can be held side by side.
QV_API const char* qv_block_input_text(qv_block* block, qv_rt* rt, uint32_t index) {
    if (!block || index >= block->n_inputs) return "";
    qv_value v = qv_block_get_input(block, rt, index);
    if (v.kind == QV_TEXT) return v.payload.s ? v.payload.s : "";
    qv_input_slot& slot = block->inputs[index];
    std::free(slot.text_cache);
    slot.text_cache = qv_value_to_string(v);
    return slot.text_cache ? slot.text_cache : "";
}

QV_API double qv_block_input_number(qv_block* block, qv_rt* rt, uint32_t index, double fallback) {
    return qv_value_as_number(qv_block_get_input(block, rt, index), fallback);
}

QV_API int64_t qv_block_input_integer(qv_block* block, qv_rt* rt, uint32_t index,
                                      int64_t fallback) {
    return qv_value_as_integer(qv_block_get_input(block, rt, index), fallback);
}

QV_API bool qv_block_input_truthy(qv_block* block, qv_rt* rt, uint32_t index) {
    return qv_value_truthy(qv_block_get_input(block, rt, index));
}

// Takes ownership of value, whereas qv_block_set_default copies it; the caller must not free it
// afterwards.
QV_API void qv_block_set_output(qv_block* block, uint32_t index, qv_value value) {
    if (!block || index >= block->n_outputs) {
        qv_value_free(&value);  // taken over: not storing it must not leak it
        return;
    }
    qv_value* slot = &block->outputs[index];
    // Depends on the order of the kinds: those that own memory must be numbered after QV_REAL.
    if (slot->kind > QV_REAL) qv_value_free(slot);  // numbers and none own nothing
    *slot = value;
}

// Evaluates the block whether or not it is dirty, but its sources only when they are. The
// evaluating flag is set for the whole run, so coming back to the same block through its inputs
// reveals a cycle.
QV_API void qv_block_eval(qv_block* block, qv_rt* rt) {
    if (!block || !block->ops || !block->ops->eval) return;
    if (block->evaluating) {
        const char* name = block->type && block->type->type_name ? block->type->type_name : "?";
        quovix_set_error(rt, "ciclo detectado em '%s' - conexão ignorada", name);
        return;
    }
    block->evaluating = 1;
    // Points at the runtime's own error text, so the check after the loop sees what the sources
    // wrote. An error already there beforehand hides new ones, and the block is then evaluated as
    // usual.
    const char* error = rt ? rt->error : "";
    bool clean_before = error[0] == '\0';
    // Types with lazy inputs skip this pass; their sources run only when qv_block_get_input asks
    // for them, so an input that is not read costs nothing.
    if (!(block->type && block->type->lazy_inputs)) {
        for (uint32_t i = 0; i < block->n_inputs; ++i) {
            qv_block* src = block->inputs[i].source;
            if (src && src->dirty) qv_block_eval(src, rt);
        }
        if (clean_before && error[0] != '\0') {
            // The block stays dirty on this path, so a later read tries again instead of taking
            // old outputs as current.
            block->evaluating = 0;
            return;
        }
    }
    // Instances, nearly every block evaluated, go straight to their type's evaluation.
    if (block->ops == &s_instance_ops)
        instance_eval(block, rt);
    else
        block->ops->eval(block, rt);
    block->evaluating = 0;
}
