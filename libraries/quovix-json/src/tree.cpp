// The document tree: node constructors, readers, array append and object put.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "json_doc.h"

namespace qv_json_doc {

// Objects past this many members get a hash of their keys, so building one is not
// quadratic; smaller ones are searched in order.
constexpr uint64_t k_index_from = 32;

// Maps a key to its position in items and keys. The views point into the strings held by keys;
// growing that array moves only the pointers, so the views stay valid. They would dangle if a key
// were freed while the index exists.
struct key_index {
    std::unordered_map<std::string_view, uint64_t> slots;
};

namespace {

// The zeroed memory gives null pointers and a count of 0, so value_free works on a node at any
// stage of its building.
json_value* new_node(uint32_t type) {
    auto* v = static_cast<json_value*>(std::calloc(1, sizeof(json_value)));
    if (v) v->type = type;
    return v;
}

// Makes room for one more child: 8 slots at first, then 16, 32 and so on.
bool grow(json_value* c) {
    if (c->count < c->capacity) return true;
    uint64_t cap = c->capacity ? c->capacity * 2 : 8;
    auto** items = static_cast<json_value**>(std::realloc(c->items, cap * sizeof(json_value*)));
    if (!items) return false;
    c->items = items;
    // An object keeps keys and items in step. Capacity is raised only after both have grown, so if
    // the keys cannot grow, the larger items array is kept but the old capacity still holds.
    if (c->type == JV_OBJECT) {
        auto** keys = static_cast<char**>(std::realloc(c->keys, cap * sizeof(char*)));
        if (!keys) return false;
        c->keys = keys;
    }
    c->capacity = cap;
    return true;
}

void drop_index(json_value* o) {
    delete o->index;
    o->index = nullptr;
}

// The member's position, or count when the key is new.
uint64_t find_key(json_value* o, const char* key) {
    // The index, when present, covers every member, so a miss here is final and needs no search in
    // order.
    if (o->index) {
        auto it = o->index->slots.find(std::string_view(key));
        return it == o->index->slots.end() ? o->count : it->second;
    }
    for (uint64_t i = 0; i < o->count; ++i)
        if (std::strcmp(o->keys[i], key) == 0) return i;
    return o->count;
}

// Called after the member has been counted. The 32nd member builds the index from all members, the
// new one included; from the 33rd on only the new key is added. If memory runs out the index is
// dropped, and the next new key tries to build it again.
void index_key(json_value* o, uint64_t at) {
    try {
        if (!o->index && o->count >= k_index_from) {
            o->index = new key_index;
            for (uint64_t i = 0; i < o->count; ++i) o->index->slots.emplace(o->keys[i], i);
        } else if (o->index) {
            o->index->slots.emplace(o->keys[at], at);
        }
    } catch (...) {
        drop_index(o);  // out of memory: the members are still searched in order
    }
}

}  // namespace

json_value* new_null() { return new_node(JV_NULL); }
json_value* new_array() { return new_node(JV_ARRAY); }
json_value* new_object() { return new_node(JV_OBJECT); }

json_value* new_bool(bool b) {
    json_value* v = new_node(JV_BOOL);
    if (v) v->boolean = b ? 1 : 0;
    return v;
}

// Fills both number fields; beyond 2^53 the real may be a rounded copy.
json_value* new_integer(int64_t n) {
    json_value* v = new_node(JV_INTEGER);
    if (v) {
        v->integer = n;
        v->real = static_cast<double>(n);
    }
    return v;
}

// Leaves integer at 0; the parser sets it afterwards.
json_value* new_real(double x) {
    json_value* v = new_node(JV_REAL);
    if (v) v->real = x;
    return v;
}

// Copies the text, with null taken as empty, so a string node that exists has a text that is not
// null.
json_value* new_string(const char* s) {
    json_value* v = new_node(JV_STRING);
    if (!v) return nullptr;
    v->text = strdup(s ? s : "");
    if (!v->text) {
        std::free(v);
        return nullptr;
    }
    return v;
}

// Frees the node and everything below it, so a child must not be freed separately while its
// container still holds it. Only objects have keys, hence the test on that array.
void value_free(json_value* v) {
    if (!v) return;
    for (uint64_t i = 0; i < v->count; ++i) {
        value_free(v->items[i]);
        if (v->keys) std::free(v->keys[i]);
    }
    drop_index(v);
    std::free(v->items);
    std::free(v->keys);
    std::free(v->text);
    std::free(v);
}

// The cast only fits find_key's parameter, which is not changed by the search. The result still
// belongs to the object.
json_value* object_get(const json_value* object, const char* key) {
    if (!object || object->type != JV_OBJECT || !key) return nullptr;
    uint64_t i = find_key(const_cast<json_value*>(object), key);
    return i < object->count ? object->items[i] : nullptr;
}

json_value* array_get(const json_value* array, uint64_t index) {
    if (!array || array->type != JV_ARRAY || index >= array->count) return nullptr;
    return array->items[index];
}

uint64_t size_of(const json_value* v) {
    return v && (v->type == JV_ARRAY || v->type == JV_OBJECT) ? v->count : 0;
}

// The text returned belongs to the node and lasts only as long as it does.
const char* as_text(const json_value* v, const char* fallback) {
    return v && v->type == JV_STRING ? v->text : fallback;
}

int64_t as_integer(const json_value* v, int64_t fallback) {
    if (!v) return fallback;
    switch (v->type) {
    case JV_BOOL: return v->boolean;
    case JV_INTEGER: return v->integer;
    case JV_REAL:
        // The constant rounds to 2^63, so the two limits catch everything the cast below could not
        // hold. NaN passes both, as its comparisons are false, and then fails the self-comparison
        // and gives the fallback. In range, 2.9 becomes 2 and -2.9 becomes -2.
        if (v->real >= 9223372036854775807.0) return INT64_MAX;
        if (v->real <= -9223372036854775808.0) return INT64_MIN;
        return v->real == v->real ? static_cast<int64_t>(v->real) : fallback;
    default: return fallback;
    }
}

// Unlike as_integer, this gives the fallback for a boolean.
double as_real(const json_value* v, double fallback) {
    if (!v) return fallback;
    if (v->type == JV_INTEGER) return static_cast<double>(v->integer);
    if (v->type == JV_REAL) return v->real;
    return fallback;
}

// Numbers count only when they are integers; a real gives the fallback, even 1.0.
bool as_bool(const json_value* v, bool fallback) {
    if (!v) return fallback;
    if (v->type == JV_BOOL) return v->boolean != 0;
    if (v->type == JV_INTEGER) return v->integer != 0;
    return fallback;
}

// Takes ownership of item in every case: it is freed here on failure, so the caller must not touch
// it after a false result.
bool array_append(json_value* array, json_value* item) {
    if (!array || array->type != JV_ARRAY || !item || !grow(array)) {
        value_free(item);
        return false;
    }
    array->items[array->count++] = item;
    return true;
}

// Owns item from the call on, like array_append, but only copies the key. Members keep the order
// in which their keys first appeared.
bool object_put(json_value* object, const char* key, json_value* item) {
    if (!object || object->type != JV_OBJECT || !key || !item) {
        value_free(item);
        return false;
    }
    uint64_t at = find_key(object, key);
    if (at < object->count) {  // a repeated key keeps its place and takes the new value
        value_free(object->items[at]);
        object->items[at] = item;
        return true;
    }
    char* copy = strdup(key);
    // Both allocations are done before the object changes, so a failure leaves its members as they
    // were.
    if (!copy || !grow(object)) {
        std::free(copy);
        value_free(item);
        return false;
    }
    object->keys[object->count] = copy;
    object->items[object->count] = item;
    // Must come before index_key, which counts the new member when it builds the index.
    ++object->count;
    index_key(object, at);
    return true;
}

}  // namespace qv_json_doc
