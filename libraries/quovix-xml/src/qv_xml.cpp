// The quovix-xml block library: "Xml.Valid" and "Xml.Get", and the exported lookup.
#include "qv_xml.h"

#include "xml_doc.h"

namespace {

using namespace qv_xml_doc;

// Each input counts only as a text value; anything else is the empty text.
const char* text_input(qv_block* b, qv_rt* rt, uint32_t i) {
    // The kind is tested before the payload, which is read as a string pointer only for text.
    qv_value v = qv_block_get_input(b, rt, i);
    return v.kind == QV_TEXT && v.payload.s ? v.payload.s : "";
}

// Gives 1 or 0; an input that is not text is validated as empty text, which has no root, and gives
// 0.
void eval_valid(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(validate(text_input(b, rt, 0)) ? 1 : 0));
    b->dirty = 0;
}

// Parse messages are discarded: anything not found gives the empty text.
void eval_get(qv_block* b, qv_rt* rt) {
    char message[160];
    char out[512] = "";
    // The whole text is parsed again at each evaluation; no tree is kept between calls.
    qv_json_node* root = parse(text_input(b, rt, 0), message, sizeof message);
    if (root && !path_lookup(root, text_input(b, rt, 1), out, sizeof out)) out[0] = '\0';
    qv_json_release(root);
    qv_block_set_output(b, 0, qv_value_text(out));
    b->dirty = 0;
}

// The order of the ports is the index the evaluators use: "texto" is input 0, "caminho" is input
// 1.
const qv_port_desc k_valid_in[] = {{"texto", QV_TEXT}};
const qv_port_desc k_valid_out[] = {{"valido", QV_INTEGER}};
const qv_port_desc k_get_in[] = {{"texto", QV_TEXT}, {"caminho", QV_TEXT}};
const qv_port_desc k_get_out[] = {{"valor", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Xml.Valid", k_valid_in, k_valid_out, eval_valid, nullptr),
    QV_BLOCK("Xml.Get", k_get_in, k_get_out, eval_get, nullptr),
};

const qv_category k_category = {"XML", QV_RGB(200, 120, 80), QV_RGB(150, 84, 50)};

// The count comes from the array itself, so a new block only needs its row in s_blocks.
bool xml_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_xml.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void xml_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc k_desc = {
    .name = "quovix-xml", .version = "1.0.0", .init = xml_init, .deinit = xml_deinit};

// Static so that the returned pointer stays valid after the call.
char s_result[512];

}  // namespace

QV_EXTERN_C QV_EXPORT const char* qv_xml_get_path(const char* text, const char* path,
                                                  const char* fallback) {
    // A null text becomes an empty one, which has no root and so leads to the fallback.
    qv_json_node* root = parse(text ? text : "", nullptr, 0);
    if (!root) return fallback;
    bool found = path_lookup(root, path, s_result, sizeof s_result);
    qv_json_release(root);
    // An element without text still counts as found and gives "", not the fallback. The fallback
    // is returned as the caller's own pointer.
    return found ? s_result : fallback;
}

QV_LIBRARY_EXPORTS(qv_xml_get_library, k_desc)
