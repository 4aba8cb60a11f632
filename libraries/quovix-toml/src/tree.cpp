// The TOML tree: nodes, tables in definition order, arrays, dotted-path lookup, text forms.
#include "reader.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "quovix/json.h"
#include "quovix/util/utf8.h"

namespace qv_toml_reader {

// Holds a parsed TOML document as a tree of heap nodes and answers questions about it. Tables keep
// their entries in a linked list, which gives definition order, and large ones add a hash index
// over the same entries. Building goes through the set and push functions, which hand ownership of
// the value to the container, so freeing the root frees everything below it. Lookups return
// pointers into the tree, good only while that tree lives. The text and dump functions turn nodes
// back into readable form.
struct table_index {
    std::unordered_map<std::string_view, toml_entry*> map;
};

namespace {

// A linked list is fine for the few keys of a manifest; past this a hash index keeps a
// large table's inserts linear overall.
constexpr uint32_t k_index_from = 16;

// The caller must already know that the node is a table, since the union is read without a check.
// Keys compare over their full length, so one holding a NUL byte is matched whole.
toml_entry* find_entry(const toml_value* table, std::string_view key) {
    if (table->u.table.index) {
        auto it = table->u.table.index->map.find(key);
        return it == table->u.table.index->map.end() ? nullptr : it->second;
    }
    for (toml_entry* e = table->u.table.first; e; e = e->next)
        if (std::string_view(e->key, e->key_length) == key) return e;
    return nullptr;
}

bool build_index(toml_value* table) {
    try {
        auto* index = new table_index;
        // Room for twice the present count: the first build at 16 entries reserves for 32, so the
        // next inserts need no rehash.
        index->map.reserve(table->u.table.count * 2);
        for (toml_entry* e = table->u.table.first; e; e = e->next)
            index->map.emplace(std::string_view(e->key, e->key_length), e);
        // The map's keys are views into the entries' own blocks. This holds because an entry never
        // moves and is freed only together with its table.
        table->u.table.index = index;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void dump_node(const toml_value* v, int depth);

// A real as the project writes numbers: the shortest text that reads back to the same
// double, whole numbers in integer form; inf, -inf and nan as TOML writes them.
void real_text(double x, char* buffer, size_t size) {
    // JSON has no spelling for nan or the infinities, so they are written here and only finite
    // numbers reach the JSON formatter.
    if (std::isnan(x))
        std::snprintf(buffer, size, "nan");
    else if (std::isinf(x))
        std::snprintf(buffer, size, "%s", x < 0 ? "-inf" : "inf");
    else
        qv_json_format_number(x, buffer, size);
}

void indent(int depth) {
    for (int i = 0; i < depth; ++i) std::fputs("  ", stdout);
}

void dump_scalar(const toml_value* v) {
    switch (v->kind) {
    case TOML_STRING: std::printf("\"%s\"\n", v->u.text); break;
    case TOML_INTEGER: std::printf("%" PRId64 "\n", v->u.integer); break;
    case TOML_FLOAT: {
        char number[64];
        real_text(v->u.number, number, sizeof number);
        std::printf("%s\n", number);
        break;
    }
    case TOML_BOOLEAN: std::printf("%s\n", v->u.boolean ? "true" : "false"); break;
    case TOML_DATETIME: std::printf("%s\n", v->u.text); break;
    default: break;
    }
}

// Tables and arrays recurse, anything else is one scalar line. An array at depth 0 holding 2
// prints "[", then "  2" one level deeper, then "]".
void dump_node(const toml_value* v, int depth) {
    if (v->kind == TOML_TABLE) {
        for (const toml_entry* e = v->u.table.first; e; e = e->next) {
            indent(depth);
            std::printf("%s = ", e->key);
            if (e->value->kind == TOML_TABLE) {
                std::printf("\n");
                dump_node(e->value, depth + 1);
            } else {
                dump_node(e->value, depth);
            }
        }
    } else if (v->kind == TOML_ARRAY) {
        // Ends the "key = " line that the table branch left open, so the bracket starts on its own
        // line.
        std::printf("\n");
        indent(depth);
        std::printf("[\n");
        for (uint32_t i = 0; i < v->u.array.count; ++i) {
            const toml_value* item = v->u.array.items[i];
            if (item->kind == TOML_TABLE || item->kind == TOML_ARRAY) {
                dump_node(item, depth + 1);
            } else {
                indent(depth + 1);
                dump_scalar(item);
            }
        }
        indent(depth);
        std::printf("]\n");
    } else {
        dump_scalar(v);
    }
}

}  // namespace

const char* token_kind_name(int32_t kind) {
    static const char* const names[] = {"EOF",     "ERROR", "NEWLINE", "[",       "]",    "{",
                                        "}",       "=",     ",",       ".",       "BARE", "STRING",
                                        "INTEGER", "FLOAT", "BOOL",    "DATETIME"};
    // The names stand in the order of token_kind, so a new kind needs its name at the same
    // position and a new upper bound here. Kind 10 gives "BARE", 16 gives "?".
    return kind >= 0 && kind <= TOK_DATETIME ? names[kind] : "?";
}

toml_value* toml_new(int32_t kind, int32_t line, int32_t column) {
    // Zeroed memory is already a valid empty array or table: null pointers, zero counts and no
    // index.
    auto* v = static_cast<toml_value*>(std::calloc(1, sizeof(toml_value)));
    if (!v) return nullptr;
    v->kind = kind;
    v->line = line;
    v->column = column;
    return v;
}

toml_value* toml_new_text(int32_t kind, int32_t line, int32_t column, const char* text,
                          size_t length) {
    // The text lives in the same block as its node: one allocation per string.
    auto* v = static_cast<toml_value*>(std::malloc(sizeof(toml_value) + length + 1));
    if (!v) return nullptr;
    std::memset(v, 0, sizeof(toml_value));
    v->u.text = reinterpret_cast<char*>(v + 1);
    std::memcpy(v->u.text, text, length);
    v->u.text[length] = '\0';
    v->kind = kind;
    v->line = line;
    v->column = column;
    return v;
}

void toml_free(toml_value* v) {
    if (!v) return;
    switch (v->kind) {
    case TOML_ARRAY:
        // A container owns its children, so the same node must never be stored in two places, or
        // it would be freed twice.
        for (uint32_t i = 0; i < v->u.array.count; ++i) toml_free(v->u.array.items[i]);
        std::free(v->u.array.items);
        break;
    case TOML_TABLE: {
        toml_entry* e = v->u.table.first;
        while (e) {
            // The link is read before the entry that holds it is freed. The key needs no free of
            // its own, as it shares the entry's block.
            toml_entry* next = e->next;
            toml_free(e->value);
            std::free(e);
            e = next;
        }
        delete v->u.table.index;
        break;
    }
    default: break;
    }
    // For strings and date-times this releases the text too, because it sits in the node's block.
    std::free(v);
}

// On true the table owns the value; on false the table is unchanged and the value is still the
// caller's to free. The key is copied, so the caller's bytes may go away afterwards.
bool toml_table_set(toml_value* table, const char* key, size_t key_length, toml_value* value) {
    std::string_view k(key, key_length);
    // Replacing a value frees the old subtree, so pointers taken from it die. The entry itself
    // stays, so count, order and index need no update.
    if (toml_entry* e = find_entry(table, k)) {
        // A key defined again keeps its place and takes the new value.
        toml_free(e->value);
        e->value = value;
        return true;
    }
    // The key lives in the same block as its entry: one allocation per key.
    auto* e = static_cast<toml_entry*>(std::malloc(sizeof(toml_entry) + key_length + 1));
    if (!e) return false;
    char* copy = reinterpret_cast<char*>(e + 1);
    std::memcpy(copy, key, key_length);
    copy[key_length] = '\0';
    e->next = nullptr;
    e->key = copy;
    e->key_length = key_length;
    e->value = value;
    // The index is updated before the list because only this step can fail: on bad_alloc the entry
    // is not linked anywhere yet and can simply be freed.
    if (table->u.table.index) {
        try {
            table->u.table.index->map.emplace(std::string_view(copy, key_length), e);
        } catch (const std::bad_alloc&) {
            std::free(e);
            return false;
        }
    }
    if (table->u.table.last)
        table->u.table.last->next = e;
    else
        table->u.table.first = e;
    table->u.table.last = e;
    ++table->u.table.count;
    // The 16th key triggers the first build, and a failed build is tried again at each later new
    // key.
    if (!table->u.table.index && table->u.table.count >= k_index_from && !build_index(table)) {
        // The entry stays; lookups simply walk the list.
    }
    return true;
}

bool toml_array_push(toml_value* array, toml_value* value) {
    auto& a = array->u.array;
    if (a.count == a.capacity) {
        // Capacity goes 8, 16, 32 and so on, which keeps the average cost of a push constant.
        // Doubling 2^31 wraps to 0, and the next line refuses it.
        uint32_t cap = a.capacity ? a.capacity * 2 : 8;
        if (cap < a.capacity) return false;
        // The result goes to a local first: when realloc fails the old block is still valid, and
        // the array must keep pointing to it.
        auto* items = static_cast<toml_value**>(std::realloc(a.items, sizeof(toml_value*) * cap));
        if (!items) return false;
        a.items = items;
        a.capacity = cap;
    }
    a.items[a.count++] = value;
    return true;
}

toml_value* toml_table_get(const toml_value* table, const char* key) {
    if (!table || table->kind != TOML_TABLE || !key) return nullptr;
    toml_entry* e = find_entry(table, key);
    return e ? e->value : nullptr;
}

// Unlike toml_table_get, whose key ends at the first NUL, this takes an explicit length and so can
// reach keys that contain one.
toml_value* toml_table_find(const toml_value* table, const char* key, size_t key_length) {
    if (!table || table->kind != TOML_TABLE || !key) return nullptr;
    toml_entry* e = find_entry(table, std::string_view(key, key_length));
    return e ? e->value : nullptr;
}

toml_value* toml_array_at(const toml_value* array, uint32_t index) {
    if (!array || array->kind != TOML_ARRAY || index >= array->u.array.count) return nullptr;
    return array->u.array.items[index];
}

uint32_t toml_array_length(const toml_value* array) {
    return array && array->kind == TOML_ARRAY ? array->u.array.count : 0;
}

uint32_t toml_table_count(const toml_value* table) {
    return table && table->kind == TOML_TABLE ? table->u.table.count : 0;
}

const toml_entry* toml_table_first(const toml_value* table) {
    return table && table->kind == TOML_TABLE ? table->u.table.first : nullptr;
}

// Walks one dot-separated part at a time: a table takes the part as a key, an array as a decimal
// index. An empty path returns the node itself. Dots always split, so a key that contains a dot
// can't be reached this way.
toml_value* toml_path_get(toml_value* node, const char* path) {
    if (!node || !path) return nullptr;
    const char* p = path;
    while (*p && node) {
        const char* dot = std::strchr(p, '.');
        size_t len = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
        if (len > 127) return nullptr;  // no key part of a path is longer
        std::string_view part(p, len);
        if (node->kind == TOML_TABLE) {
            toml_entry* e = find_entry(node, part);
            node = e ? e->value : nullptr;
        } else if (node->kind == TOML_ARRAY) {
            // Nine digits give at most 999999999, which fits in 32 bits, so the sum below can't
            // overflow. For "items.12" the index goes 1, then 1 * 10 + 2 = 12.
            if (len == 0 || len > 9) return nullptr;
            uint32_t index = 0;
            for (char c : part) {
                if (c < '0' || c > '9') return nullptr;
                index = index * 10 + static_cast<uint32_t>(c - '0');
            }
            node = toml_array_at(node, index);
        } else {
            return nullptr;
        }
        if (!dot) break;
        p = dot + 1;
        // The loop would stop at the end of the text and return the parent, so "a." would wrongly
        // mean the same as "a" without this case.
        if (!*p) {
            // A trailing "." asks for an empty key part.
            if (!node || node->kind != TOML_TABLE) return nullptr;
            toml_entry* e = find_entry(node, std::string_view());
            return e ? e->value : nullptr;
        }
    }
    return node;
}

const char* toml_as_text(const toml_value* v, const char* fallback) {
    return v && (v->kind == TOML_STRING || v->kind == TOML_DATETIME) ? v->u.text : fallback;
}

int64_t toml_as_integer(const toml_value* v, int64_t fallback) {
    return v && v->kind == TOML_INTEGER ? v->u.integer : fallback;
}

double toml_as_float(const toml_value* v, double fallback) {
    if (v && v->kind == TOML_FLOAT) return v->u.number;
    // Integers widen to a real, but toml_as_integer does not take reals: 3 reads as 3.0 here,
    // while 3.0 read as an integer gives the fallback.
    if (v && v->kind == TOML_INTEGER) return static_cast<double>(v->u.integer);
    return fallback;
}

bool toml_as_bool(const toml_value* v, bool fallback) {
    return v && v->kind == TOML_BOOLEAN ? v->u.boolean != 0 : fallback;
}

void toml_value_text(const toml_value* v, char* buffer, size_t size) {
    if (size == 0) return;
    char number[64];
    // A null value becomes kind -1 and lands in the default case, giving the empty text. Strings
    // are copied straight from the node, so the 64-byte scratch buffer limits only numbers and
    // booleans.
    switch (v ? v->kind : -1) {
    case TOML_STRING:
    case TOML_DATETIME: quovix::util::utf8_copy(buffer, size, v->u.text); return;
    case TOML_INTEGER: std::snprintf(number, sizeof number, "%" PRId64, v->u.integer); break;
    case TOML_FLOAT: real_text(v->u.number, number, sizeof number); break;
    case TOML_BOOLEAN:
        std::snprintf(number, sizeof number, "%s", v->u.boolean ? "true" : "false");
        break;
    default: number[0] = '\0'; break;
    }
    quovix::util::utf8_copy(buffer, size, number);
}

void toml_dump(const toml_value* value) {
    if (value) dump_node(value, 0);
}

}  // namespace qv_toml_reader
