// UTF-8 helpers for texts cut to a size or read from outside: cuts fall only on character
// boundaries, and a valid sequence is told from a malformed one. Header-only, shared by
// the program and the libraries (which never link each other); not part of the host API.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::util {

// Length of the longest prefix of text (length bytes) within max bytes that ends on a
// character boundary.
inline size_t utf8_cut_length(const char* text, size_t length, size_t max) {
    if (length <= max) return length;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Characters of a UTF-8 text: the bytes that do not continue a character.
inline size_t utf8_count(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Copies text into a fixed field of `size` bytes with its NUL (null stores an empty text),
// cut on a character boundary.
inline void utf8_copy(char* field, size_t size, const char* text) {
    if (size == 0) return;
    if (!text) text = "";
    size_t n = utf8_cut_length(text, std::strlen(text), size - 1);
    std::memmove(field, text, n);
    field[n] = '\0';
}

// Copies text into a fixed field of `size` bytes with its NUL; a text that does not fit keeps
// its start and its end joined by "…", both cut on character boundaries, so a shortened
// path still shows where it starts and the file it names. Field and text must not overlap.
inline void utf8_copy_middle(char* field, size_t size, const char* text) {
    static const char k_mark[] = "\xE2\x80\xA6";  // U+2026
    constexpr size_t mark = sizeof k_mark - 1;
    if (!text) text = "";
    size_t length = std::strlen(text);
    if (length < size || size < mark + 3) return utf8_copy(field, size, text);
    size_t room = size - 1 - mark;
    size_t head = utf8_cut_length(text, length, room / 2);
    size_t tail = length - (room - head);
    while (tail < length && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
    std::memcpy(field, text, head);
    std::memcpy(field + head, k_mark, mark);
    std::memcpy(field + head + mark, text + tail, length - tail);
    field[head + mark + length - tail] = '\0';
}

// A text cut to at most Max bytes for the "%s" of a message, where "%.Ns" could split a
// character: cut_text cuts its end, cut_middle its middle (for a path followed by a reason).
template <size_t Max>
struct cut_text {
    char text[Max + 1];
    explicit cut_text(const char* s) { utf8_copy(text, sizeof text, s); }
};
template <size_t Max>
struct cut_middle {
    char text[Max + 1];
    explicit cut_middle(const char* s) { utf8_copy_middle(text, sizeof text, s); }
};

// Bytes of the byte-order mark (EF BB BF) some editors write at the start of a UTF-8 file:
// 3 when text (length bytes) begins with one, else 0. It is no character of the text.
inline size_t utf8_bom_length(const char* text, size_t length) {
    return text && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// A NUL-terminated text past one leading byte-order mark (null stays null).
inline const char* utf8_skip_bom(const char* text) {
    return text ? text + utf8_bom_length(text, strnlen(text, 3)) : text;
}

// Bytes of the well-formed character at s (at most `left` bytes there): no overlong forms,
// surrogates or code points past U+10FFFF. 0 when the bytes there are not one.
inline size_t utf8_valid_length(const unsigned char* s, size_t left) {
    unsigned c = s[0];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

// Length of the longest prefix of text (length bytes) that is well-formed UTF-8.
inline size_t utf8_valid_prefix(const char* text, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        size_t n = utf8_valid_length(s + i, length - i);
        if (!n) break;
        i += n;
    }
    return i;
}

// The text with every byte that does not begin a well-formed character replaced by U+FFFD,
// for text from outside that must be shown or handed on as UTF-8.
inline std::string utf8_valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_valid_length(s + i, text.size() - i);
        if (n) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Writes the UTF-8 form of a code point (at most U+10FFFF) into out; its length in bytes.
inline size_t utf8_encode(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    size_t n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    static constexpr unsigned char lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = n - 1; i > 0; --i, cp >>= 6) out[i] = static_cast<char>(0x80 | (cp & 0x3F));
    out[0] = static_cast<char>(lead[n] | cp);
    return n;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline void utf8_append(std::string& out, uint32_t cp) {
    char b[4];
    out.append(b, utf8_encode(cp, b));
}

// Copies text into out (`size` bytes with its NUL) whole when width(text) <= max_w, else
// shortened a whole character at a time and ended with "…" until it fits; "…" alone when
// no character does. width measures a NUL-terminated text as it will be drawn, and a longer
// prefix is never narrower.
template <class Width>
void utf8_fit(char* out, size_t size, const char* text, float max_w, Width width) {
    if (size == 0) return;
    if (!text) text = "";
    utf8_copy(out, size, text);
    if (width(out) <= max_w || size < 4) return;
    static constexpr char ellipsis[4] = "\xE2\x80\xA6";
    // out holds text's first n bytes; a probe puts "…" after b of them and puts them back.
    size_t n = std::strlen(out);
    auto fits = [&](size_t b) {
        std::memcpy(out + b, ellipsis, 4);
        bool ok = width(out) <= max_w;
        std::memcpy(out + b, text + b, std::min<size_t>(4, n - b));
        if (b + 4 > n) out[n] = '\0';
        return ok;
    };
    // Drawn every frame for many labels: halve the byte range instead of measuring once per
    // character dropped. The kept length is the last character boundary at or below lo.
    size_t lo = 0, hi = n == 0 ? 0 : std::min(n - 1, size - 4);
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(utf8_cut_length(out, n, mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    std::memcpy(out + utf8_cut_length(out, n, lo), ellipsis, 4);
}

// As utf8_fit, but a text that does not fit keeps characters of its start and of its end
// joined by "…" (one more from the start when they differ), so texts that differ only at
// their ends ("Código 2", "Código 3") stay told apart when shortened.
template <class Width>
void utf8_fit_middle(char* out, size_t size, const char* text, float max_w, Width width) {
    if (size == 0) return;
    if (!text) text = "";
    utf8_copy(out, size, text);
    if (width(out) <= max_w || size < 4) return;
    std::string whole = out;
    // Byte offsets of the character starts, and the end.
    std::vector<size_t> at;
    for (size_t i = 0; i < whole.size(); ++i)
        if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) at.push_back(i);
    size_t chars = at.size();
    at.push_back(whole.size());
    std::string probe;
    for (size_t keep = chars - 1; keep > 0; --keep) {
        size_t head = (keep + 1) / 2, tail = keep / 2;
        probe.assign(whole, 0, at[head]);
        probe += "\xE2\x80\xA6";
        probe.append(whole, at[chars - tail], std::string::npos);
        if (probe.size() < size && width(probe.c_str()) <= max_w) {
            std::memcpy(out, probe.c_str(), probe.size() + 1);
            return;
        }
    }
    std::memcpy(out, "\xE2\x80\xA6", 4);
}

}  // namespace quovix::util
