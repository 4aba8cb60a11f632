// The quovix-csv block library: "Csv.Rows" and "Csv.Get" over the splitter.
#include "csv.h"
#include "quovix/plugin.h"

namespace {

using namespace qv_csv_doc;

// Input 0 counts only as a text value; anything else is the empty text.
const char* input_csv(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    return v.kind == QV_TEXT && v.payload.s ? v.payload.s : "";
}

// Only an integer value is an index; any other kind reads as 0.
int64_t input_index(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_value v = qv_block_get_input(b, rt, i);
    return v.kind == QV_INTEGER ? v.payload.i : 0;
}

void eval_rows(qv_block* b, qv_rt* rt) {
    // No error buffer is passed, so text that ends inside quotes goes unreported and the rows read
    // up to there still count.
    csv_table* t = csv_split(input_csv(b, rt), ',', nullptr, 0);
    // Running out of memory gives 0, the same as empty text. A final line break adds no row, but a
    // blank line between two others counts as one.
    qv_block_set_output(b, 0, qv_value_integer(t ? t->count : 0));
    csv_table_free(t);
    b->dirty = 0;
}

void eval_get(qv_block* b, qv_rt* rt) {
    csv_table* t = csv_split(input_csv(b, rt), ',', nullptr, 0);
    int64_t row = input_index(b, rt, 1), col = input_index(b, rt, 2);
    const char* field = "";
    // Both indexes start at 0 and the first row is plain data, not a header. The row is checked
    // before its field count is read. For "a,b" followed by "c", row 1 column 0 gives "c" and row
    // 1 column 1 gives the empty text.
    if (t && row >= 0 && row < t->count && col >= 0 && col < t->rows[row].count)
        field = t->rows[row].fields[col];
    // The field may point into the table, so the value is built before the table is freed.
    qv_block_set_output(b, 0, qv_value_text(field));
    csv_table_free(t);
    b->dirty = 0;
}

const qv_port_desc k_rows_in[] = {{"texto", QV_TEXT}};
const qv_port_desc k_rows_out[] = {{"linhas", QV_INTEGER}};
const qv_port_desc k_get_in[] = {{"texto", QV_TEXT}, {"linha", QV_INTEGER}, {"coluna", QV_INTEGER}};
const qv_port_desc k_get_out[] = {{"valor", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Csv.Rows", k_rows_in, k_rows_out, eval_rows, nullptr),
    QV_BLOCK("Csv.Get", k_get_in, k_get_out, eval_get, nullptr),
};

const qv_category k_category = {"CSV", QV_RGB(120, 180, 90), QV_RGB(80, 140, 55)};

bool csv_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_csv.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to undo: csv_init only registers the blocks.
void csv_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc k_desc = {
    .name = "quovix-csv", .version = "1.0.0", .init = csv_init, .deinit = csv_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_csv_get_library, k_desc)
