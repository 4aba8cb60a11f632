// Lists: JSON arrays travelling between blocks. Functional blocks read a list and output
// a new one (sharing the items); six blocks work on named lists, a process-wide table of
// arrays that a script builds step by step.
#include "qv_vector.h"
#include "quovix.h"
#include "quovix/util/number_text.h"
#include "quovix/util/text_buffer.h"
#include "quovix/util/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using quovix::util::is_c_space;

constexpr uint32_t k_range_max = 100000;
// A joined text never grows past this; a longer one fails like an allocation would.
constexpr size_t k_text_cap = size_t{256} << 20;

// As number slots read texts ("2,5" included); only finite numbers count (JSON has no
// others).
bool text_number(const char* text, size_t length, double* out) {
    char small[quovix::util::k_number_text_max + 8];
    // Blanks around do not count towards the longest number text.
    while (length > 0 && is_c_space(*text)) ++text, --length;
    while (length > 0 && is_c_space(text[length - 1])) --length;
    if (length >= sizeof small) return false;
    std::memcpy(small, text, length);
    small[length] = '\0';
    return qv_text_to_number(small, out);
}

// ---------------------------------------------------------------- conversions

qv_json_node* split_items(const char* text) {
    qv_json_node* list = qv_json_array();
    const char* p = text;
    for (bool ok = list != nullptr; ok;) {
        const char* comma = std::strchr(p, ',');
        const char* end = comma ? comma : p + std::strlen(p);
        const char* a = p;
        const char* b = end;
        while (a < b && is_c_space(*a)) ++a;
        while (b > a && is_c_space(b[-1])) --b;
        if (!comma && a == b && p != text) break;  // a trailing comma adds no piece
        double x;
        size_t n = static_cast<size_t>(b - a);
        qv_json_node* item = text_number(a, n, &x) ? qv_json_number(x) : qv_json_string_len(a, n);
        ok = item && qv_json_array_push(list, item);
        qv_json_release(item);
        if (!ok) {
            qv_json_release(list);
            return nullptr;
        }
        if (!comma) break;
        p = comma + 1;
    }
    return list;
}

qv_json_node* list_from_text(const char* text) {
    if (!text) return qv_json_array();
    while (is_c_space(*text)) ++text;
    if (!*text) return qv_json_array();
    if (*text == '[') {
        qv_json_node* parsed = qv_json_parse(text, nullptr, 0);
        if (qv_json_kind(parsed) == QV_JSON_ARRAY) return parsed;
        qv_json_release(parsed);
    }
    return split_items(text);
}

qv_json_node* one_item(qv_json_node* item) {
    qv_json_node* list = item ? qv_json_array() : nullptr;
    if (list && !qv_json_array_push(list, item)) {
        qv_json_release(list);
        list = nullptr;
    }
    return list;
}

qv_json_node* list_in(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_value v = qv_block_get_input(b, rt, i);
    return qv_vector_from_value(v.kind, v.payload);
}

// A value as a list item with a reference for the caller: numbers, texts, JSON itself.
qv_json_node* item_from_value(qv_value v) {
    switch (v.kind) {
    case QV_INTEGER: return qv_json_number(static_cast<double>(v.payload.i));
    case QV_REAL: return qv_json_number(v.payload.r);
    case QV_TEXT: return qv_json_string(v.payload.s ? v.payload.s : "");
    case QV_JSON:
        if (v.payload.json) {
            qv_json_retain(v.payload.json);
            return v.payload.json;
        }
        return qv_json_null();
    default: return qv_json_string("");
    }
}

bool item_number(const qv_json_node* n, double* out) {
    if (qv_json_kind(n) == QV_JSON_NUMBER) {
        *out = n->u.number;
        return std::isfinite(*out);
    }
    if (qv_json_kind(n) == QV_JSON_STRING)
        return text_number(n->u.string.text, std::strlen(n->u.string.text), out);
    return false;
}

// An item's full text: a string's own text, any other node its compact JSON.
struct item_text {
    char* owned = nullptr;
    const char* s = "";

    explicit item_text(const qv_json_node* n) {
        if (qv_json_kind(n) == QV_JSON_STRING) {
            s = n->u.string.text;
        } else if ((owned = qv_json_stringify(n))) {
            s = owned;
        }
    }
    ~item_text() { std::free(owned); }
    item_text(const item_text&) = delete;
    item_text& operator=(const item_text&) = delete;
};

int compare_folded(const char* x, const char* y) {
    for (;; ++x, ++y) {
        auto c = static_cast<unsigned char>(*x), d = static_cast<unsigned char>(*y);
        if (c >= 'A' && c <= 'Z') c += 32;
        if (d >= 'A' && d <= 'Z') d += 32;
        if (c != d) return c < d ? -1 : 1;
        if (!c) return 0;
    }
}

// A searched item, read once: its number when it is one, else its whole text.
struct wanted_item {
    bool is_number;
    double number;
    item_text text;

    explicit wanted_item(const qv_json_node* n) : is_number(item_number(n, &number)), text(n) {}

    // Numbers compare numerically, anything else by its whole text, ASCII case ignored.
    bool equals(const qv_json_node* item) const {
        double x;
        bool item_is_number = item_number(item, &x);
        if (is_number && item_is_number) return x == number;
        if (qv_json_kind(item) == QV_JSON_STRING)
            return compare_folded(item->u.string.text, text.s) == 0;
        item_text t(item);
        return compare_folded(t.s, text.s) == 0;
    }
};

uint32_t length_of(const qv_json_node* list) { return qv_json_array_length(list); }
qv_json_node* at(const qv_json_node* list, uint32_t i) { return list->u.array.items[i]; }

// A new array holding items [from, to) of list, shared, not copied.
qv_json_node* copy_range(const qv_json_node* list, uint32_t from, uint32_t to) {
    qv_json_node* out = qv_json_array();
    for (uint32_t i = from; out && i < to; ++i) {
        if (!qv_json_array_push(out, at(list, i))) {
            qv_json_release(out);
            return nullptr;
        }
    }
    return out;
}

qv_json_node* copy_all(const qv_json_node* list) { return copy_range(list, 0, length_of(list)); }

// Outputs a list made here and drops the maker's reference.
void set_list(qv_block* b, qv_json_node* list) {
    qv_block_set_output(b, 0, list ? qv_value_json(list) : qv_value_none());
    qv_json_release(list);
    b->dirty = 0;
}

void set_value(qv_block* b, qv_value v) {
    qv_block_set_output(b, 0, v);
    b->dirty = 0;
}

// ---------------------------------------------------------------- functional blocks

void eval_from(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    const qv_json_node* n = qv_value_as_json(v);
    if (qv_json_kind(n) != QV_JSON_OBJECT) {
        set_list(b, qv_vector_from_value(v.kind, v.payload));
        return;
    }
    qv_json_node* out = qv_json_array();
    for (uint32_t i = 0; out && i < n->u.object.count; ++i) {
        if (!qv_json_array_push(out, n->u.object.values[i])) {
            qv_json_release(out);
            out = nullptr;
        }
    }
    set_list(b, out);
}

void eval_empty(qv_block* b, qv_rt*) { set_list(b, qv_json_array()); }

void eval_of(qv_block* b, qv_rt* rt) {
    qv_json_node* out = qv_json_array();
    for (uint32_t i = 0; out && i < 3; ++i) {
        qv_value v = qv_block_get_input(b, rt, i);
        bool wanted = v.kind == QV_INTEGER || v.kind == QV_REAL || v.kind == QV_JSON ||
                      (v.kind == QV_TEXT && v.payload.s && v.payload.s[0]);
        if (!wanted) continue;
        qv_json_node* item = item_from_value(v);
        if (!item || !qv_json_array_push(out, item)) {
            qv_json_release(out);
            out = nullptr;
        }
        qv_json_release(item);
    }
    set_list(b, out);
}

void eval_range(qv_block* b, qv_rt* rt) {
    int64_t from = qv_block_input_integer(b, rt, 0, 0);
    int64_t to = qv_block_input_integer(b, rt, 1, 0);
    // The distance in unsigned arithmetic: it cannot overflow even between the extremes.
    uint64_t distance = to >= from ? static_cast<uint64_t>(to) - static_cast<uint64_t>(from)
                                   : static_cast<uint64_t>(from) - static_cast<uint64_t>(to);
    uint32_t count = distance >= k_range_max ? k_range_max : static_cast<uint32_t>(distance) + 1;
    qv_json_node* out = qv_json_array();
    for (uint32_t i = 0; out && i < count; ++i) {
        double x = to >= from ? static_cast<double>(from) + i : static_cast<double>(from) - i;
        qv_json_node* item = qv_json_number(x);
        if (!item || !qv_json_array_push(out, item)) {
            qv_json_release(out);
            out = nullptr;
        }
        qv_json_release(item);
    }
    set_list(b, out);
}

void eval_add(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* out = list ? copy_all(list) : nullptr;
    qv_json_node* item = item_from_value(qv_block_get_input(b, rt, 1));
    if (out && (!item || !qv_json_array_push(out, item))) {
        qv_json_release(out);
        out = nullptr;
    }
    qv_json_release(item);
    qv_json_release(list);
    set_list(b, out);
}

// A 1-based position n as an index when 1 <= n <= limit, else -1.
int64_t index_in(int64_t n, uint32_t limit) { return n >= 1 && n <= limit ? n - 1 : -1; }

void eval_insert(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* out = list ? copy_all(list) : nullptr;
    int64_t n = qv_block_input_integer(b, rt, 2, 0);
    uint32_t len = length_of(list);
    if (n < 1) n = 1;
    if (n > static_cast<int64_t>(len) + 1) n = static_cast<int64_t>(len) + 1;
    qv_json_node* item = item_from_value(qv_block_get_input(b, rt, 1));
    if (out && (!item || !qv_json_array_insert(out, static_cast<uint32_t>(n - 1), item))) {
        qv_json_release(out);
        out = nullptr;
    }
    qv_json_release(item);
    qv_json_release(list);
    set_list(b, out);
}

void eval_remove(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* out = list ? copy_all(list) : nullptr;
    int64_t i = index_in(qv_block_input_integer(b, rt, 1, 0), length_of(list));
    if (out && i >= 0) qv_json_array_remove(out, static_cast<uint32_t>(i));
    qv_json_release(list);
    set_list(b, out);
}

void eval_replace(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* out = list ? copy_all(list) : nullptr;
    int64_t i = index_in(qv_block_input_integer(b, rt, 1, 0), length_of(list));
    if (out && i >= 0) {
        qv_json_node* item = item_from_value(qv_block_get_input(b, rt, 2));
        if (!item || !qv_json_array_set(out, static_cast<uint32_t>(i), item)) {
            qv_json_release(out);
            out = nullptr;
        }
        qv_json_release(item);
    }
    qv_json_release(list);
    set_list(b, out);
}

qv_value item_value(const qv_json_node* n) {
    switch (qv_json_kind(n)) {
    case QV_JSON_NUMBER: return qv_value_number(n->u.number);
    case QV_JSON_STRING: return qv_value_text(n->u.string.text);
    case QV_JSON_BOOL: return qv_value_integer(n->boolean ? 1 : 0);
    case QV_JSON_ARRAY:
    case QV_JSON_OBJECT: {
        qv_json_node* copy = qv_json_clone(n);
        qv_value v = copy ? qv_value_json(copy) : qv_value_text("");
        qv_json_release(copy);
        return v;
    }
    default: return qv_value_text("");
    }
}

void eval_item(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    int64_t i = index_in(qv_block_input_integer(b, rt, 1, 0), length_of(list));
    set_value(b, i >= 0 ? item_value(at(list, static_cast<uint32_t>(i))) : qv_value_text(""));
    qv_json_release(list);
}

void eval_length(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    set_value(b, qv_value_integer(length_of(list)));
    qv_json_release(list);
}

// 1-based position of the first item equal to input `i`, 0 when none.
int64_t position_of(qv_block* b, qv_rt* rt, uint32_t i) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* item = item_from_value(qv_block_get_input(b, rt, i));
    int64_t found = 0;
    if (item) {
        wanted_item wanted(item);
        for (uint32_t k = 0; k < length_of(list) && !found; ++k)
            if (wanted.equals(at(list, k))) found = k + 1;
    }
    qv_json_release(item);
    qv_json_release(list);
    return found;
}

void eval_index_of(qv_block* b, qv_rt* rt) {
    set_value(b, qv_value_integer(position_of(b, rt, 1)));
}
void eval_contains(qv_block* b, qv_rt* rt) {
    set_value(b, qv_value_integer(position_of(b, rt, 1) > 0));
}

void eval_slice(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    int64_t from = qv_block_input_integer(b, rt, 1, 0);
    int64_t to = qv_block_input_integer(b, rt, 2, 0);
    uint32_t len = length_of(list);
    if (from < 1) from = 1;
    if (to > len) to = len;
    qv_json_node* out =
        !list       ? nullptr
        : to < from ? qv_json_array()
                    : copy_range(list, static_cast<uint32_t>(from - 1), static_cast<uint32_t>(to));
    qv_json_release(list);
    set_list(b, out);
}

void eval_reverse(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* out = list ? copy_all(list) : nullptr;
    for (uint32_t i = 0, n = length_of(out); n && i < n / 2; ++i) {
        qv_json_node* t = out->u.array.items[i];
        out->u.array.items[i] = out->u.array.items[n - 1 - i];
        out->u.array.items[n - 1 - i] = t;
    }
    qv_json_release(list);
    set_list(b, out);
}

struct sort_key {
    qv_json_node* node;
    bool is_number;
    double number;
    char* owned;  // the compact JSON text of an array, object or literal
    const char* text;
};

int compare_keys(const void* pa, const void* pb) {
    const auto* a = static_cast<const sort_key*>(pa);
    const auto* b = static_cast<const sort_key*>(pb);
    if (a->is_number != b->is_number) return a->is_number ? -1 : 1;
    if (a->is_number) return (a->number > b->number) - (a->number < b->number);
    return compare_folded(a->text, b->text);
}

// Numbers first in ascending order, then the rest by text, ASCII case ignored.
void eval_sort(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    qv_json_node* out = list ? copy_all(list) : nullptr;
    uint32_t n = length_of(out);
    auto* keys = static_cast<sort_key*>(std::calloc(n ? n : 1, sizeof(sort_key)));
    if (out && !keys) {
        qv_json_release(out);
        out = nullptr;
    }
    for (uint32_t i = 0; out && i < n; ++i) {
        sort_key& k = keys[i];
        k.node = at(out, i);
        k.is_number = item_number(k.node, &k.number);
        if (k.is_number) continue;
        if (qv_json_kind(k.node) == QV_JSON_STRING) {
            k.text = k.node->u.string.text;
        } else {
            k.owned = qv_json_stringify(k.node);
            k.text = k.owned ? k.owned : "";
        }
    }
    if (out) {
        std::qsort(keys, n, sizeof(sort_key), compare_keys);
        for (uint32_t i = 0; i < n; ++i) out->u.array.items[i] = keys[i].node;
    }
    for (uint32_t i = 0; keys && out && i < n; ++i) std::free(keys[i].owned);
    std::free(keys);
    qv_json_release(list);
    set_list(b, out);
}

void eval_join(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    const char* sep = qv_block_input_text(b, rt, 1);
    size_t sep_len = std::strlen(sep);
    quovix::util::text_buffer out(256, k_text_cap);  // fails past the cap
    uint32_t n = length_of(list);
    if (n > 1 && sep_len && n - 1 > k_text_cap / sep_len)
        out.failed = true;  // separators alone too long
    for (uint32_t i = 0; i < n && !out.failed; ++i) {
        if (i) out.put(sep, sep_len);
        item_text t(at(list, i));
        out.put(t.s);
    }
    set_value(b, qv_value_text(out.failed ? "" : out.text()));
    qv_json_release(list);
}

void eval_sum(qv_block* b, qv_rt* rt) {
    qv_json_node* list = list_in(b, rt, 0);
    double total = 0.0, x;
    for (uint32_t i = 0; i < length_of(list); ++i)
        if (item_number(at(list, i), &x)) total += x;
    set_value(b, qv_value_number(total));
    qv_json_release(list);
}

// ---------------------------------------------------------------- named lists

// Numbers that compiled code pushes wait in `packed`, after the array's own items, until
// something else reads the list: they then become nodes at the array's end. Only while the
// table alone holds the array: one that a value or an output also holds takes nodes at once,
// so every holder sees each push as it happens.
struct vector_named_list {
    char name[64];
    qv_json_node* items;
    double* packed;
    uint32_t packed_count;
    uint32_t packed_capacity;
};

vector_named_list* s_named;
int32_t s_named_count;
int32_t s_named_capacity;

// The list's name from input i: a text of 1 to 63 bytes or an integer's decimal text.
bool name_in(qv_block* b, qv_rt* rt, uint32_t i, char (&name)[64]) {
    qv_value v = qv_block_get_input(b, rt, i);
    if (v.kind == QV_INTEGER) {
        std::snprintf(name, sizeof name, "%lld", static_cast<long long>(v.payload.i));
        return true;
    }
    if (v.kind != QV_TEXT || !v.payload.s) return false;
    size_t n = std::strlen(v.payload.s);
    if (n < 1 || n > 63) return false;
    std::memcpy(name, v.payload.s, n + 1);
    return true;
}

// strcmp(a, b) == 0 for names of a few bytes, without a call: compiled code checks its
// cached entry at every push.
inline bool same_name(const char* a, const char* b) {
    while (*a == *b) {
        if (!*a) return true;
        ++a;
        ++b;
    }
    return false;
}

// The table entry of that name: the cached index when it still holds the name, else a
// search, else a new entry. The cache (may be null) keeps the index it ends with. Packed
// numbers stay packed: only code that reads them where they are may use this.
vector_named_list* named_list_raw(int32_t* cache, const char* name) {
    if (cache && *cache >= 0 && *cache < s_named_count && same_name(s_named[*cache].name, name))
        [[likely]]
        return &s_named[*cache];
    int32_t found = -1;
    for (int32_t i = 0; i < s_named_count && found < 0; ++i)
        if (std::strcmp(s_named[i].name, name) == 0) found = i;
    if (found < 0) {
        if (s_named_count == s_named_capacity) {
            int32_t cap = s_named_capacity ? s_named_capacity * 2 : 32;
            auto* grown = static_cast<vector_named_list*>(
                std::realloc(s_named, sizeof(vector_named_list) * static_cast<size_t>(cap)));
            if (!grown) return nullptr;
            s_named = grown;
            s_named_capacity = cap;
        }
        qv_json_node* items = qv_json_array();
        if (!items) return nullptr;
        found = s_named_count++;
        s_named[found] = {};
        std::memcpy(s_named[found].name, name, std::strlen(name) + 1);
        s_named[found].items = items;
    }
    if (cache) *cache = found;
    return &s_named[found];
}

// Empties the packed numbers; a large buffer goes too, so a cleared or unpacked list does
// not keep the room of its longest run.
void drop_packed(vector_named_list* entry) {
    entry->packed_count = 0;
    if (entry->packed_capacity > 4096) {
        std::free(entry->packed);
        entry->packed = nullptr;
        entry->packed_capacity = 0;
    }
}

// Turns the packed numbers into nodes at the array's end, in order. False when memory runs
// out: the numbers not yet moved stay packed, none is lost.
bool unpack(vector_named_list* entry) {
    uint32_t done = 0;
    bool ok = true;
    for (; done < entry->packed_count && ok; ++done) {
        qv_json_node* item = qv_json_number(entry->packed[done]);
        ok = item && qv_json_array_push(entry->items, item);
        qv_json_release(item);
        if (!ok) break;
    }
    if (done < entry->packed_count)
        std::memmove(entry->packed, entry->packed + done,
                     sizeof(double) * (entry->packed_count - done));
    entry->packed_count -= done;
    if (!entry->packed_count) drop_packed(entry);
    return ok;
}

// The entry with every item in its array, for code that reads or hands out the array.
vector_named_list* named_list_at(int32_t* cache, const char* name) {
    vector_named_list* entry = named_list_raw(cache, name);
    if (entry && entry->packed_count) unpack(entry);
    return entry;
}

// Appends a number without a node while nothing but the table holds the array.
bool push_packed(vector_named_list* entry, double x) {
    if (entry->items->header.refs != 1 ||
        length_of(entry->items) + entry->packed_count >= UINT32_MAX - 1)
        return false;
    if (entry->packed_count == entry->packed_capacity) {
        uint32_t cap = entry->packed_capacity ? entry->packed_capacity * 2 : 64;
        if (cap < entry->packed_capacity) return false;
        auto* grown =
            static_cast<double*>(std::realloc(entry->packed, sizeof(double) * size_t{cap}));
        if (!grown) return false;
        entry->packed = grown;
        entry->packed_capacity = cap;
    }
    entry->packed[entry->packed_count++] = x;
    return true;
}

uint32_t named_length(const vector_named_list* entry) {
    return length_of(entry->items) + entry->packed_count;
}

// The same, with the index cached in the block; `unpacked` false leaves packed numbers be.
vector_named_list* named_list(qv_block* b, qv_rt* rt, const char* name, bool unpacked = true) {
    if (!b->data && (b->data = qv_alloc(rt, sizeof(int32_t)))) *static_cast<int32_t*>(b->data) = -1;
    auto* cache = static_cast<int32_t*>(b->data);
    return unpacked ? named_list_at(cache, name) : named_list_raw(cache, name);
}

// Whether `target` can be reached from `from` through arrays and objects. Iterative, with
// a set of visited containers, so deep or widely shared lists cost one visit per node.
bool reaches(const qv_json_node* from, const qv_json_node* target) {
    uint32_t kind = qv_json_kind(from);
    if (from == target) return true;
    if (kind != QV_JSON_ARRAY && kind != QV_JSON_OBJECT) return false;
    size_t stack_len = 0, stack_cap = 64, set_cap = 128, set_len = 0;
    auto** stack = static_cast<const qv_json_node**>(std::malloc(stack_cap * sizeof(void*)));
    auto** seen = static_cast<const qv_json_node**>(std::calloc(set_cap, sizeof(void*)));
    bool found = false, failed = !stack || !seen;
    if (!failed) stack[stack_len++] = from;
    while (!found && !failed && stack_len) {
        const qv_json_node* n = stack[--stack_len];
        // Visited set: open addressing on the pointer, grown at half full.
        size_t mask = set_cap - 1,
               h = (reinterpret_cast<uintptr_t>(n) >> 4) * 0x9E3779B97F4A7C15ull;
        size_t slot = h & mask;
        while (seen[slot] && seen[slot] != n) slot = (slot + 1) & mask;
        if (seen[slot]) continue;
        seen[slot] = n;
        if (++set_len * 2 > set_cap) {
            size_t cap = set_cap * 2;
            auto** grown = static_cast<const qv_json_node**>(std::calloc(cap, sizeof(void*)));
            if (!grown) {
                failed = true;
                break;
            }
            for (size_t i = 0; i < set_cap; ++i) {
                if (!seen[i]) continue;
                size_t s = ((reinterpret_cast<uintptr_t>(seen[i]) >> 4) * 0x9E3779B97F4A7C15ull) &
                           (cap - 1);
                while (grown[s]) s = (s + 1) & (cap - 1);
                grown[s] = seen[i];
            }
            std::free(seen);
            seen = grown;
            set_cap = cap;
        }
        bool array = n->kind == QV_JSON_ARRAY;
        uint32_t count = array ? n->u.array.length : n->u.object.count;
        for (uint32_t i = 0; i < count && !found; ++i) {
            const qv_json_node* child = array ? n->u.array.items[i] : n->u.object.values[i];
            if (child == target) found = true;
            uint32_t k = qv_json_kind(child);
            if (k != QV_JSON_ARRAY && k != QV_JSON_OBJECT) continue;
            if (stack_len == stack_cap) {
                auto** grown = static_cast<const qv_json_node**>(
                    std::realloc(stack, 2 * stack_cap * sizeof(void*)));
                if (!grown) {
                    failed = true;
                    break;
                }
                stack = grown;
                stack_cap *= 2;
            }
            stack[stack_len++] = child;
        }
    }
    std::free(stack);
    std::free(seen);
    return found || failed;  // when unsure, the caller copies: a copy is always safe
}

// The item to store in a named list: a copy when it would hold the list itself, so that
// no list contains itself and turning one into text always ends.
qv_json_node* item_for(const qv_json_node* list, qv_value v) {
    qv_json_node* item = item_from_value(v);
    if (item && reaches(item, list)) {
        qv_json_node* copy = qv_json_clone(item);
        qv_json_release(item);
        item = copy;
    }
    return item;
}

// A named-list position from input i: "ultimo", "último" or "last" is the last item
// (one past it when appending); otherwise 1..limit. -1 when out of range.
int64_t named_position(qv_block* b, qv_rt* rt, uint32_t i, uint32_t length, bool appending) {
    qv_value v = qv_block_get_input(b, rt, i);
    if (v.kind == QV_TEXT && v.payload.s) {
        const char* s = v.payload.s;
        if (compare_folded(s, "ultimo") == 0 || compare_folded(s, "último") == 0 ||
            compare_folded(s, "last") == 0)
            return appending ? length : static_cast<int64_t>(length) - 1;
    }
    return index_in(qv_value_as_integer(v, 0), appending ? length + 1 : length);
}

void eval_var(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 0, name) ? named_list(b, rt, name) : nullptr;
    if (entry) {
        qv_block_set_output(b, 0, qv_value_json(entry->items));
        b->dirty = 0;
    } else {
        set_list(b, qv_json_array());
    }
}

void eval_push(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 1, name) ? named_list(b, rt, name) : nullptr;
    if (entry) {
        qv_value v = qv_block_get_input(b, rt, 0);
        // Looked up again after reading an input: a block evaluated there may have added
        // lists (the table moves) or pushed numbers (packed after the array).
        entry = named_list(b, rt, name);
        qv_json_node* item = entry ? item_for(entry->items, v) : nullptr;
        if (item) qv_json_array_push(entry->items, item);
        qv_json_release(item);
    }
    b->dirty = 0;
}

void eval_delete_at(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 1, name) ? named_list(b, rt, name) : nullptr;
    if (entry) {
        int64_t i = named_position(b, rt, 0, length_of(entry->items), false);
        entry = named_list(b, rt, name);
        if (entry && i >= 0) qv_json_array_remove(entry->items, static_cast<uint32_t>(i));
    }
    b->dirty = 0;
}

void eval_clear(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 0, name) ? named_list(b, rt, name, false) : nullptr;
    if (entry) {
        drop_packed(entry);
        qv_json_array_clear(entry->items);
    }
    b->dirty = 0;
}

void eval_insert_at(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 2, name) ? named_list(b, rt, name) : nullptr;
    if (entry) {
        int64_t i = named_position(b, rt, 1, length_of(entry->items), true);
        qv_value v = i >= 0 ? qv_block_get_input(b, rt, 0) : qv_value_none();
        entry = named_list(b, rt, name);
        qv_json_node* item = entry && i >= 0 ? item_for(entry->items, v) : nullptr;
        if (item) qv_json_array_insert(entry->items, static_cast<uint32_t>(i), item);
        qv_json_release(item);
    }
    b->dirty = 0;
}

void eval_set_at(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 1, name) ? named_list(b, rt, name) : nullptr;
    if (entry) {
        int64_t i = named_position(b, rt, 0, length_of(entry->items), false);
        qv_value v = i >= 0 ? qv_block_get_input(b, rt, 2) : qv_value_none();
        entry = named_list(b, rt, name);
        qv_json_node* item = entry && i >= 0 ? item_for(entry->items, v) : nullptr;
        if (item) qv_json_array_set(entry->items, static_cast<uint32_t>(i), item);
        qv_json_release(item);
    }
    b->dirty = 0;
}

// Stores an independent deep copy: later changes to either list leave the other alone.
void eval_assign(qv_block* b, qv_rt* rt) {
    char name[64];
    vector_named_list* entry = name_in(b, rt, 0, name) ? named_list(b, rt, name) : nullptr;
    if (entry) {
        qv_json_node* list = list_in(b, rt, 1);
        qv_json_node* copy = list ? qv_json_clone(list) : nullptr;
        entry = named_list(b, rt, name, false);
        if (copy && !entry) qv_json_release(copy);
        if (copy && entry) {
            qv_json_release(entry->items);
            entry->items = copy;
            drop_packed(entry);
        }
        qv_json_release(list);
    }
    b->dirty = 0;
}

// ---------------------------------------------------------------- table

const qv_port_desc s_list_in[] = {{"lista", QV_NONE}};
const qv_port_desc s_list_out[] = {{"lista", QV_JSON}};
const qv_port_desc s_of_in[] = {{"a", QV_NONE}, {"b", QV_NONE}, {"c", QV_NONE}};
const qv_port_desc s_range_in[] = {{"de", QV_INTEGER}, {"ate", QV_INTEGER}};
const qv_port_desc s_add_in[] = {{"lista", QV_NONE}, {"item", QV_NONE}};
const qv_port_desc s_insert_in[] = {{"lista", QV_NONE}, {"item", QV_NONE}, {"n", QV_INTEGER}};
const qv_port_desc s_remove_in[] = {{"lista", QV_NONE}, {"n", QV_INTEGER}};
const qv_port_desc s_replace_in[] = {{"lista", QV_NONE}, {"n", QV_INTEGER}, {"item", QV_NONE}};
const qv_port_desc s_item_out[] = {{"item", QV_NONE}};
const qv_port_desc s_number_out[] = {{"numero", QV_INTEGER}};
const qv_port_desc s_contains_out[] = {{"contém?", QV_INTEGER}};
const qv_port_desc s_slice_in[] = {{"lista", QV_NONE}, {"de", QV_INTEGER}, {"ate", QV_INTEGER}};
const qv_port_desc s_join_in[] = {{"lista", QV_NONE}, {"separador", QV_TEXT}};
const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc s_sum_out[] = {{"numero", QV_NONE}};
const qv_port_desc s_name_in[] = {{"nome", QV_TEXT}};
const qv_port_desc s_push_in[] = {{"item", QV_NONE}, {"nome", QV_TEXT}};
const qv_port_desc s_delete_at_in[] = {{"n", QV_NONE}, {"nome", QV_TEXT}};
const qv_port_desc s_insert_at_in[] = {{"item", QV_NONE}, {"n", QV_NONE}, {"nome", QV_TEXT}};
const qv_port_desc s_set_at_in[] = {{"n", QV_NONE}, {"nome", QV_TEXT}, {"item", QV_NONE}};
const qv_port_desc s_assign_in[] = {{"nome", QV_TEXT}, {"lista", QV_NONE}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("List.From", s_list_in, s_list_out, eval_from, nullptr),
    QV_BLOCK("List.Empty", nullptr, s_list_out, eval_empty, "Uma lista sem itens"),
    QV_BLOCK("List.Of", s_of_in, s_list_out, eval_of,
             "Lista com ate 3 itens (campos vazios ficam de fora)"),
    QV_BLOCK("List.Range", s_range_in, s_list_out, eval_range, "Lista com os numeros de A ate B"),
    QV_BLOCK("List.Add", s_add_in, s_list_out, eval_add, "Nova lista com o item no fim"),
    QV_BLOCK("List.Insert", s_insert_in, s_list_out, eval_insert,
             "Nova lista com o item na posicao N"),
    QV_BLOCK("List.Remove", s_remove_in, s_list_out, eval_remove, "Nova lista sem o item N"),
    QV_BLOCK("List.Replace", s_replace_in, s_list_out, eval_replace,
             "Nova lista com o item N trocado"),
    QV_BLOCK("List.Item", s_remove_in, s_item_out, eval_item, "O item N da lista (1 = primeiro)"),
    QV_BLOCK("List.Length", s_list_in, s_number_out, eval_length, "Quantos itens a lista tem"),
    QV_BLOCK("List.IndexOf", s_add_in, s_number_out, eval_index_of,
             "Posicao do item na lista (0 = nao tem)"),
    QV_BLOCK("List.Contains", s_add_in, s_contains_out, eval_contains,
             "Verdadeiro se a lista tiver o item"),
    QV_BLOCK("List.Slice", s_slice_in, s_list_out, eval_slice,
             "Pedaco da lista do item A ao item B"),
    QV_BLOCK("List.Reverse", s_list_in, s_list_out, eval_reverse, "Lista de tras para frente"),
    QV_BLOCK("List.Sort", s_list_in, s_list_out, eval_sort,
             "Lista em ordem (numeros, depois textos)"),
    QV_BLOCK("List.Join", s_join_in, s_text_out, eval_join,
             "Texto com os itens separados pelo separador"),
    QV_BLOCK("List.Sum", s_list_in, s_sum_out, eval_sum, "Soma dos itens numericos"),
    QV_BLOCK("List.Var", s_name_in, s_list_out, eval_var, "Conteudo da lista com esse nome"),
    QV_BLOCK("List.Push", s_push_in, nullptr, eval_push,
             "Adiciona o item no fim da lista com esse nome"),
    QV_BLOCK("List.DeleteAt", s_delete_at_in, nullptr, eval_delete_at,
             "Apaga o item N (ou o ultimo) da lista com esse nome"),
    QV_BLOCK("List.Clear", s_name_in, nullptr, eval_clear,
             "Apaga todos os itens da lista com esse nome"),
    QV_BLOCK("List.InsertAt", s_insert_at_in, nullptr, eval_insert_at,
             "Insere o item na posicao N da lista com esse nome"),
    QV_BLOCK("List.SetAt", s_set_at_in, nullptr, eval_set_at,
             "Troca o item N da lista com esse nome"),
    QV_BLOCK("List.Assign", s_assign_in, nullptr, eval_assign,
             "Guarda uma lista (de outro bloco) com esse nome"),
};

const qv_category s_category = {"Listas", QV_RGB(255, 102, 26), QV_RGB(230, 77, 0)};

bool vector_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_vector.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Never called by the host: named lists live until the process ends.
void vector_deinit(qv_rt*, qv_library*) {
    for (int32_t i = 0; i < s_named_count; ++i) {
        qv_json_release(s_named[i].items);
        std::free(s_named[i].packed);
    }
    std::free(s_named);
    s_named = nullptr;
    s_named_count = s_named_capacity = 0;
}

const qv_lib_desc _qv_lib_desc_vector = {
    .name = "quovix-vector", .version = "1.0.0", .init = vector_init, .deinit = vector_deinit};

}  // namespace

// What List.Push does, for compiled code that holds the list's name and an index cache of
// its own (-1 at first). Numbers go in packed while they can.
QV_EXTERN_C QV_EXPORT void qv_vector_named_push(const char* name, qv_value value, int32_t* cache) {
    vector_named_list* entry = name && name[0] ? named_list_raw(cache, name) : nullptr;
    if (!entry) return;
    if (value.kind == QV_INTEGER || value.kind == QV_REAL) {
        double x =
            value.kind == QV_INTEGER ? static_cast<double>(value.payload.i) : value.payload.r;
        if (push_packed(entry, x)) return;
    }
    if (entry->packed_count && !unpack(entry)) return;
    qv_json_node* item = item_for(entry->items, value);
    if (item) qv_json_array_push(entry->items, item);
    qv_json_release(item);
}

// List.Length, List.Sum and List.Item of the list with that name (what List.Var gives
// them), for compiled code; the values are the caller's. Packed numbers are read in place.
QV_EXTERN_C QV_EXPORT qv_value qv_vector_named_length(const char* name, int32_t* cache) {
    vector_named_list* entry = name && name[0] ? named_list_raw(cache, name) : nullptr;
    return qv_value_integer(entry ? named_length(entry) : 0);
}

// The same additions in the same order as List.Sum over the unpacked array.
QV_EXTERN_C QV_EXPORT qv_value qv_vector_named_sum(const char* name, int32_t* cache) {
    vector_named_list* entry = name && name[0] ? named_list_raw(cache, name) : nullptr;
    double total = 0.0, x;
    for (uint32_t i = 0; entry && i < length_of(entry->items); ++i)
        if (item_number(at(entry->items, i), &x)) total += x;
    for (uint32_t i = 0; entry && i < entry->packed_count; ++i)
        if (std::isfinite(entry->packed[i])) total += entry->packed[i];
    return qv_value_number(total);
}

QV_EXTERN_C QV_EXPORT qv_value qv_vector_named_item(const char* name, qv_value position,
                                                    int32_t* cache) {
    vector_named_list* entry = name && name[0] ? named_list_raw(cache, name) : nullptr;
    uint32_t length = entry ? named_length(entry) : 0;
    int64_t i = index_in(qv_value_as_integer(position, 0), length);
    if (i < 0) return qv_value_text("");
    uint32_t in_array = length_of(entry->items);
    if (i < in_array) return item_value(at(entry->items, static_cast<uint32_t>(i)));
    return qv_value_number(entry->packed[i - in_array]);
}

// The named lists as a project saves and opens them.
QV_EXTERN_C QV_EXPORT int32_t qv_vector_named_count(void) { return s_named_count; }

QV_EXTERN_C QV_EXPORT qv_json_node* qv_vector_named_at(int32_t index, const char** name) {
    if (index < 0 || index >= s_named_count) return nullptr;
    // Numbers pushed by compiled loops join the array first, or a save would miss them.
    if (s_named[index].packed_count && !unpack(&s_named[index])) return nullptr;
    if (name) *name = s_named[index].name;
    return s_named[index].items;
}

QV_EXTERN_C QV_EXPORT void qv_vector_named_clear_all(void) {
    for (int32_t i = 0; i < s_named_count; ++i) {
        qv_json_release(s_named[i].items);
        std::free(s_named[i].packed);
        s_named[i].packed = nullptr;
        s_named[i].packed_count = s_named[i].packed_capacity = 0;
    }
    s_named_count = 0;
}

QV_EXTERN_C QV_EXPORT bool qv_vector_named_restore(const char* name, qv_json_node* items) {
    if (!name || !name[0] || std::strlen(name) > 63 || qv_json_kind(items) != QV_JSON_ARRAY)
        return false;
    vector_named_list* entry = named_list_at(nullptr, name);
    if (!entry) return false;
    qv_json_retain(items);
    qv_json_release(entry->items);
    entry->items = items;
    drop_packed(entry);
    return true;
}

QV_EXTERN_C QV_EXPORT qv_json_node* qv_vector_from_value(uint32_t kind, qv_payload payload) {
    switch (kind) {
    case QV_JSON: {
        qv_json_node* n = payload.json;
        if (!n || n->kind == QV_JSON_NULL) return qv_json_array();
        if (n->kind == QV_JSON_ARRAY) {
            qv_json_retain(n);
            return n;
        }
        return one_item(n);
    }
    case QV_TEXT: return list_from_text(payload.s);
    case QV_INTEGER:
    case QV_REAL: {
        qv_json_node* x =
            qv_json_number(kind == QV_INTEGER ? static_cast<double>(payload.i) : payload.r);
        qv_json_node* list = one_item(x);
        qv_json_release(x);
        return list;
    }
    default: return qv_json_array();
    }
}

QV_LIBRARY_EXPORTS(qv_vector_get_library, _qv_lib_desc_vector)
