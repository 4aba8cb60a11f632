// The TOML parser: statements (table headers, arrays of tables, key = value) into a tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lexer.h"
#include "quovix/util/regular_file.h"

namespace qv_toml_reader {

namespace {

// Builds the value tree from the lexer's tokens by recursive descent. toml_parse makes the root
// table and runs parse_document, which takes one statement at a time: a header picks the current
// table through parse_header, and a key line goes through parse_key, parse_value and set_key into
// that table. p.cur is the token not yet used, and a routine that succeeds leaves the one after
// its own text there. Errors are recorded once in the shared toml_error and come back as false or
// null; most failed allocations travel as std::bad_alloc up to toml_parse.
constexpr size_t k_max_key_parts = 16;

struct parser {
    lexer lx;
    token cur;
    toml_error* error;
};

void next(parser& p) { lexer_next(p.lx, p.cur); }

// Records a parse error at the current token; a lexing error is already recorded.
bool fail(parser& p, const char* message) {
    // The lexer writes to the same record, so after a TOK_ERROR this changes nothing and the first
    // error stands. The result is false either way, so callers can return it directly.
    if (p.error->ok) {
        p.error->ok = 0;
        std::snprintf(p.error->message, sizeof p.error->message, "%s", message);
        p.error->line = p.cur.line;
        p.error->column = p.cur.column;
    }
    return false;
}

bool fail_memory(parser& p) { return fail(p, "memoria esgotada"); }

// The current token must be one byte long. This tells [[ from [ [, which the lexer returns as the
// same tokens.
bool adjacent(const parser& p, char c) {
    size_t i = p.cur.start + 1;
    return i < p.lx.length && p.lx.text[i] == c;
}

// key = part ("." part)*: bare words, strings and the text of numbers, booleans and dates.
bool parse_key(parser& p, std::vector<std::string>& parts) {
    parts.clear();
    for (;;) {
        const token& t = p.cur;
        // A number used as a key keeps its spelling, so 007 is not 7.
        std::string written(p.lx.text + t.start, t.length);
        switch (t.kind) {
        case TOK_BARE:
        case TOK_INTEGER:
        case TOK_BOOL:
        case TOK_DATETIME: parts.push_back(written); break;
        case TOK_STRING: parts.push_back(t.string); break;
        case TOK_FLOAT: {
            // 1.2 = x is the dotted key 1 . 2, not one key "1.2".
            size_t from = 0;
            for (;;) {
                // 1.5e3 gives the parts 1 and 5e3; inf has no point and stays one part.
                size_t dot = written.find('.', from);
                parts.push_back(written.substr(from, dot == std::string::npos ? dot : dot - from));
                if (dot == std::string::npos) break;
                from = dot + 1;
            }
            break;
        }
        case TOK_ERROR: return false;
        default: return fail(p, "chave esperada");
        }
        // 16 parts pass and a seventeenth fails, which bounds the tables that one key can make.
        if (parts.size() > k_max_key_parts) return fail(p, "chaves demais");
        next(p);
        // On success the token after the key is current and parts holds at least one entry, which
        // callers rely on for parts.back().
        if (p.cur.kind != TOK_DOT) return true;
        next(p);
    }
}

// The table a key part names inside `table`, made when missing. An array of tables stands
// for its last table when `through_arrays`; any other value gives null.
toml_value* descend(toml_value* table, const std::string& key, bool through_arrays) {
    toml_value* v = toml_table_find(table, key.data(), key.size());
    if (!v) {
        v = toml_new(TOML_TABLE, table->line, table->column);
        if (!v) throw std::bad_alloc();
        if (!toml_table_set(table, key.data(), key.size(), v)) {
            toml_free(v);
            throw std::bad_alloc();
        }
        return v;
    }
    if (v->kind == TOML_TABLE) return v;
    // Lets [a.b] after [[a]] go into the newest a. set_key passes false, so a dotted key does not
    // enter an array.
    if (through_arrays && v->kind == TOML_ARRAY && v->u.array.count > 0) {
        toml_value* last = v->u.array.items[v->u.array.count - 1];
        if (last->kind == TOML_TABLE) return last;
    }
    return nullptr;
}

toml_value* parse_value(parser& p, int depth);

// Takes over value: when this returns false it has been freed, and the caller must not touch it.
// With a.b.c = 1 the loop finds or makes a and b, and c is then set in b.
bool set_key(parser& p, toml_value* table, const std::vector<std::string>& parts,
             toml_value* value) {
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        table = descend(table, parts[i], false);
        if (!table) {
            toml_free(value);
            return fail(p, "tabela invalida");
        }
    }
    const std::string& last = parts.back();
    if (!toml_table_set(table, last.data(), last.size(), value)) {
        toml_free(value);
        return fail_memory(p);
    }
    return true;
}

toml_value* parse_array(parser& p, int depth) {
    toml_value* array = toml_new(TOML_ARRAY, p.cur.line, p.cur.column);
    if (!array) throw std::bad_alloc();
    next(p);
    for (;;) {
        while (p.cur.kind == TOK_NEWLINE) next(p);
        // Also reached after a comma, so [1, 2,] is accepted. Line breaks may stand around items
        // and commas.
        if (p.cur.kind == TOK_RBRACKET) break;
        toml_value* item = parse_value(p, depth + 1);
        if (!item || !toml_array_push(array, item)) {
            if (item) fail_memory(p);
            toml_free(item);
            toml_free(array);
            return nullptr;
        }
        while (p.cur.kind == TOK_NEWLINE) next(p);
        if (p.cur.kind == TOK_COMMA) {
            next(p);
            continue;
        }
        if (p.cur.kind == TOK_RBRACKET) break;
        fail(p, "esperado , ou ]");
        toml_free(array);
        return nullptr;
    }
    next(p);
    return array;
}

// Unlike parse_array this skips no newline tokens, so a line break between entries is an error,
// though an array inside may still span lines.
toml_value* parse_inline_table(parser& p, int depth) {
    toml_value* table = toml_new(TOML_TABLE, p.cur.line, p.cur.column);
    if (!table) throw std::bad_alloc();
    next(p);
    std::vector<std::string> parts;
    if (p.cur.kind != TOK_RBRACE) {
        for (;;) {
            if (!parse_key(p, parts)) break;
            if (p.cur.kind != TOK_EQUALS) {
                fail(p, "esperado =");
                break;
            }
            next(p);
            toml_value* value = parse_value(p, depth + 1);
            // No value is freed here, as set_key has done it. Each break out of the loop means an
            // error and leads to toml_free(table).
            if (!value || !set_key(p, table, parts, value)) break;
            if (p.cur.kind == TOK_COMMA) {
                next(p);
                if (p.cur.kind == TOK_RBRACE) goto done;  // a trailing comma
                continue;
            }
            if (p.cur.kind == TOK_RBRACE) goto done;
            fail(p, "esperado , ou }");
            break;
        }
        toml_free(table);
        return nullptr;
    }
done:
    next(p);
    return table;
}

// t refers to p.cur, so its contents must reach the node before next replaces them. Strings take
// the decoded text, date-times the text as written.
toml_value* scalar(parser& p, int32_t kind) {
    const token& t = p.cur;
    toml_value* v;
    if (kind == TOML_STRING)
        v = toml_new_text(kind, t.line, t.column, t.string.data(), t.string.size());
    else if (kind == TOML_DATETIME)
        v = toml_new_text(kind, t.line, t.column, p.lx.text + t.start, t.length);
    else
        v = toml_new(kind, t.line, t.column);
    if (!v) throw std::bad_alloc();
    switch (kind) {
    case TOML_INTEGER: v->u.integer = t.integer; break;
    case TOML_FLOAT: v->u.number = t.number; break;
    case TOML_BOOLEAN: v->u.boolean = t.boolean ? 1 : 0; break;
    default: break;
    }
    next(p);
    return v;
}

toml_value* parse_value(parser& p, int depth) {
    // depth starts at 0 in parse_document and grows by one for each array or inline table; without
    // a limit, deeply nested input could exhaust the stack.
    if (depth > k_max_nesting) {
        fail(p, "aninhamento profundo demais");
        return nullptr;
    }
    switch (p.cur.kind) {
    case TOK_STRING: return scalar(p, TOML_STRING);
    case TOK_INTEGER: return scalar(p, TOML_INTEGER);
    case TOK_FLOAT: return scalar(p, TOML_FLOAT);
    case TOK_BOOL: return scalar(p, TOML_BOOLEAN);
    case TOK_DATETIME: return scalar(p, TOML_DATETIME);
    case TOK_LBRACKET: return parse_array(p, depth);
    case TOK_LBRACE: return parse_inline_table(p, depth);
    case TOK_ERROR: return nullptr;
    default: fail(p, "valor esperado"); return nullptr;
    }
}

// [path] or [[path]]: the table that later keys go into, or null on error.
toml_value* parse_header(parser& p, toml_value* root) {
    // Must be worked out while the first bracket is current. For [ [a]] it is false, and parse_key
    // then stops at the second bracket.
    const bool is_array = adjacent(p, '[');
    const int32_t line = p.cur.line, column = p.cur.column;
    next(p);
    if (is_array) next(p);
    std::vector<std::string> parts;
    if (!parse_key(p, parts)) return nullptr;
    if (p.cur.kind != TOK_RBRACKET || (is_array && !adjacent(p, ']'))) {
        fail(p, is_array ? "esperado ]]" : "esperado ]");
        return nullptr;
    }
    next(p);
    if (is_array) next(p);
    // Header paths start at the root, not at the table of the header before.
    toml_value* table = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        table = descend(table, parts[i], true);
        if (!table) {
            fail(p, "tabela invalida");
            return nullptr;
        }
    }
    const std::string& last = parts.back();
    toml_value* v = toml_table_find(table, last.data(), last.size());
    if (!is_array) {
        if (v) {
            if (v->kind != TOML_TABLE) {
                fail(p, "tabela invalida");
                return nullptr;
            }
            // An existing table is continued: the a that [a.b] made on its way is reused when [a]
            // follows.
            return v;
        }
        v = toml_new(TOML_TABLE, line, column);
        if (!v || !toml_table_set(table, last.data(), last.size(), v)) {
            toml_free(v);
            throw std::bad_alloc();
        }
        return v;
    }
    if (v && v->kind != TOML_ARRAY) {
        fail(p, "array de tabelas invalido");
        return nullptr;
    }
    if (!v) {
        v = toml_new(TOML_ARRAY, line, column);
        if (!v || !toml_table_set(table, last.data(), last.size(), v)) {
            toml_free(v);
            throw std::bad_alloc();
        }
    }
    // Each [[a]] appends a new table and returns it, so the keys below fill that one and not the
    // earlier ones.
    toml_value* element = toml_new(TOML_TABLE, line, column);
    if (!element || !toml_array_push(v, element)) {
        toml_free(element);
        throw std::bad_alloc();
    }
    return element;
}

bool parse_document(parser& p, toml_value* root) {
    // Keys before the first header go into the root; a header then replaces current until the next
    // one.
    toml_value* current = root;
    std::vector<std::string> parts;
    next(p);
    for (;;) {
        while (p.cur.kind == TOK_NEWLINE) next(p);
        if (p.cur.kind == TOK_EOF) return true;
        if (p.cur.kind == TOK_ERROR) return false;
        if (p.cur.kind == TOK_LBRACKET) {
            current = parse_header(p, root);
            if (!current) return false;
        } else {
            if (!parse_key(p, parts)) return false;
            if (p.cur.kind != TOK_EQUALS) return fail(p, "esperado =");
            next(p);
            toml_value* value = parse_value(p, 0);
            if (!value || !set_key(p, current, parts, value)) return false;
        }
        if (p.cur.kind == TOK_ERROR) return false;
        // a = 1 b = 2 on one line is refused; the last line may end without a break.
        if (p.cur.kind != TOK_NEWLINE && p.cur.kind != TOK_EOF)
            return fail(p, "esperado quebra de linha");
    }
}

}  // namespace

toml_value* toml_parse(const char* text, size_t length, toml_error* error) {
    toml_error local;
    if (!error) error = &local;
    // ok has to be set before parsing starts, since both the lexer and the parser write an error
    // only while it is set.
    error->ok = 1;
    error->message[0] = '\0';
    error->line = error->column = 0;
    if (!text) text = "";
    length = strnlen(text, length);  // a NUL byte ends the text
    toml_value* root = toml_new(TOML_TABLE, 1, 1);
    if (!root) {
        error->ok = 0;
        std::snprintf(error->message, sizeof error->message, "memoria esgotada");
        return nullptr;
    }
    parser p{};
    p.error = error;
    lexer_init(p.lx, text, length, error);
    bool ok = false;
    try {
        ok = parse_document(p, root);
    } catch (const std::bad_alloc&) {
        // descend, scalar and the standard containers throw when memory runs out; this turns that
        // into an ordinary parse error.
        fail_memory(p);
    }
    if (!ok) {
        toml_free(root);
        return nullptr;
    }
    return root;
}

toml_value* toml_parse_file(const char* path, toml_error* error) {
    toml_error local;
    if (!error) error = &local;
    // Only a regular file of at most 64 MiB is read: a FIFO would block and a device
    // never ends.
    size_t size = 0;
    const char* why = "";
    char* text = quovix::util::read_regular_file(path, 67108864, &size, &why);
    if (!text) {
        // toml_parse has not run on this path, so the record is filled by hand; line and column 0
        // stand for no position in the text.
        error->ok = 0;
        std::snprintf(error->message, sizeof error->message, "nao abriu %s: %s", path ? path : "",
                      why);
        error->line = error->column = 0;
        return nullptr;
    }
    toml_value* doc = toml_parse(text, size, error);
    // The lexer reads straight from text, so it can be released only after toml_parse returns.
    std::free(text);
    return doc;
}

}  // namespace qv_toml_reader
