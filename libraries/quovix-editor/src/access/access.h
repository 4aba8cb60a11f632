// The editor's side of the accessibility tree: the nodes of text fields, blocks and the code
// tab, and the perform callback that replays an action asked on a node as pointer input at
// the node's action point. Every routine adds nodes only while ed->a11y_frame is set.
#pragma once

#include "ed.h"

// Tree depth (root 0) from which blocks are published as leaves: their plugged blocks and
// mouths are left out, so that the tree's open-parent stack never overflows.
constexpr int32_t k_ax_depth_max = 48;

// The tree of this frame, or null when no nodes are being collected.
qv_a11y_tree* ax_tree(ed_state* ed);

// An editable text field (role 7): value = its text, actions activate and edit, states
// focused + focusable + editing when focused, else focusable. -1 without a tree.
int32_t ax_field(ed_state* ed, const char* name, const char* value, bool focused, float x, float y,
                 float w, float h);

// A line drawn for the user to read (a status, a count, why a list is empty) as a text node
// (role 8) over its ink: `shown`, the text as drawn from x on the centre line cy in that size
// and face, named with the whole text. Drawing and node take one placing, so that the node
// lies where the line is read (and no message covers it). -1 without a tree.
int32_t ax_text(ed_state* ed, const char* name, const char* shown, float x, float cy, float size,
                int32_t face = 0);

// The spoken label of a block: its label items joined by spaces, an input read as the
// plugged block's label in "(...)" ("<...>" for a boolean input) while depth is at most 3,
// else as its typed text. Cut on a character boundary to fit `size`; empty for a block
// without label parts. ed may be null (a definition head then reads its name alone).
void ax_block_label(ed_state* ed, const ed_pool* pool, int32_t index, char* out, size_t size,
                    int32_t depth);

// The nodes of one block and, below it, of what is plugged into its inputs and stands in its
// mouths. (ox, oy): the window position of the pool's origin at zoom 1.
void ax_block(ed_state* ed, ed_pool* pool, int32_t index, uint32_t actions, float ox, float oy);

// The area holding a node: 13 the scripts panel, 9 the palette, 11 the category column,
// 14 the row of parts of the define-block dialog, 0 none.
int32_t ax_area(const qv_a11y_tree* tree, int32_t node);

// The accessibility slot of the code tab: one focused field "Código" over the text.
void code_tab_a11y(ed_state* ed);

// State bit of a node out of view: acting on it first brings it into view.
constexpr uint32_t k_ax_offscreen = 1024;

// State bit of a node that takes every press while it is open: a modal dialog, the context
// menu. Carries no name of its own.
constexpr uint32_t k_ax_modal = 128;

// The open dialog or menu drawn in front, the last one published; with `modal` only one
// that takes every press (k_ax_modal). -1 when none is open.
int32_t ax_front(const qv_a11y_tree* tree, bool modal);

// Whether `node` lies in the subtree of `top` (top itself included).
bool ax_within(const qv_a11y_tree* tree, int32_t top, int32_t node);

// Whether a press on `node` is taken by the modal layer `front` instead: the node is outside
// it and not one of its holders, nor a notice drawn over it. False without a front.
bool ax_behind(const qv_a11y_tree* tree, int32_t front, int32_t node);

// Marks unavailable ("desativado") every control behind the modal dialog or menu in front.
// Called once the frame's nodes are all published.
void ax_mark_behind(ed_state* ed);

// Marks off-screen every control whose action point the user cannot see: outside the main
// window, or past the scripts area's edges. Owners mark what their own clips hide.
void ax_mark_unseen(ed_state* ed);

// Whether this frame publishes a layer that takes every press (a modal dialog, the context
// menu), known before it is drawn. Nodes kept from frame to frame are built for one answer
// and taken again only under the same one: the mark behind such a layer is written into
// them, and must leave with the layer.
bool ax_layer_open(const ed_state* ed);

// The perform callback installed on the editor's tree (context: the editor state).
int ax_perform(void* context, qv_a11y_tree* tree, int32_t node, const qv_a11y_action* action);

// Edits a text field node: the edit action on it, then its whole text replaced by `text`
// and the field closed with Enter. False when the node takes no edit or no field opened.
bool ax_set_value(ed_state* ed, int32_t node, const char* text);
