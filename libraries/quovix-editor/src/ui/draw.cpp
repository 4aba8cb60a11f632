// The main window's drawing, in one order: views, header, prompt, overlays, dialogs,
// toasts. Each part draws within its share of the list, so what comes after it always has
// room.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "access/access.h"
#include "quovix/util/utf8.h"
#include "input/input.h"
#include "layout/layout.h"
#include "panes/panes.h"
#include "render/render.h"
#include "ui/ui.h"
#include "views/views.h"
#include "windows/windows.h"
#include "workspace/workspace.h"
#include "dialogs/define.h"
#include "menu/menu.h"
#include "palette/palette.h"
#include "textedit/textedit.h"
#include "tooltip/tooltip.h"
#include "libdialog/libdialog.h"
#include "settings/settings.h"
#include "qrdlg/qrdlg.h"
#include "sbed/sbed.h"

const qv_ed_col COL_MENU = {0.298f, 0.592f, 1.0f, 1.0f};
const qv_ed_col COL_WHITE = {1, 1, 1, 1};
const qv_ed_col COL_TEXT = {0.341f, 0.369f, 0.459f, 1.0f};
const qv_ed_col COL_TEXT_DIM = {0.588f, 0.608f, 0.686f, 1.0f};

namespace {

constexpr qv_ed_col k_window_bg = {0.898f, 0.941f, 1.0f, 1.0f};
constexpr qv_ed_col k_run_green = {0.30f, 0.75f, 0.34f, 1};
enum { ROLE_VIEW = 2, ROLE_GROUP = 3, ROLE_BUTTON = 4, ROLE_TAB = 12, ROLE_SPLITTER = 22 };
enum { STATE_EXPANDED = 2, STATE_SELECTED = 4, STATE_RUNNING = 512 };

const char* const s_menu_label[6] = {
    "Abrir", "Salvar", "Exportar", "Bibliotecas", "Carregar library...", "Config"};
const uint32_t s_menu_icon[6] = {0xE2C8, 0xE161, 0xE6B8, 0xE02F, 0xE9FC, 0xE8B8};

// The stage's room when it would take more: what the scripts view leaves is its too.
constexpr uint32_t k_stage_room = 512;
// The least the scripts view keeps when a part is drawn before it (the palette, in the
// normal layout): its tab bar, a definition tab's panel and the area's frame. Below what its
// blocks need it draws them plainer, or leaves whole stacks out, never cut.
constexpr uint32_t k_scripts_least = 2 * k_tab_bar_room;

uint32_t s_ceiling = QV_DRAW_MAX_COMMANDS;
bool s_measuring = false;

qv_a11y_tree* ax(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

qv_ed_col alpha(qv_ed_col c, float a) { return {c.r, c.g, c.b, a}; }

bool hovered(const ed_state* ed, float x, float y, float w, float h) {
    return ed->pointer_x >= x && ed->pointer_x < x + w && ed->pointer_y >= y &&
           ed->pointer_y < y + h;
}

int32_t button(ed_state* ed, const char* name, float x, float y, float w, float h) {
    qv_a11y_tree* tree = ax(ed);
    if (!tree) return -1;
    int32_t node = qv_a11y_add(tree, ROLE_BUTTON, name, x, y, w, h);
    qv_a11y_set_actions(tree, node, 1);
    return node;
}

// What one view draws: its own drawing, then its grip and detach button.
void view_body(ed_state* ed, qv_renderable* list, int32_t v, uint32_t ceiling) {
    {
        draw_part part(ed, list, ceiling);
        switch (v) {
        case 0:
            if (ed->view_rects[0].shown) palette_draw(ed, list);
            break;
        case 1: scripts_view_render(ed, list); break;
        case 2: render_stage(ed, list); break;
        default: render_output(ed, list); break;
        }
    }
    render_grip(ed, list, v);
    draw_detach_btn(ed, list, v);
}

// One view, drawn within `ceiling` commands of the list.
void view(ed_state* ed, qv_renderable* list, int32_t v, uint32_t ceiling) {
    static const char* const names[ED_VIEWS] = {"Blocos", "Scripts", "Palco", "Saída"};
    const ed_view_rect& r = ed->view_rects[v];
    qv_a11y_tree* tree = ax(ed);
    int32_t node = -1;
    if (tree && r.shown) {
        node = qv_a11y_push(tree, ROLE_VIEW, names[v], r.x, r.y, r.w, r.h);
        // The scripts area of a blocks tab opens the menu of empty space, as its panel does.
        const ed_tab* tab = cur_tab(ed);
        bool menu = v == 1 && tab && tab_class(tab)->has_workspace;
        qv_a11y_set_actions(tree, node, 16 | (menu ? 2 : 0));
    }
    view_body(ed, list, v, ceiling);
    // The scripts area's menu is its panel's: its point is the panel's spot of empty space.
    for (int32_t k = node >= 0 ? qv_a11y_node(tree, node)->first_child : -1; k >= 0;
         k = qv_a11y_node(tree, k)->next_sibling)
        if (qv_a11y_node(tree, k)->role == QV_A11Y_PANEL)
            qv_a11y_set_point(tree, node, qv_a11y_node(tree, k)->px, qv_a11y_node(tree, k)->py);
    if (tree && r.shown) qv_a11y_pop(tree);
}

void splitters(ed_state* ed) {
    qv_a11y_tree* tree = ax(ed);
    if (!tree || ed->compact) return;
    for (int32_t n = 0; n < ed->lay_count; ++n) {
        const ed_lay_node& s = ed->lay[n];
        if (s.kind == 0 || s.w <= 0 || s.h <= 0 || s.divider < -1e8f) continue;
        char name[96], value[32];
        std::snprintf(name, sizeof name, "Borda entre %s e %s", lay_first_view(ed, s.first),
                      lay_first_view(ed, s.second));
        bool side = s.kind == 1;
        int32_t node = side ? qv_a11y_add(tree, ROLE_SPLITTER, name, s.divider - 3, s.y, 6, s.h)
                            : qv_a11y_add(tree, ROLE_SPLITTER, name, s.x, s.divider - 3, s.w, 6);
        qv_a11y_set_actions(tree, node, 24);
        std::snprintf(value, sizeof value, "%.0f", side ? s.divider - s.x : s.divider - s.y);
        qv_a11y_set_value(tree, node, value);
        qv_a11y_set_description(tree, node, side ? "vertical" : "horizontal");
    }
}

bool menu_active(const ed_state* ed, int32_t i) {
    int32_t purpose = ed->prompt_open ? ed->prompt_kind : ed->files.open ? ed->files.purpose : 0;
    switch (i) {
    case 0: return purpose == 2;
    case 1: return purpose == 3;
    case 2: return ed->menu_open && ed->menu_from_header;
    case 3: return ed->libman.open;
    case 4: return ed->prompt_open && ed->prompt_kind == 1;
    default: return false;
    }
}

void header(ed_state* ed, qv_renderable* list) {
    float W = (float)ed->window_w;
    qv_ed_w.fill_rect(list, 0, 0, W, 56, COL_MENU);
    qv_a11y_tree* tree = ax(ed);
    if (tree) qv_a11y_push(tree, ROLE_GROUP, "Menu", 0, 0, W, 56);
    if (ed->title_shown)
        qv_ed_w.text_f(list, "Quovix", QV_FONT_MEDIUM, ed->title_x, 28, COL_WHITE, 22);
    if (ed->overflow_shown) {
        float x = ed->overflow_x;
        bool open = ed->menu_open && ed->menu_from_header;
        if (open) qv_ed_w.fill_circle(list, x + 20, 28, 18, alpha(COL_WHITE, 0.16f));
        if (hovered(ed, x, 0, 40, 56))
            qv_ed_w.fill_circle(list, x + 20, 28, 18, alpha(COL_WHITE, 0.08f));
        qv_ed_w.ripple(list, x + 2, 10, 36, 36, 18, COL_WHITE);
        qv_ed_w.icon(list, 0xE5D2, false, x + 20, 28, 20, COL_WHITE);
        int32_t node = button(ed, "Mais opções", x, 0, 40, 56);
        if (tree && open) qv_a11y_add_states(tree, node, STATE_EXPANDED);
    }
    for (int32_t i = 0; i < 5; ++i) {
        const ed_menu_geom& m = ed->menu_geom[i];
        if (!m.visible) continue;
        bool hover = hovered(ed, m.x, 10, m.w, 36);
        if (menu_active(ed, i))
            qv_ed_w.fill_rrect(list, m.x, 10, m.w, 36, 18, alpha(COL_WHITE, 0.18f));
        else if (hover)
            qv_ed_w.fill_rrect(list, m.x, 10, m.w, 36, 18, alpha(COL_WHITE, 0.08f));
        qv_ed_w.ripple(list, m.x, 10, m.w, 36, 18, COL_WHITE);
        qv_ed_w.icon(list, s_menu_icon[i], false, m.x + 21, 28, 18, COL_WHITE);
        qv_ed_w.text_f(list, s_menu_label[i], QV_FONT_MEDIUM, m.x + 38, 28, COL_WHITE, 14);
        int32_t node = button(ed, s_menu_label[i], m.x, 10, m.w, 36);
        // Shown open as it is drawn lit: what it opens (its menu, prompt or dialog) is open.
        if (tree && menu_active(ed, i)) qv_a11y_add_states(tree, node, STATE_EXPANDED);
    }
    const ed_menu_geom& cfg = ed->menu_geom[5];
    if (cfg.visible) {
        float cx = cfg.x + 20;
        if (ed->settings.open) qv_ed_w.fill_circle(list, cx, 28, 18, alpha(COL_WHITE, 0.16f));
        if (hovered(ed, cfg.x, 10, 40, 36))
            qv_ed_w.fill_circle(list, cx, 28, 18, alpha(COL_WHITE, 0.08f));
        qv_ed_w.ripple(list, cx - 18, 10, 36, 36, 18, COL_WHITE);
        qv_ed_w.icon(list, s_menu_icon[5], false, cx, 28, 20, COL_WHITE);
        button(ed, "Config", cfg.x, 10, 40, 36);
    }
    if (ed->compact) {
        float sx = ed->compact_switch_x, sw = ed->compact_switch_w;
        float rx = sx - 44;
        if (hovered(ed, rx, 10, 40, 36))
            qv_ed_w.fill_circle(list, rx + 20, 28, 18, alpha(COL_WHITE, 0.08f));
        qv_ed_w.fill_circle(list, rx + 20, 28, 18, alpha(COL_WHITE, 0.9f));
        qv_ed_w.ripple(list, rx + 2, 10, 36, 36, 18, COL_WHITE);
        qv_ed_w.icon(list, 0xF0C6, true, rx + 20, 28, 22, k_run_green);
        int32_t run = button(ed, "Executar", rx, 10, 40, 36);
        if (tree && ed->running) qv_a11y_add_states(tree, run, STATE_RUNNING);
        qv_ed_w.fill_rrect(list, sx, 10, sw, 36, 18, alpha(COL_WHITE, 0.588f));
        qv_ed_w.fill_rrect(list, sx + 1, 11, sw - 2, 34, 17, COL_MENU);
        float half = sw / 2;
        bool stage = ed->compact_panel == 1;
        qv_ed_w.fill_rrect(list, sx + 2 + (stage ? half : 0), 12, half - 4, 32, 16, COL_WHITE);
        const char* names[2] = {"Código", "Palco"};
        for (int k = 0; k < 2; ++k) {
            float lw = text_width_cached(names[k], 14);
            bool sel = (k == 1) == stage;
            qv_ed_w.text_f(list, names[k], QV_FONT_MEDIUM, sx + half * (float)k + (half - lw) / 2,
                           28, sel ? COL_MENU : COL_WHITE, 14);
            if (tree) {
                int32_t node =
                    qv_a11y_add(tree, ROLE_TAB, names[k], sx + half * (float)k, 10, half, 36);
                qv_a11y_set_actions(tree, node, 1);
                if (sel) qv_a11y_add_states(tree, node, STATE_SELECTED);
            }
        }
    }
    float right = ed->chips_right;
    for (int32_t v = ED_VIEWS - 1; v >= 0; --v) {
        if (!ed->detached[v].window) continue;
        float w = 1.04f * text_width_cached(s_view_names[v], 14) + 50;
        right -= w;
        menu_chip(list, s_view_names[v], hovered(ed, right, 12, w, 32), right, w);
        int32_t node = button(ed, s_view_names[v], right, 12, w, 32);
        if (tree) qv_a11y_set_description(tree, node, "janela destacada: ative para recolher");
        right -= 8;
    }
    for (int32_t d = ED_DETACHED_TABS - 1; d >= 0; --d) {
        int32_t t = ed->dtabs[d].tab;
        if (!ed->dtabs[d].window || t < 0 || t >= ed->tab_count) continue;
        float w = 1.04f * text_width_cached(ed->tabs[t].name, 14) + 50;
        right -= w;
        menu_chip(list, ed->tabs[t].name, hovered(ed, right, 12, w, 32), right, w);
        int32_t node = button(ed, ed->tabs[t].name, right, 12, w, 32);
        if (tree) qv_a11y_set_description(tree, node, "aba destacada: ative para recolher");
        right -= 8;
    }
}

}  // namespace

void prompt_rect(const ed_state* ed, float* x, float* w) {
    *x = 10;
    for (int32_t i = 0; i < 5; ++i)
        if (ed->menu_geom[i].visible) *x = ed->menu_geom[i].x + ed->menu_geom[i].w + 10;
    float right = ed->overflow_shown ? ed->overflow_x - 10 : (float)ed->window_w - 16;
    if (right - *x < 220) *x = 8, right = (float)ed->window_w - 16;
    // It ends before "Config", which stays pressable beside it.
    if (ed->menu_geom[5].visible) right = std::min(right, ed->menu_geom[5].x - 10);
    *w = std::max(right - *x, 0.f);
}

namespace {

void prompt_bar(ed_state* ed, qv_renderable* list) {
    if (!ed->prompt_open) return;
    static const char* const placeholders[7] = {
        "caminho do .so (Enter carrega, Esc cancela)",
        "caminho do .so (Enter carrega, Esc cancela)",
        "caminho do projeto .json (Enter abre, Esc cancela)",
        "caminho para salvar o projeto .json",
        "caminho para exportar .json",
        "caminho para exportar .xml",
        "caminho para exportar .csv"};
    int32_t k = ed->prompt_kind;
    const char* placeholder = placeholders[k >= 1 && k <= 6 ? k : 1];
    float x, w;
    prompt_rect(ed, &x, &w);
    qv_ed_w.fill_rrect(list, x, 8, w, 40, 4, COL_WHITE);
    uint32_t icon = k == 1 ? 0xE9FC : k == 2 ? 0xE2C8 : 0xE161;
    qv_ed_w.icon(list, icon, false, x + 20, 28, 20, COL_TEXT);
    // The text stays in the field: the placeholder shortened, the path following its caret.
    float room = std::max(w - 52, 0.f);
    if (!ed->prompt[0]) {
        char shown[128];
        fit_text(shown, sizeof shown, placeholder, 13, room);
        qv_ed_w.text_c(list, shown, x + 40, 28, COL_TEXT_DIM, 13);
    }
    // The path is the field being edited while the prompt is open.
    te_line(ed, list, ed->prompt, sizeof ed->prompt, true, x + 40, 28, room, 13, COL_TEXT);
    ax_field(ed, placeholder, ed->prompt, true, x, 8, w, 40);
}

}  // namespace

draw_part::draw_part(ed_state* ed, qv_renderable* list, uint32_t ceiling)
    : ed_(ed), list_(list), ceiling_(std::min(ceiling, s_ceiling)), outer_(s_ceiling) {
    s_ceiling = ceiling_;
}

draw_part::~draw_part() {
    if (list_ && list_->count > ceiling_) {
        list_->count = ceiling_ > 0 ? ceiling_ - 1 : 0;
        clip_restore(ed_, list_);
    }
    s_ceiling = outer_;
}

uint32_t draw_ceiling() { return s_ceiling; }

bool draw_measuring() { return s_measuring; }

void draw_count(qv_renderable* list, uint32_t n) {
    if (list) list->count = std::min(list->count + n, (uint32_t)QV_DRAW_MAX_COMMANDS);
}

void clip_restore(ed_state* ed, qv_renderable* list) {
    if (ed && ed->clip_on)
        qv_draw_set_clip(list, ed->clip[0], ed->clip[1], ed->clip[2], ed->clip[3]);
    else
        qv_draw_clear_clip(list);
}

void fit_text(char* out, size_t out_size, const char* text, float size, float max_w, int32_t face) {
    quovix::util::utf8_fit(out, out_size, text, max_w, [size, face](const char* t) {
        return ed_widgets_bound() ? text_width_face(t, face, size) : 0.0f;
    });
}

void m3_button(qv_renderable* list, int32_t style, const char* label, uint32_t icon, bool hover,
               float x, float y, float w, float h, qv_ed_col colour, qv_ed_col content) {
    float r = h / 2;
    qv_ed_col ink = content;
    switch (style) {
    case 0:
        qv_ed_w.fill_rrect(list, x, y, w, h, r, colour);
        ink = COL_WHITE;
        break;
    case 1: {
        qv_ed_col tone = {(colour.r - 1) * 0.16f + 1, (colour.g - 1) * 0.16f + 1,
                          (colour.b - 1) * 0.16f + 1, 1};
        qv_ed_w.fill_rrect(list, x, y, w, h, r, tone);
        ink = qv_ed_w.col_mul(colour, 0.8f);
        break;
    }
    case 2:
        qv_ed_w.fill_rrect(list, x, y, w, h, r, {0.851f, 0.851f, 0.851f, 1});
        qv_ed_w.fill_rrect(list, x + 1, y + 1, w - 2, h - 2, r - 1, COL_WHITE);
        ink = colour;
        break;
    default: break;
    }
    if (hover) qv_ed_w.fill_rrect(list, x, y, w, h, r, alpha(content, 0.08f));
    qv_ed_w.ripple(list, x, y, w, h, r, ink);
    float lw = 1.04f * text_width_cached(label, 14), cx = x + w / 2, cy = y + h / 2;
    if (icon) {
        float left = cx - (lw + 26) / 2;
        qv_ed_w.icon(list, icon, false, left + 9, cy, 18, ink);
        qv_ed_w.text_f(list, label, QV_FONT_MEDIUM, left + 26, cy, ink, 14);
    } else {
        qv_ed_w.text_f(list, label, QV_FONT_MEDIUM, cx - lw / 2, cy, ink, 14);
    }
}

void menu_chip(qv_renderable* list, const char* label, bool hover, float x, float w) {
    qv_ed_w.fill_rrect(list, x, 12, w, 32, 8, alpha(COL_WHITE, 0.588f));
    qv_ed_w.fill_rrect(list, x + 1, 13, w - 2, 30, 7, COL_MENU);
    if (hover) qv_ed_w.fill_rrect(list, x, 12, w, 32, 8, alpha(COL_WHITE, 0.08f));
    qv_ed_w.ripple(list, x, 12, w, 32, 8, COL_WHITE);
    qv_ed_w.icon(list, 0xF1CF, false, x + 17, 30, 18, COL_WHITE);
    qv_ed_w.text_f(list, label, QV_FONT_MEDIUM, x + 34, 30, COL_WHITE, 14);
}

namespace {

// What `draw` adds to the list, found by drawing it into a list nobody shows: with the tree
// off, no ceiling but the list's end, and the remembered clip as it was. Measured, drawing
// changes nothing else (see draw_measuring).
template <class Draw>
uint32_t part_need(ed_state* ed, Draw draw) {
    static qv_renderable scratch;
    scratch.count = 0;
    uint8_t frame = ed->a11y_frame, clip_on = ed->clip_on;
    float clip[4];
    std::memcpy(clip, ed->clip, sizeof clip);
    uint32_t outer = s_ceiling;
    ed->a11y_frame = 0;
    s_ceiling = QV_DRAW_MAX_COMMANDS;
    s_measuring = true;
    draw(ed, &scratch);
    s_measuring = false;
    s_ceiling = outer;
    ed->a11y_frame = frame;
    ed->clip_on = clip_on;
    std::memcpy(ed->clip, clip, sizeof clip);
    return scratch.count;
}

}  // namespace

uint32_t draw_measure(ed_state* ed, void (*draw)(ed_state*, qv_renderable*)) {
    return part_need(ed, draw);
}

namespace {

// The parts drawn over the views, each measured and then drawn by the same function.
void bar_part(ed_state* ed, qv_renderable* list) {
    header(ed, list);
    prompt_bar(ed, list);
}

void overlays_part(ed_state* ed, qv_renderable* list) {
    const float window[4] = {0, 0, (float)ed->window_w, (float)ed->window_h};
    if (ed->drag_mode == 2) render_drag_chain(ed, list, window);
    ghosts_render(ed, list);
    render_lay_feedback(ed, list);
    scripts_view_overlay(ed, list);
}

void dialogs_part(ed_state* ed, qv_renderable* list) {
    modals_render(ed, list);
    selection_draw(ed, list);
}

// The ceiling that leaves `reserve` commands of the list to the parts drawn later.
uint32_t leaving(uint32_t reserve) {
    return reserve < QV_DRAW_MAX_COMMANDS ? QV_DRAW_MAX_COMMANDS - reserve : 0;
}

}  // namespace

void ed_render(ed_state* ed, qv_renderable* list) {
    lay_compute(ed);
    if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
    qv_draw_clear(list, k_window_bg.r, k_window_bg.g, k_window_bg.b, k_window_bg.a);
    if (!ed_widgets_bound()) return;
    qv_ed_w.anim_now((double)ed->frame_ms);
    uint8_t saved[ED_VIEWS];
    for (int32_t v = 0; v < ED_VIEWS; ++v) {
        saved[v] = ed->view_rects[v].shown;
        if (ed->view_rects[v].detached) ed->view_rects[v].shown = 0;
    }
    ++ed->draws;
    // With the tree off it is still built while a message is to be shown: the controls,
    // which a toast must leave free, are read from it.
    bool toasts_shown = ed->toast_count > 0 || ed->status[0];
    ed->a11y_frame = (ed->a11y_on || toasts_shown) && ed->a11y_tree;
    if (ed->a11y_frame)
        qv_a11y_begin(ed->a11y_tree, "Quovix", (float)ed->window_w, (float)ed->window_h);
    static const int32_t normal[ED_VIEWS] = {0, 1, 2, 3}, compact[ED_VIEWS] = {1, 0, 2, 3};
    const int32_t* order = ed->compact ? compact : normal;
    // A status line left since the input is a toast before any part is measured: the parts
    // that leave the toasts room measure the queue they are drawn with.
    take_status(ed);
    // Each part takes the room it measures, drawn into a list nobody shows before the
    // frame's own drawing: the parts drawn after the scripts view (the other views, the
    // header, overlays, dialogs, toasts) are measured first, and the scripts view takes
    // what they leave, its blocks drawn in the detail that fits. A part drawn before it
    // (the palette) measures itself by drawing: it takes what it draws up to the scripts
    // view's least room.
    uint32_t toasts = toasts_room(ed), dialogs = part_need(ed, dialogs_part);
    uint32_t chrome = part_need(ed, bar_part) + part_need(ed, overlays_part) + dialogs + toasts;
    uint32_t need[ED_VIEWS] = {};
    bool after_scripts = false;
    for (int32_t i = 0; i < ED_VIEWS; ++i) {
        int32_t v = order[i];
        if (v == 1) {
            need[v] = k_scripts_least;
            after_scripts = true;
        } else if (after_scripts) {
            need[v] = part_need(ed, [v](ed_state* e, qv_renderable* l) {
                view_body(e, l, v, QV_DRAW_MAX_COMMANDS);
            });
            if (v == 2) need[v] = std::min(need[v], k_stage_room);
        }
    }
    for (int32_t i = 0; i < ED_VIEWS; ++i) {
        uint32_t after = chrome;
        for (int32_t j = i + 1; j < ED_VIEWS; ++j) after += need[order[j]];
        view(ed, list, order[i], leaving(after));
    }
    splitters(ed);
    bar_part(ed, list);
    if (qv_a11y_tree* tree = ax(ed)) qv_a11y_pop(tree);
    windows_a11y(ed);
    {
        draw_part part(ed, list, leaving(dialogs + toasts));
        overlays_part(ed, list);
    }
    {
        draw_part part(ed, list, leaving(toasts));
        dialogs_part(ed, list);
    }
    text_input_update(ed);
    // Controls out of sight are marked before the toasts read what they must leave free.
    ax_mark_unseen(ed);
    render_toasts(ed, list);
    ax_mark_behind(ed);
    if (ed->a11y_frame) qv_a11y_end(ed->a11y_tree);
    ed->a11y_frame = 0;
    for (int32_t v = 0; v < ED_VIEWS; ++v) ed->view_rects[v].shown = saved[v];
}
