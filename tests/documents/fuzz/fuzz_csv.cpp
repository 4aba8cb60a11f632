// libFuzzer target: the CSV splitter, reader and writer. The rows read from any text are
// written out and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "csv.h"

using namespace qv_csv_doc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    char err[64];
    csv_table* t = csv_split(text.c_str(), ',', err, sizeof err);
    if (!t) std::abort();
    for (uint32_t r = 0; r < t->count; ++r)
        if (t->rows[r].count == 0) std::abort();  // every row holds a field
    csv_table_free(t);
    for (char delimiter : {',', ';'}) {
        qv_json_node* rows = csv_parse(text.c_str(), delimiter, false, err, sizeof err);
        char* written = csv_to_string(rows, delimiter);
        qv_json_node* back = csv_parse(written, delimiter, false, err, sizeof err);
        char* a = qv_json_stringify(rows);
        char* b = qv_json_stringify(back);
        if (std::strcmp(a, b) != 0 || err[0]) std::abort();
        std::free(a);
        std::free(b);
        std::free(written);
        qv_json_release(back);
        qv_json_release(rows);
        qv_json_node* keyed = csv_parse(text.c_str(), delimiter, true, err, sizeof err);
        char* k = csv_to_string(keyed, delimiter);
        std::free(k);
        qv_json_release(keyed);
    }
    return 0;
}
