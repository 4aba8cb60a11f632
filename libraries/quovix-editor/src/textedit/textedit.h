// The inline text editor: caret and selection over a caller's UTF-8 buffer, kept on
// character boundaries, and the editing of block inputs in the scripts area.
#pragma once

#include "ed.h"

void te_attach(ed_state* ed, char* buf);
// Editing starts on buf with its bytes from `start` to `end` selected (the whole text for
// -1), so what is typed first replaces the starting text; an empty buf is left to attach on
// use.
void te_start_selected(ed_state* ed, char* buf, int32_t end = -1, int32_t start = 0);
// Editing of a group's title starts, its title selected.
void group_edit_start(ed_state* ed, int32_t group);
void te_insert(ed_state* ed, char* buf, uint64_t cap, const char* text, bool multi_line);
bool te_key(ed_state* ed, char* buf, uint64_t cap, int32_t key, bool multi_line);
bool te_del_sel(ed_state* ed);
void te_select_word(ed_state* ed, int32_t pos);
void te_copy(ed_state* ed, bool cut);
void te_paste(ed_state* ed);
float te_span_w(const char* text, int32_t from, int32_t to, float size);
// How far left a one-line field `room` wide shifts `buf` so that its caret stays in view
// (the caret at the text's end when buf is not attached yet, as attaching puts it there).
float te_follow(const ed_state* ed, const char* buf, float size, float room);
// te_line (a one-line field drawn in its room, following its caret) is declared with the
// modules' call-backs.
bool te_field_pos(ed_state* ed, bool clamp, int32_t* pos, float x, float y);
void te_draw(ed_state* ed, qv_renderable* list, char* buf, uint64_t cap, bool multi_line, float x,
             float y, float line_h, float size, const float caret[4]);
// A press on the selection bar ("Recortar", "Copiar", "Colar", "Selecionar tudo"; true when
// it fell inside the bar).
bool te_bar_press(ed_state* ed, float x, float y);
// A press on the field drawn last (true when taken).
bool te_press(ed_state* ed, float x, float y);

// Editing of input n of block b of the current tab. The buffer is looked up again at every
// use: the pool's array moves when it grows. The field stays in the tab it was opened in,
// whichever tab is current when keys arrive.
void slot_edit_start(ed_state* ed, int32_t block, int32_t input);
// The tab holding the edited input (its block still there, by uid), or -1.
int32_t slot_edit_tab(const ed_state* ed);
// An input is being edited in a tab other than the current one (shown in another window).
bool slot_edit_elsewhere(const ed_state* ed);
void slot_edit_end(ed_state* ed);
// Points the editor at the edited input's buffer where it now lies (the caret kept on a
// character boundary), or ends the editing when the block is gone.
void te_refresh(ed_state* ed);
// The buffer being edited, its capacity and whether it is multi-line; null when none.
char* slot_buffer(ed_state* ed, uint64_t* cap, bool* multi_line);
