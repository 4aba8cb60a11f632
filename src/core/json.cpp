// JSON nodes: construction, containers with an index for large objects, parser and writer.
#include "internal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <vector>

#include "quovix/util/text_buffer.h"

// Builds, edits, parses and writes JSON trees of reference-counted nodes. Constructors and
// qv_json_clone make heap nodes, while a parse puts its whole tree into one arena that free_node
// drops at once or node by node. Changes to a container go through unshare first, which moves a
// parsed container's storage to the heap so that the growth helpers can reallocate and free it.
// Objects keep their members in insertion order, and larger ones add this open-addressing index
// over the keys. Linking a node adds a reference for the container; the array and object getters
// add one for the caller.
struct qv_json_index {
    uint32_t mask;     // capacity - 1; capacity is a power of two
    uint32_t slots[];  // member index + 1, 0 for empty
};

namespace {

// Objects up to this size are searched linearly; larger ones get a hash index.
constexpr uint32_t k_index_threshold = 16;

void json_destroy(qv_object* object);
// Heap nodes own their storage. Parsed nodes live in their tree's arena: the first class keeps
// the container storage (items, keys, index) in the arena too, the second marks a container
// whose storage was copied to the heap when it was first changed.
const qv_object_class s_json_class = {.name = "JSON", .destroy = json_destroy};
// The classes differ in nothing but their address, which in_arena, unshare and free_node compare,
// so they have to stay separate objects.
const qv_object_class s_json_arena_class = {.name = "JSON", .destroy = json_destroy};
const qv_object_class s_json_arena_own_class = {.name = "JSON", .destroy = json_destroy};

// ------------------------------------------------------------------ arena
//
// A parsed tree's nodes and texts come from chunks aligned to k_chunk_align, so a node finds
// its arena from its own address. Texts and arrays larger than k_big_block get blocks of their
// own, listed in the arena. The arena counts its live nodes; it goes when that count reaches
// zero, or at once when its root goes while nothing else was ever taken from the tree ("pinned"
// is set by a retain of any other node and by any change to the tree).

constexpr size_t k_chunk_align = 64 * 1024;
// Must stay well below the chunk size: arena_alloc takes a smaller request from a fresh chunk
// without checking again that it fits.
constexpr size_t k_big_block = 16 * 1024;

struct json_arena;

// Lies at the very start of an aligned chunk, where arena_of finds it by masking an address.
struct arena_chunk {
    json_arena* arena;
    arena_chunk* next;
};

// Header in front of a large text, array or index. Nodes are far smaller than k_big_block and so
// never land here, where masking their address would not lead to a chunk header.
struct arena_big {
    arena_big* next;
    size_t pad;  // keeps the payload 16-byte aligned
};

struct json_arena {
    arena_chunk* chunks;
    arena_big* bigs;
    // Free range [cur, end) of the newest chunk; space left over in older chunks is not used
    // again.
    char* cur;
    char* end;
    // Null during the parse and again once the root itself has been freed.
    qv_json_node* root;
    // Counts nodes only, not texts, item blocks or indexes.
    size_t live;
    bool pinned;
};

// True for both arena classes: moving a container's storage to the heap leaves the node itself in
// its chunk.
inline bool in_arena(const qv_json_node* n) { return n->header.cls != &s_json_class; }

// Rounds the address down to a multiple of 64 KiB, so a node at 0x7f21a40 leads to the chunk
// header at 0x7f20000. Call it for arena nodes only; a heap node's address would lead to unrelated
// memory.
inline json_arena* arena_of(const qv_json_node* n) {
    auto base = reinterpret_cast<uintptr_t>(n) & ~static_cast<uintptr_t>(k_chunk_align - 1);
    return reinterpret_cast<arena_chunk*>(base)->arena;
}

void arena_free(json_arena* a) {
    // Big blocks go first, because the head of their list lies in the arena record and that record
    // is freed along with the last chunk.
    for (arena_big* b = a->bigs; b;) {
        arena_big* next = b->next;
        std::free(b);
        b = next;
    }
    // The arena record sits in its first chunk, the last one in the list.
    for (arena_chunk* c = a->chunks; c;) {
        arena_chunk* next = c->next;
        std::free(c);
        c = next;
    }
}

// Chunks smaller than the alignment are fine here (aligned_alloc would refuse them).
arena_chunk* chunk_alloc(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, k_chunk_align, size) == 0 ? static_cast<arena_chunk*>(p) : nullptr;
}

// Makes the new chunk the current one. False leaves the arena as it was.
bool arena_add_chunk(json_arena* a, size_t size) {
    arena_chunk* c = chunk_alloc(size);
    if (!c) return false;
    c->arena = a;
    // Linked in at the front, so the first chunk, which carries the arena record, stays last in
    // the list as arena_free needs.
    c->next = a->chunks;
    a->chunks = c;
    a->cur = reinterpret_cast<char*>(c + 1);
    a->end = reinterpret_cast<char*>(c) + size;
    return true;
}

// A new arena whose first chunk is sized for a document of `length` bytes.
json_arena* arena_create(size_t length) {
    // Four bytes of arena per byte of text, rounded up to a power of two from 2048 to 64 KiB: 100
    // bytes give 2048, 1000 bytes give 4096 and 100000 bytes give 65536.
    size_t size = 2048;
    while (size < k_chunk_align && size < length * 4) size *= 2;
    arena_chunk* c = chunk_alloc(size);
    if (!c) return nullptr;
    auto* a = reinterpret_cast<json_arena*>(c + 1);
    *a = json_arena{};
    c->arena = a;
    c->next = nullptr;
    a->chunks = c;
    // Allocation starts behind the chunk header and the arena record, which share this first
    // chunk.
    a->cur = reinterpret_cast<char*>(a + 1);
    a->end = reinterpret_cast<char*>(c) + size;
    return a;
}

void* arena_alloc(json_arena* a, size_t size) {
    // Rounds up to a multiple of 8, so that cur stays aligned for pointers and doubles: 13 becomes
    // 16, and 16 stays 16.
    size = (size + 7) & ~static_cast<size_t>(7);
    if (size > k_big_block) {
        auto* b = static_cast<arena_big*>(std::malloc(sizeof(arena_big) + size));
        if (!b) return nullptr;
        b->next = a->bigs;
        a->bigs = b;
        return b + 1;
    }
    if (static_cast<size_t>(a->end - a->cur) < size && !arena_add_chunk(a, k_chunk_align))
        return nullptr;
    void* p = a->cur;
    a->cur += size;
    return p;
}

// Starts with one reference, which passes to the container that takes the node in or, for the
// root, to the caller of the parser.
qv_json_node* arena_node(json_arena* a, uint32_t kind) {
    auto* n = static_cast<qv_json_node*>(arena_alloc(a, sizeof(qv_json_node)));
    if (!n) return nullptr;
    // Arena memory comes uncleared; zeroing makes a new container empty, with null items, keys and
    // index.
    std::memset(n, 0, sizeof *n);
    n->header.cls = &s_json_arena_class;
    n->header.refs = 1;
    n->kind = kind;
    ++a->live;
    return n;
}

// The heap counterpart of arena_node; calloc gives the same empty start.
qv_json_node* new_node(uint32_t kind) {
    auto* n = static_cast<qv_json_node*>(std::calloc(1, sizeof(qv_json_node)));
    if (!n) return nullptr;
    n->header.cls = &s_json_class;
    n->header.refs = 1;
    n->kind = kind;
    return n;
}

bool index_rebuild(qv_json_node* obj, uint32_t capacity);

// Before a parsed node is changed or another node is linked into its tree: the tree can no
// longer go at once with its root, and a container's storage moves to the heap, where it can
// grow and be freed like any other node's.
bool unshare(qv_json_node* n) {
    if (!in_arena(n)) return true;
    // Set before anything can fail. A pin without a change does no harm beyond a slower release,
    // as the tree then goes node by node.
    arena_of(n)->pinned = true;
    if (n->header.cls == &s_json_arena_own_class ||
        (n->kind != QV_JSON_ARRAY && n->kind != QV_JSON_OBJECT))
        return true;
    if (n->kind == QV_JSON_ARRAY) {
        auto& a = n->u.array;
        qv_json_node** items = nullptr;
        // An empty array gets a null pointer, which realloc in array_reserve and free in free_node
        // both accept.
        if (a.length) {
            items = static_cast<qv_json_node**>(std::malloc(sizeof(qv_json_node*) * a.length));
            if (!items) return false;
            std::memcpy(items, a.items, sizeof(qv_json_node*) * a.length);
        }
        a.items = items;
        a.capacity = a.length;
    } else {
        auto& o = n->u.object;
        uint32_t cap = o.count;
        void** block = nullptr;
        if (cap) {
            // One block for key and value pointers, the layout object_grow and free_node expect.
            // The keys are duplicated one by one because free_node frees them singly; the value
            // pointers are copied with the references they stand for.
            block = static_cast<void**>(std::calloc(2 * cap, sizeof(void*)));
            if (!block) return false;
            auto** keys = reinterpret_cast<char**>(block);
            for (uint32_t i = 0; i < o.count; ++i) {
                keys[i] = strdup(o.keys[i]);
                if (!keys[i]) {
                    // Undoes the copies made so far. The object still has its arena storage and
                    // class, so it stays readable after the failure.
                    for (uint32_t j = 0; j < i; ++j) std::free(keys[j]);
                    std::free(block);
                    return false;
                }
            }
            std::memcpy(block + cap, o.values, sizeof(qv_json_node*) * o.count);
        }
        qv_json_index* old_index = o.index;
        o.keys = reinterpret_cast<char**>(block);
        o.values = reinterpret_cast<qv_json_node**>(block + cap);
        o.capacity = cap;
        // Cleared before index_rebuild, which frees the index it finds there: the old one is arena
        // memory and must not reach free.
        o.index = nullptr;
        if (old_index && !index_rebuild(n, old_index->mask + 1)) {
            // Still consistent: without an index the object is searched linearly.
        }
    }
    // Switched last, when the storage really is on the heap. From here on free_node frees it and
    // another unshare returns early.
    n->header.cls = &s_json_arena_own_class;
    return true;
}

// Frees one node's own memory and queues the children whose last reference it held.
// Iterative, so releasing a deeply nested tree cannot overflow the stack.
void free_node(qv_json_node* n, std::vector<qv_json_node*>& pending) {
    // Gives up one reference to a child. Containers are queued because they have children of their
    // own, and arena nodes because free_node has to lower their arena's live count.
    auto drop = [&](qv_json_node* child) {
        if (!child || child->header.refs <= 0 || --child->header.refs != 0) return;
        if (child->kind == QV_JSON_ARRAY || child->kind == QV_JSON_OBJECT || in_arena(child)) {
            pending.push_back(child);
        } else {  // heap leaves hold nothing else: free them at once
            if (child->kind == QV_JSON_STRING) std::free(child->u.string.text);
            std::free(child);
        }
    };
    json_arena* arena = nullptr;
    bool owns = true;  // whether the node's storage is on the heap
    if (in_arena(n)) {
        arena = arena_of(n);
        // Without a pin no inner node has a reference from outside and no foreign node was linked
        // in, so the tree need not be walked.
        if (n == arena->root && !arena->pinned) {  // nothing was taken from the tree
            arena_free(arena);
            return;
        }
        owns = n->header.cls == &s_json_arena_own_class;
    }
    switch (n->kind) {
    case QV_JSON_STRING:
        // Text of an arena node goes with the arena, even after the tree was pinned.
        if (!arena) std::free(n->u.string.text);
        break;
    case QV_JSON_ARRAY:
        for (uint32_t i = 0; i < n->u.array.length; ++i) drop(n->u.array.items[i]);
        if (owns) std::free(n->u.array.items);
        break;
    case QV_JSON_OBJECT:
        for (uint32_t i = 0; i < n->u.object.count; ++i) {
            if (owns) std::free(n->u.object.keys[i]);
            drop(n->u.object.values[i]);
        }
        if (owns) {
            std::free(n->u.object.keys);  // the values share its block
            std::free(n->u.object.index);
        }
        break;
    default: break;
    }
    if (!arena) {
        std::free(n);
    } else {
        // Keeps a later node from being compared with a root that is gone, while others of its
        // tree are still in use.
        if (n == arena->root) arena->root = nullptr;
        // The memory stays until the arena goes; drop skips a node whose count is 0.
        n->header.refs = 0;
        // Nodes waiting in pending still count as live, so the arena cannot vanish under them.
        if (--arena->live == 0) arena_free(arena);
    }
}

// free_node handles one node and queues its children; this loop does the descent, so depth costs
// heap memory and not stack.
void json_destroy(qv_object* object) {
    std::vector<qv_json_node*> pending;
    free_node(reinterpret_cast<qv_json_node*>(object), pending);
    while (!pending.empty()) {
        qv_json_node* n = pending.back();
        pending.pop_back();
        free_node(n, pending);
    }
}

inline uint64_t hash_key(const char* key) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        h = (h ^ *p) * 1099511628211ull;
    // Callers keep just the low bits as a slot number, so the high bits are folded into them.
    return h ^ (h >> 29);
}

// Builds a fresh index from the keys in place. The capacity must be a power of two, for the mask,
// and larger than the member count, or the search for a free slot would not end. The old index is
// freed only after success, so a failure leaves it in use.
bool index_rebuild(qv_json_node* obj, uint32_t capacity) {
    auto* idx = static_cast<qv_json_index*>(
        std::calloc(1, sizeof(qv_json_index) + sizeof(uint32_t) * capacity));
    if (!idx) return false;
    idx->mask = capacity - 1;
    for (uint32_t i = 0; i < obj->u.object.count; ++i) {
        uint32_t s = static_cast<uint32_t>(hash_key(obj->u.object.keys[i])) & idx->mask;
        while (idx->slots[s]) s = (s + 1) & idx->mask;
        // Stored plus one, since 0 marks an empty slot: member 0 is written as 1.
        idx->slots[s] = i + 1;
    }
    std::free(obj->u.object.index);
    obj->u.object.index = idx;
    return true;
}

// Member position of `key`, or -1.
int64_t object_find(const qv_json_node* obj, const char* key) {
    const auto& o = obj->u.object;
    if (o.index) {
        // Walks on from the key's own slot and wraps at the end. An empty slot proves the key
        // absent, and there always is one because the index is at most half full.
        uint32_t s = static_cast<uint32_t>(hash_key(key)) & o.index->mask;
        for (uint32_t m; (m = o.index->slots[s]) != 0; s = (s + 1) & o.index->mask)
            if (std::strcmp(o.keys[m - 1], key) == 0) return m - 1;
        return -1;
    }
    for (uint32_t i = 0; i < o.count; ++i)
        if (std::strcmp(o.keys[i], key) == 0) return i;
    return -1;
}

// Keys and values live in one block: capacity key pointers, then capacity value pointers.
bool object_grow(qv_json_node* obj) {
    auto& o = obj->u.object;
    // Grows 8, 16, 32 and so on.
    uint32_t cap = o.capacity ? o.capacity * 2 : 8;
    // Catches wraparound: a capacity of 0x80000000 doubles to 0 in 32 bits.
    if (cap <= o.capacity) return false;
    auto** block = static_cast<void**>(std::malloc(sizeof(void*) * 2 * cap));
    if (!block) return false;
    auto** keys = reinterpret_cast<char**>(block);
    auto** values = reinterpret_cast<qv_json_node**>(block + cap);
    if (o.count) {
        std::memcpy(keys, o.keys, sizeof(char*) * o.count);
        std::memcpy(values, o.values, sizeof(qv_json_node*) * o.count);
    }
    // Frees the old values too, since both arrays are one block. A parsed object must have passed
    // through unshare before, or this would free arena memory.
    std::free(o.keys);
    o.keys = keys;
    o.values = values;
    o.capacity = cap;
    return true;
}

// Appends a member whose key and value the object takes over. False leaves both with the caller.
bool object_append(qv_json_node* obj, char* key, qv_json_node* value) {
    // Does not look for an equal key. qv_json_object_set searches first, and qv_json_clone copies
    // from an object whose keys are already distinct.
    auto& o = obj->u.object;
    if (o.count == o.capacity && !object_grow(obj)) return false;
    // Keep the index at most half full; build it once the object passes the threshold.
    uint32_t new_count = o.count + 1;
    // The 17th member builds an index of 64 slots. The 33rd needs 33 * 2 = 66, more than 64, so it
    // is rebuilt with 128.
    if (new_count > k_index_threshold && (!o.index || new_count * 2 > o.index->mask + 1)) {
        uint32_t cap = 64;
        while (cap < new_count * 2) cap *= 2;
        o.keys[o.count] = key;  // include the new key in the rebuild
        ++o.count;
        bool ok = index_rebuild(obj, cap);
        // The count is put back first, so after a failure the object is as before; on success the
        // value joins the key that is already indexed.
        --o.count;
        if (!ok) return false;
        o.values[o.count++] = value;
        return true;
    }
    if (o.index) {
        uint32_t s = static_cast<uint32_t>(hash_key(key)) & o.index->mask;
        while (o.index->slots[s]) s = (s + 1) & o.index->mask;
        o.index->slots[s] = o.count + 1;
    }
    o.keys[o.count] = key;
    o.values[o.count++] = value;
    return true;
}

// Makes room for `needed` items by doubling from the present capacity, or from 8. An array
// unshared with 3 items has capacity 3, and asking for 4 gives 6. Parsed arrays must be unshared
// first, as realloc needs a heap block.
bool array_reserve(qv_json_node* arr, uint32_t needed) {
    auto& a = arr->u.array;
    if (needed <= a.capacity) return true;
    uint32_t cap = a.capacity ? a.capacity : 8;
    while (cap < needed) {
        // Another doubling would overflow 32 bits.
        if (cap > UINT32_MAX / 2) return false;
        cap *= 2;
    }
    auto* items = static_cast<qv_json_node**>(std::realloc(a.items, sizeof(qv_json_node*) * cap));
    // The old block is still valid and still owned by the array.
    if (!items) return false;
    a.items = items;
    a.capacity = cap;
    return true;
}

// ------------------------------------------------------------------ writer

// The text of a document: 64 bytes at first, then doubling.
struct json_text : quovix::util::text_buffer {
    json_text() : text_buffer(64) {}
};

// Writes the text in quotes. Stretches that need no escape are copied whole, from `run` up to the
// next special byte; bytes from 0x80 up pass unchanged, so UTF-8 stays as it is.
void write_string(json_text& out, const char* s, size_t n, bool key) {
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        char ubuf[6];
        // Recognises the two bytes C0 80 by which the parser stores a NUL in a key. Ordinary
        // strings carry their length and hold a real NUL byte instead.
        bool nul_key =
            key && c == 0xC0 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x80;
        if (c >= 0x20 && c != '"' && c != '\\' && !nul_key) continue;
        out.put(s + run, i - run);
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        default:
            if (nul_key) c = 0, ++i;  // a NUL kept inside a key
            ubuf[0] = '\\', ubuf[1] = 'u', ubuf[2] = '0', ubuf[3] = '0';
            ubuf[4] = hex[c >> 4], ubuf[5] = hex[c & 15];
            out.put(ubuf, 6);
        }
        if (esc) out.put(esc, 2);
        run = i + 1;
    }
    out.put(s + run, n - run);
    out.put('"');
}

// Writes compact text without spaces. A null pointer, a JSON null and an unknown kind all come out
// as null. It recurses once per nesting level.
void write_node(json_text& out, const qv_json_node* n) {
    if (!n) {
        out.put("null", 4);
        return;
    }
    switch (n->kind) {
    case QV_JSON_BOOL: n->boolean ? out.put("true", 4) : out.put("false", 5); break;
    case QV_JSON_NUMBER: {
        // A double in its shortest exact form takes at most 24 characters, so the returned length
        // never exceeds the buffer.
        char buf[32];
        int len = qv_json_format_number(n->u.number, buf, sizeof buf);
        out.put(buf, static_cast<size_t>(len));
        break;
    }
    case QV_JSON_STRING: write_string(out, n->u.string.text, n->u.string.length, false); break;
    case QV_JSON_ARRAY:
        out.put('[');
        for (uint32_t i = 0; i < n->u.array.length; ++i) {
            if (i) out.put(',');
            write_node(out, n->u.array.items[i]);
        }
        out.put(']');
        break;
    case QV_JSON_OBJECT:
        out.put('{');
        for (uint32_t i = 0; i < n->u.object.count; ++i) {
            if (i) out.put(',');
            const char* k = n->u.object.keys[i];
            write_string(out, k, std::strlen(k), true);
            out.put(':');
            write_node(out, n->u.object.values[i]);
        }
        out.put('}');
        break;
    default: out.put("null", 4);
    }
}

// ------------------------------------------------------------------ parser

struct parser {
    // The text is the range [p, end) and need not end in a NUL, so p is compared with end before
    // it is read.
    const char* p;
    const char* end;
    json_arena* arena;
    const char* error = nullptr;
    // Containers open around p; it limits the recursion of value, array and object.
    int depth = 0;
    std::string scratch;
    // Members of the containers still open: a container's items are copied into one block of
    // the arena when it closes, so arrays never grow there.
    std::vector<qv_json_node*> items;
    std::vector<char*> keys;

    // Also takes vertical tab and form feed, beyond the four blanks of the JSON standard.
    static bool is_space(char c) {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
    }
    void skip_space() {
        while (p < end && is_space(*p)) ++p;
    }
    // Keeps the first message, the one nearest to the cause, and returns null so that callers can
    // pass it straight on.
    qv_json_node* fail(const char* text) {
        if (!error) error = text;
        return nullptr;
    }
    // The copy belongs to the arena and must not be freed on its own. Null means no memory and
    // sets no message.
    char* copy_text(const char* text, size_t n) {
        auto* s = static_cast<char*>(arena_alloc(arena, n + 1));
        if (!s) return nullptr;
        std::memcpy(s, text, n);
        s[n] = '\0';
        return s;
    }

    qv_json_node* value();
    qv_json_node* object();
    qv_json_node* array();
    qv_json_node* number();
    bool string(bool key, char** text, size_t* length);
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a string at p (which must be '"'); hands back a malloc'd text and its length.
// Keys cannot hold a NUL byte, so an escaped NUL in a key is kept as the two bytes C0 80.
bool parser::string(bool key, char** text, size_t* length) {
    if (p >= end || *p != '"') {
        fail("esperado '\"'");
        return false;
    }
    ++p;
    // Looks for the closing quote or the first backslash. Other bytes are taken as they come, raw
    // line breaks included.
    const char* start = p;
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p < end && *p == '"') {  // no escapes: copy the span at once
        size_t n = static_cast<size_t>(p - start);
        char* s = copy_text(start, n);
        if (!s) return false;
        ++p;
        *text = s;
        *length = n;
        return true;
    }
    // Takes the part before the first backslash; the loop then adds the rest decoded. The buffer
    // is shared by all strings of a parse, so its memory is reused.
    scratch.assign(start, p);
    for (;;) {
        if (p >= end) {
            fail("string não terminada");
            return false;
        }
        char c = *p++;
        if (c == '"') break;
        if (c != '\\') {
            scratch += c;
            continue;
        }
        if (p >= end) {
            fail("string truncada");
            return false;
        }
        char e = *p++;
        switch (e) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
            // Reads four hex digits into a UTF-16 unit, 00e9 giving 0xE9. p moves on only when all
            // four are valid.
            auto read4 = [&](uint32_t* unit) {
                if (end - p < 4) {
                    fail("\\u incompleto");
                    return false;
                }
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) {
                    int d = hex_digit(p[i]);
                    if (d < 0) {
                        fail("\\u inválido");
                        return false;
                    }
                    v = v << 4 | static_cast<uint32_t>(d);
                }
                p += 4;
                *unit = v;
                return true;
            };
            uint32_t unit;
            if (!read4(&unit)) return false;
            // Six characters are needed for a second escape, the backslash, the u and four digits,
            // before p[0] and p[1] may be looked at.
            if (unit >= 0xD800 && unit < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                // A high surrogate pairs only with a low one that follows at once.
                const char* save = p;
                p += 2;
                uint32_t low;
                if (!read4(&low)) return false;
                if (low >= 0xDC00 && low < 0xE000) {
                    quovix::util::utf8_append(scratch,
                                              0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    break;
                }
                p = save;  // not a pair: the lone high surrogate is replaced, the next escape read again
            }
            // A surrogate left alone, high or low, is no character and has no valid UTF-8 form, so
            // it becomes the replacement character U+FFFD.
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
            if (unit == 0 && key)
                scratch += "\xC0\x80";
            else
                quovix::util::utf8_append(scratch, unit);
            break;
        }
        default: fail("escape inválido"); return false;
        }
    }
    char* s = copy_text(scratch.data(), scratch.size());
    if (!s) return false;
    *text = s;
    *length = scratch.size();
    return true;
}

// Marks the span that looks like a number, then converts it by one of three ways. The scan is
// looser than the JSON grammar: 007 passes and reads as 7.
qv_json_node* parser::number() {
    const char* start = p;
    if (p < end && *p == '-') ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p == start) return fail("número inválido");
    double x = 0.0;
    // Short integers are exact in a double: read them without the general conversion.
    const char* d = start + (*start == '-');
    // Up to 15 digits stay below 10^15 and so below 2^53, where a double holds integers exactly.
    // With a '.' or an exponent, q stops short of p and the general conversion takes over.
    if (p > d && p - d <= 15) {
        int64_t v = 0;
        const char* q = d;
        while (q < p && *q >= '0' && *q <= '9') v = v * 10 + (*q++ - '0');
        if (q == p) {
            qv_json_node* n = arena_node(arena, QV_JSON_NUMBER);
            // The sign is applied after the conversion to double, so "-0" keeps its sign; an
            // integer 0 would lose it.
            if (n) n->u.number = *start == '-' ? -static_cast<double>(v) : static_cast<double>(v);
            return n;
        }
    }
    // from_chars ignores the locale, so the decimal separator is always a point. It leaves x alone
    // when the number is out of range.
    auto [stop, ec] = std::from_chars(start, p, x);
    if (ec != std::errc() && !(p - start == 1 && *start == '-')) {
        // Out of range or an unusual span: read it the way strtod does, in the C locale.
        static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        // strtod needs a NUL behind the digits, which the input may lack. 1e400 becomes infinity
        // here, and the writer would later put it out as null.
        std::string span(start, p);
        x = strtod_l(span.c_str(), nullptr, c_locale);
    } else if (ec != std::errc()) {
        x = 0.0;
    }
    qv_json_node* n = arena_node(arena, QV_JSON_NUMBER);
    if (n) n->u.number = x;
    return n;
}

// On failure the containers built so far are left to the arena, which the caller frees whole.
qv_json_node* parser::array() {
    ++p;  // '['
    qv_json_node* arr = arena_node(arena, QV_JSON_ARRAY);
    if (!arr) return nullptr;
    skip_space();
    if (p < end && *p == ']') {
        ++p;
        return arr;
    }
    // Items below base belong to the containers around this one.
    size_t base = items.size();
    for (;;) {
        qv_json_node* item = value();
        if (!item) return nullptr;
        items.push_back(item);
        skip_space();
        // A comma must be followed by a value: "[1,]" fails when value() meets the ']'.
        if (p < end && *p == ',') {
            ++p;
            continue;
        }
        if (p < end && *p == ']') {
            ++p;
            break;
        }
        return fail("esperado ',' ou ']'");
    }
    size_t count = items.size() - base;
    if (count > UINT32_MAX) return fail("array grande demais");
    auto** block = static_cast<qv_json_node**>(arena_alloc(arena, sizeof(qv_json_node*) * count));
    if (!block) return nullptr;
    std::memcpy(block, items.data() + base, sizeof(qv_json_node*) * count);
    // Takes this array's items off the shared stack; those of the outer containers stay.
    items.resize(base);
    arr->u.array.items = block;
    arr->u.array.length = arr->u.array.capacity = static_cast<uint32_t>(count);
    return arr;
}

// Lays the members parsed since `base` into the object: a repeated key keeps its first
// position with the last value; past the threshold the index is built alongside.
bool close_object(parser& ps, qv_json_node* obj, size_t base) {
    size_t count = ps.items.size() - base;
    // Keeps the count below 2^30, so count * 2 and the doubling of cap below fit in 32 bits.
    if (count > UINT32_MAX / 4) return ps.fail("objeto grande demais"), false;
    // Sized for all parsed members; repeated keys leave unused room at the end of each half.
    auto** block = static_cast<void**>(arena_alloc(ps.arena, sizeof(void*) * 2 * count));
    if (!block) return false;
    auto& o = obj->u.object;
    o.keys = reinterpret_cast<char**>(block);
    o.values = reinterpret_cast<qv_json_node**>(block + count);
    o.capacity = static_cast<uint32_t>(count);
    // The same base serves both stacks because object() brings keys to the height of items before
    // each push. In [1,2,{"a":3}] the object's base is 2, and "a" and 3 both lie at position 2.
    char** keys = ps.keys.data() + base;
    qv_json_node** values = ps.items.data() + base;
    qv_json_index* idx = nullptr;
    // Counts repeats as well, so an object can have an index with fewer distinct members than the
    // threshold.
    if (count > k_index_threshold) {
        uint32_t cap = 64;
        while (cap < count * 2) cap *= 2;
        idx = static_cast<qv_json_index*>(
            arena_alloc(ps.arena, sizeof(qv_json_index) + sizeof(uint32_t) * cap));
        if (!idx) return false;
        // Arena memory is not cleared, and a stray value would pass for a member.
        std::memset(idx->slots, 0, sizeof(uint32_t) * cap);
        idx->mask = cap - 1;
        o.index = idx;
    }
    uint32_t n = 0;
    // For {"a":1,"b":2,"a":3} the third member finds "a" at position 0 and replaces its value,
    // leaving a = 3, b = 2 and a count of 2.
    for (size_t i = 0; i < count; ++i) {
        int64_t at = -1;
        uint32_t slot = 0;
        if (idx) {
            slot = static_cast<uint32_t>(hash_key(keys[i])) & idx->mask;
            for (uint32_t m; (m = idx->slots[slot]) != 0; slot = (slot + 1) & idx->mask)
                if (std::strcmp(o.keys[m - 1], keys[i]) == 0) {
                    at = m - 1;
                    break;
                }
        } else {
            for (uint32_t j = 0; j < n; ++j)
                if (std::strcmp(o.keys[j], keys[i]) == 0) {
                    at = j;
                    break;
                }
        }
        if (at >= 0) {
            // The replaced value is an arena node, and freeing it lowers the live count. That
            // cannot reach zero and free the arena, since the object being closed is still
            // counted.
            qv_json_release(o.values[at]);
            o.values[at] = values[i];
            continue;
        }
        // The probe ended on this empty slot, so the new key goes there without another search.
        if (idx) idx->slots[slot] = n + 1;
        o.keys[n] = keys[i];
        o.values[n++] = values[i];
    }
    o.count = n;
    ps.items.resize(base);
    ps.keys.resize(base);
    return true;
}

qv_json_node* parser::object() {
    ++p;  // '{'
    qv_json_node* obj = arena_node(arena, QV_JSON_OBJECT);
    if (!obj) return nullptr;
    skip_space();
    if (p < end && *p == '}') {
        ++p;
        return obj;
    }
    size_t base = items.size();
    for (;;) {
        skip_space();
        char* key = nullptr;
        size_t key_len = 0;
        // Runs again after each comma, so "{"a":1,}" fails on the '}'.
        if (!string(true, &key, &key_len)) return nullptr;
        skip_space();
        if (p >= end || *p != ':') return fail("esperado ':'");
        ++p;
        qv_json_node* item = value();
        if (!item) return nullptr;
        // Both stacks stay the same height: a key is pushed only with its value.
        keys.resize(items.size());
        keys.push_back(key);
        items.push_back(item);
        skip_space();
        if (p < end && *p == ',') {
            ++p;
            continue;
        }
        if (p < end && *p == '}') {
            ++p;
            break;
        }
        return fail("esperado ',' ou '}'");
    }
    return close_object(*this, obj, base) ? obj : nullptr;
}

qv_json_node* parser::value() {
    skip_space();
    if (p >= end) return fail("fim inesperado");
    char c = *p;
    if (c == '{' || c == '[') {
        // A failed parse stops altogether, so depth need not be put back here.
        if (++depth > QV_JSON_MAX_DEPTH) return fail("JSON aninhado demais (limite de 512 níveis)");
        qv_json_node* n = c == '{' ? object() : array();
        --depth;
        return n;
    }
    if (c == '"') {
        char* text;
        size_t len;
        if (!string(false, &text, &len)) return nullptr;
        qv_json_node* n = arena_node(arena, QV_JSON_STRING);
        if (!n) return nullptr;
        n->u.string.text = text;
        n->u.string.length = len;
        return n;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    auto word = [&](const char* w, size_t n) {
        // Does not check what follows the word: in "truex" the x is refused afterwards, by the
        // enclosing container or by the check for trailing text.
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, w, n) != 0) return false;
        p += n;
        return true;
    };
    // Also used for null, whose flag is simply 0.
    auto leaf = [&](uint32_t kind, uint8_t flag) {
        qv_json_node* n = arena_node(arena, kind);
        if (n) n->boolean = flag;
        return n;
    };
    if (word("true", 4)) return leaf(QV_JSON_BOOL, 1);
    if (word("false", 5)) return leaf(QV_JSON_BOOL, 0);
    if (word("null", 4)) return leaf(QV_JSON_NULL, 0);
    return fail("token inesperado");
}

void write_error(char* buffer, size_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

}  // namespace

QV_API qv_json_node* qv_json_null(void) { return new_node(QV_JSON_NULL); }

QV_API qv_json_node* qv_json_bool(bool flag) {
    qv_json_node* n = new_node(QV_JSON_BOOL);
    if (n) n->boolean = flag ? 1 : 0;
    return n;
}

QV_API qv_json_node* qv_json_number(double number) {
    qv_json_node* n = new_node(QV_JSON_NUMBER);
    if (n) n->u.number = number;
    return n;
}

// Copies the text, which may contain NUL bytes, and adds a NUL behind it. A null text gives an
// empty string whatever the length says.
QV_API qv_json_node* qv_json_string_len(const char* text, size_t length) {
    if (!text) length = 0;
    qv_json_node* n = new_node(QV_JSON_STRING);
    if (!n) return nullptr;
    n->u.string.text = static_cast<char*>(std::malloc(length + 1));
    if (!n->u.string.text) {
        std::free(n);
        return nullptr;
    }
    if (length) std::memcpy(n->u.string.text, text, length);
    n->u.string.text[length] = '\0';
    n->u.string.length = length;
    return n;
}

QV_API qv_json_node* qv_json_string(const char* text) {
    return qv_json_string_len(text, text ? std::strlen(text) : 0);
}

QV_API qv_json_node* qv_json_array(void) { return new_node(QV_JSON_ARRAY); }
QV_API qv_json_node* qv_json_object(void) { return new_node(QV_JSON_OBJECT); }

QV_API void qv_json_retain(qv_json_node* node) {
    if (!node) return;
    // A reference to a node inside a parsed tree may outlive the root: the tree's arena then
    // goes node by node instead of at once.
    if (in_arena(node) && node != arena_of(node)->root) arena_of(node)->pinned = true;
    qv_object_retain(&node->header);
}
QV_API void qv_json_release(qv_json_node* node) {
    qv_object_release(node ? &node->header : nullptr);
}

// Deep copy made of heap nodes, whatever the source was, so it does not keep a parsed tree's arena
// alive. It recurses once per nesting level.
QV_API qv_json_node* qv_json_clone(const qv_json_node* node) {
    if (!node) return nullptr;
    switch (node->kind) {
    case QV_JSON_NULL: return qv_json_null();
    case QV_JSON_BOOL: return qv_json_bool(node->boolean);
    case QV_JSON_NUMBER: return qv_json_number(node->u.number);
    case QV_JSON_STRING: return qv_json_string_len(node->u.string.text, node->u.string.length);
    case QV_JSON_ARRAY: {
        qv_json_node* c = qv_json_array();
        // Room for all items is made at once, so the loop can store them without further checks.
        if (!c || !array_reserve(c, node->u.array.length)) {
            qv_json_release(c);
            return nullptr;
        }
        for (uint32_t i = 0; i < node->u.array.length; ++i) {
            qv_json_node* item = qv_json_clone(node->u.array.items[i]);
            if (!item) {
                qv_json_release(c);
                return nullptr;
            }
            // The length grows with each stored item, so releasing c after a failure touches just
            // the items it has.
            c->u.array.items[c->u.array.length++] = item;
        }
        return c;
    }
    case QV_JSON_OBJECT: {
        qv_json_node* c = qv_json_object();
        if (!c) return nullptr;
        for (uint32_t i = 0; i < node->u.object.count; ++i) {
            qv_json_node* item = qv_json_clone(node->u.object.values[i]);
            char* key = strdup(node->u.object.keys[i]);
            // object_append takes the key and the value over only on success; on failure both are
            // still owned here, and either may be null.
            if (!item || !key || !object_append(c, key, item)) {
                qv_json_release(item);
                std::free(key);
                qv_json_release(c);
                return nullptr;
            }
        }
        return c;
    }
    default: return nullptr;
    }
}

QV_API uint32_t qv_json_kind(const qv_json_node* node) {
    return node ? node->kind : static_cast<uint32_t>(QV_JSON_NULL);
}

// The table is indexed by kind, so its order must follow the QV_JSON_ constants. A null node
// counts as null.
QV_API const char* qv_json_kind_name(const qv_json_node* node) {
    static const char* const names[] = {"null", "bool", "number", "string", "array", "object"};
    uint32_t k = qv_json_kind(node);
    return k <= QV_JSON_OBJECT ? names[k] : "null";
}

// Numbers convert as well: 0 is false and any other value true. Strings and the remaining kinds
// give the fallback.
QV_API bool qv_json_as_bool(const qv_json_node* node, bool fallback) {
    if (!node) return fallback;
    if (node->kind == QV_JSON_BOOL) return node->boolean;
    if (node->kind == QV_JSON_NUMBER) return node->u.number != 0.0;
    return fallback;
}

QV_API double qv_json_as_number(const qv_json_node* node, double fallback) {
    if (!node) return fallback;
    if (node->kind == QV_JSON_NUMBER) return node->u.number;
    if (node->kind == QV_JSON_BOOL) return node->boolean ? 1.0 : 0.0;
    return fallback;
}

// Borrowed from the node, so it must not be freed; a string holding NUL bytes looks shorter
// through this pointer.
QV_API const char* qv_json_as_string(const qv_json_node* node) {
    return node && node->kind == QV_JSON_STRING ? node->u.string.text : nullptr;
}

QV_API uint32_t qv_json_array_length(const qv_json_node* array) {
    return array && array->kind == QV_JSON_ARRAY ? array->u.array.length : 0;
}

// The caller gets a reference of its own and has to release it. On a parsed tree the retain also
// pins the arena, though the array is passed as const.
QV_API qv_json_node* qv_json_array_get(const qv_json_node* array, uint32_t index) {
    if (!array || array->kind != QV_JSON_ARRAY || index >= array->u.array.length) return nullptr;
    qv_json_node* n = array->u.array.items[index];
    qv_json_retain(n);
    return n;
}

// The two steps that can fail come before the retain, so false leaves the node's count as it was.
QV_API bool qv_json_array_push(qv_json_node* array, qv_json_node* node) {
    if (!array || !node || array->kind != QV_JSON_ARRAY) return false;
    if (!unshare(array)) return false;
    if (!array_reserve(array, array->u.array.length + 1)) return false;
    qv_json_retain(node);
    array->u.array.items[array->u.array.length++] = node;
    return true;
}

QV_API bool qv_json_array_set(qv_json_node* array, uint32_t index, qv_json_node* node) {
    if (!array || !node || array->kind != QV_JSON_ARRAY || index >= array->u.array.length)
        return false;
    if (!unshare(array)) return false;
    // Retain first: setting an item to the node already there would otherwise drop what may be its
    // last reference.
    qv_json_retain(node);
    qv_json_release(array->u.array.items[index]);
    array->u.array.items[index] = node;
    return true;
}

QV_API bool qv_json_array_insert(qv_json_node* array, uint32_t index, qv_json_node* node) {
    // An index equal to the length is allowed and appends.
    if (!array || !node || array->kind != QV_JSON_ARRAY || index > array->u.array.length)
        return false;
    if (!unshare(array)) return false;
    if (!array_reserve(array, array->u.array.length + 1)) return false;
    auto& a = array->u.array;
    // Moves the tail up by one: inserting at 1 in a, b, c shifts two pointers and leaves slot 1
    // for the node.
    std::memmove(a.items + index + 1, a.items + index, sizeof(qv_json_node*) * (a.length - index));
    qv_json_retain(node);
    a.items[index] = node;
    ++a.length;
    return true;
}

QV_API bool qv_json_array_remove(qv_json_node* array, uint32_t index) {
    if (!array || array->kind != QV_JSON_ARRAY || index >= array->u.array.length) return false;
    if (!unshare(array)) return false;
    auto& a = array->u.array;
    qv_json_node* gone = a.items[index];
    std::memmove(a.items + index, a.items + index + 1,
                 sizeof(qv_json_node*) * (a.length - index - 1));
    --a.length;
    // Released last, when the array no longer refers to it. The array's own reference ends here
    // and is not handed to the caller.
    qv_json_release(gone);
    return true;
}

QV_API void qv_json_array_clear(qv_json_node* array) {
    if (!array || array->kind != QV_JSON_ARRAY || !unshare(array)) return;
    auto& a = array->u.array;
    uint32_t n = a.length;
    // The array is made empty before the items are released. Its storage and capacity stay for
    // reuse.
    a.length = 0;
    for (uint32_t i = 0; i < n; ++i) qv_json_release(a.items[i]);
}

QV_API uint32_t qv_json_object_length(const qv_json_node* object) {
    return object && object->kind == QV_JSON_OBJECT ? object->u.object.count : 0;
}

// Position in insertion order; the key stays the object's property.
QV_API const char* qv_json_object_key_at(const qv_json_node* object, uint32_t index) {
    if (!object || object->kind != QV_JSON_OBJECT || index >= object->u.object.count)
        return nullptr;
    return object->u.object.keys[index];
}

// Null means that the key is absent; a stored JSON null comes back as a node. The caller must
// release what it gets.
QV_API qv_json_node* qv_json_object_get(const qv_json_node* object, const char* key) {
    if (!object || !key || object->kind != QV_JSON_OBJECT) return nullptr;
    int64_t at = object_find(object, key);
    if (at < 0) return nullptr;
    qv_json_node* n = object->u.object.values[at];
    qv_json_retain(n);
    return n;
}

// An existing key keeps its position and gets the new value; a new one goes to the end. The key is
// copied, so the caller's text may go afterwards.
QV_API bool qv_json_object_set(qv_json_node* object, const char* key, qv_json_node* node) {
    if (!object || !key || !node || object->kind != QV_JSON_OBJECT) return false;
    if (!unshare(object)) return false;
    int64_t at = object_find(object, key);
    if (at >= 0) {
        qv_json_retain(node);
        qv_json_release(object->u.object.values[at]);
        object->u.object.values[at] = node;
        return true;
    }
    char* copy = strdup(key);
    if (!copy) return false;
    qv_json_retain(node);
    if (!object_append(object, copy, node)) {
        std::free(copy);
        --node->header.refs;  // undo the retain without touching the caller's reference
        return false;
    }
    return true;
}

// Parses exactly one value with blanks around it. The result has one reference, which the caller
// releases; on failure the error buffer gets a message, except when memory ran out.
QV_API qv_json_node* qv_json_parse_len(const char* text, size_t length, char* error,
                                       size_t error_size) {
    if (!text) {
        write_error(error, error_size, "texto nulo");
        return nullptr;
    }
    json_arena* arena = arena_create(length);
    if (!arena) return nullptr;
    parser ps{text, text + length, arena};
    qv_json_node* root = ps.value();
    if (root) {
        ps.skip_space();
        // Something follows the value, as in "1 2". Dropping root sends this through the same
        // cleanup as a syntax error.
        if (ps.p != ps.end) {
            root = nullptr;
            ps.fail("lixo após valor JSON");
        }
    }
    if (!root) {  // nothing of a failed parse is referenced anywhere
        arena_free(arena);
        if (ps.error) write_error(error, error_size, ps.error);
        return nullptr;
    }
    // Set only now, so values released during the parse are never taken for the root, whose
    // release frees the whole arena.
    arena->root = root;
    return root;
}

QV_API qv_json_node* qv_json_parse(const char* text, char* error, size_t error_size) {
    return qv_json_parse_len(text, text ? std::strlen(text) : 0, error, error_size);
}

// Returns the full length, as snprintf does. Whole numbers come out without a fraction, others in
// the shortest form that reads back to the same double, and infinities and NaN as null, since JSON
// has no form for them.
QV_API int qv_json_format_number(double x, char* buffer, size_t size) {
    char tmp[32];
    char* end;
    if (!std::isfinite(x)) {
        std::memcpy(tmp, "null", 4);
        end = tmp + 4;
    } else if (x >= -9223372036854775808.0 && x < 9223372036854775808.0 &&
               x == static_cast<double>(static_cast<int64_t>(x))) {
        if (x == 0.0 && std::signbit(x)) {  // keep the sign so -0 reads back bit for bit
            tmp[0] = '-';
            tmp[1] = '0';
            end = tmp + 2;
        } else {
            // Printed as an integer to avoid an exponent: 1e15 becomes 1000000000000000. The range
            // test above comes before the cast, which is undefined for values that do not fit;
            // 2^63 itself is already too large.
            end = std::to_chars(tmp, tmp + sizeof tmp, static_cast<int64_t>(x)).ptr;
        }
    } else {
        end = std::to_chars(tmp, tmp + sizeof tmp, x).ptr;
    }
    return qv::write_text(buffer, size, tmp, static_cast<size_t>(end - tmp));
}

// A null node gives the text null.
QV_API char* qv_json_stringify(const qv_json_node* node) {
    json_text out;
    write_node(out, node);
    return out.release();
}

// The value takes its own reference, and the caller still has to release the one it holds.
QV_API qv_value qv_value_json(qv_json_node* node) {
    qv_json_retain(node);
    qv_value v{QV_JSON, {}};
    v.payload.json = node;
    return v;
}

// Borrowed, unlike the array and object getters: retain the node if it must outlive the value.
QV_API qv_json_node* qv_value_as_json(qv_value value) {
    return value.kind == QV_JSON ? value.payload.json : nullptr;
}
