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
#include "quovix/util/utf8.h"

namespace {

// A message into the caller's buffer (when it has one), cut at a character boundary.
__attribute__((format(printf, 3, 4))) inline void bp_message(char* buf, size_t size, const char* format, ...) {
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

// Growing heap text that the writers hand to their caller as it is; a failed growth marks
// it failed and later appends do nothing.
struct text_out {
    char* data = nullptr;
    size_t len = 0, cap = 0;
    bool failed = false;

    text_out() = default;
    text_out(const text_out&) = delete;
    text_out& operator=(const text_out&) = delete;
    ~text_out() { std::free(data); }

    bool reserve(size_t extra) {
        if (failed) return false;
        if (len + extra + 1 <= cap) return true;
        size_t want = cap ? cap : 4096;
        while (want < len + extra + 1) want *= 2;
        char* grown = static_cast<char*>(std::realloc(data, want));
        if (!grown) {
            failed = true;
            return false;
        }
        data = grown;
        cap = want;
        return true;
    }
    void put(const char* s, size_t n) {
        if (!reserve(n)) return;
        std::memcpy(data + len, s, n);
        len += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(char c) {
        if (!reserve(1)) return;
        data[len++] = c;
    }
    void indent(int level) {
        if (!reserve(static_cast<size_t>(level) * 2)) return;
        std::memset(data + len, ' ', static_cast<size_t>(level) * 2);
        len += static_cast<size_t>(level) * 2;
    }
    // Hands the NUL-terminated text over (an empty text when nothing was written), or
    // null when an allocation failed.
    char* release() {
        if (!reserve(0)) return nullptr;
        data[len] = '\0';
        char* s = data;
        data = nullptr;
        len = cap = 0;
        return s;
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
    if (std::isnan(x)) out.put("NaN");
    else if (std::isinf(x)) out.put(x < 0 ? "-INF" : "INF");
    else bp_put_number(out, x);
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
