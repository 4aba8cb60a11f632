// Ranges of bracket expressions written as the letters of the text in them (see ranges.h).
#include "ranges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// The well-formed letters of a text beyond ASCII, each once, in code-point order.
struct text_letters {
    int32_t* cps = nullptr;
    size_t count = 0;
    bool failed = false;

    explicit text_letters(const char* text) {
        size_t room = 0;
        for (const char* p = text; p && *p; ++p)
            room += (static_cast<unsigned char>(*p) & 0xC0) == 0xC0;
        if (room == 0) return;
        cps = static_cast<int32_t*>(std::malloc(room * sizeof(int32_t)));
        if (!cps) {
            failed = true;
            return;
        }
        for (const char* p = text; *p;) {
            size_t n = char_length(p);
            if (n > 1) cps[count++] = code_point(p, n);
            p += n;
        }
        std::sort(cps, cps + count);
        count = static_cast<size_t>(std::unique(cps, cps + count) - cps);
    }
    ~text_letters() { std::free(cps); }
    text_letters(const text_letters&) = delete;
    text_letters& operator=(const text_letters&) = delete;
};

struct writer {
    quovix::util::text_buffer& out;
    const text_letters& letters;
    size_t listed = 0;
    outcome result = outcome::written;

    void put_letter(int32_t cp) {
        char b[4];
        out.put(b, quovix::util::utf8_encode(static_cast<uint32_t>(cp), b));
        ++listed;
    }

    // Writes the range first..last when a letter of more than one byte ends it; false when it
    // is left for the matcher as written.
    bool range(int32_t first, int32_t last) {
        if (first < 0 || last < 0 || (first < 0x80 && last < 0x80)) return false;
        if (first > last) {
            result = outcome::backwards;
            return true;
        }
        if (first < 0x7F) {
            char ascii[3] = {static_cast<char>(first), '-', '\x7F'};
            out.put(ascii, 3);
        } else if (first == 0x7F) {
            out.put('\x7F');
        }
        const int32_t* begin = letters.cps;
        const int32_t* end = begin + letters.count;
        const int32_t* from = std::lower_bound(begin, end, first);
        const int32_t* to = std::upper_bound(from, end, last);
        if (static_cast<size_t>(to - from) + 1 > k_max_listed - listed) {
            result = outcome::too_many;
            return true;
        }
        for (const int32_t* cp = from; cp != to; ++cp) put_letter(*cp);
        put_letter(last);
        return true;
    }

    // Copies the bracket expression at p (its '['), its ranges written out; returns the
    // place after it.
    const char* bracket(const char* p) {
        out.put(*p++);
        if (*p == '^') out.put(*p++);
        for (bool first = true; *p && (first || *p != ']') && result == outcome::written;
             first = false) {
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
                if (!range(code_point(p, n), code_point(dash + 1, m))) out.put(p, n + 1 + m);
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

outcome write_ranges(const char* pattern, const char* text, quovix::util::text_buffer& out) {
    text_letters letters(text);
    if (letters.failed) return outcome::out_of_memory;
    writer w{out, letters};
    const char* p = pattern;
    while (*p && w.result == outcome::written) {
        if (*p == '[') {
            p = w.bracket(p);
        } else if (*p == '\\' && p[1]) {
            size_t n = 1 + char_length(p + 1);  // an escaped '[' opens no bracket
            out.put(p, n);
            p += n;
        } else {
            out.put(*p++);
        }
    }
    out.put("", 0);
    if (w.result != outcome::written) return w.result;
    return out.failed ? outcome::out_of_memory : outcome::written;
}

}  // namespace qv_regex_ranges
