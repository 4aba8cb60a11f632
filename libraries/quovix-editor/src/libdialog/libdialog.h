// The library manager: a full-window dialog listing the library manifests, filtered by text
// and category, that loads the chosen library's file into the running editor.
#pragma once
#include <cstdint>

#include "ed.h"

void libman_show(ed_state* ed);
bool libman_is_open(const ed_state* ed);
// Lays out the category chips (chip 0 "Tudo"); answers the list top minus 72 and writes each
// chip's rectangle (x, y, w, 32) into out when given (65 entries at most).
float libman_chip_layout(ed_state* ed, float (*out)[4], float* x_after = nullptr);
bool libman_click(ed_state* ed, float px, float py);
bool libman_key_m(ed_state* ed, int32_t key);
bool libman_text(ed_state* ed, const char* text);
bool libman_scroll_m(ed_state* ed, float dy);
void libman_scroll_by(ed_state* ed, float dy);
void libman_render(ed_state* ed, qv_renderable* list);
