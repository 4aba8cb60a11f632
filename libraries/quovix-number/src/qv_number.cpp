// Numbers: true division, powers, rounding, trigonometry in degrees, logarithms, a real
// random number, clamping, formatting, parity and primality, conversion and bases.
//
// Eighteen types are pure functions of their number inputs, declared for the block JIT.
#include "qv_number.h"
#include "quovix.h"
#include "quovix/util/random.h"
#include "quovix/util/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

using quovix::util::is_c_space;

constexpr double k_degree = 0.017453292519943295;
constexpr double k_two_52 = 4503599627370496.0;
constexpr double k_two_64 = 18446744073709551616.0;
// Whole results below this magnitude are integers (qv_value_number's bound).
constexpr double k_number_limit = 1e15;

bool is_whole(double x) { return x == std::trunc(x); }

// A count read as a number and truncated, kept in [lo, hi] before any conversion.
int clamped_int(double x, int lo, int hi) {
    if (std::isnan(x)) return 0 < lo ? lo : 0 > hi ? hi : 0;
    x = std::trunc(x);
    return x < lo ? lo : x > hi ? hi : static_cast<int>(x);
}

// ---------------------------------------------------------------- primality

// Montgomery arithmetic modulo an odd n < 2^63 (R = 2^64): products need one 128-bit
// multiplication and no division, so a Miller-Rabin round costs about a microsecond.
struct montgomery {
    uint64_t n;
    uint64_t n_neg_inv;  // -1/n modulo 2^64
    uint64_t r2;         // R^2 modulo n, to enter the Montgomery form
    uint64_t one;        // R modulo n

    explicit montgomery(uint64_t modulus) : n(modulus) {
        uint64_t inv = n;  // Newton's iteration doubles the correct low bits each time
        for (int i = 0; i < 5; ++i) inv *= 2 - n * inv;
        n_neg_inv = 0 - inv;
        one = (0 - n) % n;
        r2 = one;
        for (int i = 0; i < 64; ++i) {  // doubling R mod n 64 times gives R^2 mod n
            r2 <<= 1;
            if (r2 >= n) r2 -= n;
        }
    }
    uint64_t reduce(unsigned __int128 t) const {
        uint64_t m = static_cast<uint64_t>(t) * n_neg_inv;
        uint64_t r = static_cast<uint64_t>((t + static_cast<unsigned __int128>(m) * n) >> 64);
        return r >= n ? r - n : r;
    }
    uint64_t mul(uint64_t a, uint64_t b) const {
        return reduce(static_cast<unsigned __int128>(a) * b);
    }
    uint64_t enter(uint64_t a) const { return mul(a % n, r2); }
};

// One Miller-Rabin round: false when `a` proves n composite (n odd, n - 1 = d * 2^s).
bool strong_probable_prime(const montgomery& m, uint64_t a, uint64_t d, int s) {
    if (a % m.n == 0) return true;
    uint64_t minus_one = m.n - m.one;
    uint64_t x = m.one, base = m.enter(a);
    for (uint64_t e = d; e; e >>= 1) {
        if (e & 1) x = m.mul(x, base);
        base = m.mul(base, base);
    }
    if (x == m.one || x == minus_one) return true;
    for (int r = 1; r < s; ++r) {
        x = m.mul(x, x);
        if (x == minus_one) return true;
    }
    return false;
}

}  // namespace

// The routines other code may call; the blocks below use them too.

QV_EXTERN_C QV_EXPORT double qv_number_round_to(double x, int n) {
    if (n < 0) n = 0;
    if (n > 12) n = 12;
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= 10.0;
    double scaled = x * p;
    // Past 2^52 a double has no fraction left to round, and scaling may overflow.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= k_two_52) return x;
    return std::round(scaled) / p;
}

QV_EXTERN_C QV_EXPORT bool qv_number_is_prime(int64_t n) {
    if (n <= 1) return false;
    if (n <= 3) return true;
    if (n % 2 == 0 || n % 3 == 0) return false;
    if (n < 25) return true;
    static const uint32_t k_small[] = {5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
    for (uint32_t p : k_small) {
        if (static_cast<uint64_t>(n) == p) return true;
        if (n % p == 0) return false;
    }
    if (n < 53 * 53) return true;
    // These seven bases decide every n below 2^64 (Jim Sinclair's set); n < 2^63 here.
    static const uint64_t k_bases[] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
    montgomery m(static_cast<uint64_t>(n));
    uint64_t d = m.n - 1;
    int s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    for (uint64_t a : k_bases)
        if (!strong_probable_prime(m, a, d, s)) return false;
    return true;
}

QV_EXTERN_C QV_EXPORT void qv_number_format(double x, int decimals, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    int n;
    if (decimals >= 0) {
        n = std::snprintf(buffer, size, "%.*f", decimals < 12 ? decimals : 12, x);
    } else {
        n = std::snprintf(buffer, size, "%.10f", x);
        if (n >= 0 && static_cast<size_t>(n) < size && std::strchr(buffer, '.')) {
            char* end = buffer + n;
            while (end[-1] == '0') --end;
            if (end[-1] == '.') --end;
            *end = '\0';
        }
    }
    if (n >= 0 && static_cast<size_t>(n) < size) return;
    // Too long for the buffer: the shortest "%g" form that fits and reads back to x
    // (a form with more digits may be the shorter one, when it drops the exponent).
    for (int digits = 1; digits <= 17; ++digits) {
        n = std::snprintf(buffer, size, "%.*g", digits, x);
        if (n >= 0 && static_cast<size_t>(n) < size && std::strtod(buffer, nullptr) == x) return;
    }
    buffer[0] = '\0';
}

QV_EXTERN_C QV_EXPORT bool qv_number_parse(const char* text, double* out) {
    return qv_text_to_number(text, out);
}

namespace {

// ---------------------------------------------------------------- pure functions

double f_div(const double* a) { return a[1] == 0.0 ? 0.0 : a[0] / a[1]; }
double f_pow(const double* a) { return std::pow(a[0], a[1]); }
double f_sqrt(const double* a) { return a[0] < 0.0 ? 0.0 : std::sqrt(a[0]); }
double f_round(const double* a) { return std::round(a[0]); }
double f_floor(const double* a) { return std::floor(a[0]); }
double f_ceil(const double* a) { return std::ceil(a[0]); }
double f_round_to(const double* a) { return qv_number_round_to(a[0], clamped_int(a[1], -1, 13)); }

// Ten decimals hide the last-bit noise of radians: sin 30 is exactly 0.5, cos 90 exactly 0.
double f_sin(const double* a) { return qv_number_round_to(std::sin(a[0] * k_degree), 10); }
double f_cos(const double* a) { return qv_number_round_to(std::cos(a[0] * k_degree), 10); }
double f_tan(const double* a) { return qv_number_round_to(std::tan(a[0] * k_degree), 10); }

double f_asin(const double* a) {
    if (a[0] < -1.0 || a[0] > 1.0) return 0.0;
    return qv_number_round_to(std::asin(a[0]) / k_degree, 10);
}

double f_acos(const double* a) {
    if (a[0] < -1.0 || a[0] > 1.0) return 0.0;
    return qv_number_round_to(std::acos(a[0]) / k_degree, 10);
}

double f_atan(const double* a) { return qv_number_round_to(std::atan(a[0]) / k_degree, 10); }
double f_log10(const double* a) { return a[0] <= 0.0 ? 0.0 : std::log10(a[0]); }
double f_ln(const double* a) { return a[0] <= 0.0 ? 0.0 : std::log(a[0]); }
double f_exp(const double* a) { return std::exp(a[0]); }
double f_pi(const double*) { return 3.141592653589793; }

double f_clamp(const double* a) {
    double lo = a[1], hi = a[2];
    if (lo > hi) {
        lo = a[2];
        hi = a[1];
    }
    return a[0] < lo ? lo : a[0] > hi ? hi : a[0];
}

// Every pure type: its function on its inputs read as numbers.
void eval_pure(qv_block* b, qv_rt* rt) {
    const qv_type_block* t = b->type;
    double args[4] = {0.0, 0.0, 0.0, 0.0};
    uint32_t arity = t->pure_arity < 4 ? t->pure_arity : 4;
    for (uint32_t i = 0; i < arity; ++i) args[i] = qv_block_input_number(b, rt, i, 0.0);
    qv_block_set_output(b, 0, qv_value_number(t->pure_fn ? t->pure_fn(args) : 0.0));
    b->dirty = 0;
}

// ---------------------------------------------------------------- random

// xoshiro256**: 53 random bits for every real drawn.
quovix::util::xoshiro256ss s_rng;

// A bound that is not a number counts as 0; an infinite one as the largest finite number.
double finite_bound(double x) {
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x)) return x > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
    return x;
}

void eval_random(qv_block* b, qv_rt* rt) {
    double lo = finite_bound(qv_block_input_number(b, rt, 0, 0.0));
    double hi = finite_bound(qv_block_input_number(b, rt, 1, 0.0));
    if (lo > hi) {
        double t = lo;
        lo = hi;
        hi = t;
    }
    double u = static_cast<double>(s_rng.next() >> 11) * 0x1p-53;  // [0, 1)
    double span = hi - lo;
    // Interpolating from both ends never overflows, even between the largest bounds.
    double r = std::isfinite(span) ? lo + u * span : lo * (1.0 - u) + hi * u;
    if (r < lo) r = lo;
    if (r >= hi && hi > lo) r = std::nextafter(hi, lo);
    qv_block_set_output(b, 0, qv_value_real(r));
    b->dirty = 0;
}

// ---------------------------------------------------------------- tests and conversions

void eval_format(qv_block* b, qv_rt* rt) {
    // Room for every digit of the largest double with 12 decimals.
    char text[400];
    double x = qv_block_input_number(b, rt, 0, 0.0);
    int casas = clamped_int(qv_block_input_number(b, rt, 1, 0.0), -1, 13);
    qv_number_format(x, casas, text, sizeof text);
    qv_block_set_output(b, 0, qv_value_text(text));
    b->dirty = 0;
}

void set_bool(qv_block* b, bool flag) {
    qv_block_set_output(b, 0, qv_value_integer(flag ? 1 : 0));
    b->dirty = 0;
}

void eval_is_even(qv_block* b, qv_rt* rt) {
    double x = qv_block_input_number(b, rt, 0, 0.0);
    set_bool(b, std::isfinite(x) && is_whole(x) && std::fmod(std::fabs(x), 2.0) == 0.0);
}

void eval_is_prime(qv_block* b, qv_rt* rt) {
    double x = qv_block_input_number(b, rt, 0, 0.0);
    // Tested in range before the conversion: a huge negative number must not reach it.
    set_bool(b, is_whole(x) && x >= 2.0 && x < 9e15 && qv_number_is_prime(static_cast<int64_t>(x)));
}

void eval_is_int(qv_block* b, qv_rt* rt) {
    double x = qv_block_input_number(b, rt, 0, 0.0);
    set_bool(b, std::isfinite(x) && is_whole(x));
}

void eval_from(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    double x;
    bool ok = v.kind == QV_TEXT ? qv_number_parse(v.payload.s, &x) : qv_value_to_number(v, &x);
    if (!ok) {
        char text[16];
        qv_value_to_text(v, text, sizeof text);
        x = std::strcmp(text, "verdadeiro") == 0 || std::strcmp(text, "true") == 0 ? 1.0 : 0.0;
    }
    qv_block_set_output(b, 0, qv_value_number(x));
    b->dirty = 0;
}

const char k_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

int base_input(qv_block* b, qv_rt* rt) {
    return clamped_int(std::round(qv_block_input_number(b, rt, 1, 10.0)), 2, 36);
}

// The digits of |x| (a whole number) in base, least significant first; returns the count.
// Magnitudes past 64 bits are exact too: a double that large is its mantissa shifted left.
size_t magnitude_digits(double x, int base, char* out) {
    size_t n = 0;
    if (x < k_two_64) {
        uint64_t v = static_cast<uint64_t>(x);
        do {
            out[n++] = k_digits[v % static_cast<unsigned>(base)];
            v /= static_cast<unsigned>(base);
        } while (v);
        return n;
    }
    int exponent;
    double fraction = std::frexp(x, &exponent);  // x = fraction * 2^exponent
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int shift = exponent - 53;
    uint32_t limbs[36] = {};  // 2^1024 needs 32 limbs
    int words = shift / 32, bits = shift % 32;
    unsigned __int128 wide = static_cast<unsigned __int128>(mantissa) << bits;
    for (int i = 0; i < 3; ++i) limbs[words + i] = static_cast<uint32_t>(wide >> (32 * i));
    int top = words + 2;
    while (top >= 0) {
        uint64_t rem = 0;
        for (int i = top; i >= 0; --i) {
            uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = static_cast<uint32_t>(cur / static_cast<unsigned>(base));
            rem = cur % static_cast<unsigned>(base);
        }
        out[n++] = k_digits[rem];
        while (top >= 0 && limbs[top] == 0) --top;
    }
    return n;
}

void eval_to_base(qv_block* b, qv_rt* rt) {
    double x = std::round(qv_block_input_number(b, rt, 0, 0.0));
    int base = base_input(b, rt);
    if (!std::isfinite(x)) x = 0.0;
    char digits[1100];
    char text[1102];
    size_t n = magnitude_digits(std::fabs(x), base, digits);
    size_t k = 0;
    if (x < 0) text[k++] = '-';
    while (n) text[k++] = digits[--n];
    text[k] = '\0';
    qv_block_set_output(b, 0, qv_value_text(text));
    b->dirty = 0;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// strtoll's syntax (sign, 0x in base 16, either letter case), without its clamp to 64
// bits: longer numbers keep growing as reals, up to the largest one. Returns false when no
// digit was read or something other than white space follows; *out holds what was read.
bool parse_in_base(const char* p, int base, double* out) {
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) p += 2;
    uint64_t whole = 0;
    double big = 0.0;
    bool overflow = false, any = false;
    for (int d; (d = digit_value(*p)) < base; ++p, any = true) {
        uint64_t next;
        if (overflow) {
            big = big * base + d;
        } else if (__builtin_mul_overflow(whole, static_cast<uint64_t>(base), &next) ||
                   __builtin_add_overflow(next, static_cast<uint64_t>(d), &next)) {
            overflow = true;
            big = static_cast<double>(whole) * base + d;
        } else {
            whole = next;
        }
    }
    *out = 0.0;
    if (!any) return false;
    // Past the largest real the text saturates there, as strtoll does at its limit: a
    // number this long must not turn into the silent 0 of an infinite result.
    if (overflow && !std::isfinite(big)) big = std::numeric_limits<double>::max();
    *out = overflow ? big : static_cast<double>(whole);
    if (negative) *out = -*out;
    while (is_c_space(*p)) ++p;
    return *p == '\0';
}

void eval_from_base(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    char number[400];
    const char* text;
    if (v.kind == QV_TEXT) {
        text = v.payload.s ? v.payload.s : "";
    } else {
        double x = std::round(qv_value_as_number(v, 0.0));
        std::snprintf(number, sizeof number, "%.0f", std::isfinite(x) ? x : 0.0);
        text = number;
    }
    int base = base_input(b, rt);
    while (is_c_space(*text)) ++text;
    double value;
    if (!parse_in_base(text, base, &value))
        quovix_set_error(rt, "'%s' não é um número na base %d", text, base);
    qv_block_set_output(b, 0, qv_value_number(value));
    b->dirty = 0;
}

// ---------------------------------------------------------------- table

const qv_port_desc s_ab[] = {{"a", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_x[] = {{"x", QV_REAL}};
const qv_port_desc s_x_casas[] = {{"x", QV_REAL}, {"casas", QV_INTEGER}};
const qv_port_desc s_clamp_in[] = {{"x", QV_REAL}, {"min", QV_REAL}, {"max", QV_REAL}};
const qv_port_desc s_value_in[] = {{"valor", QV_NONE}};
const qv_port_desc s_base_in[] = {{"x", QV_REAL}, {"base", QV_INTEGER}};
const qv_port_desc s_text_base_in[] = {{"texto", QV_TEXT}, {"base", QV_INTEGER}};
const qv_port_desc s_number_out[] = {{"numero", QV_NONE}};
const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc s_even_out[] = {{"é par?", QV_INTEGER}};
const qv_port_desc s_prime_out[] = {{"é primo?", QV_INTEGER}};
const qv_port_desc s_integer_out[] = {{"é inteiro?", QV_INTEGER}};

const qv_block_def s_blocks[] = {
    QV_BLOCK_AS("Number.Div", s_ab, s_number_out, eval_pure, "f_div",
                "Divisao com casas decimais (por 0 da 0)", .pure_op = QV_PURE_CALL,
                .pure_fn = f_div, .pure_arity = 2, .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Pow", s_ab, s_number_out, eval_pure, "f_pow", "A elevado a B",
                .pure_op = QV_PURE_CALL, .pure_fn = f_pow, .pure_arity = 2,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Sqrt", s_x, s_number_out, eval_pure, "f_sqrt", "Raiz quadrada",
                .pure_op = QV_PURE_CALL, .pure_fn = f_sqrt, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Round", s_x, s_number_out, eval_pure, "f_round",
                "Arredonda para o inteiro mais proximo", .pure_op = QV_PURE_CALL,
                .pure_fn = f_round, .pure_arity = 1, .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Floor", s_x, s_number_out, eval_pure, "f_floor", "Arredonda para baixo",
                .pure_op = QV_PURE_CALL, .pure_fn = f_floor, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Ceil", s_x, s_number_out, eval_pure, "f_ceil", "Arredonda para cima",
                .pure_op = QV_PURE_CALL, .pure_fn = f_ceil, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.RoundTo", s_x_casas, s_number_out, eval_pure, "qv_number_round_to",
                "Arredonda mantendo N casas decimais", .pure_op = QV_PURE_CALL,
                .pure_fn = f_round_to, .pure_arity = 2, .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Sin", s_x, s_number_out, eval_pure, "f_sin", "Seno (angulo em graus)",
                .pure_op = QV_PURE_CALL, .pure_fn = f_sin, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Cos", s_x, s_number_out, eval_pure, "f_cos", "Cosseno (angulo em graus)",
                .pure_op = QV_PURE_CALL, .pure_fn = f_cos, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Tan", s_x, s_number_out, eval_pure, "f_tan", "Tangente (angulo em graus)",
                .pure_op = QV_PURE_CALL, .pure_fn = f_tan, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Asin", s_x, s_number_out, eval_pure, "f_asin", "Arco-seno, em graus",
                .pure_op = QV_PURE_CALL, .pure_fn = f_asin, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Acos", s_x, s_number_out, eval_pure, "f_acos", "Arco-cosseno, em graus",
                .pure_op = QV_PURE_CALL, .pure_fn = f_acos, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Atan", s_x, s_number_out, eval_pure, "f_atan", "Arco-tangente, em graus",
                .pure_op = QV_PURE_CALL, .pure_fn = f_atan, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Log10", s_x, s_number_out, eval_pure, "f_log10", "Logaritmo na base 10",
                .pure_op = QV_PURE_CALL, .pure_fn = f_log10, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Ln", s_x, s_number_out, eval_pure, "f_ln", "Logaritmo natural (base e)",
                .pure_op = QV_PURE_CALL, .pure_fn = f_ln, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Exp", s_x, s_number_out, eval_pure, "f_exp", "e elevado a X",
                .pure_op = QV_PURE_CALL, .pure_fn = f_exp, .pure_arity = 1,
                .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Pi", nullptr, s_number_out, eval_pure, "f_pi", "O numero pi (3,14159...)",
                .pure_op = QV_PURE_CALL, .pure_fn = f_pi, .pure_limit = k_number_limit),
    QV_BLOCK("Number.Random", s_ab, s_number_out, eval_random, "Numero real aleatorio entre A e B"),
    QV_BLOCK_AS("Number.Clamp", s_clamp_in, s_number_out, eval_pure, "f_clamp",
                "Prende o numero entre o minimo e o maximo", .pure_op = QV_PURE_CALL,
                .pure_fn = f_clamp, .pure_arity = 3, .pure_limit = k_number_limit),
    QV_BLOCK_AS("Number.Format", s_x_casas, s_text_out, eval_format, "qv_number_format",
                "Texto do numero com N casas decimais"),
    QV_BLOCK("Number.IsEven", s_x, s_even_out, eval_is_even, "Verdadeiro se o numero for par"),
    QV_BLOCK_AS("Number.IsPrime", s_x, s_prime_out, eval_is_prime, "qv_number_is_prime",
                "Verdadeiro se o numero for primo"),
    QV_BLOCK("Number.IsInteger", s_x, s_integer_out, eval_is_int,
             "Verdadeiro se o numero nao tiver casas decimais"),
    QV_BLOCK_AS("Number.From", s_value_in, s_number_out, eval_from, "qv_number_parse",
                "Converte texto (ou outro valor) em numero; aceita virgula decimal"),
    QV_BLOCK("Number.ToBase", s_base_in, s_text_out, eval_to_base,
             "Texto do numero em outra base (2 = binario, 16 = hexadecimal)"),
    QV_BLOCK("Number.FromBase", s_text_base_in, s_number_out, eval_from_base,
             "Numero a partir de um texto escrito em outra base"),
};

const qv_category s_category = {"Números", QV_RGB(139, 195, 74), QV_RGB(104, 159, 56)};

bool number_init(qv_rt* rt, qv_library* lib) {
    std::time_t now = std::time(nullptr);
    std::srand(static_cast<unsigned>(now) ^ 0x5bd1e995u);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    s_rng.seed((static_cast<uint64_t>(now) ^ 0x5bd1e995u) ^
               (static_cast<uint64_t>(ts.tv_nsec) << 20));
    return qv_register_blocks(rt, lib, &s_category, "src/qv_number.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void number_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_number = {
    .name = "quovix-number", .version = "1.0.0", .init = number_init, .deinit = number_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_number_get_library, _qv_lib_desc_number)
