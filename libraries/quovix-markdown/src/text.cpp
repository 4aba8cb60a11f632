// The output text of the writers and the cleaning of input text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "markdown.h"
#include "quovix/util/utf8.h"

namespace qv_markdown_doc {

char* clean_text(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = std::strlen(reinterpret_cast<const char*>(p));
    // Each byte becomes at most the three bytes of U+FFFD.
    char* out = static_cast<char*>(std::malloc(n * 3 + 1));
    if (!out) return nullptr;
    char* o = out;
    static const char k_replacement[] = "\xEF\xBF\xBD";
    const unsigned char* end = p + n;
    while (*p) {
        size_t len = quovix::util::utf8_valid_length(p, static_cast<size_t>(end - p));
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
