// Ranges of bracket expressions written out letter by letter (see ranges.h).
#include "ranges.h"

#include <cstdint>
#include <cstring>

#include "quovix/util/utf8.h"

namespace qv_regex_ranges {

namespace {

// Bytes of the character at p: a well-formed one whole, any other byte alone.
size_t char_length(const char* p) {
    size_t n =
        quovix::util::utf8_valid_length(reinterpret_cast<const unsigned char*>(p), strnlen(p, 4));
    return n ? n : 1;
}

// The code point of the well-formed character at p (n bytes from char_length), or -1 for a
// byte that starts none.
int32_t code_point(const char* p, size_t n) {
    auto c = static_cast<unsigned char>(*p);
    if (n == 1) return c < 0x80 ? c : -1;
    int32_t cp = c & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(p[i]) & 0x3F);
    return cp;
}

struct speller {
    quovix::util::text_buffer& out;
    unsigned listed = 0;

    void put_letter(int32_t cp) {
        char b[4];
        size_t n;
        if (cp < 0x800) {
            b[0] = static_cast<char>(0xC0 | cp >> 6);
            n = 2;
        } else if (cp < 0x10000) {
            b[0] = static_cast<char>(0xE0 | cp >> 12);
            b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            n = 3;
        } else {
            b[0] = static_cast<char>(0xF0 | cp >> 18);
            b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            n = 4;
        }
        b[n - 1] = static_cast<char>(0x80 | (cp & 0x3F));
        out.put(b, n);
    }

    // Writes the range first..last out when a letter of more than one byte ends it and the
    // letters fit the budget; false when it is left for the matcher as written.
    bool spell(int32_t first, int32_t last) {
        if (first < 0 || last < 0 || last < 0x80 || first > last) return false;
        int32_t from = first < 0x80 ? 0x80 : first;
        if (static_cast<uint32_t>(last - from + 1) > k_max_listed - listed) return false;
        listed += static_cast<unsigned>(last - from + 1);
        if (first < 0x7F) {
            char ascii[3] = {static_cast<char>(first), '-', '\x7F'};
            out.put(ascii, 3);
        } else if (first == 0x7F) {
            out.put('\x7F');
        }
        for (int32_t cp = from; cp <= last; ++cp)
            if (cp < 0xD800 || cp >= 0xE000) put_letter(cp);  // surrogates are no characters
        return true;
    }

    // Copies the bracket expression at p (its '['), its ranges written out; returns the
    // place after it.
    const char* bracket(const char* p) {
        out.put(*p++);
        if (*p == '^') out.put(*p++);
        for (bool first = true; *p && (first || *p != ']'); first = false) {
            if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
                // A class, an equivalence class or a collating symbol, copied whole.
                const char close[3] = {p[1], ']', '\0'};
                const char* end = std::strstr(p + 2, close);
                size_t n = end ? static_cast<size_t>(end + 2 - p) : std::strlen(p);
                out.put(p, n);
                p += n;
                continue;
            }
            size_t n = char_length(p);
            const char* dash = p + n;
            if (*dash == '-' && dash[1] && dash[1] != ']' && dash[1] != '[') {
                size_t m = char_length(dash + 1);
                if (spell(code_point(p, n), code_point(dash + 1, m))) {
                    p = dash + 1 + m;
                    continue;
                }
                out.put(p, n + 1 + m);
                p = dash + 1 + m;
                continue;
            }
            out.put(p, n);
            p += n;
        }
        if (*p == ']') out.put(*p++);
        return p;
    }
};

}  // namespace

bool spell_out_ranges(const char* pattern, quovix::util::text_buffer& out) {
    speller s{out};
    const char* p = pattern;
    while (*p) {
        if (*p == '[') {
            p = s.bracket(p);
        } else if (*p == '\\' && p[1]) {
            size_t n = 1 + char_length(p + 1);  // an escaped '[' opens no bracket
            out.put(p, n);
            p += n;
        } else {
            out.put(*p++);
        }
    }
    out.put("", 0);
    return !out.failed;
}

}  // namespace qv_regex_ranges
