// Operators: comparisons, boolean connectives, a random integer, integer-aware arithmetic,
// text joining and length, and the literal blocks.
//
// The arithmetic types declare pure operations, so the block JIT can compile trees of
// them; their evaluation here is the reference the compiled code reproduces.
#include "quovix.h"
#include "quovix/util/compare.h"
#include "quovix/util/random.h"

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Whole results below this magnitude become integers (the JIT uses the same bound).
constexpr double k_integer_limit = 9e15;
constexpr double k_two_63 = 9223372036854775808.0;

bool is_whole(double x) { return x == std::trunc(x); }

qv_value number_value(double x) {
    qv_value v{QV_REAL, {}};
    if (!std::isfinite(x)) {
        v.payload.r = 0.0;
    } else if (is_whole(x) && std::fabs(x) < k_integer_limit) {
        v.kind = QV_INTEGER;
        v.payload.i = static_cast<int64_t>(x);
    } else {
        v.payload.r = x;
    }
    return v;
}

// ---------------------------------------------------------------- comparison

int compare_inputs(qv_block* b, qv_rt* rt) {
    return quovix::util::compare_values(qv_block_get_input(b, rt, 0), qv_block_get_input(b, rt, 1));
}

void set_bool(qv_block* b, bool flag) {
    qv_block_set_output(b, 0, qv_value_integer(flag ? 1 : 0));
    b->dirty = 0;
}

void eval_op_lt(qv_block* b, qv_rt* rt) { set_bool(b, compare_inputs(b, rt) < 0); }
void eval_op_eq(qv_block* b, qv_rt* rt) { set_bool(b, compare_inputs(b, rt) == 0); }
void eval_op_gt(qv_block* b, qv_rt* rt) { set_bool(b, compare_inputs(b, rt) > 0); }

void eval_op_and(qv_block* b, qv_rt* rt) {
    bool x = qv_block_input_truthy(b, rt, 0);
    bool y = qv_block_input_truthy(b, rt, 1);
    set_bool(b, x && y);
}

void eval_op_or(qv_block* b, qv_rt* rt) {
    bool x = qv_block_input_truthy(b, rt, 0);
    bool y = qv_block_input_truthy(b, rt, 1);
    set_bool(b, x || y);
}

void eval_op_not(qv_block* b, qv_rt* rt) { set_bool(b, !qv_block_input_truthy(b, rt, 0)); }

// ---------------------------------------------------------------- random

// xoshiro256**: 64 random bits per draw, so every integer of a wide range can come up.
quovix::util::xoshiro256ss s_rng;

// Uniform in [0, span) without modulo bias (Lemire's multiply-and-reject).
uint64_t rng_below(uint64_t span) {
    unsigned __int128 m = static_cast<unsigned __int128>(s_rng.next()) * span;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < span) {
        uint64_t floor = -span % span;
        while (low < floor) {
            m = static_cast<unsigned __int128>(s_rng.next()) * span;
            low = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

// Uniform in [0, 1], both ends included.
double rng_unit_closed() { return static_cast<double>(s_rng.next() >> 11) / 9007199254740991.0; }

// A bound that is not a number counts as 0; an infinite one as the largest finite number.
double finite_bound(double x) {
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x)) return x > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
    return x;
}

// Between a and b by linear interpolation that cannot overflow, kept inside [a, b].
double draw_between(double a, double b) {
    double u = rng_unit_closed();
    double span = b - a;
    double r = std::isfinite(span) ? a + u * span : a * (1.0 - u) + b * u;
    return r < a ? a : r > b ? b : r;
}

// A bound of the draw: its number, and the exact 64-bit integer when it is one (an
// integer value is taken as it is, since a double would round the largest ones).
struct bound {
    double x;
    bool whole;
    int64_t n;
};

bound bound_in(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_value v = qv_block_get_input(b, rt, i);
    if (v.kind == QV_INTEGER) return {static_cast<double>(v.payload.i), true, v.payload.i};
    double x = finite_bound(qv_value_as_number(v, 0.0));
    bool whole = is_whole(x) && x >= -k_two_63 && x < k_two_63;
    return {x, whole, whole ? static_cast<int64_t>(x) : 0};
}

void eval_op_random(qv_block* b, qv_rt* rt) {
    bound lo = bound_in(b, rt, 0), hi = bound_in(b, rt, 1);
    if (lo.whole && hi.whole) {
        if (lo.n > hi.n) {
            bound t = lo;
            lo = hi;
            hi = t;
        }
        // Unsigned arithmetic: the span of the whole 64-bit range wraps to 0 instead of
        // overflowing, and then every 64-bit draw is in range.
        uint64_t span = static_cast<uint64_t>(hi.n) - static_cast<uint64_t>(lo.n) + 1;
        uint64_t offset = span ? rng_below(span) : s_rng.next();
        qv_block_set_output(
            b, 0, qv_value_integer(static_cast<int64_t>(static_cast<uint64_t>(lo.n) + offset)));
    } else {
        // Fractional bounds, or whole ones past the 64-bit integers: a real in [lo, hi].
        double a = lo.x < hi.x ? lo.x : hi.x, z = lo.x < hi.x ? hi.x : lo.x;
        qv_block_set_output(b, 0, qv_value_real(draw_between(a, z)));
    }
    b->dirty = 0;
}

// ---------------------------------------------------------------- arithmetic

bool small_whole(double x) { return is_whole(x) && std::fabs(x) < k_integer_limit; }

double f_add(const double* a) { return a[0] + a[1]; }
double f_sub(const double* a) { return a[0] - a[1]; }
double f_mul(const double* a) { return a[0] * a[1]; }

// Whole operands divide as integers, truncating toward zero; division by 0 gives 0.
double f_div(const double* a) {
    if (a[1] == 0.0) return 0.0;
    if (small_whole(a[0]) && small_whole(a[1]))
        return static_cast<double>(static_cast<int64_t>(a[0]) / static_cast<int64_t>(a[1]));
    return a[0] / a[1];
}

// The remainder takes the sign of a, as in truncated division.
double f_mod(const double* a) {
    if (a[1] == 0.0) return 0.0;
    if (small_whole(a[0]) && small_whole(a[1]))
        return static_cast<double>(static_cast<int64_t>(a[0]) % static_cast<int64_t>(a[1]));
    return std::fmod(a[0], a[1]);
}

double f_abs(const double* a) { return std::fabs(a[0]); }
double f_max(const double* a) { return a[0] > a[1] ? a[0] : a[1]; }
double f_min(const double* a) { return a[0] < a[1] ? a[0] : a[1]; }

// Every "Math." type: its pure function on its inputs read as numbers.
// Input i as a number, as qv_block_input_number reads it; numbers need no call into the host.
double input_number(qv_block* b, qv_rt* rt, uint32_t i) {
    if (i < b->n_inputs) {
        const qv_input_slot& slot = b->inputs[i];
        const qv_block* src = slot.source;
        const qv_value* v = &slot.default_value;
        if (src && !src->dirty && slot.source_output < src->n_outputs)
            v = &src->outputs[slot.source_output];
        else if (src)
            return qv_block_input_number(b, rt, i, 0.0);
        if (v->kind == QV_INTEGER) return static_cast<double>(v->payload.i);
        if (v->kind == QV_REAL) return v->payload.r;
    }
    return qv_block_input_number(b, rt, i, 0.0);
}

void eval_pure(qv_block* b, qv_rt* rt) {
    const qv_type_block* t = b->type;
    double args[2] = {0.0, 0.0};
    uint32_t arity = t->pure_arity < 2 ? t->pure_arity : 2;
    for (uint32_t i = 0; i < arity; ++i) args[i] = input_number(b, rt, i);
    qv_value out = number_value(t->pure_fn ? t->pure_fn(args) : 0.0);
    // A number output owns nothing: it is replaced in place.
    if (b->n_outputs > 0 && b->outputs[0].kind <= QV_REAL)
        b->outputs[0] = out;
    else
        qv_block_set_output(b, 0, out);
    b->dirty = 0;
}

// Operands that a double holds exactly as whole numbers (integers, and whole reals such
// as a typed 2): on them the integer result below is the one the double arithmetic of
// eval_pure gives, whenever it is under the integer limit.
constexpr int64_t k_two_53 = int64_t{1} << 53;

bool exact_whole(const qv_value* v, int64_t* out) {
    if (v->kind == QV_INTEGER) {
        *out = v->payload.i;
        return *out > -k_two_53 && *out < k_two_53;
    }
    if (v->kind != QV_REAL) return false;
    const double r = v->payload.r;
    if (!(r > -9007199254740992.0 && r < 9007199254740992.0)) return false;  // NaN too
    *out = static_cast<int64_t>(r);
    return static_cast<double>(*out) == r;
}

bool under_limit(int64_t x) { return x > -9000000000000000 && x < 9000000000000000; }

// Input i as it stands, when no evaluation is needed to read it: the evaluated source's
// output, or the typed default.
const qv_value* value_in_place(const qv_block* b, uint32_t i) {
    if (i >= b->n_inputs) return nullptr;
    const qv_input_slot& slot = b->inputs[i];
    const qv_block* src = slot.source;
    if (!src) return &slot.default_value;
    return !src->dirty && slot.source_output < src->n_outputs ? &src->outputs[slot.source_output]
                                                              : nullptr;
}

enum class arith { add, sub, mul, div, mod };

// Both operands of a division in 32 bits (the smallest left out, so that it divided by -1
// cannot overflow): the 32-bit division gives the same quotient and remainder and takes a
// fraction of the time of the 64-bit one on many processors.
bool small_int(int64_t x) { return x > INT32_MIN && x <= INT32_MAX; }

// The result on two exact integers, or false when eval_pure must work it out.
template <arith op>
bool integer_result(int64_t x, int64_t y, int64_t* r) {
    switch (op) {
    case arith::add: *r = x + y; return under_limit(*r);
    case arith::sub: *r = x - y; return under_limit(*r);
    case arith::mul: return !__builtin_mul_overflow(x, y, r) && under_limit(*r);
    case arith::div:
        if (!under_limit(x) || !under_limit(y)) return false;
        if (y == 0)
            *r = 0;
        else if (small_int(x) && small_int(y))
            *r = static_cast<int32_t>(x) / static_cast<int32_t>(y);
        else
            *r = x / y;
        return true;
    case arith::mod:
        if (!under_limit(x) || !under_limit(y)) return false;
        if (y == 0)
            *r = 0;
        else if (small_int(x) && small_int(y))
            *r = static_cast<int32_t>(x) % static_cast<int32_t>(y);
        else
            *r = x % y;
        return true;
    }
    return false;
}

// Math.Add and its kin: two whole operands give an integer without the double round trip.
template <arith op>
void eval_arith(qv_block* b, qv_rt* rt) {
    if (b->n_inputs >= 2 && b->n_outputs > 0) [[likely]] {
        const qv_value* x = value_in_place(b, 0);
        const qv_value* y = value_in_place(b, 1);
        qv_value* out = &b->outputs[0];
        int64_t p, q, r;
        if (x && y && out->kind <= QV_REAL && exact_whole(x, &p) && exact_whole(y, &q) &&
            integer_result<op>(p, q, &r)) [[likely]] {
            out->kind = QV_INTEGER;
            out->payload.i = r;
            b->dirty = 0;
            return;
        }
    }
    eval_pure(b, rt);
}

// ---------------------------------------------------------------- texts and literals

void eval_concat(qv_block* b, qv_rt* rt) {
    const char* x = qv_block_input_text(b, rt, 0);
    const char* y = qv_block_input_text(b, rt, 1);
    size_t nx = std::strlen(x), ny = std::strlen(y);
    char* joined = static_cast<char*>(std::malloc(nx + ny + 1));
    if (joined) {
        std::memcpy(joined, x, nx);
        std::memcpy(joined + nx, y, ny + 1);
    }
    qv_block_set_output(b, 0, qv_value_text(joined ? joined : ""));
    std::free(joined);
    b->dirty = 0;
}

// Code points: every byte that is not a UTF-8 continuation byte.
void eval_len(qv_block* b, qv_rt* rt) {
    int64_t n = 0;
    for (const char* p = qv_block_input_text(b, rt, 0); *p; ++p)
        n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    qv_block_set_output(b, 0, qv_value_integer(n));
    b->dirty = 0;
}

// The editor already converted the typed text by the port's hint.
void eval_lit_int(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_clone(qv_block_get_input(b, rt, 0)));
    b->dirty = 0;
}

void eval_lit_real(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_clone(qv_block_get_input(b, rt, 0)));
    b->dirty = 0;
}

void eval_lit_text(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_text(qv_block_input_text(b, rt, 0)));
    b->dirty = 0;
}

// ---------------------------------------------------------------- table

const qv_port_desc s_any_ab[] = {{"a", QV_NONE}, {"b", QV_NONE}};
const qv_port_desc s_int_ab[] = {{"a", QV_INTEGER}, {"b", QV_INTEGER}};
const qv_port_desc s_int_a[] = {{"a", QV_INTEGER}};
const qv_port_desc s_flag_out[] = {{"resultado", QV_INTEGER}};
const qv_port_desc s_random_in[] = {{"de", QV_NONE}, {"até", QV_NONE}};
const qv_port_desc s_random_out[] = {{"valor", QV_NONE}};
const qv_port_desc s_real_ab[] = {{"a", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_real_n[] = {{"n", QV_REAL}};
const qv_port_desc s_math_out[] = {{"result", QV_NONE}};

const int32_t s_boolean_ab[] = {QV_IN_BOOLEAN, QV_IN_BOOLEAN};
const int32_t s_boolean_a[] = {QV_IN_BOOLEAN};
const int32_t s_boolean_out[] = {QV_OUT_BOOLEAN};
const qv_port_desc s_text_ab[] = {{"a", QV_TEXT}, {"b", QV_TEXT}};
const qv_port_desc s_text_in[] = {{"text", QV_TEXT}};
const qv_port_desc s_text_out[] = {{"result", QV_TEXT}};
const qv_port_desc s_int_value[] = {{"value", QV_INTEGER}};
const qv_port_desc s_real_value[] = {{"value", QV_REAL}};
const qv_port_desc s_text_value[] = {{"value", QV_TEXT}};
const qv_port_desc s_int_out[] = {{"out", QV_INTEGER}};
const qv_port_desc s_real_out[] = {{"out", QV_REAL}};
const qv_port_desc s_lit_text_out[] = {{"out", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Operators.Lt", s_any_ab, s_flag_out, eval_op_lt, "Verdadeiro se A for menor que B",
             .pure_op = QV_PURE_LT, .pure_arity = 2, .output_flags = s_boolean_out),
    QV_BLOCK("Operators.Eq", s_any_ab, s_flag_out, eval_op_eq, "Verdadeiro se A for igual a B",
             .pure_op = QV_PURE_EQ, .pure_arity = 2, .output_flags = s_boolean_out),
    QV_BLOCK("Operators.Gt", s_any_ab, s_flag_out, eval_op_gt, "Verdadeiro se A for maior que B",
             .pure_op = QV_PURE_GT, .pure_arity = 2, .output_flags = s_boolean_out),
    QV_BLOCK("Operators.And", s_int_ab, s_flag_out, eval_op_and,
             "Verdadeiro se ambos os lados forem verdadeiros", .pure_op = QV_PURE_AND,
             .pure_arity = 2, .input_flags = s_boolean_ab, .output_flags = s_boolean_out),
    QV_BLOCK("Operators.Or", s_int_ab, s_flag_out, eval_op_or,
             "Verdadeiro se ao menos um lado for verdadeiro", .pure_op = QV_PURE_OR,
             .pure_arity = 2, .input_flags = s_boolean_ab, .output_flags = s_boolean_out),
    QV_BLOCK("Operators.Not", s_int_a, s_flag_out, eval_op_not, "Inverte o valor logico",
             .pure_op = QV_PURE_NOT, .pure_arity = 1, .input_flags = s_boolean_a,
             .output_flags = s_boolean_out),
    QV_BLOCK("Operators.Random", s_random_in, s_random_out, eval_op_random,
             "Numero inteiro aleatorio entre A e B"),
    QV_BLOCK_AS("Math.Add", s_real_ab, s_math_out, eval_arith<arith::add>, "f_add",
                "Soma dois numeros", .pure_op = QV_PURE_CALL, .pure_fn = f_add, .pure_arity = 2,
                .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Sub", s_real_ab, s_math_out, eval_arith<arith::sub>, "f_sub",
                "Subtrai B de A", .pure_op = QV_PURE_CALL, .pure_fn = f_sub, .pure_arity = 2,
                .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Mul", s_real_ab, s_math_out, eval_arith<arith::mul>, "f_mul",
                "Multiplica dois numeros", .pure_op = QV_PURE_CALL, .pure_fn = f_mul,
                .pure_arity = 2, .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Div", s_real_ab, s_math_out, eval_arith<arith::div>, "f_div",
                "Divide A por B", .pure_op = QV_PURE_CALL, .pure_fn = f_div, .pure_arity = 2,
                .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Mod", s_real_ab, s_math_out, eval_arith<arith::mod>, "f_mod",
                "Resto da divisao de A por B", .pure_op = QV_PURE_CALL, .pure_fn = f_mod,
                .pure_arity = 2, .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Abs", s_real_n, s_math_out, eval_pure, "f_abs", "Valor absoluto de um numero",
                .pure_op = QV_PURE_CALL, .pure_fn = f_abs, .pure_arity = 1,
                .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Max", s_real_ab, s_math_out, eval_pure, "f_max", "Maior entre dois numeros",
                .pure_op = QV_PURE_CALL, .pure_fn = f_max, .pure_arity = 2,
                .pure_limit = k_integer_limit),
    QV_BLOCK_AS("Math.Min", s_real_ab, s_math_out, eval_pure, "f_min", "Menor entre dois numeros",
                .pure_op = QV_PURE_CALL, .pure_fn = f_min, .pure_arity = 2,
                .pure_limit = k_integer_limit),
    QV_BLOCK("Text.Concat", s_text_ab, s_text_out, eval_concat, "Junta dois textos"),
    QV_BLOCK("Text.Length", s_text_in, s_math_out, eval_len, "Numero de caracteres de um texto"),
    QV_BLOCK("Literal.Integer", s_int_value, s_int_out, eval_lit_int, "Valor inteiro digitado",
             .flags = QV_TYPE_HIDDEN),
    QV_BLOCK("Literal.Real", s_real_value, s_real_out, eval_lit_real,
             "Valor real (decimal) digitado", .flags = QV_TYPE_HIDDEN),
    QV_BLOCK("Literal.Text", s_text_value, s_lit_text_out, eval_lit_text,
             "Valor de texto digitado"),
};

const qv_category s_category = {"Operadores", QV_RGB(89, 192, 89), QV_RGB(56, 148, 56)};

bool operators_init(qv_rt* rt, qv_library* lib) {
    // The system generator stays seeded from the clock as before; draws use our own.
    std::time_t now = std::time(nullptr);
    std::srand(static_cast<unsigned>(now));
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    s_rng.seed(static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(ts.tv_nsec) << 20));
    return qv_register_blocks(rt, lib, &s_category, "src/qv_operators.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void operators_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_operators = {.name = "quovix-operators",
                                            .version = "1.0.0",
                                            .init = operators_init,
                                            .deinit = operators_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_operators_get_library, _qv_lib_desc_operators)
