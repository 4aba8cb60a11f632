// The recursive parser over the token array, the one-pass validator, file reading and the
// path lookup.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lexer.h"
#include "quovix/json.h"
#include "quovix/util/regular_file.h"

namespace qv_json_doc {

namespace {

// Recursive descent over the token array, with i as the one cursor all methods share. A method
// starts with t[i] on the first unused token and, on success, leaves i just past what it read. The
// cursor advances only over a token that was matched and never over LX_END, so t[i] stays inside
// the array. A null result means failure, with the first error recorded and the unfinished nodes
// freed.
struct tree_parser {
    const json_lexeme* t;
    uint64_t i;
    json_error* error;

    // Reports the position of token i, so callers must fail before stepping past the token at
    // fault. Once ok is 0, an outer level cannot overwrite the message of an inner one.
    json_value* fail(const char* message) {
        if (error->ok) {
            error->ok = 0;
            std::snprintf(error->message, sizeof error->message, "%s", message);
            error->line = t[i].line;
            error->column = t[i].column;
        }
        return nullptr;
    }

    // Steps over the token only when its node exists, so a memory failure is still reported at
    // that token.
    json_value* leaf(json_value* v) {
        if (!v) return fail("sem memoria");
        ++i;
        return v;
    }

    json_value* value(int depth) {
        // The root has depth 0 and each container adds 1, so a value can sit inside at most
        // k_max_depth - 1 containers. This also bounds the recursion, and validate applies the
        // same limit.
        if (depth >= k_max_depth) return fail("aninhamento profundo demais");
        const json_lexeme& k = t[i];
        switch (k.kind) {
        case LX_LBRACE: ++i; return object(depth + 1);
        case LX_LBRACKET: ++i; return array(depth + 1);
        case LX_STRING: return leaf(new_string(k.text));
        case LX_NUMBER: {
            if (k.is_integer) return leaf(new_integer(k.integer));
            json_value* v = new_real(k.real);
            // new_real leaves integer at 0, so the truncated and clamped value worked out by the
            // lexer is added here.
            if (v) v->integer = k.integer;
            return leaf(v);
        }
        case LX_TRUE: return leaf(new_bool(true));
        case LX_FALSE: return leaf(new_bool(false));
        case LX_NULL: return leaf(new_null());
        default: return fail("valor esperado");
        }
    }

    // Entered just past the opening brace. The empty object is handled apart, so the loop can
    // demand a key after every comma: {"a":1,} fails at the closing brace.
    json_value* object(int depth) {
        json_value* o = new_object();
        if (!o) return fail("sem memoria");
        if (t[i].kind == LX_RBRACE) {
            ++i;
            return o;
        }
        for (;;) {
            if (t[i].kind != LX_STRING) return drop(o, "chave (string) esperada");
            // Borrowed from the token. object_put makes its own copy, which lets parse free the
            // tokens afterwards.
            const char* key = t[i].text;
            ++i;
            if (t[i].kind != LX_COLON) return drop(o, "esperado :");
            ++i;
            json_value* v = value(depth);
            if (!v) return drop(o, nullptr);
            // object_put frees v itself when it fails, so only the object is left to free.
            if (!object_put(o, key, v)) return drop(o, "sem memoria");
            if (t[i].kind == LX_COMMA) {
                ++i;
                continue;
            }
            if (t[i].kind == LX_RBRACE) {
                ++i;
                return o;
            }
            return drop(o, "esperado , ou }");
        }
    }

    // Works like object without the keys. In [1,] the comma leads back to value, which finds ]
    // where a value must start and fails there.
    json_value* array(int depth) {
        json_value* a = new_array();
        if (!a) return fail("sem memoria");
        if (t[i].kind == LX_RBRACKET) {
            ++i;
            return a;
        }
        for (;;) {
            json_value* v = value(depth);
            if (!v) return drop(a, nullptr);
            if (!array_append(a, v)) return drop(a, "sem memoria");
            if (t[i].kind == LX_COMMA) {
                ++i;
                continue;
            }
            if (t[i].kind == LX_RBRACKET) {
                ++i;
                return a;
            }
            return drop(a, "esperado , ou ]");
        }
    }

    // Frees the unfinished container with everything already in it. The message is null when an
    // inner value failed, because that failure has already been recorded.
    json_value* drop(json_value* partial, const char* message) {
        value_free(partial);
        return message ? fail(message) : nullptr;
    }
};

void reset(json_error* e) {
    e->ok = 1;
    e->message[0] = '\0';
    e->line = 0;
    e->column = 0;
}

}  // namespace

// The whole text is tokenized before any structure is checked, so a bad token near the end is
// reported ahead of a misplaced comma near the start. The caller owns the tree and frees it with
// value_free.
json_value* parse(const char* text, json_error* error) {
    json_error local;
    if (!error) error = &local;
    json_lexemes* tokens = tokenize(text, error);
    if (!tokens) return nullptr;
    tree_parser p{tokens->items, 0, error};
    json_value* root = p.value(0);
    // The text must hold exactly one value: for "1 2" the root is 1 and the cursor then stands on
    // a number, not on LX_END.
    if (root && tokens->items[p.i].kind != LX_END) {
        p.fail("conteudo extra apos o valor");
        value_free(root);
        root = nullptr;
    }
    lexemes_free(tokens);
    return root;
}

json_value* parse_file(const char* path, json_error* error) {
    json_error local;
    if (!error) error = &local;
    // A failed read returns before tokenize gets to do its own reset, so line and column must be
    // zeroed here.
    reset(error);
    // Only a regular file within the cap is read: a FIFO would block and a device never
    // ends.
    const char* why = "";
    char* text =
        quovix::util::read_regular_file(path, static_cast<int64_t>(k_file_max), nullptr, &why);
    if (!text) {
        error->ok = 0;
        std::snprintf(error->message, sizeof error->message, "nao abriu %s: %s", path ? path : "",
                      why);
        return nullptr;
    }
    // The tree keeps copies of its strings, so the text can be freed as soon as this returns.
    json_value* root = parse(text, error);
    std::free(text);
    return root;
}

// Applies the grammar and limits of parse without building a tree, holding one token at a time.
// The open array stands in for the recursion and remembers the kind of each open container. For
// [1,{"a":2}] it grows to IN_ARRAY, IN_OBJECT; then } and ] bring depth back to 0 and only the end
// may follow.
bool validate(const char* text) {
    lexer lx;
    lexer_start(lx, text, nullptr);
    json_lexeme tok;
    enum : uint8_t { IN_ARRAY, IN_OBJECT };
    uint8_t open[k_max_depth];
    int depth = 0;
    auto next = [&] { return lex_next(lx, tok, false); };
    // A member's key and colon; tok is then the first token of its value.
    auto member_head = [&] {
        return tok.kind == LX_STRING && next() && tok.kind == LX_COLON && next();
    };
    if (!next()) return false;
    for (;;) {
        // tok starts a value read inside `depth` containers.
        if (depth >= k_max_depth) return false;
        switch (tok.kind) {
        case LX_LBRACE:
            if (!next()) return false;
            if (tok.kind != LX_RBRACE) {
                if (!member_head()) return false;
                // Stays in bounds because depth was tested against k_max_depth at the top of this
                // round. An empty container is never pushed.
                open[depth++] = IN_OBJECT;
                continue;
            }
            break;
        case LX_LBRACKET:
            if (!next()) return false;
            if (tok.kind != LX_RBRACKET) {
                open[depth++] = IN_ARRAY;
                continue;
            }
            break;
        case LX_STRING:
        case LX_NUMBER:
        case LX_TRUE:
        case LX_FALSE:
        case LX_NULL: break;
        default: return false;
        }
        // The value is complete: close containers until one wants another value.
        if (!next()) return false;
        for (;;) {
            if (depth == 0) return tok.kind == LX_END;
            if (tok.kind == LX_COMMA) {
                if (!next()) return false;
                // After a comma an object needs another key and colon, while an array goes
                // straight to its next value. The break returns to the outer loop with tok on that
                // value, where [1,] fails because ] starts no value.
                if (open[depth - 1] == IN_OBJECT && !member_head()) return false;
                break;
            }
            if (tok.kind != (open[depth - 1] == IN_ARRAY ? LX_RBRACKET : LX_RBRACE)) return false;
            // The container just closed is itself a complete value of the one around it, so the
            // loop tests again with the next token.
            --depth;
            if (!next()) return false;
        }
    }
}

// Takes one step per round until the path ends or a step finds nothing, which gives null. For
// items[2].name the steps are member items, element 2, member name. An empty or null path gives
// root itself. The result still belongs to root's tree. A dot or [ ends a name, so a key
// containing either cannot be reached.
const json_value* path_find(const json_value* root, const char* path) {
    const json_value* v = root;
    const char* p = path ? path : "";
    while (v && *p) {
        if (*p == '.') {
            ++p;
        } else if (*p == '[') {
            ++p;
            uint64_t index = 0;
            bool big = false;
            for (; *p >= '0' && *p <= '9'; ++p) {
                // Tested before the multiplication, since past this bound index * 10 + 9 could
                // overflow. The remaining digits are still consumed, and big makes the step find
                // nothing instead of using a wrapped index.
                big = big || index > (UINT64_MAX - 9) / 10;
                index = index * 10 + static_cast<uint64_t>(*p - '0');
            }
            if (*p == ']') ++p;
            // array_get also gives null when v is not an array or the index is past its end.
            v = big ? nullptr : array_get(v, index);
        } else {
            char name[128];
            size_t n = 0;
            while (*p && *p != '.' && *p != '[' && n < sizeof name - 1) name[n++] = *p++;
            name[n] = '\0';
            if (v->type == JV_OBJECT) {
                v = object_get(v, name);
            } else if (v->type == JV_ARRAY) {
                // A name on an array is read as an index; one that is not a number reads as 0.
                uint64_t index = 0;
                bool big = false;
                for (const char* d = name; *d >= '0' && *d <= '9'; ++d) {
                    big = big || index > (UINT64_MAX - 9) / 10;
                    index = index * 10 + static_cast<uint64_t>(*d - '0');
                }
                v = big ? nullptr : array_get(v, index);
            } else {
                v = nullptr;
            }
        }
    }
    return v;
}

// Writes a scalar as plain text without quotes. A null v, an array or an object leaves the empty
// text, which a caller cannot tell from an empty string.
void scalar_text(const json_value* v, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!v) return;
    char num[40];
    const char* s = "";
    switch (v->type) {
    case JV_NULL: s = "null"; break;
    case JV_BOOL: s = v->boolean ? "true" : "false"; break;
    case JV_INTEGER:
        std::snprintf(num, sizeof num, "%lld", static_cast<long long>(v->integer));
        s = num;
        break;
    case JV_REAL:
        qv_json_format_number(v->real, num, sizeof num);
        s = num;
        break;
    case JV_STRING: s = v->text; break;
    default: return;
    }
    size_t n = std::strlen(s);
    // s[n] is the first byte left out. With size 4 and the bytes a, b, C3, A7, d, n starts at 3 on
    // A7, a continuation byte, and moves back to 2 on C3, so only "ab" is kept.
    if (n >= size) {
        n = size - 1;
        // Cut at a character boundary: never keep half of a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, s, n);
    out[n] = '\0';
}

}  // namespace qv_json_doc
