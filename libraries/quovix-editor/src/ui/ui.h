// The whole window's drawing: the views in layout order, the header bar, the path prompt,
// overlays, dialogs, the selection bar and toasts, and the shared button shapes.
#pragma once

#include "ed.h"

extern const qv_ed_col COL_MENU;
extern const qv_ed_col COL_WHITE;
extern const qv_ed_col COL_TEXT;
extern const qv_ed_col COL_TEXT_DIM;

// Re-applies the remembered clip, or clears the clip when none is remembered.
void clip_restore(ed_state* ed, qv_renderable* list);
void m3_button(qv_renderable* list, int32_t style, const char* label, uint32_t icon, bool hovered,
               float x, float y, float w, float h, qv_ed_col colour, qv_ed_col content);
void menu_chip(qv_renderable* list, const char* label, bool hovered, float x, float w);

// The selection handles and the "Recortar | Copiar | Colar | Selecionar tudo" bar over the
// field being edited (their rectangles stored for hit testing), and the backend's text
// input at that field's caret.
void selection_draw(ed_state* ed, qv_renderable* list);
void text_input_update(ed_state* ed);
