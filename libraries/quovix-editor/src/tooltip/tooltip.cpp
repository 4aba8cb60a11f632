// The tooltip of the block under the pointer while Alt is held: the function that implements
// its type, where it lies, the type's description and the first lines of its source.
#include "tooltip/tooltip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "access/access.h"
#include "codetab/codetab.h"
#include "pointer/pointer.h"
#include "workspace/workspace.h"

namespace {

// Half-open on both axes, so a point exactly on the right or bottom edge counts as outside.
bool inside(const ed_tooltip& tip, float x, float y) {
    return x >= tip.x && x < tip.x + tip.w && y >= tip.y && y < tip.y + tip.h;
}

// Returns an index into the tab's pool; the pointer is taken to world coordinates first, and a
// negative result means no block is there.
int32_t block_under_pointer(ed_state* ed, ed_tab* tab) {
    float wx, wy;
    to_world(ed, ed->pointer_x, ed->pointer_y, &wx, &wy);
    return hit_ws(&tab->pool, wx, wy);
}

// Counts newlines plus one, so "a\nb" gives 2 and "a\n" also gives 2; only empty text gives 0.
int32_t lines_of(const char* text) {
    if (!text[0]) return 0;
    int32_t n = 1;
    for (const char* p = text; *p; ++p) n += *p == '\n';
    return n;
}

// Fills the tooltip for block b and marks it shown. When the type has no meta it returns before
// writing anything, so the tooltip stays hidden as update_tooltip left it.
bool fill(ed_state* ed, ed_tab* tab, int32_t b) {
    ed_tooltip& tip = ed->tip;
    const ed_block& blk = tab->pool.blocks[b];
    const qv_meta* meta = qv_meta_find(blk.type_name);
    if (!meta) return false;
    tip.line = std::max(1, qv_meta_line(meta));
    char path[1200];
    // The path worked out for the file is preferred; the meta's own source string is the fallback,
    // then "?".
    const char* shown = meta->source && meta->source[0] ? meta->source : "?";
    if (qv_meta_row_file(meta, path, sizeof path)) shown = path;
    std::snprintf(tip.location, sizeof tip.location, "%.280s:%d", shown, tip.line);
    quovix::util::utf8_copy(tip.description, sizeof tip.description,
                            meta->description ? meta->description : "");
    quovix::util::utf8_copy(tip.source, sizeof tip.source, meta->source ? meta->source : "");
    // The function's name is only a provisional title: the first source line replaces it below
    // when the source can be read.
    quovix::util::utf8_copy(tip.title, sizeof tip.title,
                            meta->function && meta->function[0] ? meta->function : "?");
    tip.excerpt[0] = 0;
    char lines[900];
    // Eight lines are asked for because the first becomes the title and render_tooltip draws at
    // most seven under it.
    if (qv_meta_read_lines(meta, tip.line, 8, lines, sizeof lines) > 0) {
        const char* end = std::strchr(lines, '\n');
        int32_t len = end ? (int32_t)(end - lines) : (int32_t)std::strlen(lines);
        int32_t a = 0, z = len;
        while (a < z && (lines[a] == ' ' || lines[a] == '\t')) ++a;
        while (z > a && (lines[z - 1] == ' ' || lines[z - 1] == '\t')) --z;
        char first[256];
        std::snprintf(first, sizeof first, "%.*s", z - a, lines + a);
        quovix::util::utf8_copy(tip.title, sizeof tip.title, first);
        // With a single line read there is no newline, and the excerpt keeps the empty string set
        // above.
        if (end) quovix::util::utf8_copy(tip.excerpt, sizeof tip.excerpt, end + 1);
    }
    int32_t n = lines_of(tip.excerpt);
    tip.code_h = n == 0 ? 8.f : 8.f + 14.f * (float)n;
    tip.w = 600;
    // Three excerpt lines make code_h 8 + 42 = 50, and with a description the height is 50 + 64 +
    // 16 = 130.
    tip.h = tip.code_h + (tip.description[0] ? 64 : 48) + 16;
    const ed_view_rect& v = ed->view_rects[1];
    float z = tab->zoom > 0 ? tab->zoom : 1;
    // The block's right edge in window coordinates plus a gap: lx 100, w 80, scroll 20, zoom 2 and
    // v.x 300 give 160 * 2 + 300 + 14 = 634.
    tip.x = (blk.lx + blk.w - tab->scroll_x) * z + v.x + 14;
    tip.y = (blk.ly - tab->scroll_y) * z + v.y + 40 - 6;
    if (tip.x + 600 > ed->window_w - 8) tip.x = ed->window_w - 600 - 8.f;
    if (tip.y + tip.h > ed->window_h - 8) tip.y = ed->window_h - tip.h - 8;
    // These limits come last so that the view's left and top win when the window is too small: a
    // width of 500 gives x = -108 above, raised here to v.x + 4.
    tip.x = std::max(tip.x, v.x + 4);
    tip.y = std::max(tip.y, v.y + 44);
    tip.code_top = tip.y + (tip.description[0] ? 64 : 48);
    tip.block = b;
    tip.shown = 1;
    return true;
}

}  // namespace

// Hides a tooltip the pointer has left before looking for a new one, so one call can move it
// straight from one block to another while Alt is held.
void update_tooltip(ed_state* ed, bool alt) {
    ed_tooltip& tip = ed->tip;
    ed_tab* tab = cur_tab(ed);
    bool workspace = tab && tab_class(tab)->has_workspace;
    if (tip.shown) {
        // Kept while the pointer is on it or on its block, Alt or not.
        if (inside(tip, ed->pointer_x, ed->pointer_y)) return;
        // The stored index is checked against the pool first, as the block may have gone since the
        // tooltip was filled.
        if (workspace && blk_at(&tab->pool, tip.block) && block_under_pointer(ed, tab) == tip.block)
            return;
        tip.shown = 0;
    }
    if (!alt || !workspace || ed->drag_mode != 0 || !in_ws(ed, ed->pointer_x, ed->pointer_y))
        return;
    int32_t b = block_under_pointer(ed, tab);
    if (b >= 0) fill(ed, tab, b);
}

// Tests the stored rectangle without looking at `shown`, so call it only while the tooltip is up.
// A press inside is taken even when there is no source to open.
bool tooltip_press(ed_state* ed, float x, float y) {
    ed_tooltip& tip = ed->tip;
    bool in = inside(tip, x, y);
    tip.shown = 0;
    // the tooltip is the link to the block's implementation, in its own library's folder
    ed_tab* tab = cur_tab(ed);
    const ed_block* b = in && tip.source[0] && tab ? blk_at(&tab->pool, tip.block) : nullptr;
    if (b) open_block_source(ed, qv_meta_find(b->type_name));
    return in;
}

void render_tooltip(ed_state* ed, qv_renderable* list) {
    const ed_tooltip& tip = ed->tip;
    if (!tip.shown) return;
    const float light = 212 / 255.f, dim[3] = {150 / 255.f, 155 / 255.f, 175 / 255.f};
    if (ed_widgets_bound()) qv_ed_w.shadow(list, tip.x, tip.y, tip.w, tip.h, 12, 2);
    qv_draw_fill_rrect(list, tip.x, tip.y, tip.w, tip.h, 12, 37 / 255.f, 37 / 255.f, 38 / 255.f, 1);
    qv_draw_text_font(list, tip.title, QV_FONT_MEDIUM, tip.x + 12, tip.y + 12, 12, light, light,
                      light, 1);
    qv_draw_text(list, tip.location, tip.x + 12, tip.y + 30, 11, 74 / 255.f, 158 / 255.f, 1, 1);
    if (tip.description[0])
        qv_draw_text(list, tip.description, tip.x + 12, tip.y + 46, 11, dim[0], dim[1], dim[2], 1);
    // Must match the 64 or 48 that fill used for the height and code_top.
    float top = tip.y + (tip.description[0] ? 64 : 48);
    qv_draw_fill_rect(list, tip.x + 6, top - 2, tip.w - 12, tip.code_h + 4, 0, 0, 0, 45 / 255.f);
    const char* line = tip.excerpt;
    // A blank line inside the excerpt still takes its row and number; the loop ends at the text's
    // end or after seven rows.
    for (int32_t i = 0; line && *line && i < 7; ++i) {
        const char* end = std::strchr(line, '\n');
        char text[256];
        std::snprintf(text, sizeof text, "%.*s", end ? (int)(end - line) : 255, line);
        char number[16];
        // The title is line tip.line itself, so with 40 there the first row here is numbered 41.
        std::snprintf(number, sizeof number, "%d", tip.line + 1 + i);
        float y = top + 14.f * (float)i;
        qv_draw_text(list, number, tip.x + 12, y, 10, dim[0], dim[1], dim[2], 1);
        qv_draw_text(list, text, tip.x + 42, y, 11, light, light, light, 1);
        line = end ? end + 1 : nullptr;
    }
    qv_draw_text(list, "clique para abrir o codigo nesta linha", tip.x + 12, tip.y + tip.h - 8, 9,
                 dim[0], dim[1], dim[2], 1);
    qv_a11y_tree* tree = ax_tree(ed);
    // Stays open until the pop below, which makes the button a child of the tooltip's node.
    int32_t node = qv_a11y_push(tree, QV_A11Y_TOOLTIP, tip.title, tip.x, tip.y, tip.w, tip.h);
    qv_a11y_set_value(tree, node, tip.location);
    qv_a11y_set_description(tree, node, tip.description);
    int32_t open = qv_a11y_add(tree, QV_A11Y_BUTTON, "Abrir o código nesta linha", tip.x + 6,
                               top - 2, tip.w - 12, tip.code_h + 4);
    qv_a11y_set_actions(tree, open, QV_A11Y_ACTIVATE);
    qv_a11y_set_value(tree, open, tip.source);
    qv_a11y_pop(tree);
}
