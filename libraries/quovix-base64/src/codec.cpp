// Base64 encoding and decoding (RFC 4648, section 4) and the library's last error text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_base64.h"

namespace {

char s_err[160];

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum : signed char { SKIP = -1, PAD = -2, BAD = -3 };

struct decode_table {
    signed char v[256];
    constexpr decode_table() : v() {
        for (int i = 0; i < 256; ++i) v[i] = BAD;
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(k_alphabet[i])] = static_cast<signed char>(i);
        v[static_cast<unsigned char>('=')] = PAD;
        v[9] = v[10] = v[13] = v[32] = SKIP;  // tab, line feed, carriage return, space
    }
};
constexpr decode_table k_decode;

// The offending character as the user typed it: a whole UTF-8 character when one starts at
// p, U+FFFD for a stray byte above 127, else the byte itself.
void set_invalid_char(const unsigned char* p) {
    size_t n = 1;
    if (*p >= 0x80) {
        n = *p >= 0xF0 && *p <= 0xF4 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC2 && *p < 0xE0 ? 2 : 0;
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) n = 0;
    }
    if (n == 0)
        std::snprintf(s_err, sizeof s_err, "caractere invalido '\xEF\xBF\xBD'");
    else
        std::snprintf(s_err, sizeof s_err, "caractere invalido '%.*s'", static_cast<int>(n),
                      reinterpret_cast<const char*>(p));
}

}  // namespace

QV_EXTERN_C QV_EXPORT const char* qv_base64_last_error(void) { return s_err; }

QV_EXTERN_C QV_EXPORT char* qv_base64_encode(const void* bytes, size_t length) {
    s_err[0] = '\0';
    if (length > (SIZE_MAX / 4 - 1) * 3) {
        std::snprintf(s_err, sizeof s_err, "sem memoria");
        return nullptr;
    }
    uint64_t out_len = (static_cast<uint64_t>(length) + 2) / 3 * 4;
    char* out = static_cast<char*>(std::malloc(out_len + 1));
    if (!out) {
        std::snprintf(s_err, sizeof s_err, "sem memoria");
        return nullptr;
    }
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = k_alphabet[v >> 18];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = k_alphabet[(v >> 6) & 63];
        o[3] = k_alphabet[v & 63];
        o += 4;
    }
    if (length - i == 1) {
        uint32_t v = uint32_t{in[i]} << 16;
        o[0] = k_alphabet[v >> 18];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = o[3] = '=';
        o += 4;
    } else if (length - i == 2) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        o[0] = k_alphabet[v >> 18];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = k_alphabet[(v >> 6) & 63];
        o[3] = '=';
        o += 4;
    }
    *o = '\0';
    return out;
}

QV_EXTERN_C QV_EXPORT char* qv_base64_encode_str(const char* text) {
    return qv_base64_encode(text ? text : "", text ? std::strlen(text) : 0);
}

// A group of four values gives up to three bytes. Padding may only close the text: the
// last one or two places of the final group, nothing but white space after it. A group left
// incomplete at the end is refused too, so a cut text never reads as a shorter success.
QV_EXTERN_C QV_EXPORT unsigned char* qv_base64_decode(const char* text, size_t* length) {
    s_err[0] = '\0';
    if (length) *length = 0;
    if (!text) {
        std::snprintf(s_err, sizeof s_err, "entrada nula");
        return nullptr;
    }
    size_t n = std::strlen(text);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(n / 4 * 3 + 4));
    if (!out) {
        std::snprintf(s_err, sizeof s_err, "sem memoria");
        return nullptr;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char* o = out;
    int c[4];
    int have = 0;
    bool closed = false;  // a group with padding was read: only white space may follow
    const char* fail = nullptr;
    for (; *p; ++p) {
        int v = k_decode.v[*p];
        if (v == SKIP) continue;
        if (v == BAD) {
            set_invalid_char(p);
            std::free(out);
            return nullptr;
        }
        if (closed) {
            fail = "'=' fora do lugar";
            break;
        }
        c[have++] = v;
        if (have < 4) continue;
        have = 0;
        if (c[0] == PAD || c[1] == PAD || (c[2] == PAD && c[3] != PAD)) {
            fail = "'=' fora do lugar";
            break;
        }
        *o++ = static_cast<unsigned char>((c[0] << 2) | ((c[1] >> 4) & 3));
        if (c[2] != PAD) *o++ = static_cast<unsigned char>((c[1] << 4) | ((c[2] >> 2) & 15));
        if (c[3] != PAD) *o++ = static_cast<unsigned char>((c[2] << 6) | c[3]);
        closed = c[3] == PAD;
    }
    if (!fail && have != 0) fail = "grupo final incompleto";
    if (fail) {
        std::snprintf(s_err, sizeof s_err, "%s", fail);
        std::free(out);
        return nullptr;
    }
    *o = 0;
    if (length) *length = static_cast<size_t>(o - out);
    return out;
}

QV_EXTERN_C QV_EXPORT char* qv_base64_decode_str(const char* text, size_t* length) {
    return reinterpret_cast<char*>(qv_base64_decode(text, length));
}
