// Variables: named values in the host's tables (a global table and a chain of scopes).
// Get, Set and Change keep a lookup cache in the block, so a variable used in a loop is
// found without hashing its name each time.
#include "qv_variables.h"
#include "quovix.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double k_two_63 = 9223372036854775808.0;

// The process-wide epoch record; set at init, before any block runs.
const qv_vars_epoch_rec* s_epoch;

// The block's lookup cache, made on first use: the host's reference and, beside it, the
// variable's own slot as the host last handed it out, good while the epoch counter, the
// current scope and the name pointer are the same. When nothing is connected to the name
// input, the name is the input's default text, which stays at one address between
// evaluations: the host may then compare pointers instead of texts.
struct var_cache {
    qv_vars_ref ref;
    qv_value* slot;
    uint64_t slot_epoch;
    qv_vars_scope* slot_scope;
    const char* slot_name;
};

var_cache* cache_of(qv_block* b, qv_rt* rt) {
    if (!b->data) {
        auto* c = static_cast<var_cache*>(qv_alloc(rt, sizeof(var_cache)));
        if (!c) return nullptr;  // the host looks names up without a cache
        c->ref.name_const = b->n_inputs >= 1 && b->inputs[0].source == nullptr;
        b->data = c;
    }
    return static_cast<var_cache*>(b->data);
}

qv_vars_ref* ref_of(qv_block* b, qv_rt* rt) {
    var_cache* c = cache_of(b, rt);
    return c ? &c->ref : nullptr;
}

[[gnu::noinline]] qv_value* slot_fill(qv_block* b, qv_rt* rt, const char* name) {
    var_cache* c = cache_of(b, rt);
    if (!c) return nullptr;
    qv_value* slot = qv_vars_slot_ref(name, &c->ref);
    // Only a constant name may key the kept slot: another text could sit at the same address.
    c->slot = c->ref.name_const ? slot : nullptr;
    c->slot_epoch = s_epoch->counter;
    c->slot_scope = s_epoch->scope;
    c->slot_name = name;
    return slot;
}

// The variable's slot, without a call into the host while the kept one is still good;
// null when the variable does not exist (or there is no cache to keep it in).
inline qv_value* slot_of(qv_block* b, qv_rt* rt, const char* name) {
    const auto* c = static_cast<const var_cache*>(b->data);
    if (c && c->slot && c->slot_name == name && c->slot_epoch == s_epoch->counter &&
        c->slot_scope == s_epoch->scope) [[likely]]
        return c->slot;
    return slot_fill(b, rt, name);
}

bool owns_nothing(uint32_t kind) { return kind <= QV_REAL || kind == QV_BLOCK; }

// Stores v: in place over a value that owns nothing, as the host itself would; anything
// else through the host, which copies it in (and creates a global the first time).
void store(qv_block* b, qv_rt* rt, const char* name, qv_value* slot, qv_value v) {
    if (slot && owns_nothing(v.kind) && owns_nothing(slot->kind)) [[likely]] {
        *slot = v;
        return;
    }
    qv_vars_set_ref(name, v, ref_of(b, rt));
}

// The name input's text; a typed name is the default text itself, with no call into the host.
const char* name_of(qv_block* b, qv_rt* rt) {
    if (b->n_inputs >= 1 && !b->inputs[0].source && b->inputs[0].default_value.kind == QV_TEXT &&
        b->inputs[0].default_value.payload.s)
        return b->inputs[0].default_value.payload.s;
    return qv_block_input_text(b, rt, 0);
}

// Input i as it stands when reading it needs no evaluation (the evaluated source's output
// or the typed default), else the host's reading, which evaluates a dirty source.
qv_value input_of(qv_block* b, qv_rt* rt, uint32_t i) {
    if (i < b->n_inputs) {
        const qv_input_slot& slot = b->inputs[i];
        const qv_block* src = slot.source;
        if (!src) return slot.default_value;
        if (!src->dirty && slot.source_output < src->n_outputs)
            return src->outputs[slot.source_output];
    }
    return qv_block_get_input(b, rt, i);
}

void eval_var_get(qv_block* b, qv_rt* rt) {
    const char* name = name_of(b, rt);
    const qv_value* v = name[0] ? slot_of(b, rt, name) : nullptr;
    // Numbers own nothing: copied in place over a number output.
    if (v && v->kind <= QV_REAL && b->n_outputs > 0 && b->outputs[0].kind <= QV_REAL)
        b->outputs[0] = *v;
    else
        qv_block_set_output(b, 0, v ? qv_value_clone(*v) : qv_value_integer(0));
    b->dirty = 0;
}

void eval_var_set(qv_block* b, qv_rt* rt) {
    const char* name = name_of(b, rt);
    if (name[0]) store(b, rt, name, slot_of(b, rt, name), input_of(b, rt, 1));
    b->dirty = 0;
}

bool is_whole(double x) { return x == std::trunc(x); }  // false for NaN

bool below_2_52(int64_t x) { return x > -(int64_t{1} << 52) && x < (int64_t{1} << 52); }

// A real when either side has a fraction, else an integer; a sum that leaves the 64-bit
// integers stays a real instead of overflowing the conversion.
void eval_var_change(qv_block* b, qv_rt* rt) {
    const char* name = name_of(b, rt);
    if (!name[0]) {
        b->dirty = 0;
        return;
    }
    const qv_value step = input_of(b, rt, 1);
    qv_value* current = slot_of(b, rt, name);
    // Integers below 2^52 add exactly in doubles too: the sum below is the same one.
    if (current && current->kind == QV_INTEGER && step.kind == QV_INTEGER &&
        below_2_52(current->payload.i) && below_2_52(step.payload.i)) [[likely]] {
        current->payload.i += step.payload.i;
        b->dirty = 0;
        return;
    }
    double d = qv_value_as_number(step, 0.0);
    double c = current ? qv_value_as_number(*current, 0.0) : 0.0;
    double sum = c + d;
    qv_value v;
    if ((current && !is_whole(c)) || !is_whole(d) || !(std::fabs(sum) < k_two_63))
        v = qv_value_real(sum);
    else
        v = qv_value_integer(static_cast<int64_t>(std::round(sum)));
    store(b, rt, name, current, v);
    b->dirty = 0;
}

qv_value declared_value(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 1);
    return v.kind == QV_NONE ? qv_value_integer(0) : v;
}

void eval_var_local(qv_block* b, qv_rt* rt) {
    const char* name = qv_block_input_text(b, rt, 0);
    if (name[0]) qv_vars_declare_local(name, declared_value(b, rt));
    b->dirty = 0;
}

void eval_var_global(qv_block* b, qv_rt* rt) {
    const char* name = qv_block_input_text(b, rt, 0);
    if (name[0]) qv_vars_declare_global(name, declared_value(b, rt));
    b->dirty = 0;
}

void eval_var_delete(qv_block* b, qv_rt* rt) {
    const char* name = qv_block_input_text(b, rt, 0);
    if (name[0] && !qv_vars_delete(name)) quovix_set_error(rt, "variável '%s' não existe", name);
    b->dirty = 0;
}

// Only plain decimal numbers: words strtod would also take ("inf", "nan") and hex forms
// are texts a project saved, not numbers.
bool decimal_chars(const char* p) {
    bool digit = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            digit = true;
        else if (!std::strchr("+-.eE", *p))
            return false;
    }
    return digit;
}

const qv_port_desc s_name_value[] = {{"variável", QV_TEXT}, {"valor", QV_NONE}};
const qv_port_desc s_name[] = {{"variável", QV_TEXT}};

// Input 0 of every type names a variable: the editor offers a variable picker there. One
// entry per input of the row's port array.
const int32_t s_variable_value_in[] = {QV_IN_VARIABLE, 0};
const int32_t s_variable_in[] = {QV_IN_VARIABLE};
const qv_port_desc s_value_out[] = {{"valor", QV_NONE}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Variables.Set", s_name_value, nullptr, eval_var_set, "Define o valor de uma variavel",
             .pure_op = QV_PURE_VAR_SET, .pure_arity = 2, .input_flags = s_variable_value_in),
    QV_BLOCK("Variables.Change", s_name_value, nullptr, eval_var_change,
             "Altera (incrementa) o valor de uma variavel", .pure_op = QV_PURE_VAR_CHANGE,
             .pure_arity = 2, .input_flags = s_variable_value_in),
    QV_BLOCK("Variables.Get", s_name, s_value_out, eval_var_get, "Le o valor de uma variavel",
             .pure_op = QV_PURE_VAR_GET, .pure_arity = 1, .input_flags = s_variable_in),
    QV_BLOCK("Variables.DeclareLocal", s_name_value, nullptr, eval_var_local,
             "Cria uma variavel que so existe neste script (ou nesta chamada de Meus Blocos)",
             .input_flags = s_variable_value_in),
    QV_BLOCK("Variables.DeclareGlobal", s_name_value, nullptr, eval_var_global,
             "Cria uma variavel visivel em todos os scripts", .input_flags = s_variable_value_in),
    QV_BLOCK("Variables.Delete", s_name, nullptr, eval_var_delete,
             "Apaga a variavel (a local, se houver; senao a global)", .input_flags = s_variable_in),
};

const qv_category s_category = {"Variáveis", QV_RGB(255, 140, 26), QV_RGB(219, 110, 0)};

bool variables_init(qv_rt* rt, qv_library* lib) {
    s_epoch = qv_vars_epoch();
    return qv_register_blocks(rt, lib, &s_category, "src/qv_variables.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Never called by the host.
void variables_deinit(qv_rt*, qv_library*) { qv_vars_clear(); }

const qv_lib_desc _qv_lib_desc_variables = {.name = "quovix-variables",
                                            .version = "1.0.0",
                                            .init = variables_init,
                                            .deinit = variables_deinit};

}  // namespace

QV_EXTERN_C QV_EXPORT int qv_variables_count(void) { return qv_vars_global_count(); }

QV_EXTERN_C QV_EXPORT const char* qv_variables_name(int i) {
    const char* name = qv_vars_global_name(i);
    return name ? name : "";
}

QV_EXTERN_C QV_EXPORT const qv_value* qv_variables_value(int i) { return qv_vars_global_value(i); }

QV_EXTERN_C QV_EXPORT void qv_variables_reset_blocks(void) { qv_vars_reset_blocks(); }

QV_EXTERN_C QV_EXPORT void qv_variables_clear(void) { qv_vars_clear(); }

QV_EXTERN_C QV_EXPORT void qv_variables_set_text(const char* name, const char* text) {
    if (!name || !name[0]) return;
    if (!text) text = "";
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    qv_value v;
    char* end = nullptr;
    errno = 0;
    long long n = decimal_chars(p) ? std::strtoll(p, &end, 10) : 0;
    if (end && end != p && *end == '\0' && errno == 0) {
        v = qv_value_integer(n);
    } else {
        double x = decimal_chars(p) ? std::strtod(p, &end) : 0.0;
        bool real = end && end != p && *end == '\0' && std::isfinite(x);
        v = real ? qv_value_real(x) : qv_value_text(text);
    }
    qv_vars_declare_global(name, v);
    qv_value_free(&v);
}

QV_LIBRARY_EXPORTS(qv_variables_get_library, _qv_lib_desc_variables)
