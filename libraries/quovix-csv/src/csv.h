// The CSV reader and writer shared by this library's files. The blocks use only the
// splitter; the JSON reader and the writer are the library's own functions, not exported.
//
// The names live in a namespace of this library's own (the files share them); with hidden
// visibility they never collide with another library's internals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quovix/json.h"

namespace qv_csv_doc {

struct csv_row {
    char** fields;
    uint32_t count;
    uint32_t capacity;
};

// Rows in order, each a growable array of heap texts; the table owns every text.
struct csv_table {
    csv_row* rows;
    uint32_t count;
    uint32_t capacity;
};

// Files larger than this are refused.
constexpr uint64_t k_file_max = 268435456;

// Splits CSV text with RFC 4180 quoting; "aspas nao fechadas" goes to the error buffer when
// the text ends inside quotes (what was read is still kept). Null only when out of memory.
csv_table* csv_split(const char* text, char delimiter, char* error, size_t error_size);
void csv_table_free(csv_table* table);

// A host JSON array (the caller owns it): one array of strings per row, or with the header
// flag one object per further row keyed by the first row.
qv_json_node* csv_parse(const char* text, char delimiter, bool header, char* error,
                        size_t error_size);
qv_json_node* csv_parse_file(const char* path, char delimiter, bool header, char* error,
                             size_t error_size);

// CSV text of a host JSON array of rows or of objects; null only when out of memory.
char* csv_to_string(const qv_json_node* value, char delimiter);
// Writes atomically: a temporary file beside the target, renamed over it once complete.
bool csv_write_file(const qv_json_node* value, const char* path, char delimiter);

}  // namespace qv_csv_doc
