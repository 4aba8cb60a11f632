// The scripts area: workspace coordinates (scroll and zoom), zooming about a point, groups,
// hit testing of blocks and groups, and the drawing of the current tab's workspace.
#pragma once

#include "ed.h"

bool in_ws(const ed_state* ed, float x, float y);
void ws_zoom_at(ed_state* ed, ed_tab* tab, float z, float px, float py);
int32_t group_add(ed_state* ed, float x, float y, float w, float h);
int32_t group_at(const ed_tab* tab, bool header_only, float wx, float wy);
int32_t hit_one(const ed_pool* pool, int32_t block, float wx, float wy);
int32_t hit_ws(const ed_pool* pool, float wx, float wy);
// A workspace point of group g where no block lies, so that a right press there opens the
// group's menu; false when blocks cover the whole box.
bool group_free_point(const ed_tab* tab, int32_t g, float* wx, float* wy);
// A window point of the visible scripts area of the current tab on no block and no group,
// where a right press opens the menu of empty space; false when there is none.
bool ws_free_point(ed_state* ed, float* x, float* y);
void render_workspace(ed_state* ed, qv_renderable* list);
void scripts_view_render(ed_state* ed, qv_renderable* list);
// The nodes alone of the workspace, or of the whole scripts view, as their drawing would
// publish them; the few commands of the parts drawn anyway (panel, tab bar, bubble) go to
// `scratch`, which nobody shows.
void workspace_nodes(ed_state* ed, qv_renderable* scratch);
void scripts_view_nodes(ed_state* ed, qv_renderable* scratch);
void scripts_view_overlay(ed_state* ed, qv_renderable* list);
