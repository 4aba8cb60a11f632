// Drawing of the output view (variable monitors over the console) and of the stage view
// (green flag, stop button and the stage). Everything goes through the widget table.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ed.h"
#include "quovix/stage.h"
#include "quovix/util/utf8.h"
#include "ui/ui.h"
#include "views.h"

namespace {

constexpr qv_ed_col COL_UI_BG = {0.898f, 0.941f, 1.0f, 1.0f};
constexpr qv_ed_col COL_BORDER = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr qv_ed_col COL_STOP = {0.925f, 0.349f, 0.349f, 1.0f};
constexpr qv_ed_col COL_FLAG = {89 / 255.f, 192 / 255.f, 89 / 255.f, 1};
constexpr qv_ed_col COL_VAR = {255 / 255.f, 140 / 255.f, 26 / 255.f, 1};
constexpr qv_ed_col COL_MON_BORDER = {200 / 255.f, 204 / 255.f, 214 / 255.f, 1};
constexpr qv_ed_col COL_MON_BG = {238 / 255.f, 243 / 255.f, 251 / 255.f, 1};
constexpr qv_ed_col COL_ERROR = {204 / 255.f, 60 / 255.f, 60 / 255.f, 1};

// Accessibility roles and bits used here.
enum { ROLE_BUTTON = 4, ROLE_TEXT = 8, ROLE_GROUP = 9, ROLE_IMAGE = 18, ROLE_STATUS = 19 };
enum { ACTION_ACTIVATE = 1, STATE_OFFSCREEN = 1024, STATE_BUSY = 512 };

qv_ed_col alpha(qv_ed_col c, float a) { return {c.r, c.g, c.b, a}; }

qv_a11y_tree* ax(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

// Line `start` of the console (up to the next line break) cut to 127 bytes.
const char* line_at(const char* start, char (&out)[128]) {
    const char* nl = std::strchr(start, '\n');
    size_t len = nl ? static_cast<size_t>(nl - start) : std::strlen(start);
    len = quovix::util::utf8_cut_length(start, len, sizeof out - 1);
    std::memcpy(out, start, len);
    out[len] = '\0';
    return nl ? nl + 1 : start + std::strlen(start);
}

float monitors(ed_state* ed, qv_renderable* list, const ed_view_rect& v) {
    const float half = v.y + (v.h - 8) / 2;
    qv_a11y_tree* tree = ax(ed);
    // The list covers the monitors shown and no more: without one it is not there, and the
    // console below it is its own.
    int32_t shown = 0;
    for (float r = v.y + 10; shown < qv_vars_global_count() && r < half; r += 32) ++shown;
    if (tree && shown > 0)
        qv_a11y_push(tree, ROLE_GROUP, "Variáveis", v.x + 8, v.y, v.w - 16, 10.0f + 32.0f * shown);
    float row = v.y + 10;
    for (int32_t i = 0; i < qv_vars_global_count() && row < half; ++i, row += 32) {
        const char* full_name = qv_vars_global_name(i);
        char full_value[64];
        const qv_value* stored = qv_vars_global_value(i);
        full_value[0] = '\0';
        if (stored) qv_value_to_text(*stored, full_value, sizeof full_value);
        // Name and value share the view's width; the value keeps at least half of it, and
        // whatever does not fit is shortened with "…". The row beside the view's detach
        // button ends before it.
        float right = v.x + v.w - 30;
        if (!ed->compact && row < v.y + 34) right = v.x + v.w - 80;
        float room = std::max(right - v.x - 44, 0.0f);
        float value_room = std::max(room - qv_ed_w.text_width(full_name, 12), room / 2);
        auto width = [](const char* t) { return qv_ed_w.text_width(t, 12); };
        char value[80], name[128];
        quovix::util::utf8_fit(value, sizeof value, full_value, value_room - 14, width);
        float vw = std::max(qv_ed_w.text_width(value, 12) + 14, 30.0f);
        quovix::util::utf8_fit(name, sizeof name, full_name, room - vw, width);
        float nw = qv_ed_w.text_width(name, 12);
        qv_ed_w.fill_rrect(list, v.x + 18, row, nw + vw + 26, 26, 5, COL_MON_BORDER);
        qv_ed_w.fill_rrect(list, v.x + 19, row + 1, nw + vw + 24, 24, 4, COL_MON_BG);
        qv_ed_w.text_c(list, name, v.x + 26, row + 13, COL_TEXT, 12);
        float px = v.x + 26 + nw + 6;
        qv_ed_w.fill_rrect(list, px, row + 4, vw, 18, 4, COL_VAR);
        qv_ed_w.text_c(list, value, px + (vw - qv_ed_w.text_width(value, 12)) / 2, row + 13,
                       COL_WHITE, 12);
        if (tree) {
            int32_t node = qv_a11y_add(tree, ROLE_TEXT, full_name, v.x + 18, row, nw + vw + 26, 26);
            qv_a11y_set_value(tree, node, full_value);
        }
    }
    if (tree && shown > 0) qv_a11y_pop(tree);
    return row;
}

void console(ed_state* ed, qv_renderable* list, const ed_view_rect& v, float top) {
    qv_a11y_tree* tree = ax(ed);
    if (tree)
        qv_a11y_push(tree, ROLE_GROUP, "Console", v.x + 8, top, v.w - 16, v.y + v.h - 8 - top);
    int32_t lines = 1;
    for (const char* p = ed->console; *p; ++p) lines += *p == '\n';
    int32_t room = static_cast<int32_t>((v.y + v.h - 16 - top) / 16);
    int32_t skip = lines > room ? lines - std::max(room, 0) : 0;
    char line[128];
    const char* p = ed->console;
    for (int32_t i = 0; i < lines; ++i) {
        p = line_at(p, line);
        if (i < skip) {
            // Lines scrolled away stay readable to assistive technology, off screen.
            if (tree && i >= skip - 200) {
                int32_t node = qv_a11y_add(tree, ROLE_TEXT, line, v.x + 20, top, v.w - 40, 0);
                qv_a11y_add_states(tree, node, STATE_OFFSCREEN);
            }
            continue;
        }
        float ly = top + 16.0f * static_cast<float>(i - skip);
        bool marked = std::strncmp(line, "[ERRO]", 6) == 0 || std::strncmp(line, "[AVISO]", 7) == 0;
        qv_ed_w.text_c(list, line, v.x + 20, ly + 8, marked ? COL_ERROR : COL_TEXT, 11);
        if (tree) qv_a11y_add(tree, ROLE_TEXT, line, v.x + 20, ly, v.w - 40, 16);
    }
    if (tree) qv_a11y_pop(tree);
}

// The last line of the console that is not empty.
void last_line(const char* text, char (&out)[128]) {
    out[0] = '\0';
    char line[128];
    for (const char* p = text; *p;) {
        p = line_at(p, line);
        if (line[0]) std::memcpy(out, line, sizeof line);
    }
}

void stage_button(qv_renderable* list, float cx, float cy, bool hover, uint32_t icon,
                  qv_ed_col colour) {
    if (hover) qv_ed_w.fill_circle(list, cx, cy, 18, alpha(colour, 0.08f));
    qv_ed_w.icon(list, icon, true, cx, cy, 24, colour);
}

}  // namespace

void render_output(ed_state* ed, qv_renderable* list) {
    const ed_view_rect& v = ed->view_rects[3];
    if (!v.shown || !ed_widgets_bound()) return;
    qv_ed_w.fill_rect(list, v.x, v.y, v.w, v.h, COL_UI_BG);
    qv_ed_w.fill_rrect(list, v.x + 8, v.y, v.w - 16, v.h - 8, 12, COL_BORDER);
    qv_ed_w.fill_rrect(list, v.x + 9, v.y + 1, v.w - 18, v.h - 10, 11, COL_WHITE);
    clip_set(ed, list, v.x + 10, v.y + 2, v.w - 20, v.h - 12);
    float top = monitors(ed, list, v);
    console(ed, list, v, top);
    if (qv_a11y_tree* tree = ax(ed)) {
        char last[128];
        last_line(ed->console, last);
        int32_t node =
            qv_a11y_add(tree, ROLE_STATUS, "Última saída", v.x + 8, v.y, v.w - 16, v.h - 8);
        qv_a11y_set_value(tree, node, last);
    }
    clip_clear(ed, list);
}

void render_stage(ed_state* ed, qv_renderable* list) {
    const ed_view_rect& v = ed->view_rects[2];
    if (!v.shown || !ed_widgets_bound()) return;
    qv_a11y_tree* tree = ax(ed);
    qv_ed_w.fill_rect(list, v.x, v.y, v.w, v.h, COL_UI_BG);
    qv_ed_w.fill_rect(list, v.x, v.y, v.w, 40, COL_WHITE);
    qv_ed_w.fill_rect(list, v.x, v.y + 39, v.w, 1, COL_BORDER);

    if (ed->running) qv_ed_w.fill_circle(list, v.x + 30, v.y + 20, 18, alpha(COL_FLAG, 0.16f));
    stage_button(list, v.x + 30, v.y + 20, ed->hover_flag, 0xF0C6, COL_FLAG);
    stage_button(list, v.x + 76, v.y + 20, ed->hover_stop, 0xEF71, COL_STOP);
    if (tree) {
        int32_t run = qv_a11y_add(tree, ROLE_BUTTON, "Executar", v.x + 10, v.y + 4, 40, 32);
        qv_a11y_set_actions(tree, run, ACTION_ACTIVATE);
        if (ed->running) qv_a11y_add_states(tree, run, STATE_BUSY);
        int32_t stop = qv_a11y_add(tree, ROLE_BUTTON, "Parar", v.x + 56, v.y + 4, 40, 32);
        qv_a11y_set_actions(tree, stop, ACTION_ACTIVATE);
    }
    if (ed->compact || v.w >= qv_ed_w.text_width("Palco", 13) + 110 + 100)
        qv_ed_w.text_f(list, "Palco", QV_FONT_MEDIUM, v.x + 110, v.y + 20, COL_TEXT, 14);

    if (!ed->compact && ed->stage) {
        // The view's grip belongs to the pane layout; the detach button is drawn here and
        // hit-tested by the detached windows.
        float cx = v.x + v.w - 30, cy = v.y + 20;
        if (ed->hover_stage_detach)
            qv_ed_w.fill_circle(list, cx, cy, 18, alpha(COL_TEXT_DIM, 0.08f));
        qv_ed_w.ripple(list, cx - 18, cy - 18, 36, 36, 18, COL_TEXT_DIM);
        qv_ed_w.icon(list, v.detached ? 0xF1CF : 0xE89E, false, cx, cy, 20, COL_TEXT_DIM);
        if (tree) {
            int32_t node =
                qv_a11y_add(tree, ROLE_BUTTON, v.detached ? "Recolher o palco" : "Destacar o palco",
                            v.x + v.w - 50, v.y + 4, 40, 32);
            qv_a11y_set_actions(tree, node, ACTION_ACTIVATE);
        }
    }

    if (!ed->stage) return;
    if (v.h - 52 <= 8) return;
    qv_ed_w.fill_rrect(list, v.x + 8, v.y + 44, v.w - 16, v.h - 52, 12, COL_BORDER);
    qv_stage_set_view(v.w - 18, v.h - 54);
    if (tree) qv_a11y_add(tree, ROLE_IMAGE, "Palco", v.x + 9, v.y + 45, v.w - 18, v.h - 54);
    clip_set(ed, list, v.x + 9, v.y + 45, v.w - 18, v.h - 54);
    qv_type_block* type = ed->stage->type;
    // The stage's scene draws once a frame: measured, its last picture stands for it.
    static const qv_block* s_drawn_stage = nullptr;
    static uint32_t s_picture = 0;
    qv_renderable* drawn = nullptr;
    if (draw_measuring()) {
        draw_count(list, s_drawn_stage == ed->stage ? s_picture : 0);
    } else if (type && type->on_draw && type->on_draw(ed->stage, ed->runtime, &drawn) && drawn) {
        s_drawn_stage = ed->stage;
        s_picture = drawn->count;
        qv_draw_merge_offset(list, drawn, v.x + 9, v.y + 45);
        qv_renderable_release(drawn);
    }
    clip_clear(ed, list);
}
