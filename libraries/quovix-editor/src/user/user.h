// User-defined blocks: "User." types whose evaluation runs a body of editor blocks with
// a call frame and a variable scope of its own.
#pragma once

#include "quovix.h"
#include "quovix/editor.h"

// The top-level Port.Define block named `name` in the blocks tabs, or -1; *tab gets its tab.
int32_t define_find(ed_state* ed, const char* name, int32_t* tab);
// The nth (from 0) such block in the same order; define_find's is the one a call runs.
int32_t define_find_nth(ed_state* ed, const char* name, int32_t nth, int32_t* tab);
// Which of the block's definitions a call runs, said for the user: 'roda o "defina" da aba
// "T"' (with `whole`, what runs once that head is deleted), 'roda o corpo salvo', or "" for
// none.
void user_in_force(ed_state* ed, const ed_user_block* ub, char* out, size_t size, bool whole);
// Adds the names of the Port.Out blocks under `first` (in their mouths too), at most 8.
void define_outputs(ed_pool* pool, int32_t first, char (*out_names)[32], int32_t* n_out);
void comp_build_input_names(ed_user_block* ub);
// Re-creates the block's type (the run is reset first: no instance outlives its type).
bool comp_make_type(ed_state* ed, ed_user_block* ub);
// Stores a definition tab as the block's definition (a copy with blocks of its own).
void comp_register(ed_state* ed, ed_user_block* ub, int32_t tab);
// After the block's inputs changed, input i of the block as it was (old_names[i], old_n of
// them) is its input to_new[i] now, or -1 when it was removed. Renames the Port.In blocks of
// its definition that read a kept input to that input's name; the others keep theirs, marked
// " (removida)" when an input now bears it, so that none reads an input it was not a use of.
void comp_rename_uses(ed_state* ed, ed_user_block* ub, const char (*old_names)[32], int32_t old_n,
                      const int32_t* to_new);
// Every placed call of type `type_name` (in every tab and every stored body), mapped the same
// way: each plugged block and typed value follows its input; a removed input's plugged block,
// or its typed value in a new text block, is set loose beside the call when the type is made
// again (comp_make_type); a typed value that cannot be kept so is listed, quoted, in `lost`.
// Call it before the type is made again.
void comp_remap_calls(ed_state* ed, const char* type_name, int32_t old_n, const int32_t* to_new,
                      int32_t new_n, char* lost, size_t cap);
// The Port.In blocks of the block's definition that name none of its inputs: their count,
// and their distinct names, quoted, into `list`.
int32_t comp_unnamed_uses(ed_state* ed, ed_user_block* ub, char* list, size_t cap);
// Adds to the status line the names of those blocks, when there are any.
void comp_note_unnamed(ed_state* ed, ed_user_block* ub);
// Whether Port.In block `param` reads a boolean input of the user block whose body holds
// block `target` (under its definition head, or in its definition tab): it then goes into
// boolean inputs as a condition does.
bool reads_boolean_input(ed_state* ed, const ed_pool* pool, int32_t param, int32_t target);
// Brings the user blocks up to date with the definition heads of the blocks tabs.
void define_sync(ed_state* ed);
void eval_composite(qv_block* block, qv_rt* rt);
// A call of a user block's type: its body runs with `in` (n values, taken over) as the
// call's inputs, and `out` (ED_USER_PORTS values, the caller's to free) receives its
// outputs. False, with `in` freed and `out` not written, when there was nothing to call.
bool user_call(ed_state* ed, const qv_type_block* t, qv_value* in, int32_t n, qv_value* out);

// The panel over a definition tab (drawing) and its "Salvar" button: stores the current
// definition tab under the name typed in the panel; false with a status message when it
// cannot. comp_panel_rects gives the card and the two buttons (x, y, w, h).
void render_comp_panel(ed_state* ed, qv_renderable* list);
bool comp_panel_save(ed_state* ed);
void comp_panel_rects(const ed_state* ed, float card[4], float edit[4], float save[4]);

// The user block of that name, or null.
ed_user_block* user_find(ed_state* ed, const char* name);
// The user block whose type this is, or null.
ed_user_block* user_of_type(ed_state* ed, const qv_type_block* t);
// Whether the block has a definition a call runs: a definition head in a blocks tab, or a
// stored body.
bool user_defined(ed_state* ed, const ed_user_block* ub);
// Appends a user block; null with a status message when the name is taken or the table
// is full. Two user blocks never share a name.
ed_user_block* user_add(ed_state* ed, const char* name);
// Renames a user block and re-creates its type; false when another block has the name.
bool user_rename(ed_state* ed, ed_user_block* ub, const char* name);
// Frees every stored body and destroys every user-block type (editor teardown).
void user_free_all(ed_state* ed);
// Frees a stored body with its blocks.
void body_free(ed_state* ed, ed_tab* body);
// Copies every stack of the block's stored body into `dst`, each at its stored place.
void body_copy_into(const ed_user_block* ub, ed_pool* dst);
// A new definition tab named after the block, holding a copy of its stored body, becomes
// the current tab and the block's tab; false when no tab can be made.
bool user_open_tab(ed_state* ed, ed_user_block* ub);
