// The Markdown module of this library: a line-oriented block parser, an inline converter
// for emphasis, code, links and images, and three writers (HTML, XML, SVG).
//
// The names live in a namespace of this library's own (the files share them); with hidden
// visibility they never collide with another library's internals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quovix/util/text_buffer.h"

namespace qv_markdown_doc {

enum block_type : int32_t {
    MD_HEADING = 0,
    MD_PARAGRAPH = 1,
    MD_ITEM = 2,
    MD_CODE = 3,
    MD_QUOTE = 4,
    MD_RULE = 5,
};

struct doc_block {
    int32_t type;
    int32_t level;    // headings: 1 to 6
    uint8_t ordered;  // list items
    int32_t number;   // ordered items: the number written in the text
    char* text;
    char* language;  // code blocks
};

struct document {
    doc_block* blocks;
    int32_t count;
    int32_t capacity;
};

// The output text: 128 bytes at first, then doubling; once it cannot grow it is marked
// failed and drops the rest, and release() hands over null.
using out_text = quovix::util::text_buffer;

// Invalid UTF-8 and the control characters XML does not allow become U+FFFD, so every
// output is well-formed whatever the input. Null when out of memory.
char* clean_text(const char* text);

// Parses the (cleaned) text into blocks; false when out of memory.
bool parse(const char* text, document* doc);
void document_free(document* doc);

enum inline_mode { INLINE_HTML, INLINE_XML };
// Converts a block text: emphasis, strong emphasis, code, links and images.
void convert_inline(out_text& out, const char* text, inline_mode mode);
// '&', '<', '>' and '"' as entities (attribute values, code).
void put_escaped(out_text& out, const char* s, size_t n);

char* write_html(const document& doc);
char* write_xml(const document& doc);
char* write_svg(const document& doc, int64_t width, int64_t font_size);

}  // namespace qv_markdown_doc
