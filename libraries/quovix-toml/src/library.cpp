// The quovix-toml block library: "Toml.Get" reads one value of a TOML text.
#include "qv_toml.h"

#include <cstring>

#include "reader.h"

namespace {

using namespace qv_toml_reader;

// Parses input 0 and outputs the value at the dotted path of input 1 as text; a text that
// does not parse or a path that finds nothing gives the empty text.
void eval_get(qv_block* b, qv_rt* rt) {
    const char* text = qv_block_input_text(b, rt, 0);
    const char* path = qv_block_input_text(b, rt, 1);
    char out[512] = "";
    toml_error error;
    toml_value* root = toml_parse(text ? text : "", text ? std::strlen(text) : 0, &error);
    if (root) {
        toml_value* v = toml_path_get(root, path ? path : "");
        if (v) toml_value_text(v, out, sizeof out);
        toml_free(root);
    }
    qv_block_set_output(b, 0, qv_value_text(out));
}

const qv_port_desc k_get_in[] = {{"texto", QV_TEXT}, {"chave", QV_TEXT}};
const qv_port_desc k_get_out[] = {{"valor", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Toml.Get", k_get_in, k_get_out, eval_get, nullptr),
};

const qv_category k_category = {"TOML", {0.62f, 0.44f, 0.86f, 1.0f}, {0.49f, 0.33f, 0.70f, 1.0f}};

bool toml_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/library.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc k_desc = {.name = "quovix-toml", .version = "1.0.0", .init = toml_init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_toml_get_library, k_desc)
