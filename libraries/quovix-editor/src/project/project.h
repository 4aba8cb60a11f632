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
// The name of the library file that the library search finds for a block type ("Json.Get"
// gives "quovix-json"); false when it finds none.
bool library_for_type(const char* type, char* out, size_t size);
// "Json.Get (carregue quovix-json em Bibliotecas)": a block type no loaded library provides,
// and where the library search finds it.
std::string missing_type_note(const char* type);
// The project's own file (absolute) once it was opened from or saved to one, which the
// next "Salvar" and "Abrir" propose; `otherwise` for a new project.
const char* project_proposed(const ed_state* ed, const char* otherwise);
// Forgets the project's file of an editor that goes, and the base of relative names it set.
void project_forget(const ed_state* ed);
// Whether the file at path holds a project: its text, past a byte-order mark and blanks,
// starts with "{" (a project is JSON, and no scratchblocks text starts so). What the program
// saved opens as the project whatever name it was saved under.
bool project_file_holds_project(const char* path);
// Whether project_load imports path as scratchblocks text into a new tab beside the others:
// a file of a text's ending (sb_is_text_path) that holds no project.
bool project_imports_text(const char* path);
// What the last project_load of a project file said, whole (the status line holds only its
// first 255 bytes); empty when it opened none.
const std::string& project_open_message();

// ------------------------------------------------------------ unsaved work (unsaved.cpp)

// Whether a code or image tab holds changes that its own file does not: the project keeps
// such a tab by name only.
bool tab_unsaved(const ed_tab& tab);
// Whether a block tab holds blocks that differ from what the project last saved or opened
// held in it.
bool blocks_changed(const ed_state* ed, const ed_tab& tab);
// Whether a definition tab holds blocks that differ from the body its block stores (what a
// call runs and the project writes), or that no block stores yet.
bool definition_changed(const ed_state* ed, const ed_tab& tab);
// Every block tab's blocks as they are now count as saved (after a save or an open).
void blocks_mark_saved(const ed_state* ed);
// Forgets what was saved of an editor that goes.
void blocks_forget(const ed_state* ed);

// The requests that would drop unsaved work.
enum ed_drop_request {
    ED_DROP_NONE = -1,
    ED_DROP_CLOSE_TAB,     // the close button of a tab
    ED_DROP_WINDOW,        // the main window's close request
    ED_DROP_OPEN_PROJECT,  // "Abrir", or a project dropped on the window
    ED_DROP_OPEN_CODE,     // Ctrl+O in a code tab
    ED_DROP_OPEN_IMAGE,    // the image tab's own "Abrir"
    ED_DROP_KINDS
};
// True when the request may go ahead: nothing it drops is unsaved (`tab`, or every tab for
// -1), or it repeats the request that was just refused, on the same tab wherever that tab
// moved, within the time that kind of request takes to be made again, and all it would drop
// is what the warning named, as it then was. Otherwise the status line (a toast, and the
// accessible alert) names what would be lost, how to keep it and how long a repeat goes
// ahead, and the answer is false.
bool drop_asked(ed_state* ed, ed_drop_request request, int32_t tab);
// What the request would drop, for one that acts without asking (an agent's tool): "" when
// nothing unsaved goes, else "; descartadas as alterações não salvas da aba 'x'".
std::string drop_note(const ed_state* ed, ed_drop_request request, int32_t tab);
// How long a refused request of that kind stays armed, in milliseconds.
uint32_t drop_repeat_ms(ed_drop_request request);

// A file dialog's purpose (`start_path`, `path_commit`): what taking the path does, and
// the request it makes when taking it would replace what a tab holds (ED_DROP_NONE when it
// replaces nothing). Opening the dialog for such a purpose passes `drop_asked` first. A
// purpose `on_tab` takes the path into (or from) the tab current when the dialog opened,
// whichever tab is current when it is confirmed.
struct ed_path_purpose {
    int32_t purpose;
    ed_drop_request drops;
    bool on_tab;
    void (*take)(ed_state* ed, const char* path);
    // A save's ending, given to a name typed without one, as the file dialog gives its filter's.
    const char* ending;
};
// Every purpose, in order; *count gets their number.
const ed_path_purpose* ed_path_purposes(int32_t* count);
