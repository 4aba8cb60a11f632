// The palette: categories from the registered libraries and the flyout of ready-made
// blocks that presses copy into the current tab.
#pragma once

#include "ed.h"

void fly_push(ed_state* ed, ed_fly_entry entry);
void fly_add_block(ed_state* ed, int32_t cat, qv_type_block* type, const char* text, float* y);
void cat_scroll_by(ed_state* ed, float dy);
// Row height of the category column for a palette view h pixels high.
float cat_row_h(const ed_state* ed, float h);
void spawn_from_fly(ed_state* ed, int32_t entry, float x, float y);

// Presses, drags and releases in the palette view (true when the palette took the press).
bool palette_press(ed_state* ed, float x, float y);
void palette_motion(ed_state* ed, float x, float y);
void palette_release(ed_state* ed, float x, float y);
// Wheel over the palette view (true when taken).
bool palette_wheel(ed_state* ed, float x, float y, float dx, float dy);

void palette_draw(ed_state* ed, qv_renderable* list);
