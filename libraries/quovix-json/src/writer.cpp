// The writer: compact or indented JSON text, and atomic file writing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_doc.h"
#include "quovix/json.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/text_buffer.h"

namespace qv_json_doc {

namespace {

// The document text: 128 bytes at first, then doubling; once it cannot grow, further
// output is dropped.
struct out_text : quovix::util::text_buffer {
    // Starts a new line and indents it by two spaces per level.
    void indent(int depth) {
        put('\n');
        for (int i = 0; i < depth; ++i) put("  ", 2);
    }
};

// Copies plain stretches whole and stops only at a quote, a backslash or a control character.
// Bytes of 0x80 and above pass unchanged, so UTF-8 text stays as it is. A null s is written as an
// empty string.
void write_string(out_text& out, const char* s) {
    out.put('"');
    const char* run = s;
    for (const char* p = s; p && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.put(run, static_cast<size_t>(p - run));
        // The next run starts after the escaped character, so that character is not also copied
        // raw.
        run = p + 1;
        char esc[8];
        switch (c) {
        case '"': out.put("\\\"", 2); break;
        case '\\': out.put("\\\\", 2); break;
        case 8: out.put("\\b", 2); break;
        case 9: out.put("\\t", 2); break;
        case 10: out.put("\\n", 2); break;
        case 12: out.put("\\f", 2); break;
        case 13: out.put("\\r", 2); break;
        default: std::snprintf(esc, sizeof esc, "\\u%04x", c); out.put(esc, 6);
        }
    }
    // Writes what follows the last escape, or the whole string when nothing needed one.
    if (s) out.put(run, std::strlen(run));
    out.put('"');
}

// Writes v and everything below it, recursing once per level. depth is the level of v itself and
// matters only for indentation. A null value or an unknown type is written as null, so the text
// keeps a value in that place.
void write_value(out_text& out, const json_value* v, bool pretty, int depth) {
    char num[40];
    if (!v) {
        out.put("null", 4);
        return;
    }
    switch (v->type) {
    case JV_NULL: out.put("null", 4); break;
    case JV_BOOL: out.put(v->boolean ? "true" : "false"); break;
    case JV_INTEGER:
        std::snprintf(num, sizeof num, "%lld", static_cast<long long>(v->integer));
        out.put(num);
        break;
    case JV_REAL:
        // The shortest text that reads back to the same double; non-finite as null.
        out.put(num, static_cast<size_t>(qv_json_format_number(v->real, num, sizeof num)));
        break;
    case JV_STRING: write_string(out, v->text); break;
    case JV_ARRAY:
    case JV_OBJECT: {
        bool object = v->type == JV_OBJECT;
        out.put(object ? '{' : '[');
        for (uint64_t i = 0; i < v->count; ++i) {
            if (i) out.put(',');
            // Children sit one level deeper than their container: in {"a":1} the member gets two
            // spaces and the closing brace none.
            if (pretty) out.indent(depth + 1);
            if (object) {
                write_string(out, v->keys[i]);
                out.put(pretty ? ": " : ":");
            }
            write_value(out, v->items[i], pretty, depth + 1);
        }
        // An empty container skips this and is written as {} or [] with no line break inside.
        if (pretty && v->count) out.indent(depth);
        out.put(object ? '}' : ']');
        break;
    }
    default: out.put("null", 4);
    }
}

}  // namespace

// Hands the text buffer over to the caller.
char* write(const json_value* value, bool pretty) {
    out_text out;
    write_value(out, value, pretty, 0);
    return out.release();
}

// Builds the whole text in memory before the file is touched. A null or empty path gives false, as
// does a write that does not end with status ok.
bool write_file(const json_value* value, const char* path, bool pretty) {
    if (!path || !*path) return false;
    out_text out;
    write_value(out, value, pretty, 0);
    if (out.failed || !out.data) return false;  // a document cut short never replaces the old one
    return quovix::util::write_file_atomic(path, out.data, out.length, ".quovix-json-") ==
           quovix::util::write_status::ok;
}

}  // namespace qv_json_doc
