// The JSON document module of this library: a tokenizer with line and column, a recursive
// parser with a nesting limit, an owned tree, a writer and file reading and writing. No tree
// ever leaves the library; the blocks parse afresh on every call.
//
// The names live in a namespace of this library's own (the files share them); with hidden
// visibility they never collide with another library's internals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv_json_doc {

enum lexeme_kind : uint32_t {
    LX_END = 0,
    LX_ERROR = 1,
    LX_LBRACE = 2,
    LX_RBRACE = 3,
    LX_LBRACKET = 4,
    LX_RBRACKET = 5,
    LX_COLON = 6,
    LX_COMMA = 7,
    LX_STRING = 8,
    LX_NUMBER = 9,
    LX_TRUE = 10,
    LX_FALSE = 11,
    LX_NULL = 12,
};

const char* lexeme_kind_name(uint32_t kind);

struct json_lexeme {
    uint32_t kind;
    const char* start;  // first character in the source text
    uint64_t length;    // bytes
    int32_t line;
    int32_t column;
    char* text;  // decoded, owned (strings only)
    uint8_t is_integer;
    int64_t integer;
    double real;
};

struct json_lexemes {
    json_lexeme* items;
    uint64_t count;
    uint64_t capacity;
};

struct json_error {
    uint8_t ok;
    char message[128];
    int32_t line;
    int32_t column;
};

// A value may sit inside at most this many containers.
constexpr int k_max_depth = 256;
// Files larger than this are refused.
constexpr uint64_t k_file_max = 268435456;

// The tokens of text, ending with LX_END; null with the error filled on the first failure.
json_lexemes* tokenize(const char* text, json_error* error);
void lexemes_free(json_lexemes* tokens);

enum value_type : uint32_t {
    JV_NULL = 0,
    JV_BOOL = 1,
    JV_INTEGER = 2,
    JV_REAL = 3,
    JV_STRING = 4,
    JV_ARRAY = 5,
    JV_OBJECT = 6,
};

struct key_index;

struct json_value {
    uint32_t type;
    uint8_t boolean;
    int64_t integer;
    double real;
    char* text;
    json_value** items;  // array elements or object values
    char** keys;         // objects: parallel to items
    uint64_t count;
    uint64_t capacity;
    key_index* index;  // objects: a hash of the keys, built once they grow large
};

json_value* parse(const char* text, json_error* error);
json_value* parse_file(const char* path, json_error* error);
// Whether text parses: the same tokens and grammar as parse, read in one pass without
// building tokens or a tree.
bool validate(const char* text);

// Compact or indented JSON text in new memory (an empty text when nothing could be written).
char* write(const json_value* value, bool pretty);
// Writes atomically: a temporary file beside the target, renamed over it once complete.
bool write_file(const json_value* value, const char* path, bool pretty);

json_value* new_null();
json_value* new_array();
json_value* new_object();
json_value* new_bool(bool b);
json_value* new_integer(int64_t n);
json_value* new_real(double x);
json_value* new_string(const char* s);
void value_free(json_value* v);

json_value* object_get(const json_value* object, const char* key);
json_value* array_get(const json_value* array, uint64_t index);
uint64_t size_of(const json_value* v);
const char* as_text(const json_value* v, const char* fallback);
int64_t as_integer(const json_value* v, int64_t fallback);
double as_real(const json_value* v, double fallback);
bool as_bool(const json_value* v, bool fallback);
// Both take ownership of the value, freeing it when it cannot be stored.
bool array_append(json_value* array, json_value* item);
bool object_put(json_value* object, const char* key, json_value* item);

// The node at a path such as a.b[2].c, or null when the path leads nowhere.
const json_value* path_find(const json_value* root, const char* path);
// The text of a found scalar (null, booleans, integers, shortest round-trip reals, string
// text); arrays and objects give the empty text. Cut at a character boundary to fit.
void scalar_text(const json_value* v, char* out, size_t size);

}  // namespace qv_json_doc
