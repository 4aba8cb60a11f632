// Ending a frame: comparing it with the previous one through stable ids, the events
// that result, the previous-frame table and the bridge.
#include <cstdlib>
#include <cstring>

#include "quovix/a11y.h"
#include "text.h"

namespace {

// Drops the event when the array cannot grow.
void add_event(qv_a11y_tree* t, uint32_t kind, int32_t node, uint32_t id, int32_t old_states,
               const char* text) {
    if (static_cast<uint32_t>(t->event_count) == t->event_capacity) {
        uint32_t cap = t->event_capacity ? t->event_capacity * 2 : 32;
        if (cap > (1u << 26)) return;
        auto* grown = static_cast<qv_a11y_event_rec*>(
            std::realloc(t->events, sizeof(qv_a11y_event_rec) * cap));
        if (!grown) return;
        t->events = grown;
        t->event_capacity = cap;
    }
    qv_a11y_event_rec& e = t->events[t->event_count++];
    e.kind = kind;
    e.node = node;
    e.id = id;
    e.old_states = old_states;
    a11y::copy_field(e.text, sizeof e.text, text);
}

const qv_a11y_seen* seen_find(const qv_a11y_tree* t, uint32_t id) {
    uint32_t mask = static_cast<uint32_t>(t->seen_capacity) - 1;
    for (uint32_t s = id & mask;; s = (s + 1) & mask) {
        const qv_a11y_seen& e = t->seen[s];
        if (e.id == id) return &e;
        if (e.id == 0) return nullptr;
    }
}

// The index of this frame's stretch taken again that starts at node i, or -1; `next` walks
// the frame's stretches (in node order) along with i.
int32_t kept_at(const qv_a11y_tree* t, int32_t i, int32_t* next) {
    const qv_a11y_stretch* s = t->stretches[t->stretch_side];
    int32_t n = t->stretch_count[t->stretch_side];
    while (*next < n && s[*next].end <= i) ++*next;
    return *next < n && s[*next].kept && s[*next].first == i ? *next : -1;
}

bool appears(uint32_t role) {
    return role == QV_A11Y_MENU || role == QV_A11Y_DIALOG || role == QV_A11Y_ALERT;
}

void compare(qv_a11y_tree* t) {
    if (t->focus >= 0 && t->focus < t->count) {
        uint32_t id = t->nodes[t->focus].id;
        if (id != 0 && id != t->seen_focus_id) add_event(t, QV_A11Y_EV_FOCUS, t->focus, id, 0, "");
    }
    // Stretches taken again are last frame's nodes as they were: nothing to compare.
    for (int32_t i = 0, next = 0; i < t->count; ++i) {
        if (int32_t k = kept_at(t, i, &next); k >= 0) {
            i = t->stretches[t->stretch_side][k].end - 1;
            continue;
        }
        const qv_a11y_node_rec& n = t->nodes[i];
        const qv_a11y_seen* old = seen_find(t, n.id);
        if (!old) {
            if (appears(n.role)) add_event(t, QV_A11Y_EV_APPEARED, i, n.id, 0, n.name);
            continue;
        }
        if ((old->states ^ n.states) & QV_A11Y_NAMED_STATES)
            add_event(t, QV_A11Y_EV_STATES, i, n.id, static_cast<int32_t>(old->states), "");
        if (t->hashes[2 * i] != old->name_hash) add_event(t, QV_A11Y_EV_NAME, i, n.id, 0, n.name);
        if (t->hashes[2 * i + 1] != old->value_hash)
            add_event(t, QV_A11Y_EV_VALUE, i, n.id, 0, n.value);
    }
}

// False when the table cannot be allocated: the next frame then makes no comparison.
bool remember(qv_a11y_tree* t) {
    uint64_t cap = 64;
    while (cap < 2 * static_cast<uint64_t>(t->count)) cap *= 2;
    if (static_cast<int64_t>(cap) != t->seen_capacity) {
        auto* table = static_cast<qv_a11y_seen*>(std::malloc(sizeof(qv_a11y_seen) * cap));
        if (!table) return false;
        std::free(t->seen);
        t->seen = table;
        t->seen_capacity = static_cast<int32_t>(cap);
    }
    std::memset(t->seen, 0, sizeof(qv_a11y_seen) * cap);
    uint32_t mask = static_cast<uint32_t>(cap) - 1;
    auto insert = [&](const qv_a11y_seen& e) {
        uint32_t s = e.id & mask;
        while (t->seen[s].id != 0 && t->seen[s].id != e.id) s = (s + 1) & mask;
        t->seen[s] = e;
    };
    int32_t side = t->stretch_side;
    qv_a11y_stretch* stretches = t->stretches[side];
    int32_t stretch_count = t->stretch_count[side];
    for (int32_t i = 0, next = 0; i < t->count; ++i) {
        if (int32_t k = kept_at(t, i, &next); k >= 0) {
            for (int32_t e = 0; e < stretches[k].end - i; ++e) insert(t->stretch_seen[side][k][e]);
            i = stretches[k].end - 1;
            continue;
        }
        const qv_a11y_node_rec& n = t->nodes[i];
        insert({n.id, n.states, t->hashes[2 * i], t->hashes[2 * i + 1]});
    }
    // Stretches built this frame keep their entries aside for the frame that takes them.
    for (int32_t k = 0; k < stretch_count; ++k) {
        qv_a11y_stretch& s = stretches[k];
        if (s.kept || s.end <= s.first) continue;
        auto n = static_cast<uint32_t>(s.end - s.first);
        qv_a11y_seen*& seen = t->stretch_seen[side][k];
        if (n > t->stretch_seen_capacity[side][k]) {
            auto* grown = static_cast<qv_a11y_seen*>(std::realloc(seen, sizeof(qv_a11y_seen) * n));
            if (!grown) continue;
            seen = grown;
            t->stretch_seen_capacity[side][k] = n;
        }
        for (int32_t i = s.first; i < s.end; ++i)
            seen[i - s.first] = {t->nodes[i].id, t->nodes[i].states, t->hashes[2 * i],
                                 t->hashes[2 * i + 1]};
        s.remembered = 1;
    }
    t->seen_focus_id = t->focus >= 0 && t->focus < t->count ? t->nodes[t->focus].id : 0;
    return true;
}

}  // namespace

QV_API void qv_a11y_end(qv_a11y_tree* tree) {
    if (!tree) return;
    tree->event_count = 0;
    // Every node's name and value hashes were kept as its texts were written (tree.cpp).
    if (tree->has_previous) compare(tree);
    for (int32_t i = 0; i < tree->announcement_count; ++i)
        add_event(tree, QV_A11Y_EV_ANNOUNCE, -1, 0, 0, tree->announcements[i]);
    tree->has_previous = remember(tree) ? 1 : 0;
    if (!tree->bridge_installed) return;
    qv_a11y_bridge b = tree->bridge;  // a callback may replace the bridge
    if (b.on_frame) b.on_frame(b.user, tree);
    if (b.on_event)
        for (int32_t i = 0; i < tree->event_count; ++i) b.on_event(b.user, tree, &tree->events[i]);
}
