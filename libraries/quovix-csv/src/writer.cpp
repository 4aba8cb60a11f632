// The CSV writer: host JSON rows back to CSV text with the splitter's quoting rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "csv.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/text_buffer.h"

namespace qv_csv_doc {

namespace {

// The table's text: 128 bytes at first, then doubling; out of memory marks it failed.
using out_text = quovix::util::text_buffer;

// Quotes a field only when it holds the delimiter, a line break or a quote, and doubles the quotes
// inside: a"b becomes "a""b". The first such character ends the scan.
void put_field(out_text& out, const char* s, char delimiter) {
    bool quote = false;
    for (const char* p = s; *p && !quote; ++p)
        quote = *p == delimiter || *p == '\r' || *p == '\n' || *p == '"';
    if (!quote) {
        out.put(s, std::strlen(s));
        return;
    }
    out.put('"');
    for (const char* p = s; *p; ++p) {
        if (*p == '"') out.put('"');
        out.put(*p);
    }
    out.put('"');
}

// Only strings are written; any other kind is an empty field.
void put_value(out_text& out, const qv_json_node* v, char delimiter) {
    // A null here writes nothing, but the caller has already put the delimiter, so later fields
    // keep their column.
    const char* s = qv_json_as_string(v);
    if (s) put_field(out, s, delimiter);
}

}  // namespace

// The first item picks the form for the whole array: an object gives a header line and keyed rows,
// any other kind gives plain rows. A value that is not an array, or an empty one, adds no text.
char* csv_to_string(const qv_json_node* value, char delimiter) {
    out_text out;
    if (qv_json_kind(value) == QV_JSON_ARRAY && qv_json_array_length(value) > 0) {
        uint32_t n = qv_json_array_length(value);
        qv_json_node* first = qv_json_array_get(value, 0);
        if (qv_json_kind(first) == QV_JSON_OBJECT) {
            // The first object alone fixes the columns and their order. With {"a":"1"} and then
            // {"a":"2","b":"3"} the lines are a, 1 and 2, and b is dropped.
            uint32_t keys = qv_json_object_length(first);
            for (uint32_t k = 0; k < keys; ++k) {
                if (k) out.put(delimiter);
                put_field(out, qv_json_object_key_at(first, k), delimiter);
            }
            out.put('\n');
            for (uint32_t i = 0; i < n; ++i) {
                qv_json_node* item = qv_json_array_get(value, i);
                for (uint32_t k = 0; k < keys; ++k) {
                    if (k) out.put(delimiter);
                    qv_json_node* v = qv_json_object_get(item, qv_json_object_key_at(first, k));
                    put_value(out, v, delimiter);
                    qv_json_release(v);
                }
                out.put('\n');
                qv_json_release(item);
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                qv_json_node* row = qv_json_array_get(value, i);
                // Items that are not arrays are skipped without a line. An empty array still gets
                // its line break, which the splitter reads back as a row with one empty field.
                if (qv_json_kind(row) == QV_JSON_ARRAY) {
                    for (uint32_t k = 0; k < qv_json_array_length(row); ++k) {
                        if (k) out.put(delimiter);
                        qv_json_node* v = qv_json_array_get(row, k);
                        put_value(out, v, delimiter);
                        qv_json_release(v);
                    }
                    out.put('\n');
                }
                qv_json_release(row);
            }
        }
        // Held until here because its keys name the lookups of each row.
        qv_json_release(first);
    }
    // The puts above go unchecked because the buffer remembers a failed allocation, which shows up
    // here as null.
    return out.release();
}

bool csv_write_file(const qv_json_node* value, const char* path, char delimiter) {
    if (!path || !*path) return false;
    char* text = csv_to_string(value, delimiter);
    if (!text) return false;
    // False covers both lack of memory and a failed write, without telling them apart.
    bool ok = quovix::util::write_file_atomic(path, text, std::strlen(text), ".quovix-csv-") ==
              quovix::util::write_status::ok;
    std::free(text);
    return ok;
}

}  // namespace qv_csv_doc
