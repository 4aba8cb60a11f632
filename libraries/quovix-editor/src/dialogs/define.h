// The "criar bloco" dialog: the parts of a user block's label (values, booleans, labels),
// its name and colour, created or edited in place.
#pragma once

#include "ed.h"

void dlg_open(ed_state* ed, int32_t user_block);
void dlg_close(ed_state* ed);
bool dlg_add_part(ed_state* ed, int32_t kind, const char* text);
// Checks and creates or updates the user block; false (the dialog stays open, with the
// reason on the status line) when another user block has the name, when 8192 user blocks
// exist, or when its definition tab cannot be made.
bool dlg_confirm(ed_state* ed);
void dlg_key(ed_state* ed, int32_t key, bool ctrl);
void dlg_text(ed_state* ed, const char* text);
bool dlg_click(ed_state* ed, float x, float y);
// Brings the part of the row at (*px, *py), as its node places it, into view (the row slides
// to show it, selected) and moves the point onto what shows of it. False when no part lies
// there.
bool dlg_reveal(ed_state* ed, float* px, float* py);
void dlg_scroll(ed_state* ed, float dy);
void dlg_draw(ed_state* ed, qv_renderable* list);
