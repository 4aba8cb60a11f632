// The context menu and the toasts.
#pragma once

#include "ed.h"

const char* ctx_label(int32_t code);
void ctx_pos(const ed_state* ed, float* x, float* y);
int32_t ctx_hit(const ed_state* ed, float x, float y);
// Opens the menu for the scripts-area point (x, y) (window pixels).
void ctx_open(ed_state* ed, float x, float y);
// A left press while the menu is open: closes it and runs the row under the press.
void ctx_press(ed_state* ed, float x, float y);
void ctx_run(ed_state* ed, int32_t code);
void menu_action(ed_state* ed, int32_t index);
void render_ctx_menu(ed_state* ed, qv_renderable* list);

void toast_push(ed_state* ed, const char* text, bool ok);
// Moves a pending status line into the queue.
void take_status(ed_state* ed);
// The status `shown` an operation wrote stands for the longer message `whole`: its toast
// draws and reads out the whole one.
void toast_whole(ed_state* ed, const char* shown, const char* whole);
// Drops what toast_whole kept for an editor that ends.
void toast_wholes_forget(const ed_state* ed);
// Moves a pending status line into the queue and ages the toasts by the frame clock.
void toasts_age(ed_state* ed);
// A press on a toast's close box removes it (true when taken).
bool toast_press(ed_state* ed, float x, float y);
void render_toasts(ed_state* ed, qv_renderable* list);
// The most commands render_toasts adds for the toasts there are now (a pending status line
// among them), whatever their layout: the toasts' room in the frame's list.
uint32_t toasts_room(const ed_state* ed);
// The top of the band at the window's bottom that a dialog filling the window leaves to the
// toasts, its list starting at `list_top`: as many toasts, newest first, as the list's height
// holds below its first `keep` pixels (the first whole row or card, which the user must still
// see and press); the window's height when there are none.
float toast_band(ed_state* ed, float list_top, float keep);
// Room an open dialog shows for reading (a code a camera reads, a text, a camera's view): no
// toast stands over it. Declared while the dialog is drawn, for that frame's toasts.
void toast_keep_clear(ed_state* ed, float x, float y, float w, float h);
// How many rooms for reading this frame's dialogs have declared so far.
size_t toast_reading_rooms(const ed_state* ed);
