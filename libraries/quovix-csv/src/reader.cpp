// The CSV reader: a split table as host JSON, from text or from a file.
#include <cstdio>
#include <cstdlib>

#include "csv.h"
#include "quovix/util/regular_file.h"

namespace qv_csv_doc {

namespace {

qv_json_node* row_array(const csv_row& row) {
    qv_json_node* a = qv_json_array();
    if (!a) return nullptr;
    for (uint32_t i = 0; i < row.count; ++i) {
        qv_json_node* s = qv_json_string(row.fields[i]);
        bool ok = s && qv_json_array_push(a, s);
        qv_json_release(s);
        if (!ok) {
            qv_json_release(a);
            return nullptr;
        }
    }
    return a;
}

// Keys in header order; a shorter row gives empty strings, fields past the header are dropped.
qv_json_node* row_object(const csv_row& header, const csv_row& row) {
    qv_json_node* o = qv_json_object();
    if (!o) return nullptr;
    for (uint32_t i = 0; i < header.count; ++i) {
        qv_json_node* s = qv_json_string(i < row.count ? row.fields[i] : "");
        bool ok = s && qv_json_object_set(o, header.fields[i], s);
        qv_json_release(s);
        if (!ok) {
            qv_json_release(o);
            return nullptr;
        }
    }
    return o;
}

}  // namespace

qv_json_node* csv_parse(const char* text, char delimiter, bool header, char* error,
                        size_t error_size) {
    csv_table* t = csv_split(text, delimiter, error, error_size);
    if (!t) return nullptr;
    qv_json_node* out = qv_json_array();
    for (uint32_t r = header ? 1 : 0; out && r < t->count; ++r) {
        qv_json_node* item = header ? row_object(t->rows[0], t->rows[r]) : row_array(t->rows[r]);
        bool ok = item && qv_json_array_push(out, item);
        qv_json_release(item);
        if (!ok) {
            qv_json_release(out);
            out = nullptr;
        }
    }
    csv_table_free(t);
    return out;
}

qv_json_node* csv_parse_file(const char* path, char delimiter, bool header, char* error,
                             size_t error_size) {
    if (error && error_size) error[0] = '\0';
    // Only a regular file within the cap is read: a FIFO would block and a device never
    // ends.
    const char* why = "";
    char* text =
        quovix::util::read_regular_file(path, static_cast<int64_t>(k_file_max), nullptr, &why);
    if (!text) {
        if (error && error_size) std::snprintf(error, error_size, "nao abriu o arquivo: %s", why);
        return nullptr;
    }
    qv_json_node* out = csv_parse(text, delimiter, header, error, error_size);
    std::free(text);
    return out;
}

}  // namespace qv_csv_doc
