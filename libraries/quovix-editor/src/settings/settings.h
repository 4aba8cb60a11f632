// The settings dialog: the settings store as a list of keys and values, edited in place and
// written to the settings file as CSV.
#pragma once

#include "ed.h"

void settings_show(ed_state* ed);
bool settings_is_open(const ed_state* ed);
void settings_sync_path(ed_state* ed);
// Writes the store to `path` (the panel's path when empty); false with the status set.
bool settings_export(ed_state* ed, const char* path);
// Rectangle (x, y, w, h) of button 0 "Salvar", 1 "Exportar CSV" or 2 "Nova".
void settings_btn_rect(const ed_state* ed, int32_t index, float out[4]);
void settings_click(ed_state* ed, float x, float y);
void settings_key(ed_state* ed, int32_t key);
void settings_text(ed_state* ed, const char* text);
void settings_scroll_m(ed_state* ed, float wheel);
void settings_render(ed_state* ed, qv_renderable* list);
// The header bar of a full-window panel: back button and title.
void fs_header(ed_state* ed, qv_renderable* list, const char* title);
// The value being edited, at its full length (the panel's own field holds only its start).
const char* settings_value_text(void);
