// Control: loops and conditions as flow descriptors, plus the two code blocks.
//
// The virtual machine never evaluates a flow block; it asks the step function which
// body to run next (k), whether the block is done (-1) or whether to yield (-2).
// Step functions read inputs only through the flow arguments, when they need them,
// so every iteration sees the inputs' current values.
#include "quovix.h"

namespace {

enum { PHASE_START = 0, PHASE_TEST = 1, PHASE_BODY_RAN = 2 };

// The count is read once; each body run is followed by a yield, the last one too.
int32_t repeat_next(qv_flow_state* s) {
    int64_t n;
    if (s->phase == PHASE_BODY_RAN) {
        s->phase = PHASE_TEST;
        return QV_FLOW_YIELD;
    }
    if (s->phase == PHASE_START) {
        n = qv_flow_arg_integer(s, 0);
        s->phase = PHASE_TEST;
    } else {
        n = s->counter;
    }
    if (n < 1) {  // tested before n - 1, which would overflow for the smallest count
        s->counter = 0;
        return QV_FLOW_DONE;
    }
    s->counter = n - 1;
    s->phase = PHASE_BODY_RAN;
    return 0;
}

int32_t until_next(qv_flow_state* s) {
    if (s->phase == PHASE_BODY_RAN) {
        s->phase = PHASE_TEST;
        return QV_FLOW_YIELD;
    }
    if (qv_flow_arg_truthy(s, 0)) return QV_FLOW_DONE;
    s->phase = PHASE_BODY_RAN;
    return 0;
}

// Yields after every run, so even an empty body lets the frame be drawn.
int32_t forever_next(qv_flow_state* s) {
    if (s->phase == PHASE_BODY_RAN) {
        s->phase = PHASE_TEST;
        return QV_FLOW_YIELD;
    }
    s->phase = PHASE_BODY_RAN;
    return 0;
}

int32_t if_next(qv_flow_state* s) {
    if (s->phase++ > 0) return QV_FLOW_DONE;
    return qv_flow_arg_truthy(s, 0) ? 0 : QV_FLOW_DONE;
}

int32_t if_else_next(qv_flow_state* s) {
    if (s->phase++ != 0) return QV_FLOW_DONE;
    return qv_flow_arg_truthy(s, 0) ? 0 : 1;
}

const qv_flow_desc s_repeat = {.bodies = 1, .next = repeat_next};
const qv_flow_desc s_until = {.bodies = 1, .next = until_next};
const qv_flow_desc s_forever = {.bodies = 1, .cap = 1, .next = forever_next};
const qv_flow_desc s_if = {.bodies = 1, .next = if_next};
const qv_flow_desc s_if_else = {.bodies = 2, .labels = {"senão", nullptr}, .next = if_else_next};

// Flow blocks are driven through their descriptors; evaluating one only marks it done.
void eval_flow(qv_block* b, qv_rt*) { b->dirty = 0; }

// The JSON code the machine or the runtime-block builder placed in input 0.
void eval_code(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_clone(qv_block_get_input(b, rt, 0)));
    b->dirty = 0;
}

const qv_port_desc s_times[] = {{"vezes", QV_INTEGER}};
const qv_port_desc s_condition[] = {{"condição", QV_INTEGER}};
const qv_port_desc s_block[] = {{"bloco", QV_NONE}};
const qv_port_desc s_code_out[] = {{"código", QV_JSON}};

const int32_t s_boolean_in[] = {QV_IN_BOOLEAN};
const int32_t s_block_code_in[] = {QV_IN_BLOCK_CODE};
const int32_t s_stack_code_in[] = {QV_IN_STACK_CODE};

const qv_block_def s_blocks[] = {
    QV_BLOCK_AS("Control.Repeat", s_times, nullptr, eval_flow, "repeat_next",
                "Repete o corpo do bloco o numero de vezes indicado", .flow = &s_repeat),
    QV_BLOCK_AS("Control.RepeatUntil", s_condition, nullptr, eval_flow, "until_next",
                "Repete o corpo enquanto a condicao for falsa", .flow = &s_until,
                .input_flags = s_boolean_in),
    QV_BLOCK_AS("Control.Forever", nullptr, nullptr, eval_flow, "forever_next",
                "Repete o corpo para sempre (ate clicar no botao vermelho)", .flow = &s_forever),
    QV_BLOCK_AS("Control.If", s_condition, nullptr, eval_flow, "if_next",
                "Executa o corpo se a condicao for verdadeira", .flow = &s_if,
                .input_flags = s_boolean_in),
    QV_BLOCK_AS("Control.IfElse", s_condition, nullptr, eval_flow, "if_else_next",
                "Executa o corpo 'entao' ou 'senao' conforme a condicao", .flow = &s_if_else,
                .input_flags = s_boolean_in),
    QV_BLOCK("Control.Code", s_block, s_code_out, eval_code,
             "O codigo (JSON) do bloco encaixado, sem executa-lo", .label = "código de %1",
             .input_flags = s_block_code_in),
    QV_BLOCK("Control.StackCode", s_block, s_code_out, eval_code,
             "O codigo (JSON) da pilha encaixada, sem executa-la", .label = "código da pilha %1",
             .input_flags = s_stack_code_in),
};

const qv_category s_category = {"Controle", QV_RGB(255, 171, 25), QV_RGB(207, 139, 23)};

bool control_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_control.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void control_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_control = {
    .name = "quovix-control", .version = "1.0.0", .init = control_init, .deinit = control_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_control_get_library, _qv_lib_desc_control)
