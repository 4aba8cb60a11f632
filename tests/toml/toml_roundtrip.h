// The TOML round trip: the library has no writer, so the tests write a tree back as TOML
// here (every key quoted, every table inline) and read it again; the tree must come back
// the same.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "reader.h"

namespace qv_toml_test {

using namespace qv_toml_reader;

inline void write_basic_string(std::string& out, const char* s, size_t n) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

inline void write_value(std::string& out, const toml_value* v) {
    switch (v->kind) {
    case TOML_STRING: write_basic_string(out, v->u.text, std::strlen(v->u.text)); break;
    case TOML_INTEGER: out += std::to_string(v->u.integer); break;
    case TOML_BOOLEAN: out += v->u.boolean ? "true" : "false"; break;
    case TOML_DATETIME: out += v->u.text; break;  // kept as written, which reads again
    case TOML_FLOAT: {
        double x = v->u.number;
        if (std::isnan(x)) {
            out += "nan";
        } else if (std::isinf(x)) {
            out += x < 0 ? "-inf" : "inf";
        } else {
            char buf[32];
            char* end = std::to_chars(buf, buf + sizeof buf, x).ptr;
            std::string text(buf, end);
            if (text.find_first_of(".e") == std::string::npos) text += ".0";  // stays a float
            out += text;
        }
        break;
    }
    case TOML_ARRAY:
        out += '[';
        for (uint32_t i = 0; i < v->u.array.count; ++i) {
            if (i) out += ", ";
            write_value(out, v->u.array.items[i]);
        }
        out += ']';
        break;
    case TOML_TABLE:
        out += '{';
        for (const toml_entry* e = v->u.table.first; e; e = e->next) {
            write_basic_string(out, e->key, e->key_length);
            out += " = ";
            write_value(out, e->value);
            if (e->next) out += ", ";
        }
        out += '}';
        break;
    }
}

// The document: one line per key of the root table.
inline std::string write_document(const toml_value* root) {
    std::string out;
    for (const toml_entry* e = root->u.table.first; e; e = e->next) {
        write_basic_string(out, e->key, e->key_length);
        out += " = ";
        write_value(out, e->value);
        out += '\n';
    }
    return out;
}

// Arrays and tables below the root; the written form nests every one of them inline.
inline int depth(const toml_value* v) {
    int deepest = 0;
    if (v->kind == TOML_ARRAY)
        for (uint32_t i = 0; i < v->u.array.count; ++i)
            deepest = std::max(deepest, depth(v->u.array.items[i]));
    else if (v->kind == TOML_TABLE)
        for (const toml_entry* e = v->u.table.first; e; e = e->next)
            deepest = std::max(deepest, depth(e->value));
    else
        return 0;
    return deepest + 1;
}

// Same kinds, keys in the same order, same texts; floats bit for bit (any NaN equals any).
inline bool same_tree(const toml_value* a, const toml_value* b) {
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case TOML_STRING:
    case TOML_DATETIME: return std::strcmp(a->u.text, b->u.text) == 0;
    case TOML_INTEGER: return a->u.integer == b->u.integer;
    case TOML_BOOLEAN: return a->u.boolean == b->u.boolean;
    case TOML_FLOAT:
        if (std::isnan(a->u.number)) return std::isnan(b->u.number);
        return std::memcmp(&a->u.number, &b->u.number, sizeof(double)) == 0;
    case TOML_ARRAY:
        if (a->u.array.count != b->u.array.count) return false;
        for (uint32_t i = 0; i < a->u.array.count; ++i)
            if (!same_tree(a->u.array.items[i], b->u.array.items[i])) return false;
        return true;
    case TOML_TABLE: {
        if (a->u.table.count != b->u.table.count) return false;
        const toml_entry* y = b->u.table.first;
        for (const toml_entry* x = a->u.table.first; x; x = x->next, y = y->next) {
            if (!y || x->key_length != y->key_length ||
                std::memcmp(x->key, y->key, x->key_length) != 0)
                return false;
            if (!same_tree(x->value, y->value)) return false;
        }
        return true;
    }
    }
    return false;
}

}  // namespace qv_toml_test
