// Whole-number block inputs checked as they were typed. Reading an input through the
// 64-bit integer reader and narrowing it afterwards turns 4294967299 into some other
// number a block then acts on (and names in its messages); here the integer, the real or
// the text the input holds is compared with the range first, and a value outside it is
// refused with a message that shows it. Header-only, shared by the libraries (they never
// link each other); not part of the host API.
#pragma once

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quovix/core.h"
#include "quovix/util/utf8.h"

namespace quovix::util {

enum class decimal_whole { ok, not_decimal, out_of_range };

// Reads the decimal text [s, end) (an optional sign, digits, an optional fraction of one or
// more digits, an optional exponent) as a 64-bit integer, exactly: never through a double,
// which holds integers only up to 2^53. The exponent moves the point over the digits as
// written; the fraction left over is cut towards zero, or rounded half away from zero when
// `nearest`. out_of_range past the 64-bit range, never a wrapped number.
inline decimal_whole read_decimal_whole(const char* s, const char* end, bool nearest,
                                        int64_t* out) {
    bool negative = s < end && *s == '-';
    if (s < end && (*s == '-' || *s == '+')) ++s;
    auto is_digit = [&](const char* p) { return p < end && *p >= '0' && *p <= '9'; };
    const char* whole = s;
    while (is_digit(s)) ++s;
    size_t whole_len = static_cast<size_t>(s - whole);
    const char* frac = s;
    size_t frac_len = 0;
    if (s < end && *s == '.') {
        frac = ++s;
        while (is_digit(s)) ++s;
        frac_len = static_cast<size_t>(s - frac);
        if (frac_len == 0) return decimal_whole::not_decimal;
    }
    if (whole_len == 0) return decimal_whole::not_decimal;
    // The exponent, saturated: past a million digits the answer is 0 or out of range anyway.
    long long exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        bool minus = s < end && *s == '-';
        if (s < end && (*s == '-' || *s == '+')) ++s;
        if (!is_digit(s)) return decimal_whole::not_decimal;
        for (; is_digit(s); ++s) exponent = std::min(exponent * 10 + (*s - '0'), 1000000LL);
        if (minus) exponent = -exponent;
    }
    if (s != end) return decimal_whole::not_decimal;
    // Digit k of the whole digits followed by the fraction's; the point stands after `point`.
    size_t digits = whole_len + frac_len;
    auto digit = [&](long long k) {
        if (k < 0 || static_cast<size_t>(k) >= digits) return 0;
        return static_cast<size_t>(k) < whole_len ? whole[k] - '0' : frac[k - whole_len] - '0';
    };
    long long point = static_cast<long long>(whole_len) + exponent;
    uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    uint64_t value = 0;
    for (long long k = 0; k < point; ++k) {
        int d = digit(k);
        if (value == 0 && d == 0) {
            // Leading zeros, and the zeros an exponent appends to nothing but zeros, add nothing.
            if (static_cast<size_t>(k) >= digits) break;
            continue;
        }
        if (value > (limit - static_cast<uint64_t>(d)) / 10) return decimal_whole::out_of_range;
        value = value * 10 + static_cast<uint64_t>(d);
    }
    // Half away from zero depends only on the first digit past the point.
    if (nearest && digit(point) >= 5) {
        if (value == limit) return decimal_whole::out_of_range;
        ++value;
    }
    *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return decimal_whole::ok;
}

// Reads input `index` as a whole number in lo..hi into *out: an integer as it is, a real
// rounded to the nearest, a text from its digits exactly (or, when it is not a plain
// decimal, as the runtime reads numbers, "2,5" and "0x1F" included) rounded to the nearest.
// An input that holds nothing (none, an empty or blank text) gives fallback. False, with the
// runtime's error naming the value as typed, when it lies outside lo..hi or is no number.
inline bool whole_input(qv_block* b, qv_rt* rt, uint32_t index, int64_t fallback, int64_t lo,
                        int64_t hi, int64_t* out) {
    qv_value v = qv_block_get_input(b, rt, index);
    auto refuse = [&](const char* shown) {
        quovix_set_error(rt, "número %s fora do intervalo (de %" PRId64 " a %" PRId64 ")", shown,
                         lo, hi);
        return false;
    };
    auto in_range = [&](int64_t w, const char* shown) {
        if (w < lo || w > hi) return refuse(shown);
        *out = w;
        return true;
    };
    if (v.kind == QV_INTEGER) {
        char shown[24];
        std::snprintf(shown, sizeof shown, "%" PRId64, v.payload.i);
        return in_range(v.payload.i, shown);
    }
    if (v.kind == QV_TEXT) {
        const char* text = v.payload.s ? v.payload.s : "";
        const char* s = text;
        const char* e = text + std::strlen(text);
        while (s < e && (*s == ' ' || (*s >= '\t' && *s <= '\r'))) ++s;
        while (e > s && (e[-1] == ' ' || (e[-1] >= '\t' && e[-1] <= '\r'))) --e;
        if (s == e) {
            *out = fallback;
            return true;
        }
        char shown[72];
        size_t n = utf8_cut_length(s, static_cast<size_t>(e - s), sizeof shown - 1);
        std::memcpy(shown, s, n);
        shown[n] = '\0';
        int64_t w = 0;
        switch (read_decimal_whole(s, e, true, &w)) {
        case decimal_whole::ok: return in_range(w, shown);
        case decimal_whole::out_of_range: return refuse(shown);
        case decimal_whole::not_decimal: break;
        }
        double x;
        if (!qv_text_to_number(text, &x)) {
            quovix_set_error(rt, "'%s' não é um número", shown);
            return false;
        }
        double r = std::round(x);
        if (r >= -9223372036854775808.0 && r < 9223372036854775808.0)
            return in_range(static_cast<int64_t>(r), shown);
        return refuse(shown);
    }
    double x;
    if (!qv_value_to_number(v, &x)) {
        *out = fallback;
        return true;
    }
    char shown[72];
    if (std::isnan(x)) {
        quovix_set_error(rt, "'nan' não é um número");
        return false;
    }
    if (x == std::trunc(x) && std::fabs(x) < 1e17) {
        std::snprintf(shown, sizeof shown, "%.0f", x);  // a whole number keeps its digits
    } else {
        auto end = std::to_chars(shown, shown + sizeof shown - 1, x).ptr;
        *end = '\0';
    }
    double r = std::round(x);
    if (r >= -9223372036854775808.0 && r < 9223372036854775808.0)
        return in_range(static_cast<int64_t>(r), shown);
    return refuse(shown);
}

// The same for a 32-bit number.
inline bool int32_input(qv_block* b, qv_rt* rt, uint32_t index, int64_t fallback, int32_t* out) {
    int64_t v = 0;
    if (!whole_input(b, rt, index, fallback, INT32_MIN, INT32_MAX, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace quovix::util
