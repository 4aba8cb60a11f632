// The quovix-markdown block library and its exported converters.
#include <cstdio>
#include <cstdlib>

#include "markdown.h"
#include "qv_markdown.h"

namespace {

using namespace qv_markdown_doc;

// Offers the converters both as exported C functions and as three blocks whose eval functions call
// those same exports. Both ways meet in convert(), which cleans the text, parses it, runs one
// writer and frees the intermediates. The error text lives in this one buffer: each conversion
// clears it first and fills it only on failure, so qv_markdown_last_error() speaks of the latest
// conversion.
char s_err[160];

enum output_kind { TO_HTML, TO_XML, TO_SVG };

char* convert(const char* markdown, output_kind kind, int32_t width, int32_t font_size) {
    s_err[0] = '\0';
    char* result = nullptr;
    char* text = clean_text(markdown);
    document doc;
    // parse() resets doc before using it and empties it again on failure, so only the successful
    // branch has blocks to free.
    if (text && parse(text, &doc)) {
        switch (kind) {
        case TO_HTML: result = write_html(doc); break;
        case TO_XML: result = write_xml(doc); break;
        case TO_SVG: result = write_svg(doc, width, font_size); break;
        }
        document_free(&doc);
    }
    std::free(text);
    // A failure while cleaning, parsing or writing ends up here as a null result.
    if (!result) std::snprintf(s_err, sizeof s_err, "sem memoria");
    return result;
}

// Takes ownership of `owned`; null, from a failed conversion, becomes an empty text. The string is
// freed only after the output has been set from it.
void put_result(qv_block* b, char* owned) {
    qv_block_set_output(b, 0, qv_value_text(owned ? owned : ""));
    std::free(owned);
    b->dirty = 0;
}

void eval_html(qv_block* b, qv_rt* rt) {
    put_result(b, qv_markdown_to_html(qv_block_input_text(b, rt, 0)));
}
void eval_xml(qv_block* b, qv_rt* rt) {
    put_result(b, qv_markdown_to_xml(qv_block_input_text(b, rt, 0)));
}
void eval_svg(qv_block* b, qv_rt* rt) {
    put_result(b, qv_markdown_to_svg(qv_block_input_text(b, rt, 0)));
}

const qv_port_desc k_in[] = {{"markdown", QV_TEXT}};
const qv_port_desc k_out[] = {{"texto", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Markdown.ToHtml", k_in, k_out, eval_html, "Converte Markdown para HTML"),
    QV_BLOCK("Markdown.ToXml", k_in, k_out, eval_xml, "Converte Markdown para XML"),
    QV_BLOCK("Markdown.ToSvg", k_in, k_out, eval_svg, "Converte Markdown para uma imagem SVG"),
};

const qv_category k_category = {"Markdown", QV_RGB(96, 125, 139), QV_RGB(55, 71, 79)};

bool markdown_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_markdown.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc k_desc = {.name = "quovix-markdown", .version = "1.0.0", .init = markdown_init};

}  // namespace

QV_EXTERN_C QV_EXPORT char* qv_markdown_to_html(const char* markdown) {
    // Width and font size are read for SVG alone, hence the zeros.
    return convert(markdown, TO_HTML, 0, 0);
}
QV_EXTERN_C QV_EXPORT char* qv_markdown_to_xml(const char* markdown) {
    return convert(markdown, TO_XML, 0, 0);
}

QV_EXTERN_C QV_EXPORT char* qv_markdown_to_svg_opts(const char* markdown, int32_t width,
                                                    int32_t font_size) {
    // Negative sizes are replaced too. The smallest width that passes, 80, still leaves a rule
    // line running from x = 16 to 64.
    return convert(markdown, TO_SVG, width < 80 ? 640 : width, font_size < 6 ? 16 : font_size);
}

QV_EXTERN_C QV_EXPORT char* qv_markdown_to_svg(const char* markdown) {
    return qv_markdown_to_svg_opts(markdown, 640, 16);
}

QV_EXTERN_C QV_EXPORT const char* qv_markdown_last_error(void) { return s_err; }

QV_LIBRARY_EXPORTS(qv_markdown_get_library, k_desc)
