// Projects: the editor's content as a project record, and the file actions on projects.
#pragma once

#include <string>
#include <vector>

#include "ed.h"
#include "qv_blueprint.h"

// The names of the variables and lists whose values a project record holds otherwise than
// the editor does: wholly as text, with parts as text, or not at all.
struct project_notes {
    std::vector<std::string> as_text;
    std::vector<std::string> partly_text;
    std::vector<std::string> left_out;
};

// A new project record with the whole editor content, or null when memory runs out. A
// run's value the record cannot hold as it is goes in as its text, or is left out, and is
// named in `notes` when given.
qv_bp_project* ed_to_blueprint(ed_state* ed, project_notes* notes = nullptr);
// A pool's blocks and top-level list in the project tab form, links kept as slot numbers;
// false when the form cannot grow.
bool pool_to_bp(const ed_pool* pool, qv_bp_tab* out);
void tab_to_bp(const ed_tab* tab, qv_bp_tab* out);
// Copies a project block's type name, links and texts into an editor block; links go through
// `map` (project slot -> pool index, `cap` entries; -1 and slots outside give -1).
void bp_block_to_ed(ed_block* b, const qv_bp_block& s, const int32_t* map, int32_t cap);
// Fills a pool from a project tab, its used slots renumbered densely in slot order.
bool bp_tab_load(ed_state* ed, const qv_bp_tab* tab, ed_pool* pool);
// A failed file action on the status line, with its reason. Where no window shows the
// status (the null backend, or before the first frame, as for a file named on the command
// line) the same text goes to standard error.
void file_failure(ed_state* ed, const char* format, ...) QV_PRINTF(2, 3);
// Each reports on the status line; a save or export that would lose part of the content
// is refused and names what, and a failed write names the system's reason. A save that
// succeeds names the values stored otherwise and the code and image tabs whose changes are
// not in their own files (the project keeps those tabs by name only).
bool project_save(ed_state* ed, const char* path);
bool project_export(ed_state* ed, const char* path, int32_t format);
