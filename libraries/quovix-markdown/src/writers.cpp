// The three writers over the block list: HTML, the library's XML vocabulary and a laid-out
// SVG image.
#include <cstring>
#include <string>

#include "markdown.h"

namespace qv_markdown_doc {

// Walks the block list in order and writes it out in one of three formats. HTML and XML send
// running text through convert_inline, while code goes through put_escaped alone, so its asterisks
// and backticks stay literal. Lists have no block of their own: both writers find where one opens
// and closes by looking at the neighbouring blocks. The SVG writer drops inline styling and
// instead tracks a vertical position from block to block. Each returns a heap text the caller
// frees, or null when memory ran out.
char* write_html(const document& doc) {
    out_text out;
    // An empty document writes nothing else, and convert() takes a null result for lack of memory;
    // this empty put covers that case.
    out.put("", 0);
    for (int32_t i = 0; i < doc.count; ++i) {
        const doc_block& b = doc.blocks[i];
        switch (b.type) {
        case MD_HEADING:
            out.printf("<h%d>", b.level);
            convert_inline(out, b.text, INLINE_HTML);
            out.printf("</h%d>\n", b.level);
            break;
        case MD_PARAGRAPH:
            out.put("<p>");
            convert_inline(out, b.text, INLINE_HTML);
            out.put("</p>\n");
            break;
        case MD_ITEM: {
            // A run of items of one kind shares a list; an item of the other kind starts a new one.
            const char* tag = b.ordered ? "ol" : "ul";
            // Blank lines leave no block, so items separated by them still share a list. "- a", "-
            // b", "1. c" gives a ul of two items, then an ol of one.
            bool first = i == 0 || doc.blocks[i - 1].type != MD_ITEM ||
                         doc.blocks[i - 1].ordered != b.ordered;
            bool last = i + 1 == doc.count || doc.blocks[i + 1].type != MD_ITEM ||
                        doc.blocks[i + 1].ordered != b.ordered;
            if (first) out.printf("<%s>\n", tag);
            out.put("<li>");
            convert_inline(out, b.text, INLINE_HTML);
            out.put("</li>\n");
            if (last) out.printf("</%s>\n", tag);
            break;
        }
        case MD_CODE:
            out.put("<pre><code");
            // A fence without a language stores an empty string rather than null.
            if (b.language && b.language[0]) {
                out.put(" class=\"language-");
                put_escaped(out, b.language, std::strlen(b.language));
                out.put("\"");
            }
            out.put(">");
            put_escaped(out, b.text, std::strlen(b.text));
            out.put("</code></pre>\n");
            break;
        case MD_QUOTE:
            out.put("<blockquote>");
            convert_inline(out, b.text, INLINE_HTML);
            out.put("</blockquote>\n");
            break;
        case MD_RULE: out.put("<hr>\n"); break;
        }
    }
    return out.release();
}

char* write_xml(const document& doc) {
    out_text out;
    out.put("<markdown>\n");
    for (int32_t i = 0; i < doc.count; ++i) {
        const doc_block& b = doc.blocks[i];
        switch (b.type) {
        case MD_HEADING:
            out.printf("<heading level=\"%d\">", b.level);
            convert_inline(out, b.text, INLINE_XML);
            out.put("</heading>\n");
            break;
        case MD_PARAGRAPH:
            out.put("<paragraph>");
            convert_inline(out, b.text, INLINE_XML);
            out.put("</paragraph>\n");
            break;
        case MD_ITEM: {
            // A run of consecutive items is one list, ordered or not as its first item.
            if (i == 0 || doc.blocks[i - 1].type != MD_ITEM)
                out.printf("<list ordered=\"%s\">\n", b.ordered ? "true" : "false");
            out.put("<item>");
            convert_inline(out, b.text, INLINE_XML);
            out.put("</item>\n");
            // Mirrors the opening test, which looks at the type only, so the tags pair up even
            // when bullets and numbered items are mixed.
            if (i + 1 == doc.count || doc.blocks[i + 1].type != MD_ITEM) out.put("</list>\n");
            break;
        }
        case MD_CODE:
            out.put("<code");
            if (b.language && b.language[0]) {
                out.put(" lang=\"");
                put_escaped(out, b.language, std::strlen(b.language));
                out.put("\"");
            }
            out.put(">");
            put_escaped(out, b.text, std::strlen(b.text));
            out.put("</code>\n");
            break;
        case MD_QUOTE:
            out.put("<quote>");
            convert_inline(out, b.text, INLINE_XML);
            out.put("</quote>\n");
            break;
        case MD_RULE: out.put("<rule/>\n"); break;
        }
    }
    out.put("</markdown>");
    return out.release();
}

namespace {

// Block text for the image: '*' and backticks removed, then escaped.
void put_svg_text(out_text& out, const std::string& prefix, const char* text) {
    std::string s = prefix;
    for (const char* p = text; *p; ++p)
        if (*p != '*' && *p != '`') s += *p;
    put_escaped(out, s.data(), s.size());
}

}  // namespace

// Integer layout: W wide, base font size F, line height 1.5 F, divisions truncating. The
// arithmetic is 64-bit, so no width or font size can overflow it.
char* write_svg(const document& doc, int64_t width, int64_t font_size) {
    // Multiplying before dividing matters for odd sizes: F = 17 gives H = 25, where 17 / 2 * 3
    // would give 24.
    const int64_t W = width, F = font_size, H = F * 3 / 2;
    // The baseline of the next text line; 32 at first when F = 16.
    int64_t y = F + 16;
    // The body is laid out in its own buffer because the opening svg tag needs the final height.
    out_text body;
    try {
        for (int32_t i = 0; i < doc.count; ++i) {
            const doc_block& b = doc.blocks[i];
            if (b.type == MD_RULE) {
                // The line sits half a font size above the baseline and takes half a line height:
                // with F = 16 and y = 32 it is drawn at 24, and y moves to 44.
                int64_t ly = y - F / 2;
                body.printf(
                    "  <line x1=\"16\" y1=\"%lld\" x2=\"%lld\" y2=\"%lld\" stroke=\"#cccccc\" "
                    "stroke-width=\"1\"/>\n",
                    static_cast<long long>(ly), static_cast<long long>(W - 16),
                    static_cast<long long>(ly));
                y += H / 2;
                continue;
            }
            int64_t S = F, x = 16;
            const char* font = "sans-serif";
            const char* colour = "111111";
            std::string prefix;
            switch (b.type) {
            case MD_ITEM:
                // Ordered items get the bullet as well, then their number as a text prefix. With F
                // = 16 and y = 32 the centre is at 27 and the radius is 4.
                body.printf("  <circle cx=\"28\" cy=\"%lld\" r=\"%lld\" fill=\"#555555\"/>\n",
                            static_cast<long long>(y - F / 3), static_cast<long long>(F / 5 + 1));
                x = 42;
                if (b.ordered) prefix = std::to_string(b.number) + ". ";
                break;
            case MD_HEADING:
                // Each level is 4 smaller than the one before: with F = 16, level 1 gives 40 and
                // level 6 gives 20.
                S = F + 28 - 4 * b.level;
                if (S < F) S = F;
                // Larger text needs more room above its baseline, so y moves before the text is
                // written: level 1 with F = 16 goes from 32 to 44.
                y += (S - F) / 2;
                break;
            case MD_QUOTE:
                x = 30;
                colour = "666666";
                break;
            case MD_CODE:
                x = 30;
                font = "monospace";
                colour = "333333";
                break;
            default: break;
            }
            body.printf("  <text x=\"%lld\" y=\"%lld\" font-family=\"%s\" font-size=\"%lld\"",
                        static_cast<long long>(x), static_cast<long long>(y), font,
                        static_cast<long long>(S));
            if (b.type == MD_HEADING) body.put(" font-weight=\"bold\"");
            if (b.type == MD_QUOTE) body.put(" font-style=\"italic\"");
            body.printf(" fill=\"#%s\">", colour);
            put_svg_text(body, prefix, b.text);
            body.put("</text>\n");
            // A heading adds its whole extra size below as well: the level 1 text drawn at 44
            // moves y by 24 + 24 to 92.
            y += S > F ? H + (S - F) : H;
        }
    } catch (...) {  // std::string out of memory
        return nullptr;
    }
    // y is already one step past the last block, so 16 more closes the image; an empty document
    // with F = 16 is 48 high.
    int64_t h = y + 16;
    out_text out;
    out.printf(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%lld\" height=\"%lld\" viewBox=\"0 0 "
        "%lld %lld\">\n",
        static_cast<long long>(W), static_cast<long long>(h), static_cast<long long>(W),
        static_cast<long long>(h));
    // SVG paints in document order, so the background has to precede the body.
    out.put("  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
    // A failed buffer has dropped text, so its content must not be wrapped into an image that
    // looks complete.
    if (body.failed) return nullptr;
    if (body.data) out.put(body.data, body.length);
    out.put("</svg>");
    return out.release();
}

}  // namespace qv_markdown_doc
