// The comparison of the operators' Lt, Eq and Gt, shared with the block JIT, which must give
// the same answers as the blocks it replaces. Header-only; not part of the host API.
#pragma once

#include <cstdlib>

#include "../core.h"

namespace quovix::util {

// A value's text for comparing: a text value's own bytes, else its text form, on the
// stack when short and on the heap when not, so whole texts are always compared.
struct compare_text {
    char small[256];
    char* heap = nullptr;
    const char* s = "";

    explicit compare_text(qv_value v) {
        if (v.kind == QV_TEXT) {
            if (v.payload.s) s = v.payload.s;
            return;
        }
        int n = qv_value_to_text(v, small, sizeof small);
        s = small;
        if (n >= static_cast<int>(sizeof small) && (heap = qv_value_to_string(v))) s = heap;
    }
    ~compare_text() { std::free(heap); }
    compare_text(const compare_text&) = delete;
    compare_text& operator=(const compare_text&) = delete;
};

inline unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Numbers compare numerically; anything else by its text, ASCII letters folded, as
// unsigned bytes, a prefix before the longer text.
inline int compare_values(qv_value a, qv_value b) {
    double x, y;
    if (qv_value_to_number(a, &x) && qv_value_to_number(b, &y)) return (x > y) - (x < y);
    compare_text ta(a), tb(b);
    const auto* p = reinterpret_cast<const unsigned char*>(ta.s);
    const auto* q = reinterpret_cast<const unsigned char*>(tb.s);
    for (;; ++p, ++q) {
        unsigned char c = lower_ascii(*p), d = lower_ascii(*q);
        if (c != d) return c < d ? -1 : 1;
        if (!c) return 0;
    }
}

}  // namespace quovix::util
