// The Editor.Stage block: sizes the stage to its view and draws it into a draw list that
// the stage view merges into the editor's own.
#include "quovix/stage.h"

#include "quovix/json.h"
#include "views.h"

namespace {

// Outputs 15 and 16 of a Graphics.Input block: the window's width and height.
constexpr uint32_t k_input_outputs = 29;
constexpr uint32_t k_win_w = 15;
constexpr uint32_t k_win_h = 16;

bool stage_init(qv_block*, qv_rt*) { return true; }

// qv_stage_reset takes no block, so destroying an instance of this type resets the stage state
// that qv_stage_set_view and qv_stage_render also reach without one.
void stage_deinit(qv_block*, qv_rt*) { qv_stage_reset(); }

void eval_stage(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_value v = qv_block_get_input(b, rt, 0);
    qv_block* in = v.kind == QV_BLOCK ? v.payload.block : nullptr;
    // The output count is checked before outputs 15 and 16 are indexed. A missing or shorter block
    // returns here, and the view size set earlier stays in force.
    if (!in || in->n_outputs < k_input_outputs) return;
    qv_value w = in->outputs[k_win_w], h = in->outputs[k_win_h];
    if (w.kind == QV_INTEGER && h.kind == QV_INTEGER)
        qv_stage_set_view(static_cast<float>(w.payload.i), static_cast<float>(h.payload.i));
}

// On success the caller receives the acquired list through out. When no list can be had, the
// result is false and *out is not written.
bool draw_stage(qv_block*, qv_rt*, qv_renderable** out) {
    qv_renderable* list = qv_renderable_acquire();
    if (!list) return false;
    qv_stage_render(list);
    *out = list;
    return true;
}

const qv_port_desc s_stage_in[] = {{"entrada", QV_BLOCK}};

}  // namespace

bool qv_stage_register(qv_rt* rt, qv_library* library) {
    qv_type_block* t =
        qv_type_block_create(rt, "Editor.Stage", s_stage_in, 1, nullptr, 0, eval_stage);
    if (!t) return false;
    qv_type_block_set_instance_hooks(t, 1, stage_init, stage_deinit);
    qv_type_block_set_flags(t, QV_TYPE_HIDDEN);
    t->on_draw = draw_stage;  // no setter exists: written directly
    return qv_library_add(library, &t->base);
}

// Tests shape, not element types: [[0,1],[2,3]] passes, while [[0,1]] has too few points and
// [[0,1],[2]] has a short one. The kind is tested first because u.array has meaning just for
// arrays.
bool json_is_points(const qv_json_node* node) {
    if (qv_json_kind(node) != QV_JSON_ARRAY || qv_json_array_length(node) < 2) return false;
    for (uint32_t i = 0; i < node->u.array.length; ++i) {
        const qv_json_node* item = node->u.array.items[i];
        if (qv_json_kind(item) != QV_JSON_ARRAY || qv_json_array_length(item) < 2) return false;
    }
    return true;
}

// Either of x and y may be null when the caller needs one coordinate. On false neither is written,
// so the caller must test the result before using them.
bool json_point_at(const qv_json_node* list, uint32_t i, double* x, double* y) {
    if (qv_json_kind(list) != QV_JSON_ARRAY || i >= qv_json_array_length(list)) return false;
    const qv_json_node* item = list->u.array.items[i];
    if (qv_json_kind(item) != QV_JSON_ARRAY || qv_json_array_length(item) < 2) return false;
    if (x) *x = qv_json_as_number(item->u.array.items[0], 0.0);
    if (y) *y = qv_json_as_number(item->u.array.items[1], 0.0);
    return true;
}
