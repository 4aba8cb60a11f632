// The quovix-base64 block library: "Base64.Encode" and "Base64.Decode".
#include <cstdlib>

#include "qv_base64.h"

namespace {

void eval_encode(qv_block* b, qv_rt* rt) {
    char* text = qv_base64_encode_str(qv_block_input_text(b, rt, 0));
    qv_block_set_output(b, 0, qv_value_text(text ? text : ""));
    std::free(text);
    b->dirty = 0;
}

// The bytes read as text end at the first zero byte; a failure gives the empty text and
// leaves its reason in qv_base64_last_error, not in the runtime's error.
void eval_decode(qv_block* b, qv_rt* rt) {
    char* bytes = qv_base64_decode_str(qv_block_input_text(b, rt, 0), nullptr);
    qv_block_set_output(b, 0, qv_value_text(bytes ? bytes : ""));
    std::free(bytes);
    b->dirty = 0;
}

const qv_port_desc k_text[] = {{"texto", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Base64.Encode", k_text, k_text, eval_encode, nullptr),
    QV_BLOCK("Base64.Decode", k_text, k_text, eval_decode, nullptr),
};

const qv_category k_category = {"Base64", QV_RGB(0, 150, 136), QV_RGB(0, 121, 107)};

bool base64_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_base64.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc k_desc = {.name = "quovix-base64", .version = "1.0.0", .init = base64_init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_base64_get_library, k_desc)
