// Building the accessibility tree: nodes, open parents, stable ids and the setters the
// owner calls while it draws a frame.
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <utility>

#include "quovix/a11y.h"
#include "text.h"

namespace {

bool valid(const qv_a11y_tree* t, int32_t i) { return t && i >= 0 && i < t->count; }

// ---------------------------------------------------------------- like-sibling ranks
// An id counts the earlier siblings that share the node's role and key. Walking the
// siblings would make a frame of n siblings cost n^2/2 steps, so the tree keeps, per
// frame, the number of children of each (parent, role, key) seen so far. A parent's first
// child is not entered in the table: it is compared in place, so the many nodes that are
// the first or only child of theirs (a block's field, a mouth) cost no table lookup.

uint32_t rank_hash(int32_t parent, uint32_t role, uint32_t key) {
    uint32_t h = key ^ (static_cast<uint32_t>(parent) * 0x9E3779B1u) ^ (role * 0x85EBCA6Bu);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
}

void rank_clear(qv_a11y_tree* t) {
    if (t->ranks) std::memset(t->ranks, 0xFF, sizeof(qv_a11y_rank) * t->rank_capacity);
    t->rank_used = 0;
    t->ranks_lost = 0;
}

bool rank_grow(qv_a11y_tree* t) {
    uint32_t cap = t->rank_capacity ? t->rank_capacity * 2 : 256;
    if (cap == 0 || cap > (1u << 30)) return false;
    auto* table = static_cast<qv_a11y_rank*>(std::malloc(sizeof(qv_a11y_rank) * cap));
    if (!table) return false;
    std::memset(table, 0xFF, sizeof(qv_a11y_rank) * cap);
    for (uint32_t i = 0; i < t->rank_capacity; ++i) {
        const qv_a11y_rank& r = t->ranks[i];
        if (r.parent == -1) continue;
        uint32_t s = rank_hash(r.parent, r.role, r.key_hash) & (cap - 1);
        while (table[s].parent != -1) s = (s + 1) & (cap - 1);
        table[s] = r;
    }
    std::free(t->ranks);
    t->ranks = table;
    t->rank_capacity = cap;
    return true;
}

// The entry of (parent, role, key), created with count 0; null once the table is lost.
qv_a11y_rank* rank_entry(qv_a11y_tree* t, int32_t parent, uint32_t role, uint32_t key) {
    if (t->ranks_lost) return nullptr;
    if ((t->rank_used + 1) * 2 > t->rank_capacity && !rank_grow(t)) {
        t->ranks_lost = 1;
        return nullptr;
    }
    uint32_t mask = t->rank_capacity - 1;
    for (uint32_t s = rank_hash(parent, role, key) & mask;; s = (s + 1) & mask) {
        qv_a11y_rank* r = &t->ranks[s];
        if (r->parent == -1) {
            *r = {parent, role, key, 0};
            ++t->rank_used;
            return r;
        }
        if (r->parent == parent && r->role == role && r->key_hash == key) return r;
    }
}

// Siblings before `node` (or all children, for a node not yet linked) with its role and key.
uint32_t rank_walk(const qv_a11y_tree* t, int32_t parent, int32_t node, uint32_t role,
                   uint32_t key) {
    uint32_t n = 0;
    for (int32_t c = t->nodes[parent].first_child; c >= 0 && c != node;
         c = t->nodes[c].next_sibling)
        if (t->nodes[c].role == role && t->nodes[c].key_hash == key) ++n;
    return n;
}

// 1 when the parent's first child, other than `node`, shares the role and key.
uint32_t first_like(const qv_a11y_tree* t, int32_t parent, int32_t node, uint32_t role,
                    uint32_t key) {
    int32_t c = t->nodes[parent].first_child;
    return c >= 0 && c != node && t->nodes[c].role == role && t->nodes[c].key_hash == key;
}

uint32_t node_id(const qv_a11y_tree* t, const qv_a11y_node_rec& n, uint32_t rank) {
    uint32_t h = n.parent >= 0 ? t->nodes[n.parent].id : a11y::k_fnv_basis;
    h = a11y::fnv1a_u32(h, n.role);
    h = a11y::fnv1a_u32(h, n.key_hash);
    h = a11y::fnv1a_u32(h, rank);
    return h ? h : 1;
}

// ---------------------------------------------------------------- nodes

// Appends `child` to the parent's children.
void link_child(qv_a11y_tree* t, int32_t parent, int32_t child) {
    qv_a11y_node_rec& p = t->nodes[parent];
    if (p.last_child >= 0)
        t->nodes[p.last_child].next_sibling = child;
    else
        p.first_child = child;
    p.last_child = child;
    ++p.child_count;
}

int32_t add_node(qv_a11y_tree* t, uint32_t role, const char* name, float x, float y, float w,
                 float h) {
    if (static_cast<uint32_t>(t->count) == t->capacity) {
        uint32_t cap = t->capacity ? t->capacity * 2 : 256;
        if (cap > (1u << 24)) return -1;
        auto* grown =
            static_cast<qv_a11y_node_rec*>(std::realloc(t->nodes, sizeof(qv_a11y_node_rec) * cap));
        if (!grown) return -1;
        t->nodes = grown;
        t->capacity = cap;
    }
    // The name and value hashes that ending the frame compares are kept as the texts are
    // written, while the node is in the cache, rather than read back for every node.
    if (2 * (static_cast<uint32_t>(t->count) + 1) > t->hash_capacity) {
        uint32_t need = 2 * t->capacity;
        auto* grown = static_cast<uint32_t*>(std::realloc(t->hashes, sizeof(uint32_t) * need));
        if (!grown) return -1;
        t->hashes = grown;
        t->hash_capacity = need;
    }
    int32_t index = t->count;
    qv_a11y_node_rec& n = t->nodes[index];
    // The texts are NUL-terminated: clearing their first bytes is enough, and a frame of
    // thousands of nodes does not rewrite 448 bytes of text space each.
    std::memset(&n, 0, offsetof(qv_a11y_node_rec, name));
    n.description[0] = 0;
    n.value[0] = 0;
    n.parent = t->depth > 0 ? t->open[t->depth - 1] : -1;
    n.first_child = n.last_child = n.next_sibling = -1;
    n.role = role;
    n.x = x, n.y = y, n.w = w, n.h = h;
    n.px = x + w / 2, n.py = y + h / 2;
    size_t name_len = a11y::copy_field(n.name, sizeof n.name, name);
    n.key_hash = a11y::fnv1a(a11y::k_fnv_basis, n.name, name_len);
    t->hashes[2 * index] = n.key_hash;
    t->hashes[2 * index + 1] = a11y::k_fnv_basis;  // the empty value

    uint32_t rank = 0;
    if (n.parent >= 0 && t->nodes[n.parent].first_child >= 0) {
        qv_a11y_rank* r = rank_entry(t, n.parent, role, n.key_hash);
        rank = r ? first_like(t, n.parent, -1, role, n.key_hash) + r->count++
                 : rank_walk(t, n.parent, -1, role, n.key_hash);
    }
    if (n.parent >= 0) {
        n.depth = t->nodes[n.parent].depth + 1;
        link_child(t, n.parent, index);
    }
    n.id = node_id(t, n, rank);
    t->count = index + 1;
    return index;
}

}  // namespace

QV_API qv_a11y_tree* qv_a11y_tree_new(void) {
    auto* t = static_cast<qv_a11y_tree*>(std::calloc(1, sizeof(qv_a11y_tree)));
    if (t) t->focus = -1;
    return t;
}

QV_API void qv_a11y_tree_free(qv_a11y_tree* tree) {
    if (!tree) return;
    std::free(tree->nodes);
    std::free(tree->seen);
    std::free(tree->events);
    std::free(tree->ranks);
    std::free(tree->hashes);
    for (auto& side : tree->stretch_seen)
        for (qv_a11y_seen* seen : side) std::free(seen);
    std::free(tree);
}

QV_API void qv_a11y_set_perform(qv_a11y_tree* tree, qv_a11y_perform_fn perform, void* context) {
    if (!tree) return;
    tree->perform = perform;
    tree->perform_context = context;
}

QV_API void qv_a11y_set_bridge(qv_a11y_tree* tree, const qv_a11y_bridge* bridge) {
    if (!tree) return;
    if (bridge) {
        tree->bridge = *bridge;
        tree->bridge_installed = 1;
    } else {
        tree->bridge = {};
        tree->bridge_installed = 0;
    }
}

QV_API void qv_a11y_begin(qv_a11y_tree* tree, const char* root_name, float width, float height) {
    if (!tree) return;
    tree->stretch_side ^= 1;
    tree->stretch_count[tree->stretch_side] = 0;
    tree->stretch_open = 0;
    tree->count = 0;
    tree->depth = 0;
    tree->overflow = 0;
    tree->focus = -1;
    tree->announcement_count = 0;
    rank_clear(tree);
    int32_t root = add_node(tree, QV_A11Y_APPLICATION, root_name, 0, 0, width, height);
    if (root >= 0) tree->open[tree->depth++] = root;
}

QV_API int32_t qv_a11y_push(qv_a11y_tree* tree, uint32_t role, const char* name, float x, float y,
                            float w, float h) {
    if (!tree) return -1;
    int32_t index = add_node(tree, role, name, x, y, w, h);
    // A push that opens no parent (too deep, or no memory) is counted, so that its pop
    // closes nothing instead of the parent above it.
    if (index >= 0 && tree->depth < QV_A11Y_MAX_OPEN)
        tree->open[tree->depth++] = index;
    else
        ++tree->overflow;
    return index;
}

QV_API int32_t qv_a11y_add(qv_a11y_tree* tree, uint32_t role, const char* name, float x, float y,
                           float w, float h) {
    return tree ? add_node(tree, role, name, x, y, w, h) : -1;
}

QV_API void qv_a11y_pop(qv_a11y_tree* tree) {
    if (!tree) return;
    if (tree->overflow > 0)
        --tree->overflow;
    else if (tree->depth > 1)  // the root stays open
        --tree->depth;
}

QV_API int32_t qv_a11y_current(const qv_a11y_tree* tree) {
    return tree && tree->depth > 0 ? tree->open[tree->depth - 1] : -1;
}

QV_API void qv_a11y_set_states(qv_a11y_tree* tree, int32_t node, uint32_t bits) {
    if (!valid(tree, node)) return;
    tree->nodes[node].states = bits;
    if (bits & QV_A11Y_FOCUSED)
        tree->focus = node;
    else if (tree->focus == node)
        tree->focus = -1;
}

QV_API void qv_a11y_add_states(qv_a11y_tree* tree, int32_t node, uint32_t bits) {
    if (!valid(tree, node)) return;
    tree->nodes[node].states |= bits;
    if (bits & QV_A11Y_FOCUSED) tree->focus = node;
}

QV_API void qv_a11y_set_actions(qv_a11y_tree* tree, int32_t node, uint32_t bits) {
    if (valid(tree, node)) tree->nodes[node].actions = bits;
}

QV_API void qv_a11y_set_name(qv_a11y_tree* tree, int32_t node, const char* text) {
    if (!valid(tree, node)) return;
    size_t n = a11y::copy_field(tree->nodes[node].name, QV_A11Y_NAME_SIZE, text);
    tree->hashes[2 * node] = a11y::fnv1a(a11y::k_fnv_basis, tree->nodes[node].name, n);
}

QV_API void qv_a11y_set_description(qv_a11y_tree* tree, int32_t node, const char* text) {
    if (valid(tree, node)) a11y::copy_field(tree->nodes[node].description, QV_A11Y_DESC_SIZE, text);
}

QV_API void qv_a11y_set_value(qv_a11y_tree* tree, int32_t node, const char* text) {
    if (!valid(tree, node)) return;
    size_t n = a11y::copy_field(tree->nodes[node].value, QV_A11Y_VALUE_SIZE, text);
    tree->hashes[2 * node + 1] = a11y::fnv1a(a11y::k_fnv_basis, tree->nodes[node].value, n);
}

QV_API void qv_a11y_set_key(qv_a11y_tree* tree, int32_t node, const char* key) {
    if (!valid(tree, node) || !key) return;
    qv_a11y_node_rec& n = tree->nodes[node];
    uint32_t key_hash = a11y::fnv1a_text(key);
    uint32_t rank = 0;
    // A first child has no earlier siblings and no count in the table.
    if (n.parent >= 0 && tree->nodes[n.parent].first_child != node) {
        // Move the node's count from its old key to the new one.
        if (qv_a11y_rank* old = rank_entry(tree, n.parent, n.role, n.key_hash); old && old->count)
            --old->count;
        qv_a11y_rank* r = rank_entry(tree, n.parent, n.role, key_hash);
        bool last = tree->nodes[n.parent].last_child == node;
        rank = r && last ? first_like(tree, n.parent, node, n.role, key_hash) + r->count
                         : rank_walk(tree, n.parent, node, n.role, key_hash);
        if (r) ++r->count;
    }
    n.key_hash = key_hash;
    if (n.child_count == 0) n.id = node_id(tree, n, rank);
}

QV_API void qv_a11y_set_point(qv_a11y_tree* tree, int32_t node, float x, float y) {
    if (!valid(tree, node)) return;
    tree->nodes[node].px = x;
    tree->nodes[node].py = y;
}

QV_API void qv_a11y_scale_from(qv_a11y_tree* tree, int32_t first, float origin_x, float origin_y,
                               float scale) {
    if (!tree || first < 0) return;
    for (int32_t i = first; i < tree->count; ++i) {
        qv_a11y_node_rec& n = tree->nodes[i];
        n.x = origin_x + (n.x - origin_x) * scale;
        n.y = origin_y + (n.y - origin_y) * scale;
        n.px = origin_x + (n.px - origin_x) * scale;
        n.py = origin_y + (n.py - origin_y) * scale;
        n.w *= scale;
        n.h *= scale;
    }
}

QV_API void qv_a11y_announce(qv_a11y_tree* tree, const char* text) {
    if (!tree || !text || !*text || tree->announcement_count >= QV_A11Y_MAX_ANNOUNCE) return;
    a11y::copy_field(tree->announcements[tree->announcement_count++], QV_A11Y_TEXT_SIZE, text);
}

// ---------------------------------------------------------------- stretches
// The previous frame's nodes stay in the array until this frame's overwrite them, so a
// stretch that starts at the same index, under the same parent, is still there whole: taking
// it is linking its top-level nodes to the parent again.

QV_API int qv_a11y_stretch_begin(qv_a11y_tree* tree, uint64_t key) {
    if (!tree || !key || tree->stretch_open || tree->depth <= 0) return 0;
    int32_t side = tree->stretch_side;
    if (tree->stretch_count[side] >= QV_A11Y_STRETCHES) return 0;
    int32_t parent = tree->open[tree->depth - 1];
    qv_a11y_node_rec& p = tree->nodes[parent];
    if (tree->overflow > 0 || p.first_child >= 0) return 0;
    qv_a11y_stretch* mine = &tree->stretches[side][tree->stretch_count[side]++];
    const qv_a11y_stretch* old = tree->stretches[side ^ 1];
    for (int32_t i = 0; i < tree->stretch_count[side ^ 1]; ++i) {
        const qv_a11y_stretch& s = old[i];
        if (s.key != key || s.first != tree->count || s.parent != parent || s.parent_id != p.id ||
            !s.remembered)
            continue;
        for (int32_t c = s.first; c >= 0 && c < s.end;) {
            qv_a11y_node_rec& n = tree->nodes[c];
            int32_t next = n.next_sibling < s.end ? n.next_sibling : -1;
            n.next_sibling = -1;
            if (p.first_child >= 0) {
                if (qv_a11y_rank* r = rank_entry(tree, parent, n.role, n.key_hash)) ++r->count;
            }
            link_child(tree, parent, c);
            c = next;
        }
        tree->count = s.end;
        if (s.focus >= 0) tree->focus = s.focus;
        *mine = s;
        mine->kept = 1;
        // The stretch's entries move with it to this frame's side.
        int32_t slot = tree->stretch_count[side] - 1;
        std::swap(tree->stretch_seen[side][slot], tree->stretch_seen[side ^ 1][i]);
        std::swap(tree->stretch_seen_capacity[side][slot],
                  tree->stretch_seen_capacity[side ^ 1][i]);
        return 1;
    }
    *mine = {key, tree->count, -1, parent, p.id, tree->depth, tree->overflow, -1, 0, 0};
    tree->stretch_open = 1;
    return 0;
}

QV_API void qv_a11y_stretch_end(qv_a11y_tree* tree) {
    if (!tree || !tree->stretch_open) return;
    tree->stretch_open = 0;
    int32_t side = tree->stretch_side;
    qv_a11y_stretch& s = tree->stretches[side][tree->stretch_count[side] - 1];
    s.end = tree->count;
    // Only a stretch that closed what it opened and began the parent's children is taken
    // again; a failed node on the way (no memory) leaves it out too.
    bool whole = tree->depth == s.depth && tree->overflow == s.overflow && s.end > s.first &&
                 tree->nodes[s.parent].first_child == s.first;
    if (!whole) {
        --tree->stretch_count[side];
        return;
    }
    if (tree->focus >= s.first && tree->focus < s.end) s.focus = tree->focus;
}
