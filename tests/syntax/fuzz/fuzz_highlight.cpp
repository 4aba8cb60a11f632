// libFuzzer: any text in any language highlights without harm; the first byte picks the
// language.
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size) return 0;
    const char* lang = qv_syntax_language_name(data[0] % 8);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    char* m = qv_syntax_highlight(text.c_str(), lang);
    if (!m) std::abort();
    // markup never holds a raw '<' or '&' outside its own tags and entities
    for (const char* p = std::strchr(m, '&'); p; p = std::strchr(p + 1, '&'))
        if (std::strncmp(p, "&amp;", 5) && std::strncmp(p, "&lt;", 4) && std::strncmp(p, "&gt;", 4))
            std::abort();
    std::free(m);
    std::free(qv_syntax_highlight_inline(text.c_str(), lang));
    qv_syntax_normalize_lang(text.c_str());
    return 0;
}
