// The library-manager dialog: header, search field, category chips and one card per
// manifest; choosing a card loads its shared library through hotlib_load.
#include "libdialog/libdialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "access/access.h"
#include "menu/menu.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "quovix/modules.h"
#include "textedit/textedit.h"
#include "ui/ui.h"

namespace {

// This is both the size of the arrays that receive search results and the limit passed to the
// search, so the two stay in step; a search that matches more shows at most this many cards.
constexpr int32_t k_results = 128;
constexpr qv_ed_col COL_UI_BG = {229 / 255.f, 240 / 255.f, 1, 1};
constexpr qv_ed_col COL_BORDER = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr qv_ed_col COL_TAB_OFF = {217 / 255.f, 227 / 255.f, 242 / 255.f, 1};
constexpr qv_ed_col COL_FLAG_DARK = {69 / 255.f, 153 / 255.f, 61 / 255.f, 1};
constexpr qv_ed_col k_loaded_fill = {226 / 255.f, 245 / 255.f, 228 / 255.f, 1};

// Layout, hit testing and drawing all ask here, so a window 640 or wider gets two card columns and
// the one-line header in every one of them at once.
bool wide(const ed_state* ed) { return ed->window_w > 639; }
float margin(const ed_state* ed) { return wide(ed) ? 40.f : 12.f; }

// Until the widgets are bound the width is estimated at 0.6 of the font size per byte: "Tudo" at
// size 14 gives 0.6 * 14 * 4 = 33.6.
float text_w(const char* text, float size) {
    return ed_widgets_bound() ? qv_ed_w.text_width(text, size)
                              : 0.6f * size * (float)std::strlen(text);
}

// Chip numbers run one ahead of category numbers because chip 0 stands for no filter; i must not
// exceed category_count.
const char* chip_label(const ed_state* ed, int32_t i) {
    return i == 0 ? "Tudo" : ed->libman.categories[i - 1];
}

// The search runs anew on each call and nothing is cached, so scrolling, clicking and drawing each
// derive the list from the current text and category. A category outside the table, such as the
// initial -1, searches under "Tudo", and a negative answer counts as no results.
int32_t results(ed_state* ed, int* out) {
    const ed_libman& lm = ed->libman;
    const char* category =
        lm.category >= 0 && lm.category < lm.category_count ? lm.categories[lm.category] : "Tudo";
    int n = qv_libman_search(lm.search, category, out, k_results);
    return n < 0 ? 0 : n;
}

// The rectangle is in window coordinates with the scroll already taken off, so it may lie above
// the list. Rows are 214 apart: 190 of card and 24 of gap. In a window 1000 wide, cw is (1000 -
// 104) / 2 = 448, which puts the columns at 40 and 512 and leaves a 40 margin on the right.
void card_rect(const ed_state* ed, int32_t i, float top, float r[4]) {
    float W = (float)ed->window_w;
    if (wide(ed)) {
        float cw = (float)(((int32_t)W - 104) / 2);
        r[0] = i % 2 == 0 ? 40.f : cw + 64.f;
        r[2] = cw;
        r[1] = top + 8 + 214.f * (float)(i / 2) - (float)ed->libman.scroll;
    } else {
        r[0] = 12;
        r[2] = W - 24;
        r[1] = top + 8 + 214.f * (float)i - (float)ed->libman.scroll;
    }
    r[3] = 190;
}

// The right and bottom edges are excluded, so touching rectangles never both match and a rectangle
// of zero size matches no point.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// Red sits in the low byte, so 0x0000FF is pure red; the top byte is ignored and the result is
// opaque.
qv_ed_col rgb(uint32_t packed) {
    return {(float)(packed & 255) / 255.f, (float)((packed >> 8) & 255) / 255.f,
            (float)((packed >> 16) & 255) / 255.f, 1};
}

qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

// Without a tree this answers -1, so callers must check the index before they attach states, a
// description or a value to the node.
int32_t leaf(qv_a11y_tree* tree, uint32_t role, const char* name, float x, float y, float w,
             float h, uint32_t actions) {
    if (!tree) return -1;
    int32_t n = qv_a11y_add(tree, role, name, x, y, w, h);
    if (actions) qv_a11y_set_actions(tree, n, actions);
    return n;
}

// Takes the manifest index found by the search, not the card's position. The dialog closes before
// the manifest is checked, so a library without a file path also ends with the dialog closed, and
// the status message tells why.
void choose(ed_state* ed, int index) {
    const qv_manifest* m = qv_libman_entry(index);
    ed->libman.open = 0;
    ed->libman.search_focus = 0;
    if (!m || !m->shared_library[0]) {
        ed_status(ed, false, "%s: caminho do .so indisponivel", m ? m->name : "?");
        return;
    }
    hotlib_load(ed, m->shared_library);
}

}  // namespace

// Each opening starts afresh: empty search with the focus, no category and the list at its start.
// The prompt and the menu are closed.
void libman_show(ed_state* ed) {
    ed_libman& lm = ed->libman;
    lm.open = 1;
    lm.search[0] = 0;
    lm.search_len = 0;
    lm.search_focus = 1;
    lm.category = -1;
    lm.scroll = 0;
    // 64 categories plus the "Tudo" chip make the 65 rectangles that the click and render code
    // reserve, so raising this limit means enlarging those arrays too.
    int n = qv_libman_categories(lm.categories, 64);
    lm.category_count = n < 0 ? 0 : n;
    ed->prompt_open = 0;
    ed->menu_open = 0;
}

bool libman_is_open(const ed_state* ed) { return ed->libman.open; }

// Gives the same rectangles for drawing and clicking as long as the state is unchanged; pass a
// null out when only the list top is wanted. A wide window with one row has y = 78, so the answer
// is 60 and the list starts at 132; each further row adds 40.
float libman_chip_layout(ed_state* ed, float (*out)[4], float* x_after) {
    bool w = wide(ed);
    float x0 = w ? 404.f : 12.f, y = w ? 78.f : 130.f;
    float limit = (float)ed->window_w - (w ? 40.f : 12.f);
    // The rows stop where the list would keep less than one whole card (190 high, 8 above
    // and 16 below it); the first row always shows. Chips past the last row are not shown:
    // the search also matches categories.
    float last_row = std::max(y, (float)ed->window_h - 214 - 54);
    float x = x0;
    int32_t count = 1 + ed->libman.category_count;
    bool full = false;
    for (int32_t i = 0; i < count; ++i) {
        bool selected = i == ed->libman.category + 1;
        // A selected chip is 22 wider to hold its check icon, so choosing another category can
        // move the row breaks and the list top. The cap keeps a long label within one row.
        float cw =
            std::min(1.04f * text_w(chip_label(ed, i), 14) + (selected ? 46.f : 24.f), limit - x0);
        // The first chip of a row never wraps, which keeps an over-long one from leaving an empty
        // row. Once full is set it stays set, so a later, narrower chip is not slipped into the
        // space left.
        if (x > x0 && x + cw > limit) {
            full = full || y + 40 > last_row;
            if (!full) {
                x = x0;
                y += 40;
            }
        }
        // Hidden chips get an all-zero rectangle: no click falls inside it, and drawing skips it
        // by its width.
        if (out) {
            out[i][0] = full ? 0 : x;
            out[i][1] = full ? 0 : y;
            out[i][2] = full ? 0 : cw;
            out[i][3] = full ? 0 : 32;
        }
        if (!full) x += cw + 8;
    }
    if (x_after) *x_after = x;
    return y + 54 - 72;
}

namespace {

// Where the list starting at `top` ends: above the band the toasts take at the window's
// bottom, which leaves the first card shown whole to be seen and pressed.
float list_bottom(ed_state* ed, float top) {
    int found[k_results];
    int32_t n = results(ed, found);
    // Stops at the first card whose top is not above the list. Unscrolled, that is card 0 and keep
    // is 8 + 190 = 198; with one column scrolled by 100, card 1 starts at 122 and keep is 312.
    // Without results it stays 0.
    float keep = 0;
    for (int32_t i = 0; i < n && keep <= 0; ++i) {
        float r[4];
        card_rect(ed, i, top, r);
        if (r[1] >= top) keep = r[1] + r[3] - top;
    }
    return toast_band(ed, top, keep);
}

}  // namespace

// A positive dy moves towards the start, 48 pixels a step, and the result is held between 0 and
// the furthest useful offset.
void libman_scroll_by(ed_state* ed, float dy) {
    float top = libman_chip_layout(ed, nullptr) + 72;
    int found[k_results];
    int32_t n = results(ed, found);
    int32_t rows = wide(ed) ? (n + 1) / 2 : n;
    // Five results in two columns take 3 rows, or 642; with 400 visible the limit is 642 - 400 +
    // 16 = 258, and the last card then ends 32 above the list's end.
    int32_t max = rows * 214 - (int32_t)(list_bottom(ed, top) - top) + 16;
    if (max < 0) max = 0;
    int32_t& scroll = ed->libman.scroll;
    scroll -= (int32_t)dy * 48;
    if (scroll > max) scroll = max;
    if (scroll < 0) scroll = 0;
}

bool libman_scroll_m(ed_state* ed, float dy) {
    if (!ed->libman.open) return false;
    ed_smooth& anim = ed->anims[4];
    // The immediate path must cancel a running animation, which would otherwise go on moving the
    // list towards its old target.
    if (ed->reduce_motion || ed->modal_touch_drag) {
        anim.active = 0;
        libman_scroll_by(ed, dy);
        return true;
    }
    // the target moves on from where a running scroll is heading; the frame steps to it
    int32_t now = ed->libman.scroll;
    // libman_scroll_by is borrowed to work out the clamped target, then the shown offset is put
    // back so the list does not jump. Halfway at 20 on the way to 48, one more step down gives a
    // target of 96 and a new animation from 20 to 96.
    if (anim.active) ed->libman.scroll = (int32_t)std::lround(anim.to);
    libman_scroll_by(ed, dy);
    float target = (float)ed->libman.scroll;
    ed->libman.scroll = now;
    anim = {1, (float)now, target, ed->frame_ms ? ed->frame_ms : 1};
    return true;
}

// While the dialog is open every click is answered as taken, even one that hits nothing. The
// header is tested first, then the filter band, then the cards.
bool libman_click(ed_state* ed, float px, float py) {
    ed_libman& lm = ed->libman;
    if (!lm.open) return false;
    if (py < 64) {
        if (px < 170) {
            lm.open = 0;
            lm.search_focus = 0;
        }
        return true;
    }
    float chips[65][4];
    float top = libman_chip_layout(ed, chips) + 72;
    if (py < top) {
        bool w = wide(ed);
        float fx = w ? 40.f : 12.f, fw = w ? 340.f : (float)ed->window_w - 24;
        bool focused = lm.search_focus;
        lm.search_focus = inside(px, py, fx, 78, fw, 44);
        // Called only when the click gives the field the focus, so clicking in a field already
        // being edited does not start the selection over.
        if (lm.search_focus && !focused) te_start_selected(ed, lm.search);
        if (!lm.search_focus)
            for (int32_t i = 0; i < 1 + lm.category_count; ++i)
                if (inside(px, py, chips[i][0], chips[i][1], chips[i][2], chips[i][3])) {
                    // The new category has its own list, and the old offset could lie past its
                    // end.
                    lm.scroll = 0;
                    lm.category = i - 1;
                    break;
                }
        return true;
    }
    lm.search_focus = 0;
    float m = margin(ed), bottom = list_bottom(ed, top);
    // The margins and the band below the list hold no cards, but a click there has already taken
    // the focus from the search field.
    if (px < m || px >= (float)ed->window_w - m || py >= bottom) return true;
    int found[k_results];
    int32_t n = results(ed, found);
    for (int32_t i = 0; i < n; ++i) {
        float r[4];
        card_rect(ed, i, top, r);
        if (r[1] + r[3] <= top || r[1] >= bottom) continue;
        if (inside(px, py, r[0], r[1], r[2], r[3])) {
            choose(ed, found[i]);
            return true;
        }
    }
    return true;
}

bool libman_key_m(ed_state* ed, int32_t key) {
    ed_libman& lm = ed->libman;
    if (!lm.open) return false;
    if (key == QV_KEY_ESCAPE) {
        lm.open = 0;
        lm.search_focus = 0;
        return true;
    }
    // search_len mirrors the text's length, so it is recomputed whenever te_key reports true.
    // Other keys are still answered as taken.
    if (lm.search_focus && te_key(ed, lm.search, sizeof lm.search, key, false))
        lm.search_len = (int32_t)std::strlen(lm.search);
    return true;
}

bool libman_text(ed_state* ed, const char* text) {
    ed_libman& lm = ed->libman;
    if (!lm.open) return false;
    if (lm.search_focus && text) {
        te_insert(ed, lm.search, sizeof lm.search, text, false);
        lm.search_len = (int32_t)std::strlen(lm.search);
    }
    return true;
}

// Paints from back to front and publishes the accessibility nodes along the way. Positions repeat
// those in libman_click, so a control moved here must be moved there as well.
void libman_render(ed_state* ed, qv_renderable* list) {
    ed_libman& lm = ed->libman;
    if (!lm.open || !ed_widgets_bound()) return;
    float W = (float)ed->window_w, H = (float)ed->window_h;
    bool back_hover = inside(ed->pointer_x, ed->pointer_y, 0, 0, 170, 64);
    qv_ed_w.fill_rect(list, 0, 0, W, H, COL_UI_BG);
    qv_ed_w.fill_rect(list, 0, 0, W, 64, COL_MENU);
    if (back_hover) qv_ed_w.fill_circle(list, 36, 32, 18, {1, 1, 1, 0.08f});
    qv_ed_w.ripple(list, 18, 14, 36, 36, 18, COL_WHITE);
    qv_ed_w.icon(list, 0xE5C4, false, 36, 32, 20, COL_WHITE);
    qv_ed_w.text_c(list, "Escolha uma Extensão", 72, 32, COL_WHITE, 22);
    qv_a11y_tree* tree = tree_of(ed);
    if (tree) {
        // The dialog node stays open until the end, so both ways out below must pop it.
        int32_t dialog = qv_a11y_push(tree, QV_A11Y_DIALOG, "Escolha uma Extensão", 0, 0, W, H);
        qv_a11y_add_states(tree, dialog, 128);
    }
    leaf(tree, QV_A11Y_BUTTON, "Voltar", 0, 0, 170, 64, QV_A11Y_ACTIVATE);
    float chips[65][4];
    float top = libman_chip_layout(ed, chips) + 72;
    qv_ed_w.fill_rect(list, 0, 64, W, top - 8 - 64, COL_WHITE);
    qv_ed_w.fill_rect(list, 0, top - 8, W, 1, COL_BORDER);
    bool w = wide(ed);
    float fx = w ? 40.f : 12.f, fw = w ? 340.f : W - 24;
    if (lm.search_focus) {
        // Two nested shapes make the focus ring: the outer reaches 1 beyond the field and the
        // inner stops 1 inside it, leaving a ring 2 thick.
        qv_ed_w.fill_rrect(list, fx - 1, 77, fw + 2, 46, 23, COL_MENU);
        qv_ed_w.fill_rrect(list, fx + 1, 79, fw - 2, 42, 21, COL_UI_BG);
    } else {
        qv_ed_w.fill_rrect(list, fx, 78, fw, 44, 22, COL_UI_BG);
    }
    qv_ed_w.icon(list, 0xEF7A, false, fx + 28, 100, 24, COL_TEXT_DIM);
    // The text stays in the field, shifted left as far as the caret needs.
    float room = std::max(fw - 52 - 20, 0.f);
    if (!lm.search[0]) qv_ed_w.text_c(list, "Buscar", fx + 52, 100, COL_TEXT_DIM, 16);
    te_line(ed, list, lm.search, sizeof lm.search, lm.search_focus, fx + 52, 100, room, 16,
            COL_TEXT);
    ax_field(ed, "Buscar", lm.search, lm.search_focus, fx, 78, fw, 44);
    for (int32_t i = 0; i < 1 + lm.category_count; ++i) {
        const float* c = chips[i];
        if (c[2] <= 0) continue;
        bool selected = i == lm.category + 1;
        bool hover = inside(ed->pointer_x, ed->pointer_y, c[0], c[1], c[2], c[3]);
        if (selected) {
            qv_ed_w.fill_rrect(list, c[0], c[1], c[2], c[3], 8, COL_TAB_OFF);
        } else {
            qv_ed_w.fill_rrect(list, c[0], c[1], c[2], c[3], 8, COL_BORDER);
            qv_ed_w.fill_rrect(list, c[0] + 1, c[1] + 1, c[2] - 2, c[3] - 2, 7, COL_WHITE);
        }
        if (hover)
            qv_ed_w.fill_rrect(list, c[0], c[1], c[2], c[3], 8,
                               {COL_TEXT.r, COL_TEXT.g, COL_TEXT.b, 0.08f});
        qv_ed_w.ripple(list, c[0], c[1], c[2], c[3], 8, COL_TEXT);
        if (selected) qv_ed_w.icon(list, 0xE668, false, c[0] + 17, c[1] + 16, 18, COL_MENU);
        char label[64];
        // the chip was sized from this very width: the half pixel absorbs the rounding
        fit_text(label, sizeof label, chip_label(ed, i), 14,
                 (c[2] - (selected ? 46 : 24)) / 1.04f + 0.5f);
        qv_ed_w.text_f(list, label, QV_FONT_MEDIUM, c[0] + (selected ? 34 : 12), c[1] + 16,
                       COL_TEXT, 14);
        int32_t n =
            leaf(tree, QV_A11Y_OPTION, chip_label(ed, i), c[0], c[1], c[2], c[3], QV_A11Y_ACTIVATE);
        if (n >= 0 && selected) qv_a11y_add_states(tree, n, QV_A11Y_CHECKED);
    }
    // The list ends above the band the toasts take at the window's bottom.
    float bottom = list_bottom(ed, top);
    qv_ed_w.fill_rect(list, 0, top, W, H - top, COL_UI_BG);
    if (bottom < H) qv_ed_w.fill_rect(list, 0, bottom, W, 1, COL_BORDER);
    // Keeps half-scrolled cards from painting over the filters and the toast band; each exit below
    // has to clear it.
    clip_set(ed, list, 0, top, W, bottom - top);
    if (tree) qv_a11y_push(tree, QV_A11Y_LIST, "Libraries", 0, top, W, bottom - top);
    int found[k_results];
    int32_t n = results(ed, found);
    if (n == 0) {
        // The list node is popped first, so the message is published under the dialog rather than
        // as part of an empty list.
        if (tree) qv_a11y_pop(tree);
        clip_clear(ed, list);
        const char* none = "Nenhuma library encontrada.";
        float nx = margin(ed), ny = top + 40;
        qv_ed_w.text_c(list, none, nx, ny, COL_TEXT_DIM, 13);
        ax_text(ed, none, none, nx, ny, 13);
        if (tree) qv_a11y_pop(tree);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        float r[4];
        card_rect(ed, i, top, r);
        // Cards come in order of height on the screen: one above the list is only skipped, while
        // the first one below it ends the loop.
        if (r[1] + r[3] <= top) continue;
        if (r[1] >= bottom) break;
        const qv_manifest* m = qv_libman_entry(found[i]);
        if (!m) continue;
        float x = r[0], y = r[1], cw = r[2];
        qv_ed_w.shadow(list, x, y, cw, 190, 12, 1);
        qv_ed_w.fill_rrect(list, x, y, cw, 190, 12, COL_WHITE);
        qv_ed_w.fill_rrect(list, x, y, cw, 56, 12, rgb(m->color));
        // Squares off the lower corners of the coloured band, which was drawn with all four
        // rounded.
        qv_ed_w.fill_rect(list, x, y + 40, cw, 16, rgb(m->color));
        qv_ed_w.icon(list, 0xE87B, false, x + 28, y + 28, 24, COL_WHITE);
        // Each text stays inside its card, shortened with "…"; the path leaves the
        // "carregada" chip its corner.
        bool loaded = qv_libman_loaded(found[i]);
        float chip_w = 1.04f * text_w("carregada", 14) + 46;
        char shown[sizeof m->shared_library];
        // 68 is the 52 taken by the icon on the left plus 16 on the right; dividing by 1.04 allows
        // for the medium font, as for the category chips.
        fit_text(shown, sizeof shown, m->category, 16, (cw - 68) / 1.04f);
        qv_ed_w.text_f(list, shown, QV_FONT_MEDIUM, x + 52, y + 28, COL_WHITE, 16);
        fit_text(shown, sizeof shown, m->name, 22, cw - 32);
        qv_ed_w.text_c(list, shown, x + 16, y + 84, COL_TEXT, 22);
        fit_text(shown, sizeof shown, m->description, 14, cw - 32);
        qv_ed_w.text_c(list, shown, x + 16, y + 114, COL_TEXT_DIM, 14);
        fit_text(shown, sizeof shown, m->shared_library, 12, cw - 32 - (loaded ? chip_w + 8 : 0));
        qv_ed_w.text_c(list, shown, x + 16, y + 168, COL_TEXT_DIM, 12);
        if (loaded) {
            float chip_x = x + cw - 16 - chip_w, chip_y = y + 190 - 38;
            qv_ed_w.fill_rrect(list, chip_x, chip_y, chip_w, 32, 8, k_loaded_fill);
            qv_ed_w.icon(list, 0xF0BE, false, chip_x + 17, chip_y + 16, 18, COL_FLAG_DARK);
            qv_ed_w.text_f(list, "carregada", QV_FONT_REGULAR, chip_x + 34, chip_y + 16,
                           COL_FLAG_DARK, 14);
        }
        qv_ed_w.ripple(list, x, y, cw, 190, 12, COL_TEXT);
        // Published as far as it shows between the list's ends.
        float shown_y = std::max(y, top), shown_h = std::min(y + 190, bottom) - shown_y;
        if (int32_t node =
                leaf(tree, QV_A11Y_ITEM, m->name, x, shown_y, cw, shown_h, QV_A11Y_ACTIVATE);
            node >= 0) {
            qv_a11y_set_description(tree, node, m->description);
            qv_a11y_set_value(tree, node, qv_libman_loaded(found[i]) ? "carregada" : "");
        }
    }
    if (tree) {
        // Closes the list node, then the dialog node.
        qv_a11y_pop(tree);
        qv_a11y_pop(tree);
    }
    clip_clear(ed, list);
}
