// The syntax block library: highlighting as blocks, over the functions of highlight.cpp.
#include <cstdlib>
#include <string>

#include "qv_syntax.h"

namespace {

// Offers the highlighter as three blocks, each putting one text on output 0. The table s_blocks
// ties each evaluation function to its block name and ports, init registers that table under a
// single category, and the exported descriptor carries init. The two highlighting functions pass
// on the text and the language, own the string they get back, and turn a null result into an empty
// text.
void eval_highlight(qv_block* b, qv_rt* rt) {
    char* xml = qv_syntax_highlight(qv_block_input_text(b, rt, 0), qv_block_input_text(b, rt, 1));
    qv_block_set_output(b, 0, qv_value_text(xml ? xml : ""));
    // The output value is built from this buffer, so it is freed last; free accepts null, so the
    // failed case needs no branch.
    std::free(xml);
}

void eval_inline(qv_block* b, qv_rt* rt) {
    char* xml =
        qv_syntax_highlight_inline(qv_block_input_text(b, rt, 0), qv_block_input_text(b, rt, 1));
    qv_block_set_output(b, 0, qv_value_text(xml ? xml : ""));
    std::free(xml);
}

void eval_languages(qv_block* b, qv_rt*) {
    std::string names;
    for (int i = 0; i < qv_syntax_language_count(); ++i) {
        // The separator goes before each name but the first, so a single language gets no comma.
        if (i) names += ", ";
        names += qv_syntax_language_name(i);
    }
    qv_block_set_output(b, 0, qv_value_text(names.c_str()));
}

const qv_port_desc k_text_lang[] = {{"texto", QV_TEXT}, {"linguagem", QV_TEXT}};
const qv_port_desc k_xml_out[] = {{"xml", QV_TEXT}};
const qv_port_desc k_names_out[] = {{"linguagens", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Syntax.Highlight", k_text_lang, k_xml_out, eval_highlight,
             "Realca a sintaxe de um texto (XML)"),
    QV_BLOCK("Syntax.Inline", k_text_lang, k_xml_out, eval_inline,
             "Realca uma unica linha de codigo (XML)"),
    QV_BLOCK("Syntax.Languages", nullptr, k_names_out, eval_languages,
             "Lista as linguagens suportadas"),
};

const qv_category k_category = {"Sintaxe", QV_RGB(255, 152, 0), QV_RGB(230, 119, 0)};

bool init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &k_category, "src/qv_syntax.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc _qv_lib_desc_syntax = {.name = "quovix-syntax", .version = "1.0.0", .init = init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_syntax_get_library, _qv_lib_desc_syntax)
