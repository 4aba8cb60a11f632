// Lexical rules of the notation and the tokenizer.
#include "sb_internal.h"

#include "quovix/util/utf8.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace qv_sb {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Whether a '<' at i opens an angle group: not when a space (or the end) follows.
bool opens_angle(const char* text, size_t n, size_t i) { return i + 1 < n && text[i + 1] != ' '; }

// Whether a '<' or '>' at i has a space on both sides (a comparison operator).
bool spaced(const char* text, size_t n, size_t i) {
    return i > 0 && text[i - 1] == ' ' && i + 1 < n && text[i + 1] == ' ';
}

// Skips the group opening at i; the index after it, or -1 when it does not close.
long skip_group(const char* text, size_t n, size_t i) {
    long e = -1;
    if (text[i] == '[')
        e = square_end(text, n, i);
    else if (text[i] == '(')
        e = paren_end(text, n, i);
    else
        e = angle_end(text, n, i);
    return e < 0 ? -1 : e + 1;
}

bool opens_group(const char* text, size_t n, size_t i) {
    return text[i] == '[' || text[i] == '(' || (text[i] == '<' && opens_angle(text, n, i));
}

// Trims blanks around a raw (escaped) text; a blank kept by a backslash stays.
void trim_raw(const char*& s, size_t& n) {
    while (n > 0 && blank(*s)) ++s, --n;
    while (n > 0 && blank(s[n - 1]) && !(n >= 2 && s[n - 2] == '\\')) --n;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The control character an escape stands for ("\n", "\r", "\t", or "\x" and two hex
// digits naming one), given the text after the backslash; -1 for any other escape, which
// keeps the next character as it is.
int escaped_control(const char* s, size_t n) {
    if (s[0] == 'n') return '\n';
    if (s[0] == 'r') return '\r';
    if (s[0] == 't') return '\t';
    if (s[0] != 'x' || n < 3 || hex_digit(s[1]) < 0 || hex_digit(s[2]) < 0) return -1;
    int c = hex_digit(s[1]) * 16 + hex_digit(s[2]);
    return (c > 0 && c < 0x20) || c == 0x7f ? c : -1;
}

// Adds a token: a group kept in place (`in_place`), else its text copied into the buffer,
// escapes resolved with `resolve`. False when the copy does not fit.
bool push(tokens* out, int kind, uint8_t dropdown, const char* text, size_t n, bool resolve,
          bool in_place) {
    if (out->count >= kMaxTokens) return false;
    token& t = out->tok[out->count];
    t.kind = kind;
    t.dropdown = dropdown;
    t.glued = 0;
    t.off = 0;
    t.at = nullptr;
    if (in_place) {
        t.at = text;
        t.len = static_cast<uint32_t>(n);
        ++out->count;
        return true;
    }
    size_t room = sizeof out->buf - out->used;
    char* dst = out->buf + out->used;
    size_t len = 0;
    if (resolve) {
        // Resolving never lengthens a text: one that fills the room was cut.
        len = room > 1 ? unescape(text, n, dst, room) : 0;
        if (room <= 1 || (len + 1 >= room && n >= room)) return false;
    } else {
        if (n + 1 > room) return false;
        std::memcpy(dst, text, n);
        dst[n] = 0;
        len = n;
    }
    t.off = static_cast<uint16_t>(out->used);
    t.len = static_cast<uint32_t>(len);
    out->used += len + 1;
    ++out->count;
    return true;
}

}  // namespace

long square_end(const char* text, size_t n, size_t i) {
    for (size_t j = i + 1; j < n; ++j) {
        if (text[j] == '\\')
            ++j;
        else if (text[j] == ']')
            return static_cast<long>(j);
    }
    return -1;
}

long paren_end(const char* text, size_t n, size_t i) {
    int depth = 0;
    for (size_t j = i; j < n; ++j) {
        char c = text[j];
        if (c == '\\') {
            ++j;
        } else if (c == '[') {
            long e = square_end(text, n, j);
            if (e < 0) return -1;
            j = static_cast<size_t>(e);
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return static_cast<long>(j);
        }
    }
    return -1;
}

long angle_end(const char* text, size_t n, size_t i) {
    int depth = 0;
    for (size_t j = i; j < n; ++j) {
        char c = text[j];
        if (c == '\\') {
            ++j;
        } else if (c == '[' || c == '(') {
            long e = c == '[' ? square_end(text, n, j) : paren_end(text, n, j);
            if (e < 0) return -1;
            j = static_cast<size_t>(e);
        } else if (c == '<') {
            if (j == i || (opens_angle(text, n, j) && !spaced(text, n, j))) ++depth;
        } else if (c == '>' && !spaced(text, n, j)) {
            if (--depth == 0) return static_cast<long>(j);
        }
    }
    return -1;
}

size_t cut_category(const char* text, size_t n, char* category, size_t category_size) {
    if (category && category_size) category[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (opens_group(text, n, i)) {
            long next = skip_group(text, n, i);
            if (next < 0) return n;
            i = static_cast<size_t>(next) - 1;
            continue;
        }
        if (text[i] != ':' || i + 1 >= n || text[i + 1] != ':' || i == 0 || !blank(text[i - 1]))
            continue;
        // Only a single trailing word after the "::" makes a suffix.
        size_t w = i + 2;
        while (w < n && blank(text[w])) ++w;
        size_t we = w;
        while (we < n && !blank(text[we]) && !std::strchr("([<)]>\\:", text[we])) ++we;
        size_t end = we;
        while (end < n && blank(text[end])) ++end;
        if (we == w || end != n) continue;
        if (category && category_size)
            quovix::util::utf8_copy(category, category_size, std::string(text + w, we - w).c_str());
        size_t cut = i;
        while (cut > 0 && blank(text[cut - 1]) && !(cut >= 2 && text[cut - 2] == '\\')) --cut;
        return cut;
    }
    return n;
}

const char* clean_line(const char* text, size_t n, size_t* out_len) {
    for (size_t i = 0; i + 1 < n; ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (opens_group(text, n, i)) {
            long next = skip_group(text, n, i);
            if (next < 0) break;  // the tokenizer reports the open group
            i = static_cast<size_t>(next) - 1;
        } else if (text[i] == '/' && text[i + 1] == '/') {
            n = i;
            break;
        }
    }
    while (n > 0 && (blank(*text))) ++text, --n;
    while (n > 0 && (blank(text[n - 1]) || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    *out_len = n;
    return text;
}

size_t unescape(const char* text, size_t n, char* out, size_t size) {
    if (size == 0) return 0;
    size_t o = 0;
    for (size_t i = 0; i < n && o + 1 < size; ++i) {
        if (text[i] == '\\') {
            if (++i >= n) break;
            int c = escaped_control(text + i, n - i);
            if (c >= 0) {
                out[o++] = static_cast<char>(c);
                i += text[i] == 'x' ? 2 : 0;
                continue;
            }
        }
        out[o++] = text[i];
    }
    o = quovix::util::utf8_cut_length(out, o, o);
    out[o] = 0;
    return o;
}

int tokenize(const char* text, size_t n, tokens* out, bool copy) {
    out->count = 0;
    out->used = 0;
    if (copy && n > kLineMax) return -1;
    size_t i = 0;
    while (i < n) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        if (out->count >= kMaxTokens) break;
        char c = text[i];
        int first = out->count;
        bool glued = i > 0 && !blank(text[i - 1]);
        if (c == '(') {
            long e = paren_end(text, n, i);
            if (e < 0) return -1;
            const char* s = text + i + 1;
            size_t len = static_cast<size_t>(e) - i - 1;
            trim_raw(s, len);
            if (!push(out, TK_PAREN, 0, s, len, false, !copy)) return kTooLong;
            i = static_cast<size_t>(e) + 1;
        } else if (c == '[') {
            long e = square_end(text, n, i);
            if (e < 0) return -1;
            const char* s = text + i + 1;
            size_t len = static_cast<size_t>(e) - i - 1;
            bool ok;
            if (len == 1 && s[0] == 'v') {
                ok = push(out, TK_SQUARE, 1, s, 0, false, false);
            } else if (len >= 2 && s[len - 1] == 'v' && s[len - 2] == ' ') {
                len -= 2;
                trim_raw(s, len);
                ok = push(out, TK_SQUARE, 1, s, len, true, false);
            } else {
                ok = push(out, TK_SQUARE, 0, s, len, true, false);
            }
            if (!ok) return kTooLong;
            i = static_cast<size_t>(e) + 1;
        } else if (c == '<' && opens_angle(text, n, i)) {
            long e = angle_end(text, n, i);
            if (e < 0) return -1;
            const char* s = text + i + 1;
            size_t len = static_cast<size_t>(e) - i - 1;
            trim_raw(s, len);
            if (!push(out, TK_ANGLE, 0, s, len, false, !copy)) return kTooLong;
            i = static_cast<size_t>(e) + 1;
        } else {
            size_t j = i;
            while (j < n) {
                char d = text[j];
                if (blank(d) || d == '(' || d == '[' || (d == '<' && j > i)) break;
                j += (d == '\\' && j + 1 < n) ? 2 : 1;
            }
            if (!push(out, TK_WORD, 0, text + i, j - i, true, false)) return kTooLong;
            i = j;
        }
        if (out->count > first && first > 0) out->tok[first].glued = glued;
    }
    return out->count;
}

bool starts_with_ci(const char* text, size_t n, const char* word) {
    size_t w = std::strlen(word);
    if (n < w) return false;
    for (size_t i = 0; i < w; ++i) {
        char a = text[i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool is_number(const char* text, size_t n) {
    // Longer texts are no number the notation writes bare (a block input holds 63 bytes).
    char copy[kLineMax + 1];
    if (n >= sizeof copy) return false;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return is_number(copy);
}

bool is_number(const char* text) {
    if (!*text || std::strlen(text) > kLineMax) return false;
    // One decimal comma between digits ("2,5"), as users of the Portuguese interface write
    // numbers, reads as the point: such a text goes in parentheses and comes back typed.
    if (const char* comma = std::strchr(text, ',')) {
        char point[64];
        size_t len = std::strlen(text);
        if (comma == text || len >= sizeof point || comma[-1] < '0' || comma[-1] > '9' ||
            comma[1] < '0' || comma[1] > '9' || std::strchr(text, '.'))
            return false;
        std::memcpy(point, text, len + 1);
        point[comma - text] = '.';
        return is_number(point);
    }
    char* end = nullptr;
    std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ') ++end;
    if (*end) return false;
    // Decimal forms only: "inf", "nan" and hexadecimal texts stay texts (or names).
    for (const char* p = text; p < end; ++p)
        if (!std::strchr("0123456789.eE+- ", *p)) return false;
    return true;
}

}  // namespace qv_sb
