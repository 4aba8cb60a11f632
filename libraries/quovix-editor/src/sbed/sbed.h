// The editor's side of the scratchblocks notation: its vocabulary handed to the notation,
// tabs and stacks written as text, text read into a tab, and the preview dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ed.h"

struct qv_scratchblocks_ops;
struct qv_sb_label;

// Fills ops with the editor's vocabulary: *labels gets a heap array of label pairs that the
// caller frees after the notation call (null, with no pairs, when memory runs out). The
// labels of user blocks stay valid until the next call.
void sb_context(qv_scratchblocks_ops* ops, ed_state* ed, qv_sb_label** labels);
// Adds to ops the definition the pool's tab holds, when a definition tab holds it: its
// stacks are that block's body, read and written as under its "define" line.
void sb_context_around(qv_scratchblocks_ops* ops, ed_state* ed, const ed_pool* pool);

// The scratchblocks text of the pool's stacks (stack -1) or of the one stack whose top is
// `stack`; heap text that the caller frees, or null (a bad stack, or no memory).
char* ed_scratchblocks_export(ed_state* ed, ed_pool* pool, int32_t stack);

// Imports text into the pool: the first new stack at (x, y), each further one 24 below the
// previous one's bottom; up to max_out new top blocks go to tops_out (may be null). User
// blocks the text defines are created or updated. Returns the number of stacks placed, or
// -1 with the reason in error (the pool, the user blocks and the run are then unchanged).
// On success error may hold the first warning. The runtime cache is cleared.
int32_t ed_scratchblocks_import(ed_state* ed, ed_pool* pool, const char* text, int32_t* tops_out,
                                int32_t max_out, char* error, float x, float y, size_t error_size);

// Imports text into a new blocks tab named after the source, reporting on the status line;
// true when a tab was made.
bool sb_import_text_(ed_state* ed, const char* text, const char* source);

// Whether a path names a scratchblocks file: ".txt", ".sb" or ".scratchblocks" in any case,
// with something before the point.
bool sb_is_text_path(const char* path);
// Reads a scratchblocks file into a new tab; refuses what is not a regular file or is larger
// than SB_FILE_MAX, with a status message.
#define SB_FILE_MAX (4 * 1024 * 1024)
bool sb_open_file(ed_state* ed, const char* path);
// Writes the current blocks tab as scratchblocks text to path (atomically), with a status
// message.
bool sb_save_file(ed_state* ed, const char* path);

// The preview dialog (the "scratchblocks" modal).
void sbp_open(ed_state* ed);
bool sbp_is_open(const ed_state* ed);
void sbp_close(ed_state* ed);
void sbp_render(ed_state* ed, qv_renderable* list);
bool sbp_click(ed_state* ed, float px, float py);
bool sbp_key(ed_state* ed, int32_t key, bool ctrl);
void sbp_scroll(ed_state* ed, float dy);
void sbp_copy(ed_state* ed);
void sbp_button_pos(const ed_state* ed, int32_t i, float* x, float* y, float* w);
// sb_import_text_ with the appear animation on the blocks it makes.
bool sb_import_with_appear(ed_state* ed, const char* text, const char* source);
// "Colar scratchblocks": the clipboard's text imported into a new tab.
void sb_paste(ed_state* ed);
