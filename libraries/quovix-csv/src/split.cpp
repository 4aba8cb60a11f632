// The CSV splitter: text to a table of rows of fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csv.h"
#include "quovix/util/text_buffer.h"

namespace qv_csv_doc {

namespace {

// The field being read: 32 bytes at first, doubling.
struct field_buffer : quovix::util::text_buffer {
    field_buffer() : text_buffer(32) {}
    bool quoted = false;  // a quoted part was read, so "" is a field even though it is empty
};

bool push_field(csv_table* t, field_buffer& f) {
    if (t->count == 0) return false;
    csv_row* row = &t->rows[t->count - 1];
    if (row->count == row->capacity) {
        if (row->capacity > UINT32_MAX / 2) return false;  // counts stay within 32 bits
        uint32_t cap = row->capacity ? row->capacity * 2 : 8;
        char** grown = static_cast<char**>(std::realloc(row->fields, cap * sizeof(char*)));
        if (!grown) return false;
        row->fields = grown;
        row->capacity = cap;
    }
    char* text = static_cast<char*>(std::malloc(f.length + 1));
    if (!text) return false;
    if (f.length) std::memcpy(text, f.data, f.length);
    text[f.length] = '\0';
    row->fields[row->count++] = text;
    f.length = 0;
    f.quoted = false;
    return true;
}

bool push_row(csv_table* t) {
    if (t->count == t->capacity) {
        if (t->capacity > UINT32_MAX / 2) return false;
        uint32_t cap = t->capacity ? t->capacity * 2 : 8;
        csv_row* grown = static_cast<csv_row*>(std::realloc(t->rows, cap * sizeof(csv_row)));
        if (!grown) return false;
        t->rows = grown;
        t->capacity = cap;
    }
    t->rows[t->count++] = csv_row{nullptr, 0, 0};
    return true;
}

}  // namespace

void csv_table_free(csv_table* table) {
    if (!table) return;
    for (uint32_t r = 0; r < table->count; ++r) {
        for (uint32_t f = 0; f < table->rows[r].count; ++f) std::free(table->rows[r].fields[f]);
        std::free(table->rows[r].fields);
    }
    std::free(table->rows);
    std::free(table);
}

csv_table* csv_split(const char* text, char delimiter, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    csv_table* t = static_cast<csv_table*>(std::calloc(1, sizeof(csv_table)));
    if (!t) return nullptr;
    field_buffer f;
    bool in_quotes = false;
    bool row_open = false;  // the current row has been pushed and holds fields
    auto fail = [&] {
        csv_table_free(t);
        return nullptr;
    };
    auto end_field = [&]() -> bool {
        if (!row_open) {
            if (!push_row(t)) return false;
            row_open = true;
        }
        return push_field(t, f);
    };
    const char* p = text ? text : "";
    while (*p) {
        char c = *p;
        if (in_quotes) {
            if (c == '"') {
                if (p[1] == '"') {
                    if (!f.put('"')) return fail();
                    p += 2;
                    continue;
                }
                in_quotes = false;
            } else if (!f.put(c)) {
                return fail();
            }
            ++p;
            continue;
        }
        if (c == '"') {
            in_quotes = true;
            f.quoted = true;
        } else if (c == delimiter) {
            if (!end_field()) return fail();
        } else if (c == '\r' || c == '\n') {
            if (!end_field()) return fail();
            row_open = false;
            if (c == '\r' && p[1] == '\n') ++p;
        } else if (!f.put(c)) {
            return fail();
        }
        ++p;
    }
    if (in_quotes && error && error_size) std::snprintf(error, error_size, "aspas nao fechadas");
    // The last row: a field with characters, or one that was quoted (a final "" is still
    // an empty field, not nothing), or an empty one after a delimiter.
    if (f.length > 0 || f.quoted || row_open) {
        if (!end_field()) return fail();
    }
    return t;
}

}  // namespace qv_csv_doc
