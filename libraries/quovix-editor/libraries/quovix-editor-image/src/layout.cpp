// The image tab's geometry, computed afresh from the Scripts view and the document, shared
// by drawing and hit testing.
#include <algorithm>
#include <cmath>

#include "img.h"

namespace img {

rect scripts_view(const ed_state* ed) {
    const ed_view_rect& v = ed->view_rects[1];
    return {v.x, v.y, v.w, v.h};
}

bool wide(const rect& v) { return v.w >= 600; }
float area_w(const rect& v) { return wide(v) ? v.w - 264 : v.w - 54; }
bool panel_shown(const ed_state* ed, const rect& v) { return wide(v) || ed->image_panel; }
rect canvas_area(const rect& v) { return {v.x + 54, v.y + 74, area_w(v), v.h - 108}; }

rect view_rect(const rect& v, const img_doc* doc) {
    float w = doc->canvas_w * doc->zoom, h = doc->canvas_h * doc->zoom;
    return {v.x + 54 + (area_w(v) - w) / 2 + doc->pan_x,
            v.y + 74 + (v.h - 108 - h) / 2 + doc->pan_y, w, h};
}

bool pixel_at(const rect& v, const img_doc* doc, float sx, float sy, int32_t* px, int32_t* py) {
    rect c = view_rect(v, doc);
    if (!(c.w > 0) || !(c.h > 0)) return false;
    double fx = std::floor((sx - c.x) / doc->zoom), fy = std::floor((sy - c.y) / doc->zoom);
    // far off-canvas points are kept in range; they still lie outside the canvas
    *px = (int32_t)std::clamp(fx, -1.0e9, 1.0e9);
    *py = (int32_t)std::clamp(fy, -1.0e9, 1.0e9);
    return true;
}

rect layer_row(const rect& v, const img_doc* doc, int32_t i) {
    int32_t n = std::max(doc->layer_count, 1);
    float top = v.y + 384, bottom = v.y + v.h - 94;
    float pitch = 38, height = 34;
    if (top + 38 * n > bottom) {
        pitch = (bottom - top) / n;
        height = pitch - 4;
        if (pitch < 24) pitch = 24, height = 20;
    }
    return {v.x + v.w - 202, top + pitch * i, 194, height};
}

rect foot_btn(const rect& v, int32_t i) {
    if (i == 0) return {v.x + 62, v.y + v.h - 31, 112, 28};
    if (i == 1) return {v.x + 178, v.y + v.h - 31, 96, 28};
    return {v.x + 54 + area_w(v) - 40, v.y + v.h - 31, 30, 28};
}

rect zoom_slider(const rect& v) { return {v.x + 294, v.y + v.h - 16, area_w(v) - 268, 6}; }
rect zoom_press(const rect& v) {
    rect t = zoom_slider(v);
    return {t.x - 6, v.y + v.h - 34, t.w + 12, 34};
}
rect tool_btn(const rect& v, int32_t i) {
    // A short tab packs the tools closer, so that the last one stays inside it.
    float pitch = std::clamp((v.h - 84) / (float)k_tools, 24.0f, 50.0f);
    float size = std::min(44.0f, pitch - 2);
    return {v.x + 5 + (44 - size) / 2, v.y + 80 + pitch * i, size, size};
}

// The side panel laid out on a view as tall as its content needs, moved up by the scroll,
// when the tab is too short for its layer rows (the buttons then follow the rows).
rect panel_view(const ed_state* ed, const rect& v, const img_doc* doc) {
    float n = (float)std::max(doc->layer_count, 1);
    if ((v.h - 94 - 384) / n >= 24) return v;
    float need = 384 + 38 * n + 94;
    float scroll = std::clamp(ed->image_panel_scroll, 0.0f, std::max(need - v.h, 0.0f));
    return {v.x, v.y - scroll, v.w, need};
}

float panel_scroll_max(const ed_state* ed, const rect& v, const img_doc* doc) {
    rect p = panel_view(ed, v, doc);
    return std::max(p.h - v.h, 0.0f);
}
rect swatch(const rect& v, int32_t i) {
    return {v.x + v.w - 196 + 62.0f * (i % 3), v.y + 226 + 30.0f * (i / 3), 34, 22};
}
rect layer_btn(const rect& v, int32_t j) {
    return {v.x + v.w - 202, v.y + v.h - 94 + 32.0f * j, 194, 26};
}

float zoom_from_x(const rect& track, float x) {
    float t = (x - (track.x + 7)) / (track.w - 14);
    t = std::clamp(t, 0.0f, 1.0f);
    return 0.1f * std::pow(80.0f, t);
}

float zoom_knob_x(const rect& track, float z) {
    z = std::clamp(z, 0.1f, 8.0f);
    return track.x + 7 + std::log(z / 0.1f) / 4.382027f * (track.w - 14);
}

void picker_centre(const rect& v, float* px, float* py) {
    *px = v.x + v.w - 105;
    *py = v.y + 140;
}

bool panel_head(const rect& v, float* title_x, float* disc_x, float* disc_y) {
    *title_x = wide(v) ? v.x + v.w - 198 : -1;
    *disc_x = wide(v) ? v.x + v.w - 29 : v.x + v.w - 97;
    *disc_y = v.y + 57;
    return *disc_x - 15 >= v.x + 204;
}

float angle_of(float x, float y, float cx, float cy) {
    float a = std::atan2(y - cy, x - cx) * 180.0f / 3.14159265358979f;
    return a < 0 ? a + 360 : a;
}

}  // namespace img
