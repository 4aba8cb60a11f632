// The XML module of this library: a tokenizer with line and column in its messages, a
// parser that turns the root element into host JSON ({"tag", "attrs", "children"}), the
// path lookup, a writer back to XML and file reading and writing.
//
// The names live in a namespace of this library's own (the files share them); with hidden
// visibility they never collide with another library's internals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quovix/json.h"

namespace qv_xml_doc {

enum token_kind : uint32_t {
    XT_END = 0,
    XT_ERROR = 1,
    XT_TEXT = 2,
    XT_START = 3,
    XT_EMPTY = 4,
    XT_END_TAG = 5,
    XT_COMMENT = 6,
    XT_CDATA = 7,
    XT_PI = 8,
    XT_DOCTYPE = 9,
};

const char* token_kind_name(uint32_t kind);

struct xml_lexer {
    const char* p;
    int64_t line;
    int64_t column;
    char* message;
    size_t message_size;
    bool failed;
};

struct xml_token {
    uint32_t kind;
    int32_t line;
    int32_t column;
    char* name;
    char** attr_names;
    char** attr_values;
    int32_t count;
    int32_t capacity;
    char* text;
    // The name and the raw text as they stand in the source (the light tokenizer's view).
    const char* name_start;
    size_t name_length;
    const char* raw;
    size_t raw_length;
};

// An element may sit at most this deep (the root is at depth 0).
constexpr int k_max_depth = 256;
// Files larger than this are refused.
constexpr uint64_t k_file_max = 268435456;
// Attribute values keep at most this many bytes.
constexpr size_t k_attr_max = 1023;

void lexer_start(xml_lexer& lx, const char* text, char* message, size_t message_size);
// The next token. Full: names, attributes and texts are decoded into owned memory (free them
// with token_clear). Light: only the source spans are filled and nothing is allocated. A
// failure gives XT_ERROR and writes "XML %d:%d: %s" into the message buffer.
void lex_full(xml_lexer& lx, xml_token& tok);
void lex_light(xml_lexer& lx, xml_token& tok);
void token_clear(xml_token& tok);

// Decodes the five named entities and numeric references of src[0, n) into out (at least n
// + 1 bytes: decoding never grows a text); returns the decoded length.
size_t decode_entities(const char* src, size_t n, char* out);

// The root element as host JSON (the caller releases it), or null with the reason in the
// message buffer (empty when the text holds no root element).
qv_json_node* parse(const char* text, char* message, size_t message_size);
qv_json_node* parse_file(const char* path, char* message, size_t message_size);
// Whether text parses, in one pass without building a tree.
bool validate(const char* text);

// XML text of a tree, with or without the XML declaration; an empty text when nothing
// could be written.
char* write(const qv_json_node* tree, bool declaration);
// Writes atomically: a temporary file beside the target, renamed over it once complete.
bool write_file(const qv_json_node* tree, const char* path, bool declaration);

// The text or attribute at a slash-separated path below the root, written into out (cut at
// a character boundary); false when the path leads nowhere.
bool path_lookup(const qv_json_node* root, const char* path, char* out, size_t size);

}  // namespace qv_xml_doc
