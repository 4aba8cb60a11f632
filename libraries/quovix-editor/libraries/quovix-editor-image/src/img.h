// Internal interface of the image module: the document operations, the selection steps,
// the tab geometry and the constant tables. Hidden; only the ten table entries are exported.
#pragma once

#include <cstdarg>

#include "quovix/editor.h"

namespace img {

constexpr int32_t k_max_side = 4096;
constexpr int32_t k_tools = 8;

extern const char* const k_tool_names[k_tools];
extern const uint32_t k_tool_icons[k_tools];
extern const float k_palette[12][3];
extern const char* const k_palette_names[12];

const char* tool_tip(int32_t tool);

// The editor's current tab when it is one, and its document.
ed_tab* current_tab(ed_state* ed);
img_doc* current_doc(ed_state* ed);

// Status line: at most 255 bytes, cut at a character boundary.
void status(ed_state* ed, bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));

qv_image* blank(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void doc_new(img_doc* doc, int32_t w, int32_t h);
// Readies the canvas for a write at (x, y): false for a point left of or above it.
bool norm(img_doc* doc, int32_t x, int32_t y);
void put(img_doc* doc, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void block3(img_doc* doc, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void line(img_doc* doc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g,
          uint8_t b, uint8_t a);
void undo_push(img_doc* doc);
void undo(img_doc* doc);
void clear_layer(img_doc* doc);
void select_layer(img_doc* doc, int32_t i);
void toggle_visible(img_doc* doc, int32_t i);
bool delete_layer(img_doc* doc);
void thumb_update(img_doc* doc, int32_t i);
bool flood_fill(img_doc* doc, int32_t px, int32_t py);
bool layer_ok(const img_doc* doc);

void hsv_col(float h, float s, float v, float out[3]);
void hsv_apply(img_doc* doc);
void hsv_sync(img_doc* doc);
void palette_pick(img_doc* doc, int32_t i);

// A 4-channel copy of any image (or the image itself when it already has 4).
qv_image* to_rgba(qv_image* image);

// Selection steps.
void sel_reset(img_doc* doc);
void sel_commit(img_doc* doc);
void sel_handle_pt(const img_sel* s, int32_t k, int32_t* x, int32_t* y);
extern const int32_t k_handle_order[8];
void sel_press(ed_state* ed, img_doc* doc, int32_t px, int32_t py, float sx, float sy);
void sel_drag(img_doc* doc, int32_t px, int32_t py);
void sel_release(ed_state* ed, img_doc* doc);

// Geometry of the tab inside the Scripts view.
struct rect {
    float x, y, w, h;
    bool has(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
rect scripts_view(const ed_state* ed);
bool wide(const rect& v);
float area_w(const rect& v);
bool panel_shown(const ed_state* ed, const rect& v);
rect canvas_area(const rect& v);
rect view_rect(const rect& v, const img_doc* doc);
bool pixel_at(const rect& v, const img_doc* doc, float sx, float sy, int32_t* px, int32_t* py);
rect layer_row(const rect& v, const img_doc* doc, int32_t i);
rect foot_btn(const rect& v, int32_t i);
rect zoom_slider(const rect& v);
// Where a press takes the zoom slider: its track with its knob and percentage, the footer's
// height.
rect zoom_press(const rect& v);
rect tool_btn(const rect& v, int32_t i);
rect swatch(const rect& v, int32_t i);
rect layer_btn(const rect& v, int32_t j);
// The view the side panel's parts are placed on (layer_row, layer_btn, swatch,
// picker_centre): the tab's own, or a taller one scrolled, and how far it scrolls.
rect panel_view(const ed_state* ed, const rect& v, const img_doc* doc);
float panel_scroll_max(const ed_state* ed, const rect& v, const img_doc* doc);
float zoom_from_x(const rect& track, float x);
float zoom_knob_x(const rect& track, float z);
void picker_centre(const rect& v, float* px, float* py);
// The side panel's head in the file bar over the panel, where no scroll of the panel moves
// it: the title's left edge (a wide tab; a narrow one's "Cores" button names it) and the
// current colour's disc, left of that button in a narrow tab. False where the bar has no
// room for the disc beside "Abrir" and "Salvar".
bool panel_head(const rect& v, float* title_x, float* disc_x, float* disc_y);
float angle_of(float x, float y, float cx, float cy);

}  // namespace img
