// The quovix-json block library: "Json.Get" and "Json.Valid", and the exported lookup.
#include "qv_json.h"

#include "json_doc.h"
#include "quovix/json.h"

namespace {

using namespace qv_json_doc;

// Each input counts only as a text value; anything else is the empty text.
const char* text_input(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_value v = qv_block_get_input(b, rt, i);
    // Never gives null, so callers pass the result on without a test.
    return v.kind == QV_TEXT && v.payload.s ? v.payload.s : "";
}

// The parser's message is discarded: the block gives the empty text for anything not found.
void eval_get(qv_block* b, qv_rt* rt) {
    // scalar_text cuts a longer value to at most 511 bytes plus the terminator.
    char out[512] = "";
    json_value* root = parse(text_input(b, rt, 0), nullptr);
    // A path that finds nothing gives null, which scalar_text turns into the empty text.
    if (root) scalar_text(path_find(root, text_input(b, rt, 1)), out, sizeof out);
    // Comes after the value was copied into out. A null root, left by a failed parse, is accepted.
    value_free(root);
    qv_block_set_output(b, 0, qv_value_text(out));
    b->dirty = 0;
}

// Gives 1 or 0 without building a tree. An empty or non-text input gives 0, because a document
// must hold one value.
void eval_valid(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(validate(text_input(b, rt, 0)) ? 1 : 0));
    b->dirty = 0;
}

// The order matters: eval_get reads the document as input 0 and the path as input 1.
const qv_port_desc k_get_in[] = {{"texto", QV_TEXT}, {"chave", QV_TEXT}};
const qv_port_desc k_get_out[] = {{"valor", QV_TEXT}};
const qv_port_desc k_valid_in[] = {{"texto", QV_TEXT}};
const qv_port_desc k_valid_out[] = {{"valido", QV_INTEGER}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Json.Get", k_get_in, k_get_out, eval_get, nullptr),
    QV_BLOCK("Json.Valid", k_valid_in, k_valid_out, eval_valid, nullptr),
};

const qv_category k_category = {"JSON", QV_RGB(240, 173, 78), QV_RGB(211, 132, 27)};

bool json_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_json.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void json_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc k_desc = {
    .name = "quovix-json", .version = "1.0.0", .init = json_init, .deinit = json_deinit};

// Shared by all calls of qv_json_get_path, so a result must be used or copied before the next call
// overwrites it.
char s_result[256];

}  // namespace

// Returns the caller's own fallback pointer when the text does not parse or the path finds
// nothing. A path that ends on an array or object gives the empty text, not the fallback.
QV_EXTERN_C QV_EXPORT const char* qv_json_get_path(const char* text, const char* path,
                                                   const char* fallback) {
    json_value* root = parse(text ? text : "", nullptr);
    if (!root) return fallback;
    const json_value* v = path_find(root, path);
    const char* result = fallback;
    if (v) {
        // The copy must be made before value_free, as v lives inside root.
        scalar_text(v, s_result, sizeof s_result);
        result = s_result;
    }
    value_free(root);
    return result;
}

QV_LIBRARY_EXPORTS(qv_json_get_library, k_desc)
