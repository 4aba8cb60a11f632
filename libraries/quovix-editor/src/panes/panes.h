// The pane layout: the tree of two-way splits of the four views, its text form
// "editor.layout", the views' rectangles, the top bar's geometry, dividers and grips.
#pragma once

#include "ed.h"

extern const char* const s_view_names[ED_VIEWS];

// Reads a layout text into the tree; false (tree unchanged) when it is not valid.
bool lay_parse(ed_state* ed, const char* text);
// Writes the tree's text; the number of bytes written.
size_t lay_write(const ed_state* ed, char* out, size_t size);
void lay_swap(ed_state* ed, int32_t a, int32_t b);
// The name of the first view shown in the main window within layout node n (first children
// first), "?" when none: what a divider of that side borders.
const char* lay_first_view(const ed_state* ed, int32_t n);
void lay_save(ed_state* ed);
int32_t split_at(const ed_state* ed, float x, float y);
void lay_drag_divider(ed_state* ed, int32_t node, float x, float y);
void grip_pos(const ed_state* ed, int32_t view, float* x, float* y);
int32_t view_at(const ed_state* ed, float x, float y);
// A view's grip (when shown and not compact) and the divider and move feedback.
void render_grip(ed_state* ed, qv_renderable* list, int32_t view);
void render_lay_feedback(ed_state* ed, qv_renderable* list);
