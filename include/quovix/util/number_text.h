// The one way a text reads as a number, as number slots read it: blanks around skipped, an
// optional sign, decimal digits with an optional fraction (after a point, or after one comma
// as Portuguese writes it) and exponent, or "0x" and hexadecimal digits with an optional
// fraction and binary exponent; at most k_number_text_max bytes. Whole numbers are read
// from the digits, exactly: never through a double, which holds integers only up to 2^53.
// Header-only, shared by the runtime and the libraries (they never link each other).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quovix/util/text.h"

namespace quovix::util {

// Longer texts, blanks around excluded, are no number: reading them costs time for nothing.
constexpr size_t k_number_text_max = 127;

enum class number_text { ok, not_number, out_of_range, too_long };

// Reads the text [s, end) as a 64-bit integer: the fraction is cut towards zero, or rounded
// half away from zero when `nearest`. out_of_range past the 64-bit range, never a wrapped
// number; too_long past k_number_text_max bytes; not_number for any other text (an empty one,
// "inf", "nan", "12abc", "1,5.0", "1,2,3").
inline number_text read_number_whole(const char* s, const char* end, bool nearest, int64_t* out) {
    while (s < end && is_c_space(*s)) ++s;
    while (end > s && is_c_space(end[-1])) --end;
    if (s == end) return number_text::not_number;
    if (static_cast<size_t>(end - s) > k_number_text_max) return number_text::too_long;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    bool hex = end - s > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) s += 2;
    auto value_of = [&](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const char* whole = s;
    while (s < end && value_of(*s) >= 0) ++s;
    size_t whole_len = static_cast<size_t>(s - whole);
    const char* frac = s;
    size_t frac_len = 0;
    if (s < end && (*s == '.' || *s == ',')) {
        frac = ++s;
        while (s < end && value_of(*s) >= 0) ++s;
        frac_len = static_cast<size_t>(s - frac);
    }
    if (whole_len + frac_len == 0) return number_text::not_number;
    // The exponent: a power of ten after 'e', of two after 'p' for hexadecimal digits.
    long long exponent = 0;
    if (s < end && (hex ? (*s == 'p' || *s == 'P') : (*s == 'e' || *s == 'E'))) {
        ++s;
        bool minus = s < end && *s == '-';
        if (s < end && (*s == '-' || *s == '+')) ++s;
        if (s == end || *s < '0' || *s > '9') return number_text::not_number;
        for (; s < end && *s >= '0' && *s <= '9'; ++s)
            exponent = std::min(exponent * 10 + (*s - '0'), 100000LL);
        if (minus) exponent = -exponent;
    }
    if (s != end) return number_text::not_number;
    // Digit k of the whole digits followed by the fraction's, in `base`; hexadecimal digits
    // are read bit by bit, so that a binary exponent moves the point by one digit.
    size_t digits = whole_len + frac_len;
    auto char_at = [&](size_t k) { return k < whole_len ? whole[k] : frac[k - whole_len]; };
    int base = hex ? 2 : 10;
    long long count = hex ? static_cast<long long>(digits) * 4 : static_cast<long long>(digits);
    auto digit = [&](long long k) {
        if (k < 0 || k >= count) return 0;
        if (!hex) return value_of(char_at(static_cast<size_t>(k)));
        return value_of(char_at(static_cast<size_t>(k / 4))) >> (3 - k % 4) & 1;
    };
    long long point =
        (hex ? static_cast<long long>(whole_len) * 4 : static_cast<long long>(whole_len)) +
        exponent;
    uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    uint64_t value = 0;
    for (long long k = 0; k < point; ++k) {
        int d = digit(k);
        if (value == 0 && d == 0) {
            // Leading zeros, and the zeros an exponent appends to nothing but zeros, add nothing.
            if (k >= count) break;
            continue;
        }
        if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return number_text::out_of_range;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Half away from zero depends only on the first digit past the point.
    if (nearest && digit(point) * 2 >= base) {
        if (value == limit) return number_text::out_of_range;
        ++value;
    }
    *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return number_text::ok;
}

}  // namespace quovix::util
