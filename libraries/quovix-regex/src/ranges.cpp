// Ranges of bracket expressions written as the letters of the text in them (see ranges.h).
#include "ranges.h"

#include <algorithm>
#include <bit>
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

// The well-formed letters of a text (its first `length` bytes at most) beyond ASCII, a bit
// for each code point; read from the text at their first use only.
struct text_letters {
    static constexpr size_t k_words = (0x10FFFF >> 6) + 1;

    const char* text;
    size_t length;
    uint64_t* seen = nullptr;
    enum { unread, read, failed } state = unread;

    text_letters(const char* t, size_t n) : text(t), length(n) {}
    ~text_letters() { std::free(seen); }
    text_letters(const text_letters&) = delete;
    text_letters& operator=(const text_letters&) = delete;

    // False: out of memory.
    bool ready() {
        if (state == unread) state = list() ? read : failed;
        return state == read;
    }

    bool list() {
        seen = static_cast<uint64_t*>(std::calloc(k_words, sizeof(uint64_t)));
        if (!seen) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* end = p + strnlen(text, length);
        while (p < end) {
            if (end - p >= 8) {
                // Over ASCII eight bytes at a time.
                uint64_t eight;
                std::memcpy(&eight, p, 8);
                uint64_t high = eight & 0x8080808080808080u;
                if (!high) {
                    p += 8;
                    continue;
                }
                if constexpr (std::endian::native == std::endian::little)
                    p += std::countr_zero(high) >> 3;
            }
            size_t n = *p < 0x80 ? 1 : quovix::util::utf8_valid_length(p, size_t(end - p));
            if (n > 1) {
                int32_t cp = code_point(reinterpret_cast<const char*>(p), n);
                seen[cp >> 6] |= uint64_t{1} << (cp & 63);
            }
            p += n ? n : 1;
        }
        return true;
    }

    // Calls f with each letter from first to last, in code-point order; their number.
    template <class F>
    size_t each(int32_t first, int32_t last, F f) const {
        size_t n = 0;
        for (int32_t w = first >> 6; w <= last >> 6; ++w) {
            uint64_t bits = seen[w];
            if (w == first >> 6) bits &= ~uint64_t{0} << (first & 63);
            if (w == last >> 6 && (last & 63) != 63) bits &= (uint64_t{1} << ((last & 63) + 1)) - 1;
            for (; bits; bits &= bits - 1, ++n) f(w << 6 | std::countr_zero(bits));
        }
        return n;
    }
};

// Code points from first to last that are letters: all but the surrogates.
size_t letters_between(int32_t first, int32_t last) {
    size_t n = static_cast<size_t>(last - first) + 1;
    int32_t lo = std::max(first, 0xD800), hi = std::min(last, 0xDFFF);
    return lo <= hi ? n - static_cast<size_t>(hi - lo + 1) : n;
}

struct writer {
    quovix::util::text_buffer& out;
    text_letters& letters;
    // Every letter of each range, the text's letters in it, or none: only their most number
    // is counted in `listed`.
    enum { whole, listing, counting } how;
    size_t spelled = 0;
    size_t listed = 0;
    bool too_wide = false;  // the ranges' letters are past k_max_spelled
    outcome result = outcome::written;

    void put_letter(int32_t cp) {
        char b[4];
        out.put(b, quovix::util::utf8_encode(static_cast<uint32_t>(cp), b));
    }

    // Writes the range first..last when a letter of more than one byte ends it; false when it
    // is left for the matcher as written.
    bool range(int32_t first, int32_t last) {
        if (first < 0 || last < 0 || (first < 0x80 && last < 0x80)) return false;
        if (first > last) {
            result = outcome::backwards;
            return true;
        }
        int32_t from = std::max(first, 0x80);
        if (how == whole && letters_between(from, last) > k_max_spelled - spelled) {
            too_wide = true;
            return true;
        }
        if (first < 0x7F) {
            char ascii[3] = {static_cast<char>(first), '-', '\x7F'};
            out.put(ascii, 3);
        } else if (first == 0x7F) {
            out.put('\x7F');
        }
        if (how == counting) {
            listed += letters_between(from, last) + 1;
            return true;
        }
        if (how == whole) {
            spelled += letters_between(from, last);
            for (int32_t cp = from; cp <= last; ++cp)
                if (cp < 0xD800 || cp > 0xDFFF) put_letter(cp);
            return true;
        }
        if (!letters.ready()) {
            result = outcome::out_of_memory;
            return true;
        }
        size_t n = letters.each(from, last, [](int32_t) {});
        if (n + 1 > k_max_listed - listed) {
            result = outcome::too_many;
            return true;
        }
        listed += n + 1;
        letters.each(from, last, [this](int32_t cp) { put_letter(cp); });
        put_letter(last);
        return true;
    }

    bool going() const { return result == outcome::written && !too_wide; }

    // Copies the bracket expression at p (its '['), its ranges written out; returns the
    // place after it.
    const char* bracket(const char* p) {
        out.put(*p++);
        if (*p == '^') out.put(*p++);
        for (bool first = true; *p && (first || *p != ']') && going(); first = false) {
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

void write(const char* p, writer& w) {
    while (*p && w.going()) {
        if (*p == '[') {
            p = w.bracket(p);
        } else if (*p == '\\' && p[1]) {
            size_t n = 1 + char_length(p + 1);  // an escaped '[' opens no bracket
            w.out.put(p, n);
            p += n;
        } else {
            w.out.put(*p++);
        }
    }
}

}  // namespace

outcome write_ranges(const char* pattern, const char* text, size_t length,
                     quovix::util::text_buffer& out) {
    text_letters letters(text, length);
    size_t start = out.length;
    writer spelling{out, letters, writer::whole};
    write(pattern, spelling);
    outcome result = spelling.result;
    if (spelling.too_wide) {
        out.length = start;
        writer listing{out, letters, writer::listing};
        write(pattern, listing);
        result = listing.result;
    }
    out.put("", 0);
    if (result != outcome::written) return result;
    return out.failed ? outcome::out_of_memory : outcome::written;
}

text_use text_use_of(const char* pattern) {
    quovix::util::text_buffer scratch(64);
    text_letters none("", 0);
    writer spelling{scratch, none, writer::whole};
    write(pattern, spelling);
    if (!spelling.too_wide) return text_use::none;
    writer counting{scratch, none, writer::counting};
    write(pattern, counting);
    return counting.listed <= k_max_listed ? text_use::letters : text_use::letters_unbounded;
}

}  // namespace qv_regex_ranges
