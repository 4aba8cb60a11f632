// Whole-number block inputs checked as they were typed. Reading an input through the
// 64-bit integer reader and narrowing it afterwards turns 4294967299 into some other
// number a block then acts on (and names in its messages); here the integer, the real or
// the text the input holds is compared with the range first, and a value outside it is
// refused with a message that shows it. Header-only, shared by the libraries (they never
// link each other); not part of the host API.
#pragma once

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quovix/core.h"
#include "quovix/util/utf8.h"

namespace quovix::util {

// Reads input `index` as a whole number in lo..hi into *out: an integer as it is, a real
// or a number in a text rounded to the nearest. An input that holds no number gives
// fallback. False, with the runtime's error naming the value as typed, when it lies
// outside lo..hi.
inline bool whole_input(qv_block* b, qv_rt* rt, uint32_t index, int64_t fallback, int64_t lo,
                        int64_t hi, int64_t* out) {
    qv_value v = qv_block_get_input(b, rt, index);
    if (v.kind == QV_INTEGER) {
        if (v.payload.i >= lo && v.payload.i <= hi) {
            *out = v.payload.i;
            return true;
        }
        quovix_set_error(rt, "número %" PRId64 " fora do intervalo (de %" PRId64 " a %" PRId64 ")",
                         v.payload.i, lo, hi);
        return false;
    }
    double x;
    if (!qv_value_to_number(v, &x) || std::isnan(x)) {
        *out = fallback;
        return true;
    }
    double r = std::round(x);
    if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
        auto w = static_cast<int64_t>(r);
        if (w >= lo && w <= hi) {
            *out = w;
            return true;
        }
    }
    char shown[72];
    if (v.kind == QV_TEXT && v.payload.s) {
        size_t n = utf8_cut_length(v.payload.s, std::strlen(v.payload.s), sizeof shown - 1);
        std::memcpy(shown, v.payload.s, n);
        shown[n] = '\0';
    } else if (x == std::trunc(x) && std::fabs(x) < 1e17) {
        std::snprintf(shown, sizeof shown, "%.0f", x);  // a whole number keeps its digits
    } else {
        auto end = std::to_chars(shown, shown + sizeof shown - 1, x).ptr;
        *end = '\0';
    }
    quovix_set_error(rt, "número %s fora do intervalo (de %" PRId64 " a %" PRId64 ")", shown, lo,
                     hi);
    return false;
}

// The same for a 32-bit number.
inline bool int32_input(qv_block* b, qv_rt* rt, uint32_t index, int64_t fallback, int32_t* out) {
    int64_t v = 0;
    if (!whole_input(b, rt, index, fallback, INT32_MIN, INT32_MAX, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace quovix::util
