// The quovix-regex block library. A refused pattern (or group number) gives its block's
// failure result (0, -1, the empty text or list) and its message as the runtime's error.
#include <cmath>
#include <cstdlib>

#include "qv_regex.h"
#include "quovix/json.h"

namespace {

// The text stays with the block and is not freed here. Two calls in one argument list may run in
// either order, which is fine as they read different slots.
const char* text_in(qv_block* b, qv_rt* rt, uint32_t i) { return qv_block_input_text(b, rt, i); }

// Every call clears the library's error unless it refuses its input: a message left is
// this call's.
void report(qv_rt* rt) {
    // Passed through "%s" because a percent sign in the message would otherwise be read as a
    // format.
    if (qv_regex_last_error()[0]) quovix_set_error(rt, "%s", qv_regex_last_error());
}

// Takes over the heap text and frees it after the output is set. Null becomes the empty text, so a
// missing match and an empty match give the same output; only a reported error tells a failure
// apart.
void put_text(qv_block* b, qv_rt* rt, char* owned) {
    report(rt);
    qv_block_set_output(b, 0, qv_value_text(owned ? owned : ""));
    std::free(owned);
    b->dirty = 0;
}

// The number goes out unchanged, so the -1 of a bad pattern reaches the script along with the
// error.
void put_integer(qv_block* b, qv_rt* rt, int64_t n) {
    report(rt);
    qv_block_set_output(b, 0, qv_value_integer(n));
    b->dirty = 0;
}

void eval_test(qv_block* b, qv_rt* rt) {
    // The library call is an argument, so it has finished before put_integer reads the error it
    // left.
    put_integer(b, rt, qv_regex_test(text_in(b, rt, 0), text_in(b, rt, 1)) ? 1 : 0);
}

void eval_match(qv_block* b, qv_rt* rt) {
    put_integer(b, rt, qv_regex_match(text_in(b, rt, 0), text_in(b, rt, 1)) ? 1 : 0);
}

void eval_find(qv_block* b, qv_rt* rt) {
    put_text(b, rt, qv_regex_find(text_in(b, rt, 0), text_in(b, rt, 1)));
}

// The group number is truncated; outside the 32-bit range it is out of range as well.
void eval_group(qv_block* b, qv_rt* rt) {
    double x = std::trunc(qv_block_input_number(b, rt, 2, 0));
    // The range is tested before the cast, as converting a double that does not fit is undefined.
    // 2.9 gives 2, -0.5 gives 0, and 3e9 or a NaN gives -1.
    int n = x >= -2147483648.0 && x <= 2147483647.0 ? static_cast<int>(x) : -1;
    put_text(b, rt, qv_regex_group(text_in(b, rt, 0), text_in(b, rt, 1), n));
}

void eval_count(qv_block* b, qv_rt* rt) {
    put_integer(b, rt, qv_regex_count(text_in(b, rt, 0), text_in(b, rt, 1)));
}

void eval_groups(qv_block* b, qv_rt* rt) {
    // The number of groups depends on the pattern alone, so no text is passed.
    put_integer(b, rt, qv_regex_group_count(nullptr, text_in(b, rt, 0)));
}

void eval_replace(qv_block* b, qv_rt* rt) {
    // Each input is read before the next: the text cache of one slot is not touched by another.
    const char* text = text_in(b, rt, 0);
    const char* pattern = text_in(b, rt, 1);
    const char* with = text_in(b, rt, 2);
    put_text(b, rt, qv_regex_replace(text, pattern, with));
}

void eval_split(qv_block* b, qv_rt* rt) {
    // A bad pattern gives a null array; n must be 0 then, so that the loop below does not read it.
    int64_t n = 0;
    char** pieces = qv_regex_split(text_in(b, rt, 0), text_in(b, rt, 1), &n);
    qv_json_node* list = qv_json_array();
    bool ok = list != nullptr;
    for (int64_t i = 0; ok && i < n; ++i) {
        qv_json_node* s = qv_json_string(pieces[i]);
        // The first string that cannot be made or added ends the loop through ok.
        ok = s && qv_json_array_push(list, s);
        qv_json_release(s);
    }
    // The pieces are freed only after the loop, which reads them to build the strings.
    qv_regex_free_list(pieces);
    report(rt);
    // A failed build outputs the empty text rather than a partial list.
    qv_block_set_output(b, 0, ok ? qv_value_json(list) : qv_value_text(""));
    qv_json_release(list);
    b->dirty = 0;
}

const qv_port_desc k_text_pattern[] = {{"texto", QV_TEXT}, {"padrao", QV_TEXT}};
// The group number is a real port, which is why eval_group does its own truncation.
const qv_port_desc k_group_in[] = {{"texto", QV_TEXT}, {"padrao", QV_TEXT}, {"grupo", QV_REAL}};
const qv_port_desc k_pattern_in[] = {{"padrao", QV_TEXT}};
const qv_port_desc k_replace_in[] = {{"texto", QV_TEXT}, {"padrao", QV_TEXT}, {"com", QV_TEXT}};
const qv_port_desc k_true_out[] = {{"verdadeiro", QV_INTEGER}};
const qv_port_desc k_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc k_number_out[] = {{"numero", QV_INTEGER}};
const qv_port_desc k_list_out[] = {{"lista", QV_JSON}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Regex.Test", k_text_pattern, k_true_out, eval_test,
             "Verdadeiro se o padrao ocorre no texto"),
    QV_BLOCK("Regex.Match", k_text_pattern, k_true_out, eval_match,
             "Verdadeiro se o padrao casa o texto inteiro"),
    QV_BLOCK("Regex.Find", k_text_pattern, k_text_out, eval_find,
             "Primeiro trecho do texto que casa o padrao"),
    QV_BLOCK("Regex.Group", k_group_in, k_text_out, eval_group,
             "Conteudo do grupo N do primeiro casamento"),
    QV_BLOCK("Regex.Count", k_text_pattern, k_number_out, eval_count,
             "Quantas vezes o padrao ocorre no texto"),
    QV_BLOCK("Regex.Groups", k_pattern_in, k_number_out, eval_groups, "Numero de grupos do padrao"),
    QV_BLOCK("Regex.Replace", k_replace_in, k_text_out, eval_replace,
             "Substitui as ocorrencias ($1..$9 como retorno)"),
    QV_BLOCK("Regex.Split", k_text_pattern, k_list_out, eval_split,
             "Divide o texto pelo padrao (lista JSON)"),
};

const qv_category k_category = {"Regex", QV_RGB(69, 90, 100), QV_RGB(38, 50, 56)};

// The count is taken from the table, so a new row in s_blocks is registered without another change
// here.
bool regex_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_regex.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Members not named here are zero-initialised.
const qv_lib_desc k_desc = {.name = "quovix-regex", .version = "1.0.0", .init = regex_init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_regex_get_library, k_desc)
