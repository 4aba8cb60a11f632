// Errors: the try blocks (flow descriptors that catch the error text a body sets) and
// result values (Ok or Erro) with the reporters that make, test and open them.
//
// The runtime keeps two texts: the error text, set by a failing block, and the caught
// error, which a catch body reads through "Errors.Caught". A try block saves the caught
// text when it catches and puts it back when its catch body ends, so nested try blocks
// always show the innermost message.
#include "quovix.h"
#include "quovix/util/utf8.h"

#include <cstdlib>
#include <cstring>

namespace {

enum { PHASE_START = 0, PHASE_PROTECTED = 1, PHASE_CATCH = 2, PHASE_FINAL = 3 };
enum { BODY_PROTECTED = 0, BODY_CATCH = 1, BODY_FINAL = 2 };

void catch_entry(qv_flow_state* s, const char* message) {
    quovix::util::utf8_copy(s->saved_caught, sizeof s->saved_caught, quovix_caught_error(s->rt));
    quovix_set_caught_error(s->rt, message);
    s->phase = PHASE_CATCH;
}

void restore_caught(qv_flow_state* s) { quovix_set_caught_error(s->rt, s->saved_caught); }

int32_t try_catch_next(qv_flow_state* s) {
    if (s->phase == PHASE_START) {
        s->phase = PHASE_PROTECTED;
        return BODY_PROTECTED;
    }
    if (s->phase == PHASE_CATCH) restore_caught(s);
    return QV_FLOW_DONE;
}

int32_t try_catch_error(qv_flow_state* s, const char* message) {
    if (s->phase == PHASE_PROTECTED) {
        catch_entry(s, message);
        return BODY_CATCH;
    }
    // An error inside the catch body goes on outward, after the caught text is restored.
    if (s->phase == PHASE_CATCH) restore_caught(s);
    return QV_FLOW_DONE;
}

int32_t try_next(qv_flow_state* s) {
    switch (s->phase) {
    case PHASE_START: s->phase = PHASE_PROTECTED; return BODY_PROTECTED;
    case PHASE_PROTECTED: s->phase = PHASE_FINAL; return BODY_FINAL;
    case PHASE_CATCH:
        restore_caught(s);
        s->phase = PHASE_FINAL;
        return BODY_FINAL;
    case PHASE_FINAL:
        // An error of the catch body, held back so that the final body could run.
        if (s->pending_error[0]) {
            quovix_set_error(s->rt, "%s", s->pending_error);
            s->pending_error[0] = '\0';
        }
        return QV_FLOW_DONE;
    default: return QV_FLOW_DONE;
    }
}

int32_t try_error(qv_flow_state* s, const char* message) {
    if (s->phase == PHASE_PROTECTED) {
        catch_entry(s, message);
        return BODY_CATCH;
    }
    if (s->phase == PHASE_CATCH) {
        restore_caught(s);
        quovix::util::utf8_copy(s->pending_error, sizeof s->pending_error, message);
        s->phase = PHASE_FINAL;
        return BODY_FINAL;
    }
    return QV_FLOW_DONE;  // an error in the final body goes outward; a pending one is dropped
}

const qv_flow_desc s_try_catch = {.bodies = 2,
                                  .labels = {"se der erro", nullptr},
                                  .next = try_catch_next,
                                  .error = try_catch_error};
const qv_flow_desc s_try = {
    .bodies = 3, .labels = {"se der erro", "finalmente"}, .next = try_next, .error = try_error};

void eval_flow(qv_block* b, qv_rt*) { b->dirty = 0; }

// Sets the error text to `text` cut to 255 bytes, or to "erro" when it is empty.
void raise_text(qv_rt* rt, const char* text) {
    char message[256];
    quovix::util::utf8_copy(message, sizeof message, text);
    quovix_set_error(rt, "%s", message[0] ? message : "erro");
}

void eval_raise(qv_block* b, qv_rt* rt) {
    raise_text(rt, qv_block_input_text(b, rt, 0));
    b->dirty = 0;
}

void eval_caught(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_text(quovix_caught_error(rt)));
    b->dirty = 0;
}

void set_result(qv_block* b, qv_result* r) {
    if (!r) {
        qv_block_set_output(b, 0, qv_value_none());
        return;
    }
    qv_block_set_output(b, 0, qv_value_result(r));
    qv_result_release(r);
}

// Inputs are lazy: reading input 0 evaluates the plugged reporter here, so its failure
// becomes an error result instead of an error of the script.
void eval_attempt(qv_block* b, qv_rt* rt) {
    char before[QV_ERROR_SIZE];
    quovix::util::utf8_copy(before, sizeof before, quovix_last_error(rt));
    quovix_clear_error(rt);
    qv_value v = qv_block_get_input(b, rt, 0);
    qv_result* r;
    if (quovix_last_error(rt)[0]) {
        r = qv_result_err_text(quovix_last_error(rt));
        quovix_clear_error(rt);
    } else {
        r = qv_result_ok(v);
    }
    set_result(b, r);
    if (before[0]) quovix_set_error(rt, "%s", before);
    b->dirty = 0;
}

void eval_ok(qv_block* b, qv_rt* rt) {
    set_result(b, qv_result_ok(qv_block_get_input(b, rt, 0)));
    b->dirty = 0;
}

void eval_err(qv_block* b, qv_rt* rt) {
    set_result(b, qv_result_err(qv_block_get_input(b, rt, 0)));
    b->dirty = 0;
}

void eval_is_ok(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_value_is_ok(qv_block_get_input(b, rt, 0))));
    b->dirty = 0;
}

void eval_is_err(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_value_is_err(qv_block_get_input(b, rt, 0))));
    b->dirty = 0;
}

void eval_unwrap_or(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    qv_result* r = qv_value_as_result(v);
    if (r && r->tag == QV_RESULT_ERR)
        qv_block_set_output(b, 0, qv_value_clone(qv_block_get_input(b, rt, 1)));
    else
        qv_block_set_output(b, 0, qv_value_clone(r ? r->value : v));
    b->dirty = 0;
}

void eval_unwrap(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    qv_result* r = qv_value_as_result(v);
    if (r && r->tag == QV_RESULT_ERR) {
        char* held = qv_value_to_string(r->value);
        raise_text(rt, held);
        std::free(held);
        qv_block_set_output(b, 0, qv_value_none());
    } else {
        qv_block_set_output(b, 0, qv_value_clone(r ? r->value : v));
    }
    b->dirty = 0;
}

void eval_message(qv_block* b, qv_rt* rt) {
    qv_result* r = qv_value_as_result(qv_block_get_input(b, rt, 0));
    char* text = r && r->tag == QV_RESULT_ERR ? qv_value_to_string(r->value) : nullptr;
    qv_block_set_output(b, 0, qv_value_text(text ? text : ""));
    std::free(text);
    b->dirty = 0;
}

const qv_port_desc s_message_in[] = {{"mensagem", QV_TEXT}};
const qv_port_desc s_message_out[] = {{"mensagem", QV_TEXT}};
const qv_port_desc s_value_in[] = {{"valor", QV_NONE}};
const qv_port_desc s_value_out[] = {{"valor", QV_NONE}};
const qv_port_desc s_error_in[] = {{"erro", QV_NONE}};
const qv_port_desc s_result_out[] = {{"resultado", QV_RESULT}};
const qv_port_desc s_is_ok_out[] = {{"é ok", QV_INTEGER}};
const qv_port_desc s_is_err_out[] = {{"é erro", QV_INTEGER}};
const qv_port_desc s_unwrap_or_in[] = {{"resultado", QV_NONE}, {"padrão", QV_NONE}};

const int32_t s_boolean_out[] = {QV_OUT_BOOLEAN};

const qv_block_def s_blocks[] = {
    QV_BLOCK_AS("Errors.TryCatch", nullptr, nullptr, eval_flow, "try_catch_next",
                "Roda o primeiro bloco; se der erro, roda o segundo em vez de parar o script",
                .flow = &s_try_catch),
    QV_BLOCK_AS("Errors.Try", nullptr, nullptr, eval_flow, "try_next",
                "Roda o primeiro bloco; se der erro, o segundo; e sempre o terceiro no fim",
                .flow = &s_try),
    QV_BLOCK("Errors.Raise", s_message_in, nullptr, eval_raise,
             "Levanta um erro (para o script, ou vai para o \"se der erro\")"),
    QV_BLOCK("Errors.Caught", nullptr, s_message_out, eval_caught,
             "Mensagem do erro dentro do \"se der erro\""),
    QV_BLOCK("Errors.Attempt", s_value_in, s_result_out, eval_attempt,
             "Avalia o valor e devolve um resultado: Ok(valor) ou Erro(mensagem)",
             .lazy_inputs = 1),
    QV_BLOCK("Errors.Ok", s_value_in, s_result_out, eval_ok, "Resultado de sucesso com o valor"),
    QV_BLOCK("Errors.Err", s_error_in, s_result_out, eval_err, "Resultado de erro com a mensagem"),
    QV_BLOCK("Errors.IsOk", s_value_in, s_is_ok_out, eval_is_ok, "Verdadeiro se o resultado for ok",
             .output_flags = s_boolean_out),
    QV_BLOCK("Errors.IsErr", s_value_in, s_is_err_out, eval_is_err,
             "Verdadeiro se o resultado for erro", .output_flags = s_boolean_out),
    QV_BLOCK("Errors.UnwrapOr", s_unwrap_or_in, s_value_out, eval_unwrap_or,
             "Valor do resultado, ou o padrao se for erro"),
    QV_BLOCK("Errors.Unwrap", s_value_in, s_value_out, eval_unwrap,
             "Valor do resultado; se for erro, levanta o erro"),
    QV_BLOCK("Errors.Message", s_value_in, s_message_out, eval_message,
             "Mensagem de um resultado de erro (vazio se ok)"),
};

const qv_category s_category = {"Erros", QV_RGB(98, 104, 255), QV_RGB(70, 74, 214)};

bool errors_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_errors.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// The errors library has no deinit.
const qv_lib_desc _qv_lib_desc_errors = {
    .name = "quovix-errors", .version = "1.0.0", .init = errors_init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_errors_get_library, _qv_lib_desc_errors)
