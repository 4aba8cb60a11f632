// The output view (variable monitors and the console) and the stage view with the
// Editor.Stage block that draws the stage.
#pragma once

#include "quovix.h"
#include "quovix/editor.h"

// Appends text to the console, keeping the newest output: older whole lines are dropped,
// and a marker line stands where text was dropped. Cuts fall on character boundaries.
void stage_append(ed_state* ed, const char* text);
// Registers the Editor.Stage type in the editor library.
bool qv_stage_register(qv_rt* rt, qv_library* library);
void render_output(ed_state* ed, qv_renderable* list);
void render_stage(ed_state* ed, qv_renderable* list);

// A JSON value that plots as points: an array of at least two arrays of at least two.
bool json_is_points(const qv_json_node* node);
// The first two elements of element i as numbers.
bool json_point_at(const qv_json_node* list, uint32_t i, double* x, double* y);
