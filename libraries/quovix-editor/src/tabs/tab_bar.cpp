// The tab bar along the top 40 pixels of the scripts view, and the new-tab menu. Drawn
// through the widget table, so nothing is drawn while it is unbound.
#include <cstdio>
#include <cstring>

#include "ed.h"
#include "ui/ui.h"

namespace {

// Draws the bar and the menu afresh from the editor state on each call, and describes the same
// rectangles to the accessibility tree as it goes. render_tab_bar takes the visible range, arrow
// places and plus place from tab_bar_layout, draws the resting tabs through draw_tab, then the
// dragged one over them, then the arrows and the plus button. render_plus_menu draws separately,
// while plus_open is set. Pointer, drag and menu state are only read here. Every accessibility
// push needs its pop, or later nodes would land under the wrong parent.
constexpr qv_ed_col k_white{1, 1, 1, 1};
constexpr qv_ed_col k_border{217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr qv_ed_col k_text{87 / 255.f, 94 / 255.f, 117 / 255.f, 1};
constexpr qv_ed_col k_hover{87 / 255.f, 94 / 255.f, 117 / 255.f, 0.08f};
constexpr qv_ed_col k_blue{0.30f, 0.59f, 1.00f, 1};
constexpr qv_ed_col k_grey{0.59f, 0.61f, 0.69f, 1};
constexpr qv_ed_col k_tab_face{217 / 255.f, 227 / 255.f, 242 / 255.f, 1};

struct plus_row {
    const char* label;
    const char* description;
    uint32_t icon;
    qv_ed_col colour;
};

// The order matters: plus_hover is compared with the index of a row here, and render_plus_menu
// loops over exactly four.
const plus_row s_plus_rows[4] = {
    {"Blueprint", "folha em branco para scripts", 0xE1BD, {0.30f, 0.62f, 1.00f, 1}},
    {"Novo bloco", "montar um bloco em Meus Blocos", 0xE87B, {1.00f, 0.40f, 0.50f, 1}},
    {"Edição de Imagem", "editar SVG/imagem", 0xE3F4, {0.98f, 0.62f, 0.25f, 1}},
    {"Editor de Código", "editar .c/.py/...", 0xE86F, {0.42f, 0.72f, 0.35f, 1}},
};

// Null outside an accessibility frame; callers pass the result on unchecked, so drawing takes one
// path either way.
qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

qv_ed_col with_alpha(qv_ed_col c, float a) {
    c.a = a;
    return c;
}

// Puts back the clip held in the editor state after a narrower one was set, or clears it if none
// is on.
void restore_clip(ed_state* ed, qv_renderable* list) {
    if (ed->clip_on)
        qv_draw_set_clip(list, ed->clip[0], ed->clip[1], ed->clip[2], ed->clip[3]);
    else
        qv_draw_clear_clip(list);
}

// One tab at (x, y); `lifted` draws the dragged tab's raised face.
void draw_tab(ed_state* ed, qv_renderable* list, int32_t t, float x, float y, float w, bool lifted,
              bool closable) {
    // The face is w - 4 wide, which leaves a gap of 4 pixels before the next tab.
    const ed_tab& tab = ed->tabs[t];
    bool current = t == ed->current_tab;
    if (lifted) {
        qv_ed_w.shadow(list, x, y + 4, w - 4, 32, 8, 2);
        qv_ed_w.fill_rrect(list, x, y + 4, w - 4, 32, 8, k_tab_face);
    } else if (ed->tab_drag < 0 && qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, x, y, w - 4, 39)) {
        // Hover is shown only while no tab is being dragged.
        qv_ed_w.fill_rrect(list, x, y + 4, w - 4, 32, 8, k_hover);
    }
    qv_ed_w.ripple(list, x, y, w - 4, 39, 8, k_text);
    float label_x = x + 12;
    if (tab.definition) {
        // A colour outside 0 to 7 falls back to 0, which keeps the table index in range.
        int32_t c = tab.color >= 0 && tab.color < 8 ? tab.color : 0;
        const uint8_t* u = s_user_colors[c];
        qv_ed_w.fill_circle(list, x + 20, y + 20, 6, {u[0] / 255.f, u[1] / 255.f, u[2] / 255.f, 1});
        label_x = x + 34;
    } else if (const ed_tab_class* cls = tab_class(&tab); cls->icon && cls->icon(list, x, y + 20)) {
        // The title moves right only if the class has an icon function and it returned true;
        // otherwise it starts at x + 12.
        label_x = x + 34;
    }
    // A title too long keeps its start and its end: "Código 2" and "Código 3" stay apart.
    char title[sizeof tab.name + 4];
    // The room ends 30 pixels before the tab's right edge: with w = 150 and an icon, 150 - 30 - 34
    // = 86 pixels remain.
    quovix::util::utf8_fit_middle(title, sizeof title, tab.name, x + w - 30 - label_x,
                                  [](const char* t) { return qv_ed_w.text_width(t, 14); });
    // The clip keeps the title off the close button, whose area begins at w - 28.
    qv_draw_set_clip(list, x, y, w - 30, 40);
    qv_ed_w.text_c(list, title, label_x, y + 20, current ? k_blue : k_grey, 14);
    restore_clip(ed, list);
    if (current) {
        // The underline spans icon and title: an offset of 34 and a title 50 wide give 34 + 52 =
        // 86. The lower limit is applied last, so 24 wins even where w - 20 is smaller.
        float bar = (label_x - x) + qv_ed_w.text_width(title, 14) * 1.04f;
        if (bar > w - 20) bar = w - 20;
        if (bar < 24) bar = 24;
        qv_ed_w.fill_rrect(list, x + 12, y + 37 - 6, bar, 6, 3, k_blue);
    }
    qv_a11y_tree* tree = tree_of(ed);
    // Each tab's close button is its child and bears its name, so that the one asked for is
    // the one found. A right press on a tab opens nothing: the tab offers no menu.
    char shown[sizeof tab.name + 16];
    tab_a11y_name(ed, t, shown, sizeof shown);
    // Pushed rather than added, so that the node stays open for the close button until the pop
    // below.
    int32_t node = qv_a11y_push(tree, QV_A11Y_TAB, shown, x, y, w - 4, 39);
    qv_a11y_set_point(tree, node, x + 14, y + 20);
    qv_a11y_set_states(tree, node, current ? QV_A11Y_SELECTED : 0);
    qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE | QV_A11Y_DRAG | QV_A11Y_DROP_TARGET);
    qv_a11y_set_description(tree, node, tab_class(&tab)->name);
    if (closable) {
        float right = x + w;
        if (qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, right - 28, y + 3, 24, 34))
            qv_ed_w.fill_circle(list, right - 18, y + 20, 12, k_hover);
        qv_ed_w.icon(list, 0xE5CD, false, right - 18, y + 20, 18, k_grey);
        // "Fechar aba " takes 11 bytes and the terminator one, so the 16 extra bytes hold any
        // shown name uncut.
        char name[sizeof shown + 16];
        std::snprintf(name, sizeof name, "Fechar aba %s", shown);
        int32_t close = qv_a11y_add(tree, QV_A11Y_BUTTON, name, right - 28, y + 3, 24, 34);
        qv_a11y_set_actions(tree, close, QV_A11Y_ACTIVATE);
    }
    qv_a11y_pop(tree);
}

}  // namespace

// One of the arrows that scroll the bar; greyed and inert at its end.
void draw_arrow(ed_state* ed, qv_renderable* list, float x, float y, bool left, bool live) {
    if (live && qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, x, y, k_tab_arrow_w, 40))
        qv_ed_w.fill_circle(list, x + k_tab_arrow_w / 2, y + 20, 12, k_hover);
    qv_ed_w.icon(list, left ? 0xE5CB : 0xE5CC, false, x + k_tab_arrow_w / 2, y + 20, 20,
                 live ? k_text : with_alpha(k_grey, 0.4f));
    qv_a11y_tree* tree = tree_of(ed);
    int32_t node = qv_a11y_add(tree, QV_A11Y_BUTTON, left ? "Abas anteriores" : "Abas seguintes", x,
                               y, k_tab_arrow_w, 40);
    // An inert arrow keeps its node but offers no action.
    qv_a11y_set_actions(tree, node, live ? QV_A11Y_ACTIVATE : 0);
}

void render_tab_bar(ed_state* ed, qv_renderable* list) {
    if (!ed_widgets_bound()) return;
    const ed_view_rect& v = ed->view_rects[1];
    float x = v.x, y = v.y;
    qv_ed_w.fill_rect(list, x, y, v.w, 40, k_white);
    qv_ed_w.fill_rect(list, x, y + 39, v.w, 1, k_border);
    // Width kept free at the right end of the bar; the tab list and the dragged tab stop before
    // it.
    float reserve = ed->compact ? 8 : 74;
    float usable_right = x + v.w - reserve;
    qv_a11y_tree* tree = tree_of(ed);
    qv_a11y_push(tree, QV_A11Y_TAB_LIST, "Abas", x, y, v.w - reserve, 40);
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    float w = bar.w;
    // The last remaining tab cannot be closed, nor any tab while dtab_served is 0 or more.
    bool closable = ed->tab_count >= 2 && ed->dtab_served < 0;
    float tx = bar.x0;
    for (int32_t i = bar.first; i < bar.first + bar.shown; ++i, tx += w) {
        // visible holds tab indices, not positions. The loop header still advances tx, so the
        // dragged tab leaves an empty place.
        if (bar.visible[i] == ed->tab_drag) continue;
        draw_tab(ed, list, bar.visible[i], tx, y, w, false, closable);
    }
    if (ed->tab_drag >= 0 && ed->tab_drag < ed->tab_count) {
        // The tab follows the pointer at the offset where it was grabbed. With x = 0, a usable
        // right edge of 726 and w = 150, dx stays within 4 to 576.
        float dx = ed->pointer_x - ed->tab_grab;
        if (dx < x + 4) dx = x + 4;
        if (dx > usable_right - w) dx = usable_right - w;
        draw_tab(ed, list, ed->tab_drag, dx, y + 4, w, true, closable);
    }
    // Closed before the arrows and the plus button, which are therefore not children of the tab
    // list.
    qv_a11y_pop(tree);
    if (bar.arrows) {
        draw_arrow(ed, list, bar.left_x, y, true, bar.first > 0);
        // With 10 tabs, first 3 and 4 shown, 3 + 4 < 10 keeps the right arrow live.
        draw_arrow(ed, list, bar.right_x, y, false, bar.first + bar.shown < bar.count);
    }
    float free_x = bar.plus_x;
    if (bar.plus) {
        bool over = qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, free_x, y, 30, 40);
        if (ed->plus_open || over)
            qv_ed_w.fill_circle(list, free_x + 15, y + 20, 18,
                                with_alpha(k_text, ed->plus_open ? 0.16f : 0.08f));
        qv_ed_w.ripple(list, free_x - 3, y + 2, 36, 36, 18, k_text);
        qv_ed_w.icon(list, 0xE145, false, free_x + 15, y + 20, 20, k_text);
        int32_t node = qv_a11y_add(tree, QV_A11Y_BUTTON, "Nova aba", free_x, y, 30, 40);
        qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
        if (ed->plus_open) qv_a11y_add_states(tree, node, QV_A11Y_OPEN);
    }
}

void render_plus_menu(ed_state* ed, qv_renderable* list) {
    if (!ed->plus_open || !ed_widgets_bound()) return;
    float x, y;
    plus_menu_pos(ed, &x, &y);
    // The height is 26 for the heading, four rows of 52, and 6 left at the bottom: 240.
    qv_ed_w.shadow(list, x, y, 260, 240, 4, 2);
    qv_ed_w.fill_rrect(list, x, y, 260, 240, 4, k_white);
    qv_ed_w.text_c(list, "Nova aba", x + 16, y + 15, k_grey, 12);
    qv_a11y_tree* tree = tree_of(ed);
    qv_a11y_push(tree, QV_A11Y_MENU, "Nova aba", x, y, 260, 240);
    for (int32_t r = 0; r < 4; ++r) {
        const plus_row& row = s_plus_rows[r];
        float ry = y + 26 + 52.0f * (float)r;
        if (r == ed->plus_hover) qv_ed_w.fill_rect(list, x, ry, 260, 52, k_hover);
        qv_ed_w.fill_circle(list, x + 32, ry + 26, 18, with_alpha(row.colour, 0.16f));
        qv_ed_w.icon(list, row.icon, false, x + 32, ry + 26, 20,
                     qv_ed_w.col_mul(row.colour, 0.85f));
        qv_ed_w.text_c(list, row.label, x + 64, ry + 17, k_text, 15);
        char description[96];
        // The drawn description is fitted to 184 pixels, while the accessibility node below gets
        // the full text.
        fit_text(description, sizeof description, row.description, 12, 260 - 64 - 12);
        qv_ed_w.text_c(list, description, x + 64, ry + 35, k_grey, 12);
        int32_t node = qv_a11y_add(tree, QV_A11Y_MENU_ITEM, row.label, x, ry, 260, 52);
        qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
        qv_a11y_set_description(tree, node, row.description);
    }
    qv_a11y_pop(tree);
}
