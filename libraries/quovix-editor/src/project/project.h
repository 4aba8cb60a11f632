// Projects: the editor's content as a project record, and the file actions on projects.
#pragma once

#include "ed.h"
#include "qv_blueprint.h"

// A new project record with the whole editor content, or null when memory runs out.
qv_bp_project* ed_to_blueprint(ed_state* ed);
// A pool's blocks and top-level list in the project tab form, links kept as slot numbers;
// false when the form cannot grow.
bool pool_to_bp(const ed_pool* pool, qv_bp_tab* out);
void tab_to_bp(const ed_tab* tab, qv_bp_tab* out);
// Fills a pool from a project tab, its used slots renumbered densely in slot order.
bool bp_tab_load(ed_state* ed, const qv_bp_tab* tab, ed_pool* pool);
// Each reports on the status line; a save or export that would lose part of the content
// is refused and names what.
bool project_save(ed_state* ed, const char* path);
bool project_export(ed_state* ed, const char* path, int32_t format);
