// The TOML reader shared by this library's files: lexer, parser, tree and lookup.
//
// The names live in a namespace of this library's own (not an anonymous one, since the
// files share them); with hidden visibility and a name no other library uses, the copy
// linked into the program never collides with another library's internals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_toml_reader {

enum token_kind : int32_t {
    TOK_EOF = 0,
    TOK_ERROR = 1,
    TOK_NEWLINE = 2,
    TOK_LBRACKET = 3,
    TOK_RBRACKET = 4,
    TOK_LBRACE = 5,
    TOK_RBRACE = 6,
    TOK_EQUALS = 7,
    TOK_COMMA = 8,
    TOK_DOT = 9,
    TOK_BARE = 10,
    TOK_STRING = 11,
    TOK_INTEGER = 12,
    TOK_FLOAT = 13,
    TOK_BOOL = 14,
    TOK_DATETIME = 15,
};

const char* token_kind_name(int32_t kind);

enum value_kind : int32_t {
    TOML_STRING = 0,
    TOML_INTEGER = 1,
    TOML_FLOAT = 2,
    TOML_BOOLEAN = 3,
    TOML_DATETIME = 4,
    TOML_ARRAY = 5,
    TOML_TABLE = 6,
};

struct toml_value;
struct table_index;

struct toml_entry {
    char* key;
    size_t key_length;  // a key may hold a NUL written as \u0000
    toml_value* value;
    toml_entry* next;
};

struct toml_value {
    int32_t kind;
    int32_t line;
    int32_t column;
    union {
        char* text;  // string and date-time, stored right after the node
        int64_t integer;
        double number;
        uint8_t boolean;
        struct {
            toml_value** items;
            uint32_t count;
            uint32_t capacity;
        } array;
        struct {
            toml_entry* first;
            toml_entry* last;
            uint32_t count;
            table_index* index;  // built once a table grows large, so keys stay O(1)
        } table;
    } u;
};

struct toml_error {
    uint8_t ok;
    char message[256];
    int32_t line;
    int32_t column;
};

// Arrays and inline tables nested deeper than this are refused with "aninhamento profundo
// demais" instead of overflowing the stack.
constexpr int k_max_nesting = 256;

// The whole text up to its first NUL byte; null on error, with the error record filled.
toml_value* toml_parse(const char* text, size_t length, toml_error* error);
toml_value* toml_parse_file(const char* path, toml_error* error);
void toml_free(toml_value* value);

toml_value* toml_path_get(toml_value* node, const char* path);
toml_value* toml_table_get(const toml_value* table, const char* key);
toml_value* toml_table_find(const toml_value* table, const char* key, size_t key_length);
toml_value* toml_array_at(const toml_value* array, uint32_t index);
uint32_t toml_array_length(const toml_value* array);
uint32_t toml_table_count(const toml_value* table);
const toml_entry* toml_table_first(const toml_value* table);

const char* toml_as_text(const toml_value* value, const char* fallback);
int64_t toml_as_integer(const toml_value* value, int64_t fallback);
double toml_as_float(const toml_value* value, double fallback);
bool toml_as_bool(const toml_value* value, bool fallback);

// The value as the exported functions show it: "%lld", a real in the shortest text that
// reads back to it, true/false, the text itself; arrays and tables give the empty text.
// Cut to the buffer at a UTF-8 character boundary.
void toml_value_text(const toml_value* value, char* buffer, size_t size);

// Writes the tree to standard output, two spaces per level.
void toml_dump(const toml_value* value);

// Tree building, shared by the parser.
toml_value* toml_new(int32_t kind, int32_t line, int32_t column);
// A string or date-time node holding a copy of the text.
toml_value* toml_new_text(int32_t kind, int32_t line, int32_t column, const char* text,
                          size_t length);
bool toml_table_set(toml_value* table, const char* key, size_t key_length, toml_value* value);
bool toml_array_push(toml_value* array, toml_value* value);

}  // namespace qv_toml_reader
