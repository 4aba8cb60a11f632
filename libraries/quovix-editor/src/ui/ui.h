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
// The path prompt's field in the header: its left edge and width (40 high at y 8).
void prompt_rect(const ed_state* ed, float* x, float* w);
// `text` as it fits `max_w` at `size` in the face it is drawn in: whole, or shortened
// with "…".
void fit_text(char* out, size_t out_size, const char* text, float size, float max_w,
              int32_t face = QV_FONT_REGULAR);

// The selection handles and the "Recortar | Copiar | Colar | Selecionar tudo" bar over the
// field being edited (their rectangles stored for hit testing), and the backend's text
// input at that field's caret.
void selection_draw(ed_state* ed, qv_renderable* list);
void text_input_update(ed_state* ed);

// A part of the frame that may fill the list up to `ceiling` commands and no further: what
// it drew past that is taken back when it ends, with the clip put back as the editor holds
// it, so every part drawn after it (the other views, the header, dialogs, toasts) still
// finds room however much this one had to show. Parts nest; list_crowded() tells drawing
// that can stop early that its part is full.
class draw_part {
  public:
    draw_part(ed_state* ed, qv_renderable* list, uint32_t ceiling);
    ~draw_part();
    draw_part(const draw_part&) = delete;
    draw_part& operator=(const draw_part&) = delete;

  private:
    ed_state* ed_;
    qv_renderable* list_;
    uint32_t ceiling_, outer_;
};
// The command count the part being drawn may fill its list to (outside every part, the
// whole list).
uint32_t draw_ceiling();
// Whether the part being drawn is only measured (drawn into a list nobody shows, to find the
// room it takes before the frame's own drawing): it then changes nothing outside that list.
// What it would hand on to the frame (a status line, the rooms it shows for reading, ghosts
// it is done with) waits for its real drawing, and what is costly to draw may be counted.
bool draw_measuring();
// While measuring: `n` commands the part would append, counted without being drawn.
void draw_count(qv_renderable* list, uint32_t n);
// The room `draw` takes in a list, measured as the frame measures its parts.
uint32_t draw_measure(ed_state* ed, void (*draw)(ed_state*, qv_renderable*));
