// The environment block library: the settings store as four blocks.
#include "qv_environ.h"

namespace {

// A name missing from the table falls back to the process environment, and one found in neither
// gives the empty text.
void eval_get(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_text(qv_environ_get(qv_block_input_text(b, rt, 0))));
}

// An empty name is ignored. Setting a name again replaces its value and keeps its place in the
// table.
void eval_set(qv_block* b, qv_rt* rt) {
    qv_environ_set(qv_block_input_text(b, rt, 0), qv_block_input_text(b, rt, 1));
}

void eval_has(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0,
                        qv_value_integer(qv_environ_has(qv_block_input_text(b, rt, 0)) ? 1 : 0));
}

// A name outside the table is left alone, so an inherited variable survives. One that was set over
// an inherited variable is removed from both, and the inherited value does not come back.
void eval_unset(qv_block* b, qv_rt* rt) { qv_environ_unset(qv_block_input_text(b, rt, 0)); }

const qv_port_desc k_name_in[] = {{"nome", QV_TEXT}};
// The order matters: eval_set reads the name as input 0 and the value as input 1.
const qv_port_desc k_name_value_in[] = {{"nome", QV_TEXT}, {"valor", QV_TEXT}};
const qv_port_desc k_value_out[] = {{"valor", QV_TEXT}};
const qv_port_desc k_exists_out[] = {{"existe", QV_INTEGER}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Environ.Get", k_name_in, k_value_out, eval_get, nullptr),
    QV_BLOCK("Environ.Set", k_name_value_in, nullptr, eval_set, nullptr),
    QV_BLOCK("Environ.Has", k_name_in, k_exists_out, eval_has, nullptr),
    QV_BLOCK("Environ.Unset", k_name_in, nullptr, eval_unset, nullptr),
};

const qv_category k_category = {"Ambiente", QV_RGB(92, 107, 192), QV_RGB(57, 73, 171)};

bool init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &k_category, "src/qv_environ.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc _qv_lib_desc_environ = {
    .name = "quovix-environ", .version = "1.0.0", .init = init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_environ_get_library, _qv_lib_desc_environ)
