// Text helpers shared by the record and the writers: cutting at character boundaries,
// exact numbers and well-formed UTF-8 output. Header-only, private to each file.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "quovix/json.h"
#include "quovix/util/text_buffer.h"
#include "quovix/util/utf8.h"

namespace {

// A message into the caller's buffer (when it has one), cut at a character boundary.
__attribute__((format(printf, 3, 4))) inline void bp_message(char* buf, size_t size,
                                                             const char* format, ...) {
    if (!buf || !size) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) >= size) {
        buf[quovix::util::utf8_cut_length(buf, size, size - 1)] = '\0';
    }
}

constexpr char k_replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The heap text the writers hand to their caller: 4096 bytes at first, then doubling; a
// failed growth marks it failed, later appends do nothing and release() hands over null.
struct text_out : quovix::util::text_buffer {
    text_out() : text_buffer(4096) {}
    void indent(int level) {
        size_t n = static_cast<size_t>(level) * 2;
        if (!reserve(n)) return;
        std::memset(data + length, ' ', n);
        length += n;
    }
};

// Number rule of every writer: whole numbers in integer form, others the shortest text
// that reads back to the same double; non-finite ones as JSON null.
inline void bp_put_number(text_out& out, double x) {
    char buf[40];
    int n = qv_json_format_number(x, buf, sizeof buf);
    out.put(buf, static_cast<size_t>(n));
}

// Non-finite numbers in the export formats, spelled as XML Schema spells them.
inline void bp_put_export_number(text_out& out, double x) {
    if (std::isnan(x))
        out.put("NaN");
    else if (std::isinf(x))
        out.put(x < 0 ? "-INF" : "INF");
    else
        bp_put_number(out, x);
}

// A float as the double with the shortest decimal text that reads back to that float,
// so a position written as 0.1 is stored as 0.1, not 0.100000001490116.
inline double bp_float_exact(float f) {
    if (!std::isfinite(f)) return f;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    auto p = std::from_chars(buf, r.ptr, d);
    if (p.ec != std::errc() || static_cast<float>(d) != f) return f;
    return d;
}

// Reads an integer field: fractions cut toward zero, out-of-range values clamped.
inline int32_t bp_to_int(double x, int32_t fallback) {
    if (std::isnan(x)) return fallback;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

}  // namespace
