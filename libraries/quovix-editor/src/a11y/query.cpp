// Reading the tree: nodes, events, lookup by id and search by role and name.
#include <cstring>

#include "quovix/a11y.h"

namespace {

bool valid(const qv_a11y_tree* t, int32_t i) { return t && i >= 0 && i < t->count; }

// Searches the subtree of start (nodes follow their parent in index order, deeper).
int32_t search(const qv_a11y_tree* t, int32_t start, uint32_t role, const char* name, int32_t nth,
               bool part) {
    // nth counts matches from 0; a role of 0 or a null name matches anything.
    if (!t || t->count == 0 || nth < 0) return -1;
    if (start < 0) start = 0;
    if (start >= t->count) return -1;
    int32_t depth = t->nodes[start].depth;
    // The start node itself is not tested. The first node no deeper than it ends its subtree: from
    // the first of depths 1, 2, 3, 2, 1, three nodes are looked at.
    for (int32_t i = start + 1; i < t->count && t->nodes[i].depth > depth; ++i) {
        const qv_a11y_node_rec& n = t->nodes[i];
        if (role != 0 && n.role != role) continue;
        // Stored names may have been cut to their field, so an exact search for a longer text
        // fails. An empty name matches every node in a partial search, but only unnamed ones in an
        // exact one.
        if (name && (part ? !std::strstr(n.name, name) : std::strcmp(n.name, name) != 0)) continue;
        if (nth-- == 0) return i;
    }
    return -1;
}

}  // namespace

QV_API int32_t qv_a11y_count(const qv_a11y_tree* tree) { return tree ? tree->count : 0; }

// The pointer goes into the node array, which can move when a node is added and is overwritten by
// the next frame; keep the id instead.
QV_API const qv_a11y_node_rec* qv_a11y_node(const qv_a11y_tree* tree, int32_t index) {
    return valid(tree, index) ? &tree->nodes[index] : nullptr;
}

QV_API int32_t qv_a11y_root(const qv_a11y_tree* tree) { return tree && tree->count > 0 ? 0 : -1; }

QV_API int32_t qv_a11y_focus(const qv_a11y_tree* tree) { return tree ? tree->focus : -1; }

// A linear scan where the first match wins. Built nodes never have id 0, so asking for 0 gives -1.
QV_API int32_t qv_a11y_by_id(const qv_a11y_tree* tree, uint32_t id) {
    if (!tree) return -1;
    for (int32_t i = 0; i < tree->count; ++i)
        if (tree->nodes[i].id == id) return i;
    return -1;
}

QV_API int32_t qv_a11y_event_count(const qv_a11y_tree* tree) {
    return tree ? tree->event_count : 0;
}

// Valid until the next qv_a11y_end, which refills the array and may move it.
QV_API const qv_a11y_event_rec* qv_a11y_event(const qv_a11y_tree* tree, int32_t index) {
    return tree && index >= 0 && index < tree->event_count ? &tree->events[index] : nullptr;
}

QV_API int32_t qv_a11y_find(const qv_a11y_tree* tree, int32_t start, uint32_t role,
                            const char* name, int32_t nth) {
    return search(tree, start, role, name, nth, false);
}

QV_API int32_t qv_a11y_find_part(const qv_a11y_tree* tree, int32_t start, uint32_t role,
                                 const char* name, int32_t nth) {
    return search(tree, start, role, name, nth, true);
}

QV_API void qv_a11y_center(const qv_a11y_tree* tree, int32_t node, float* x, float* y) {
    float cx = 0, cy = 0;
    if (valid(tree, node)) {
        const qv_a11y_node_rec& n = tree->nodes[node];
        cx = n.x + n.w / 2;
        cy = n.y + n.h / 2;
    }
    if (x) *x = cx;
    if (y) *y = cy;
}

// Starts as the centre when the node is added, but qv_a11y_set_point can move it, so it may differ
// from qv_a11y_center.
QV_API void qv_a11y_point(const qv_a11y_tree* tree, int32_t node, float* x, float* y) {
    const qv_a11y_node_rec* n = qv_a11y_node(tree, node);
    if (x) *x = n ? n->px : 0;
    if (y) *y = n ? n->py : 0;
}
