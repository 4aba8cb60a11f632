// The output text of the writers and the cleaning of input text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "markdown.h"
#include "quovix/util/text_buffer.h"

namespace qv_markdown_doc {

out_text::~out_text() { std::free(data); }

void out_text::put(const char* s, size_t n) {
    if (failed) return;
    if (!quovix::util::grow_text(data, capacity, length + n + 1, 128)) {
        failed = true;
        return;
    }
    std::memcpy(data + length, s, n);
    length += n;
    data[length] = '\0';
}

void out_text::put(const char* s) { put(s, std::strlen(s)); }

void out_text::printf(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0) put(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

char* out_text::release() {
    if (failed) return nullptr;
    if (!data) return strdup("");
    char* d = data;
    data = nullptr;
    return d;
}

namespace {

// The length of the well-formed UTF-8 sequence at p, or 0.
size_t utf8_length(const unsigned char* p) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

}  // namespace

char* clean_text(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = std::strlen(reinterpret_cast<const char*>(p));
    // Each byte becomes at most the three bytes of U+FFFD.
    char* out = static_cast<char*>(std::malloc(n * 3 + 1));
    if (!out) return nullptr;
    char* o = out;
    static const char k_replacement[] = "\xEF\xBF\xBD";
    while (*p) {
        size_t len = utf8_length(p);
        bool bad = len == 0 || (len == 1 && *p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') ||
                   (len == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF));
        if (bad) {
            std::memcpy(o, k_replacement, 3);
            o += 3;
            p += len ? len : 1;
        } else {
            std::memcpy(o, p, len);
            o += len;
            p += len;
        }
    }
    *o = '\0';
    return out;
}

}  // namespace qv_markdown_doc
