// libFuzzer target: the Markdown converters. For any bytes, the XML and SVG outputs are
// well-formed (balanced, checked by the XML library's validator) and every output is UTF-8
// without the control characters XML refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_markdown.h"
#include "xml_doc.h"

namespace {

void check_text(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned char c = *p;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) std::abort();
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) std::abort();
        p += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    char* html = qv_markdown_to_html(text.c_str());
    char* xml = qv_markdown_to_xml(text.c_str());
    char* svg = qv_markdown_to_svg_opts(text.c_str(), static_cast<int32_t>(size * 7),
                                        static_cast<int32_t>(size % 40));
    if (!html || !xml || !svg) std::abort();
    check_text(html);
    check_text(xml);
    check_text(svg);
    if (!qv_xml_doc::validate(xml) || !qv_xml_doc::validate(svg)) std::abort();
    std::free(html);
    std::free(xml);
    std::free(svg);
    return 0;
}
