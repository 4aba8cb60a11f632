// The blueprint block library: two blocks that name the project file format.
#include "qv_blueprint.h"

namespace {

void eval_format(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_text("quovix-project"));
}

// The block has always answered 1; project files carry "version" 2 in their own field.
void eval_version(qv_block* b, qv_rt*) { qv_block_set_output(b, 0, qv_value_integer(1)); }

const qv_port_desc k_format_out[] = {{"formato", QV_TEXT}};
const qv_port_desc k_version_out[] = {{"versao", QV_INTEGER}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Blueprint.Format", nullptr, k_format_out, eval_format, nullptr),
    QV_BLOCK("Blueprint.Version", nullptr, k_version_out, eval_version, nullptr),
};

const qv_category k_category = {"Blueprint", QV_RGB(110, 140, 255), QV_RGB(70, 95, 210)};

bool init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &k_category, "src/qv_blueprint.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc _qv_lib_desc_blueprint = {
    .name = "quovix-blueprint", .version = "1.0.0", .init = init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_blueprint_get_library, _qv_lib_desc_blueprint)
