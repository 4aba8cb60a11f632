// Appearance: printing to standard output, which the editor collects into its console
// after each slice of the virtual machine.
#include "quovix.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Registers two blocks under one category, each of which writes one result to standard output when
// evaluated. The evaluators read their inputs by port index, so the port tables must keep the
// order used there. Each evaluator clears the block's dirty flag after printing. A value counts as
// empty when it is absent or is a null or zero-length text; the number 0 is not empty.
bool is_empty(qv_value v) {
    return v.kind == QV_NONE || (v.kind == QV_TEXT && (!v.payload.s || !v.payload.s[0]));
}

// With label "x" and text "oi" this prints "x = oi"; an empty value leaves just "x", and an empty
// label becomes "resultado".
void eval_print(qv_block* b, qv_rt* rt) {
    qv_value label = qv_block_get_input(b, rt, 0);
    char* label_text = label.kind == QV_NONE ? nullptr : qv_value_to_string(label);
    const char* shown = label_text && label_text[0] ? label_text : "resultado";
    qv_value value = qv_block_get_input(b, rt, 1);
    if (is_empty(value)) {
        std::printf("%s\n", shown);
    } else {
        char* text = qv_value_to_string(value);
        std::printf("%s = %s\n", shown, text ? text : "");
        std::free(text);
    }
    // Freed last because shown may point into it.
    std::free(label_text);
    b->dirty = 0;
}

// Only an integer value prints as itself; a real or a text prints 0.
void eval_print_int(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    std::printf("%lld\n", static_cast<long long>(v.kind == QV_INTEGER ? v.payload.i : 0));
    b->dirty = 0;
}

const qv_port_desc s_print_in[] = {{"label", QV_TEXT}, {"value", QV_NONE}};
const qv_port_desc s_print_int_in[] = {{"n", QV_INTEGER}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("IO.Print", s_print_in, nullptr, eval_print, "Mostra um texto e um valor na saida"),
    QV_BLOCK("IO.PrintInt", s_print_int_in, nullptr, eval_print_int,
             "Mostra um numero inteiro na saida"),
};

const qv_category s_category = {"Aparência", QV_RGB(153, 102, 255), QV_RGB(119, 77, 203)};

bool appearance_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_appearance.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to release: the tables are static and eval_print frees its texts before returning.
void appearance_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_appearance = {.name = "quovix-appearance",
                                             .version = "1.0.0",
                                             .init = appearance_init,
                                             .deinit = appearance_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_appearance_get_library, _qv_lib_desc_appearance)
