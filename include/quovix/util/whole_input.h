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
#include "quovix/util/number_text.h"
#include "quovix/util/utf8.h"

namespace quovix::util {

// Reads input `index` as a whole number in lo..hi into *out: an integer as it is, a real
// rounded to the nearest, a text as number slots read it ("2,5" and "0x1F" included), from
// its digits exactly, rounded to the nearest.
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
        switch (read_number_whole(s, e, true, &w)) {
        case number_text::ok: return in_range(w, shown);
        case number_text::out_of_range: return refuse(shown);
        case number_text::too_long:
            quovix_set_error(rt, "'%s...' é longo demais para ser um número", shown);
            return false;
        case number_text::not_number: break;
        }
        quovix_set_error(rt, "'%s' não é um número", shown);
        return false;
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
