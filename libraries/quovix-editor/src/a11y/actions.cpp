// Acting on nodes through the owner's perform callback.
#include "quovix/a11y.h"

namespace {

// A null tree fails here too, so callers may test the index without checking the tree first.
bool valid(const qv_a11y_tree* t, int32_t i) { return t && i >= 0 && i < t->count; }

int drop(qv_a11y_tree* t, int32_t node, int32_t target, bool has_point, float x, float y) {
    if (!t || !t->perform || !valid(t, node) || !valid(t, target)) return 0;
    // Both ends must agree: the dragged node offers the drag and the target accepts drops,
    // otherwise perform is not called.
    if (!(t->nodes[node].actions & QV_A11Y_DRAG) ||
        !(t->nodes[target].actions & QV_A11Y_DROP_TARGET))
        return 0;
    // The flag tells a real point at 0,0 from the zeros qv_a11y_drop passes.
    qv_a11y_action a = {QV_A11Y_DRAG, target, static_cast<uint8_t>(has_point), x, y};
    return t->perform(t->perform_context, t, node, &a);
}

}  // namespace

QV_API int qv_a11y_do_action(qv_a11y_tree* tree, int32_t node, uint32_t action) {
    // A mask of several bits passes if the node offers any one of them; 0 never passes.
    if (!tree || !tree->perform || !valid(tree, node) || !(tree->nodes[node].actions & action))
        return 0;
    // Target is -1 because 0 is the root's index.
    qv_a11y_action a = {action, -1, 0, 0, 0};
    return tree->perform(tree->perform_context, tree, node, &a);
}

QV_API int qv_a11y_drop(qv_a11y_tree* tree, int32_t node, int32_t target) {
    return drop(tree, node, target, false, 0, 0);
}

QV_API int qv_a11y_drop_at(qv_a11y_tree* tree, int32_t node, int32_t target, float x, float y) {
    return drop(tree, node, target, true, x, y);
}
