// The scratchblocks preview dialog: the current tab as text, copied to the clipboard with
// the forum's tags or saved to a file; and pasting text from the clipboard into a new tab.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/access.h"
#include "menu/menu.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "sbed/sbed.h"
#include "ui/ui.h"

// Shows the current tab's notation in a modal preview and brings clipboard text in as a new tab.
// Opening stores an exported snapshot in `sbp_text`, which drawing and copying read until closing
// frees it; later edits to the tab do not reach it. Scrolling moves `sbp_first` loosely and
// drawing brings it back into range. Drawing and clicks take their rectangles from the same two
// helpers, so a layout change belongs there. Pasting does not use the dialog's state: it goes
// straight to the import, with the appear flag raised around it.
void start_path(ed_state* ed, int32_t purpose, const char* initial_name);

namespace {

constexpr qv_ed_col COL_CODE_BG = {40 / 255.f, 44 / 255.f, 52 / 255.f, 1};
constexpr qv_ed_col k_line = {230 / 255.f, 230 / 255.f, 230 / 255.f, 1};
constexpr qv_ed_col k_line_end = {150 / 255.f, 160 / 255.f, 180 / 255.f, 1};
constexpr qv_ed_col k_line_cat = {120 / 255.f, 130 / 255.f, 150 / 255.f, 1};
constexpr int32_t k_key_escape = 1, k_key_c = 66;
// Indexed like the labels below, and sbp_click acts by the same index: 0 copies, 1 saves, 2
// closes.
constexpr float k_button_w[3] = {130, 110, 90};
const char* const k_button_label[3] = {"Copiar", "Salvar...", "Fechar"};

// Leaves 40 on each side up to 760 by 560, centred: a 1000 by 600 window gives 760 by 520 at (120,
// 40).
void dialog_rect(const ed_state* ed, float* x, float* y, float* w, float* h) {
    float W = (float)ed->window_w, H = (float)ed->window_h;
    *w = W - 80 < 760 ? W - 80 : 760;
    *h = H - 80 < 560 ? H - 80 : 560;
    // A window under 80 wide or high would otherwise give a negative size.
    if (*w < 0) *w = 0;
    if (*h < 0) *h = 0;
    *x = (W - *w) / 2;
    *y = (H - *h) / 2;
}

// Counts line ends, so a last line without one is not counted: "a\nb" gives 1. Null gives 0.
int32_t line_breaks(const char* text) {
    int32_t n = 0;
    for (const char* p = text; p && *p; ++p) n += *p == '\n';
    return n;
}

qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

// Raises the appear flag for blocks an import makes, restarting the stagger when it was off.
struct appear_scope {
    ed_state* ed;
    uint8_t was;
    explicit appear_scope(ed_state* e) : ed(e), was(e->appear) {
        if (!was) {
            ed->appear = 1;
            ed->appear_counter = 0;
        }
    }
    // Restores the earlier value on every way out, so a scope inside another leaves the flag
    // raised and the outer count running.
    ~appear_scope() { ed->appear = was; }
};

}  // namespace

bool sb_import_with_appear(ed_state* ed, const char* text, const char* source) {
    // Must live until the import returns: the import reads the flag when it staggers the loaded
    // blocks.
    appear_scope scope(ed);
    return sb_import_text_(ed, text, source);
}

void sbp_open(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    if (!tab || !tab_class(tab)->has_workspace) {
        ed_status(ed, false, "Só abas de blocos viram scratchblocks");
        return;
    }
    // Exported before the old text is freed, so a failed export leaves an open preview as it was.
    // The -1 asks for every stack.
    char* text = ed_scratchblocks_export(ed, &tab->pool, -1);
    if (!text) return;
    std::free(ed->sbp_text);
    ed->sbp_text = text;
    ed->sbp_first = 0;
    ed->sbp_shown = 1;
}

bool sbp_is_open(const ed_state* ed) { return ed->sbp_shown; }

void sbp_close(ed_state* ed) {
    std::free(ed->sbp_text);
    // Cleared so that a second close, or the next open, does not free the same text again.
    ed->sbp_text = nullptr;
    ed->sbp_shown = 0;
}

// Places the buttons from the right edge leftwards, 10 apart. For a dialog 760 wide at x 120 the
// right limit is 856, and buttons 0, 1 and 2 start at 726, 606 and 506.
void sbp_button_pos(const ed_state* ed, int32_t i, float* x, float* y, float* w) {
    float dx, dy, dw, dh;
    dialog_rect(ed, &dx, &dy, &dw, &dh);
    float right = dx + dw - 24, sum = 0;
    for (int32_t k = 0; k <= i && k < 3; ++k) sum += k_button_w[k];
    *x = right - sum - 10.f * (float)i;
    *y = dy + dh - 46;
    *w = i >= 0 && i < 3 ? k_button_w[i] : 0;
}

void sbp_copy(ed_state* ed) {
    if (!ed->sbp_text) return;
    // The two tags with their line ends take 33 bytes and the terminator one, so 40 covers them.
    size_t n = std::strlen(ed->sbp_text) + 40;
    char* wrapped = static_cast<char*>(std::malloc(n));
    bool ok = false;
    if (wrapped) {
        std::snprintf(wrapped, n, "[scratchblocks]\n%s[/scratchblocks]\n", ed->sbp_text);
        ok = qv_graphics_set_clipboard(wrapped);
        std::free(wrapped);
    }
    if (ok)
        ed_status(ed, true, "Copiado - é só colar no fórum");
    else
        ed_status(ed, false, "Não consegui copiar");
}

// Returns true for a click anywhere, so nothing under the dialog gets it; a click outside the
// buttons does not close it.
bool sbp_click(ed_state* ed, float px, float py) {
    for (int32_t i = 0; i < 3; ++i) {
        float x, y, w;
        sbp_button_pos(ed, i, &x, &y, &w);
        if (px < x || px >= x + w || py < y || py >= y + 34) continue;
        if (i == 0) {
            sbp_copy(ed);
        } else {
            // Closing frees the preview's text before the path is asked for, so what follows
            // cannot rely on `sbp_text`.
            sbp_close(ed);
            if (i == 1) start_path(ed, 13, "script.txt");
        }
        return true;
    }
    return true;
}

// Takes every key while the dialog is up, also those it does nothing with.
bool sbp_key(ed_state* ed, int32_t key, bool ctrl) {
    if (key == k_key_escape)
        sbp_close(ed);
    else if (ctrl && key == k_key_c)
        sbp_copy(ed);
    return true;
}

void sbp_scroll(ed_state* ed, float dy) {
    // Drawing clamps the line; this only keeps the step and the sum inside the integer range.
    float step = dy * 3;
    // NaN would pass both limits below, and converting it to an integer is undefined.
    if (std::isnan(step)) return;
    if (step < -1e8f) step = -1e8f;
    if (step > 1e8f) step = 1e8f;
    int64_t moved = (int64_t)ed->sbp_first - (int64_t)step;
    ed->sbp_first = moved > 100000000    ? 100000000
                    : moved < -100000000 ? -100000000
                                         : (int32_t)moved;
}

void sbp_render(ed_state* ed, qv_renderable* list) {
    if (!ed->sbp_shown || !ed->sbp_text || !ed_widgets_bound()) return;
    float W = (float)ed->window_w, H = (float)ed->window_h;
    float x, y, dw, dh;
    dialog_rect(ed, &x, &y, &dw, &dh);
    qv_ed_w.fill_rect(list, 0, 0, W, H, {0, 0, 0, 0.32f});
    qv_ed_w.shadow(list, x, y, dw, dh, 28, 3);
    qv_ed_w.fill_rrect(list, x, y, dw, dh, 28, COL_WHITE);

    const char* tab_name = cur_tab(ed) ? cur_tab(ed)->name : "";
    char title[160];
    std::snprintf(title, sizeof title, "Prévia scratchblocks - %s", ed_cut<95>(tab_name).text);
    qv_ed_w.icon(list, 0xE6B8, false, x + 36, y + 32, 24, COL_MENU);
    char shown[256];
    fit_text(shown, sizeof shown, title, 24, dw - 60 - 24);
    qv_ed_w.text_c(list, shown, x + 60, y + 32, COL_TEXT, 24);
    qv_a11y_tree* tree = tree_of(ed);
    if (tree) {
        // Opens the dialog's node, under which the text, count and buttons are added; the pop at
        // the end must stay paired with it, so no return may come between.
        int32_t node = qv_a11y_push(tree, QV_A11Y_DIALOG, title, x, y, dw, dh);
        qv_a11y_add_states(tree, node, 128);
    }

    // The text is what the dialog is for: no message covers it.
    toast_keep_clear(ed, x + 24, y + 68, dw - 48, dh - 132);
    qv_ed_w.fill_rrect(list, x + 24, y + 68, dw - 48, dh - 132, 12, COL_CODE_BG);
    clip_set(ed, list, x + 28, y + 72, dw - 56, dh - 140);
    int32_t breaks = line_breaks(ed->sbp_text);
    char count[96];
    std::snprintf(count, sizeof count, "%d linhas  -  Copiar já inclui [scratchblocks]", breaks);
    if (tree) {
        // The node keeps only the text's start; the line count under the area says how much
        // there is.
        int32_t node = qv_a11y_add(tree, QV_A11Y_TEXT_FIELD, "scratchblocks", x + 24, y + 68,
                                   dw - 48, dh - 132);
        qv_a11y_set_value(tree, node, ed->sbp_text);
        qv_a11y_set_description(tree, node, count);
    }
    // Whole 19-high rows that fit: a height of 560 gives 412 / 19, so 21. With 50 line ends the
    // last start is then 29. In a dialog too short for one row nothing is drawn.
    int32_t visible = (int32_t)((dh - 148) / 19);
    int32_t most = breaks - visible > 0 ? breaks - visible : 0;
    // The clamped value is stored back, so the next scroll step starts from what is on screen.
    if (ed->sbp_first > most) ed->sbp_first = most;
    if (ed->sbp_first < 0) ed->sbp_first = 0;
    const char* p = ed->sbp_text;
    for (int32_t line = 0; *p && line < ed->sbp_first + visible; ++line) {
        const char* end = std::strchr(p, '\n');
        size_t len = end ? (size_t)(end - p) : std::strlen(p);
        if (line >= ed->sbp_first) {
            // Indentation becomes a fixed 8 per space, whatever the font's own blank measures, and
            // leaves `text` bare for the "end" and "else" comparison.
            size_t spaces = 0;
            while (spaces < len && p[spaces] == ' ') ++spaces;
            char text[256];
            size_t n = quovix::util::utf8_cut_length(p + spaces, len - spaces, 255);
            std::memcpy(text, p + spaces, n);
            text[n] = 0;
            float cy = y + 80 + 19 * ((float)(line - ed->sbp_first) + 0.5f);
            float tx = x + 38 + 8 * (float)spaces;
            bool dim = std::strcmp(text, "end") == 0 || std::strcmp(text, "else") == 0;
            char* cat = std::strstr(text, " :: ");
            if (cat) {
                *cat = 0;
                qv_ed_w.text_c(list, text, tx, cy, k_line, 13);
                // Measured after the text was cut at " :: ", so the width is that of the words
                // alone; `cat + 1` skips the blank that became the terminator.
                float after = tx + qv_ed_w.text_width(text, 13) + 6;
                qv_ed_w.text_c(list, cat + 1, after, cy, k_line_cat, 13);
            } else {
                qv_ed_w.text_c(list, text, tx, cy, dim ? k_line_end : k_line, 13);
            }
        }
        if (!end) break;
        p = end + 1;
    }
    // The count and buttons lie below the clipped area and would vanish if the clip stayed on.
    clip_clear(ed, list);

    // The count ends before the buttons beside it (shortened in a narrow dialog).
    float first_button, by, bw;
    // Button 2 is the leftmost, so its start limits the count.
    sbp_button_pos(ed, 2, &first_button, &by, &bw);
    float count_x = x + 24, count_y = y + dh - 29;
    fit_text(shown, sizeof shown, count, 12, first_button - 12 - count_x);
    qv_ed_w.text_c(list, shown, count_x, count_y, COL_TEXT_DIM, 12);
    ax_text(ed, count, shown, count_x, count_y, 12);
    for (int32_t i = 0; i < 3; ++i) {
        float bx, by, bw;
        sbp_button_pos(ed, i, &bx, &by, &bw);
        // The same 34-high rectangle, right and bottom edges excluded, as in sbp_click, so the
        // button that lights up is the one a click reaches.
        bool hover = ed->pointer_x >= bx && ed->pointer_x < bx + bw && ed->pointer_y >= by &&
                     ed->pointer_y < by + 34;
        m3_button(list, i == 0 ? 0 : 3, k_button_label[i], i == 0 ? 0xE14D : 0, hover, bx, by, bw,
                  36, COL_MENU, COL_MENU);
        if (tree) {
            int32_t node = qv_a11y_add(tree, QV_A11Y_BUTTON, k_button_label[i], bx, by, bw, 34);
            qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
        }
    }
    if (tree) qv_a11y_pop(tree);
}

void sb_paste(ed_state* ed) {
    char* text = qv_graphics_get_clipboard();
    if (!text || !text[0]) {
        // The clipboard text is owned here and freed on both paths; free accepts the null of a
        // failed read.
        std::free(text);
        ed_status(ed, false, "A área de transferência está vazia");
        return;
    }
    // The result can be dropped because the import reports success and failure in the status line
    // itself.
    sb_import_with_appear(ed, text, "Colado");
    std::free(text);
}
