// The file dialog's drawing, accessibility nodes and pointer presses. Both compute the
// geometry afresh, so the dialog follows the window at once.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "fd.h"
#include "quovix/graphics.h"

namespace {

using fd::rect;

// Splits 0xRRGGBB into float channels from 0 to 1, so 0x4c97ff becomes 76/255, 151/255 and 1.
// Opacity is a separate argument; bits above the low 24 are ignored.
constexpr qv_ed_col hex(uint32_t v, float a = 1) {
    return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, a};
}

constexpr qv_ed_col COL_TEXT = hex(0x575e75);
constexpr qv_ed_col COL_TEXT_DIM = hex(0x969baf);
constexpr qv_ed_col COL_MENU = hex(0x4c97ff);
constexpr qv_ed_col COL_PANEL = hex(0xffffff);
constexpr qv_ed_col COL_WHITE = hex(0xffffff);
constexpr qv_ed_col COL_UI_BG = hex(0xe5f0ff);
constexpr qv_ed_col COL_TAB_OFF = hex(0xd9e3f2);
constexpr qv_ed_col COL_BORDER = hex(0xd9d9d9);
constexpr qv_ed_col COL_FD_ERR = hex(0xdc3c3c);
constexpr qv_ed_col COL_DISABLED = hex(0x575e75, 0.38f);

qv_ed_col alpha(qv_ed_col c, float a) { return {c.r, c.g, c.b, a}; }

// The width of a text as drawn in that face.
float face_width(const char* text, int32_t face, float size) {
    // The regular face goes through the editor's own measure, any other face through the graphics
    // library. A text has to be measured in the face it is drawn in, or fit() cuts it at the wrong
    // place.
    if (face == QV_FONT_REGULAR) return qv_ed_w.text_width(text, size);
    return qv_graphics_measure_text_font(text, face, size);
}

// The chips of the path bar. Entry 0 is the root; `start` and `end` are byte offsets into s->dir,
// so the list holds good only while that string is unchanged. `x` is set from `first_shown` on;
// the entries before it have a width but no position.
struct crumb_list {
    int32_t count;
    int32_t first_shown;
    int32_t start[48], end[48];
    float x[48], w[48];
    uint8_t truncated;
};

// Copies the chip's slice of s->dir into `out`, cut to `size`. The root is written apart because
// it stands for the slash itself, which the other slices leave out.
void crumb_label(const fd_state* s, const crumb_list& c, int32_t i, char* out, size_t size) {
    if (i == 0)
        std::snprintf(out, size, "/");
    else
        std::snprintf(out, size, "%.*s", c.end[i] - c.start[i], s->dir + c.start[i]);
}

// Splits the folder's path into chips, measures them, then places as many trailing ones as the bar
// holds. For "/home/docs" the offsets are 0 to 1, 1 to 5 and 6 to 10. Nodes, drawing and presses
// all take their chips from here, which keeps them in the same places.
void crumbs(const ed_state* ed, const fd::layout& g, crumb_list* c) {
    const fd_state* s = &ed->files;
    c->count = 1;
    // Ending the root after one byte lets a press treat it like any other chip: the path up to
    // `end` is "/".
    c->start[0] = 0, c->end[0] = 1;
    for (int32_t i = 0; s->dir[i] && c->count < 48;) {
        while (s->dir[i] == '/') ++i;
        // Reached after a trailing slash. Without this test the path would gain an empty chip at
        // its end.
        if (!s->dir[i]) break;
        int32_t b = i;
        while (s->dir[i] && s->dir[i] != '/') ++i;
        c->start[c->count] = b, c->end[c->count] = i;
        ++c->count;
    }
    // The 52 units taken off the bar's width below hold the left margin, the "..." and some room
    // at the right, so even a single chip at its widest stays inside the bar.
    float bw = g.crumbs.w;
    char label[1024];
    for (int32_t i = 0; i < c->count; ++i) {
        crumb_label(s, *c, i, label, sizeof label);
        // Measured as drawn, 14 units in the medium face: the label is fitted by the same
        // measure, so a chip holds its whole label.
        c->w[i] = std::min(face_width(label, QV_FONT_MEDIUM, 14) + 16, bw - 52);
    }
    // The last chip is shown whatever its width, then older ones are added towards the root while
    // they fit, each costing 14 more for its gap. With a bar of 300 the limit is 248: for chips of
    // 30, 100, 100 and 60 the sum runs 60, 174, then 288, which is too much, so `first_shown` is
    // 2.
    int32_t last = c->count - 1;
    float sum = c->w[last];
    c->first_shown = last;
    for (int32_t i = last - 1; i >= 0; --i) {
        if (sum + c->w[i] + 14 > bw - 52) break;
        sum += c->w[i] + 14;
        c->first_shown = i;
    }
    c->truncated = c->first_shown > 0;
    // The 30 units make room for the "..." that draw() puts before the first chip when older ones
    // are left out.
    float x = g.crumbs.x + 6 + (c->truncated ? 30 : 0);
    for (int32_t i = c->first_shown; i < c->count; ++i) {
        c->x[i] = x;
        // No chevron follows the root, so 2 units are enough there; the other chips leave 14, with
        // the chevron in the middle.
        x += c->w[i] + (i == 0 ? 2 : 14);
    }
}

// Fits a text drawn in a face to a width, shortening it a whole character at a time and
// adding "...". A width given as a measured one plus margins less those margins may differ
// from the measure in its last bits: a hundredth of a unit is spared.
void fit(char* out, size_t size, const char* text, float font, float max_w,
         int32_t face = QV_FONT_REGULAR) {
    // Widens the limit before both comparisons, the one for the whole text and the one for each
    // shortened candidate.
    max_w += 0.01f;
    if (face_width(text, face, font) <= max_w) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    char cand[512];
    int32_t n = (int32_t)std::strlen(text);
    // Each pass drops one byte, then steps back over UTF-8 continuation bytes (10xxxxxx), so the
    // cut falls where a character starts. For "é", bytes C3 A9, the first step lands on A9 and the
    // second on C3, and both bytes go.
    while (n > 0) {
        --n;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
        std::snprintf(cand, sizeof cand, "%.*s...", n, text);
        if (face_width(cand, face, font) <= max_w) break;
    }
    // When not even one character fits, the bare "..." is given, though it may itself be wider
    // than the limit.
    if (n <= 0) std::snprintf(cand, sizeof cand, "...");
    std::snprintf(out, size, "%s", cand);
}

// What one frame needs, built afresh by qv_editor_files_view and passed to a11y() and draw(). `g`
// has to be filled by compute_layout before either runs; `px` and `py` are the pointer's position.
struct view {
    ed_state* ed;
    qv_renderable* list;
    fd_state* s;
    fd::layout g;
    float px, py;
    // Nothing behind the replace question lights up while it is open. Its own two buttons
    // therefore test the pointer with has() directly.
    bool hover(const rect& r) const { return !s->confirm && r.has(px, py); }
};

// `x` is the left edge and `cy` the centre line. The empty box is an 18-unit square with a white
// 14-unit one inside it, which leaves a frame 2 units thick; a ticked box stays solid under its
// icon.
void checkbox(qv_renderable* list, bool ticked, const char* label, float x, float cy) {
    qv_ed_w.fill_rrect(list, x, cy - 9, 18, 18, 2, ticked ? COL_MENU : COL_TEXT_DIM);
    if (ticked)
        qv_ed_w.icon(list, 0xE668, false, x + 9, cy, 16, COL_WHITE);
    else
        qv_ed_w.fill_rrect(list, x + 2, cy - 7, 14, 14, 1, COL_WHITE);
    qv_ed_w.text_f(list, label, 0, x + 28, cy, COL_TEXT, 14);
}

// The label is centred for a button 104 by 36: 52 and 18 are the halves. text_width() measures the
// regular face while the label is drawn in face 1, hence the factor 1.04. A label measured at 50
// counts as 52 and starts at b.x + 26.
void cancel_button(const view& v, const rect& b, bool hovered) {
    if (hovered) qv_ed_w.fill_rrect(v.list, b.x, b.y, b.w, b.h, 18, alpha(COL_MENU, 0.08f));
    qv_ed_w.ripple(v.list, b.x, b.y, b.w, b.h, 18, COL_MENU);
    qv_ed_w.text_f(v.list, "Cancelar", 1, b.x + 52 - qv_ed_w.text_width("Cancelar", 14) * 1.04f / 2,
                   b.y + 18, COL_MENU, 14);
}

// Painted from back to front: the fill, the hover veil, the ripple, then the label, so neither
// effect covers the text. The label is centred as in cancel_button and needs the same 104 by 36
// size.
void filled_button(const view& v, const rect& b, const char* label, qv_ed_col fill, bool hovered) {
    qv_ed_w.fill_rrect(v.list, b.x, b.y, b.w, b.h, 18, fill);
    if (hovered) qv_ed_w.fill_rrect(v.list, b.x, b.y, b.w, b.h, 18, alpha(COL_WHITE, 0.08f));
    qv_ed_w.ripple(v.list, b.x, b.y, b.w, b.h, 18, COL_WHITE);
    qv_ed_w.text_f(v.list, label, 1, b.x + 52 - qv_ed_w.text_width(label, 14) * 1.04f / 2, b.y + 18,
                   COL_WHITE, 14);
}

// Picks icon and colour from the extension, ignoring the case of its letters. A name with no
// extension, or one not in the table, gets the grey icon set at the end.
void file_icon(const char* name, uint32_t* cp, qv_ed_col* col) {
    const char* dot = std::strrchr(name, '.');
    // A dot that opens the name marks a hidden file, not an extension: ".profile" has none, while
    // ".profile.json" has ".json".
    const char* ext = dot && dot != name ? dot : "";
    struct row {
        const char* exts;
        uint32_t cp;
        uint32_t colour;
    };
    static const row k_rows[4] = {{".json .xml .csv", 0xEAD3, 0xff8c1a},
                                  {".png .jpg .jpeg .bmp .ppm .svg", 0xE3F4, 0x0fbd8c},
                                  {".so", 0xE87B, 0x9966ff},
                                  {".c .h .py .md .toml", 0xE86F, 0x4c97ff}};
    size_t len = std::strlen(ext);
    // Walks each row's list, whose extensions are parted by single spaces. With no extension,
    // `len` is 0 and no row is searched.
    for (const row& r : k_rows)
        for (const char* p = r.exts; len && *p;) {
            const char* e = std::strchr(p, ' ');
            size_t tl = e ? (size_t)(e - p) : std::strlen(p);
            // Equal lengths are required as well as equal letters, otherwise ".c" would match the
            // start of ".csv".
            if (tl == len && strncasecmp(p, ext, len) == 0) {
                *cp = r.cp, *col = hex(r.colour);
                return;
            }
            // Steps over the space too; after the last extension there is none, and `p` stops on
            // the terminating zero, which ends the row.
            p += tl + (e ? 1 : 0);
        }
    *cp = 0xE66D, *col = hex(0x969baf);
}

// The answer points into `path` and lives as long as it does. A path ending in a slash gives an
// empty string.
const char* base_of(const char* path) {
    const char* b = std::strrchr(path, '/');
    return b ? b + 1 : path;
}

// A line the dialog shows for the user to read, where it is drawn: the whole text, the text as
// drawn (fitted), its left edge, centre line, size and face. Drawing and node take it from
// here. No text: not shown.
struct read_line {
    // Borrowed, not copied: the text it points to has to outlive the line.
    const char* whole = "";
    // Empty means the line is not shown, and read_node() then adds no node.
    char shown[256] = "";
    float x = 0, cy = 0, size = 0;
    int32_t face = QV_FONT_REGULAR;
};

// Why the list shows no file, in its middle; none while it shows one, or a message.
read_line empty_line(const fd_state* s, const fd::layout& g) {
    read_line l;
    // A single entry of kind 2 is the ".." row, so a folder holding nothing else still counts as
    // empty. A message takes precedence over this line.
    if ((s->count == 0 || (s->count == 1 && s->entries[0].kind == 2)) && !s->message[0]) {
        // With a filter in force the folder may hold files that are merely left out, so the
        // wording says that none match, not that the folder is empty.
        l.whole =
            s->filter[0] && !s->all_files ? "Nenhum arquivo compatível nesta pasta" : "Pasta vazia";
        std::snprintf(l.shown, sizeof l.shown, "%s", l.whole);
        l.size = 13;
        l.x = g.LX + (g.LW - qv_ed_w.text_width(l.shown, l.size)) / 2;
        l.cy = g.LT + g.LH / 2;
    }
    return l;
}

// Which files the list keeps to, right of "Todos os arquivos"; none while all are shown.
read_line filter_line(const fd_state* s, const fd::layout& g, char* hint, size_t size) {
    read_line l;
    if (s->filter[0] && !s->all_files) {
        // The text is written to the caller's buffer and `whole` points there, so `hint` has to
        // stay alive as long as the returned line is used.
        std::snprintf(hint, size, "(%s)", s->filter);
        l.whole = hint;
        l.size = 12;
        // The room runs from the hint's left edge to 16 units before the hidden files checkbox.
        // Only `shown` is shortened; the node still reads the whole filter.
        fit(l.shown, sizeof l.shown, hint, l.size, g.hidden_x - 16 - g.hint_x);
        l.x = g.hint_x;
        l.cy = g.check_top + 18;
    }
    return l;
}

// The replace question, in its two lines as box B shows them: `first` holds the first.
struct question {
    // lines[0].whole points at this array. A copied question would still refer to the original's
    // text, so it is filled in place and used where it stands.
    char first[400];
    read_line lines[2];
};
void question_lines(const fd_state* s, const fd::layout& g, question* q) {
    const rect& b = g.box;
    // The name field may hold a whole path; the question quotes just its last part.
    std::snprintf(q->first, sizeof q->first, "\"%s\" já existe.", base_of(s->name));
    read_line& name = q->lines[0];
    name.whole = q->first;
    name.size = 20;
    fit(name.shown, sizeof name.shown, q->first, name.size, 380);
    name.x = b.x + 24, name.cy = b.y + 36;
    read_line& ask = q->lines[1];
    ask.whole = "Deseja substituir o arquivo?";
    std::snprintf(ask.shown, sizeof ask.shown, "%s", ask.whole);
    ask.size = 14;
    ask.x = b.x + 24, ask.cy = b.y + 64;
}

// Where a line's ink lies: within 0.7 of its size either side of its centre line.
rect ink(const read_line& l) {
    // A line of size 20 centred at 36 covers 22 to 50, a height of 28. The width is that of the
    // fitted text, not of the whole one.
    return {l.x, l.cy - 0.7f * l.size, face_width(l.shown, l.face, l.size), 1.4f * l.size};
}

// Its node: a text over its ink.
void read_node(qv_a11y_tree* t, const read_line& l) {
    // The node carries the unshortened text but covers just what is drawn.
    if (!l.shown[0]) return;
    rect r = ink(l);
    qv_a11y_add(t, QV_A11Y_TEXT, l.whole, r.x, r.y, r.w, r.h);
}

// Adds the dialog's nodes from the same layout and crumb list that draw() uses, so each node lies
// over its control. Every push needs its pop, or the nodes that follow would end up inside the
// wrong parent.
void a11y(const view& v, qv_a11y_tree* t, const crumb_list& c) {
    const fd_state* s = v.s;
    const fd::layout& g = v.g;
    const rect& d = g.dialog;
    int32_t n = qv_a11y_push(t, QV_A11Y_DIALOG, s->title, d.x, d.y, d.w, d.h);
    qv_a11y_set_states(t, n, 128);
    n = qv_a11y_add(t, QV_A11Y_BUTTON, "Fechar", g.close_x - 14, g.close_y - 14, 28, 28);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    n = qv_a11y_add(t, QV_A11Y_BUTTON, "Pasta acima", g.up.x, g.up.y, g.up.w, g.up.h);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    qv_a11y_set_states(t, n, std::strcmp(s->dir, "/") == 0 ? QV_A11Y_DISABLED : 0);
    n = qv_a11y_push(t, QV_A11Y_TOOLBAR, "Caminho", g.crumbs.x, g.crumbs.y, g.crumbs.w, g.crumbs.h);
    qv_a11y_set_value(t, n, s->dir);
    char label[1024];
    // Chips left out of the bar get no node; the toolbar's value, set above, still gives the full
    // path.
    for (int32_t i = c.first_shown; i < c.count; ++i) {
        crumb_label(s, c, i, label, sizeof label);
        n = qv_a11y_add(t, QV_A11Y_BUTTON, label, c.x[i], g.crumbs.y + 3, c.w[i], 24);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    }
    qv_a11y_pop(t);
    qv_a11y_push(t, QV_A11Y_LIST, "Locais", g.places.x, g.places.y, g.places.w, g.places.h);
    // The list itself is pushed even when the places column has no width, which keeps the pop
    // below balanced.
    if (g.PW > 0)
        for (int32_t i = 0; i < s->place_count; ++i) {
            n = qv_a11y_add(t, QV_A11Y_ITEM, s->place_label[i], d.x + 6, g.T + 30 + 32.0f * i,
                            g.PW - 12, 30);
            qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
            qv_a11y_set_value(t, n, s->place_path[i]);
            // strcmp() answers 0 for equal paths, so the place that is the open folder is the one
            // marked as selected.
            qv_a11y_set_states(t, n, std::strcmp(s->place_path[i], s->dir) ? 0 : QV_A11Y_SELECTED);
        }
    qv_a11y_pop(t);
    qv_a11y_push(t, QV_A11Y_LIST, "Arquivos", g.LX, g.LT, g.LW, g.LH);
    // Nodes exist just for the rows in view. With 12 entries, 8 rows and first_row at 10, these
    // are entries 10 and 11.
    for (int32_t i = s->first_row; i < std::min(s->count, s->first_row + g.rows); ++i) {
        const fd_entry& e = s->entries[i];
        float ry = g.LT + 32.0f * (i - s->first_row);
        n = qv_a11y_add(t, QV_A11Y_ITEM, e.kind == 2 ? ".." : e.name, g.LX + 4, ry + 1, g.LW - 18,
                        30);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        char size[32];
        fd::size_str(size, sizeof size, e.size);
        // Folders and the parent row give a word as their value in place of a size, which has
        // meaning for files alone.
        qv_a11y_set_value(t, n, e.kind == 2 ? "pasta acima" : e.kind == 1 ? "pasta" : size);
        qv_a11y_set_states(t, n, i == s->selected ? QV_A11Y_SELECTED : 0);
    }
    // Added before the pop, so the reason for an empty list is read as part of that list.
    read_node(t, empty_line(s, g));
    qv_a11y_pop(t);
    if (s->message[0])
        qv_a11y_add(t, QV_A11Y_ALERT, s->message, g.LX + 8, g.LT + g.LH - 30, g.LW - 24, 24);
    n = qv_a11y_add(t, QV_A11Y_TEXT_FIELD, "Nome", g.name.x, g.name.y, g.name.w, g.name.h);
    qv_a11y_set_value(t, n, s->name);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE | QV_A11Y_EDIT);
    qv_a11y_set_states(t, n, s->confirm ? 32 : 97);
    if (s->filter[0]) {
        n = qv_a11y_add(t, QV_A11Y_CHECKBOX, "Todos os arquivos", g.L, g.check_top, 180, 36);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_set_states(t, n, s->all_files ? QV_A11Y_CHECKED : 0);
    }
    // Declared here because the line's `whole` points into it until read_node() has run.
    char hint[120];
    read_node(t, filter_line(s, g, hint, sizeof hint));
    n = qv_a11y_add(t, QV_A11Y_CHECKBOX, "Mostrar ocultos", g.hidden_x, g.check_top, 170, 36);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    qv_a11y_set_states(t, n, s->show_hidden ? QV_A11Y_CHECKED : 0);
    const rect& cb = g.cancel_btn;
    const rect& ok = g.confirm_btn;
    n = qv_a11y_add(t, QV_A11Y_BUTTON, "Cancelar", cb.x, cb.y, cb.w, cb.h);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    n = qv_a11y_add(t, QV_A11Y_BUTTON, s->button, ok.x, ok.y, ok.w, ok.h);
    qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
    // The question is a dialog nested in the first one, pushed after the other controls and before
    // the outer pop.
    if (s->confirm) {
        const rect& b = g.box;
        n = qv_a11y_push(t, QV_A11Y_DIALOG, "Substituir arquivo", b.x, b.y, b.w, b.h);
        qv_a11y_set_states(t, n, 128);
        // One text, read whole, over both lines of the question.
        question q;
        question_lines(s, g, &q);
        char text[512];
        std::snprintf(text, sizeof text, "%s %s", q.first, q.lines[1].whole);
        // Here `c` is the second line's ink and hides the crumb list of that name. The joined node
        // reaches from the top of the first line, b.y + 22, to the bottom of the second, b.y +
        // 73.8, and is as wide as the wider of the two.
        rect a = ink(q.lines[0]), c = ink(q.lines[1]);
        float right = std::max(a.x + a.w, c.x + c.w);
        qv_a11y_add(t, QV_A11Y_TEXT, text, a.x, a.y, right - a.x, c.y + c.h - a.y);
        n = qv_a11y_add(t, QV_A11Y_BUTTON, "Cancelar", b.x + 182, b.y + 98, 104, 36);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        n = qv_a11y_add(t, QV_A11Y_BUTTON, "Substituir", b.x + 296, b.y + 98, 104, 36);
        qv_a11y_set_actions(t, n, QV_A11Y_ACTIVATE);
        qv_a11y_pop(t);
    }
    qv_a11y_pop(t);
}

// Paints from back to front, so the order of the blocks matters: the veil over the window, the
// panel, its contents, and last the replace question on top of everything.
void draw(const view& v, const crumb_list& c) {
    qv_renderable* list = v.list;
    const fd_state* s = v.s;
    const fd::layout& g = v.g;
    const rect& d = g.dialog;
    char text[1024];
    qv_ed_w.fill_rect(list, 0, 0, (float)v.ed->window_w, (float)v.ed->window_h,
                      hex(0, 82 / 255.0f));
    qv_ed_w.shadow(list, d.x, d.y, d.w, d.h, 28, 3);
    qv_ed_w.fill_rrect(list, d.x, d.y, d.w, d.h, 28, COL_PANEL);
    qv_ed_w.icon(list, s->save_mode ? 0xE161 : 0xE2C8, false, d.x + 36, d.y + 32, 24, COL_MENU);
    qv_ed_w.text_f(list, s->title, 0, d.x + 60, d.y + 32, COL_TEXT, 24);
    float qx = g.close_x, qy = g.close_y;
    // The close button is round, so the pointer's distance from its centre is compared instead of
    // calling hover(); the test of `confirm` has to be repeated here for that reason.
    if (!s->confirm && std::hypot(v.px - qx, v.py - qy) < 16)
        qv_ed_w.fill_circle(list, qx, qy, 18, alpha(COL_TEXT_DIM, 0.08f));
    qv_ed_w.ripple(list, qx - 18, qy - 18, 36, 36, 18, COL_TEXT_DIM);
    qv_ed_w.icon(list, 0xE5CD, false, qx, qy, 20, COL_TEXT_DIM);
    bool at_root = std::strcmp(s->dir, "/") == 0;
    qv_ed_col up_col = at_root ? COL_DISABLED : COL_TEXT_DIM;
    float ux = g.L + 16, uy = d.y + 82;
    // At the root there is no folder above: the arrow is dimmed and does not light up.
    if (!at_root && v.hover(g.up))
        qv_ed_w.fill_circle(list, ux, uy, 18, alpha(COL_TEXT_DIM, 0.08f));
    qv_ed_w.ripple(list, ux - 18, uy - 18, 36, 36, 18, up_col);
    qv_ed_w.icon(list, 0xE5D8, false, ux, uy, 20, up_col);
    // crumbs
    const rect& bar = g.crumbs;
    qv_ed_w.fill_rrect(list, bar.x, bar.y, bar.w, bar.h, 15, COL_UI_BG);
    if (c.truncated) qv_ed_w.text_c(list, "...", bar.x + 10, bar.y + 15, COL_TEXT_DIM, 13);
    for (int32_t i = c.first_shown; i < c.count; ++i) {
        char label[1024], shown[1024];
        crumb_label(s, c, i, label, sizeof label);
        // The 16 units are the padding that crumbs() added. A label measured at 40 has a chip of
        // 56 and is fitted to 40, so it stays whole; labels are shortened just where the chip was
        // capped by the bar's width.
        fit(shown, sizeof shown, label, 14, c.w[i] - 16, QV_FONT_MEDIUM);
        // The last chip is the open folder. It is drawn as selected and without a hover, and
        // qv_editor_files_click ignores presses on it.
        if (i == c.count - 1) {
            qv_ed_w.fill_rrect(list, c.x[i], bar.y + 3, c.w[i], 24, 12, COL_TAB_OFF);
            qv_ed_w.text_f(list, shown, 1, c.x[i] + 8, bar.y + 15, COL_TEXT, 14);
        } else {
            if (v.hover({c.x[i], bar.y + 3, c.w[i], 24}))
                qv_ed_w.fill_rrect(list, c.x[i], bar.y + 3, c.w[i], 24, 12, alpha(COL_TEXT, 0.08f));
            qv_ed_w.text_f(list, shown, 1, c.x[i] + 8, bar.y + 15, hex(0x3d79cc), 14);
            // Centred in the 14-unit gap that crumbs() leaves; the root has no such gap.
            if (i != 0)
                qv_ed_w.icon(list, 0xE5CC, false, c.x[i] + c.w[i] + 7, bar.y + 15, 16,
                             COL_TEXT_DIM);
        }
    }
    qv_ed_w.line(list, d.x, g.T, d.x + d.w, g.T, 1, COL_BORDER);
    // places
    if (g.PW > 0) {
        qv_ed_w.line(list, d.x + g.PW, g.T, d.x + g.PW, g.T + g.places.h, 1, COL_BORDER);
        qv_ed_w.text_f(list, "Locais", 1, d.x + 18, g.T + 16, COL_TEXT_DIM, 14);
        for (int32_t i = 0; i < s->place_count; ++i) {
            // The same rectangle is written out in a11y() and in qv_editor_files_click, and the
            // three have to change together.
            rect r = {d.x + 6, g.T + 30 + 32.0f * i, g.PW - 12, 30};
            bool current = std::strcmp(s->place_path[i], s->dir) == 0;
            if (current) qv_ed_w.fill_rrect(list, r.x, r.y, r.w, r.h, 15, COL_TAB_OFF);
            if (v.hover(r))
                qv_ed_w.fill_rrect(list, r.x, r.y, r.w, r.h, 15, alpha(COL_TEXT, 0.08f));
            qv_ed_w.ripple(list, r.x, r.y, r.w, r.h, 15, COL_TEXT);
            qv_ed_w.icon(list, 0xE2C7, current, d.x + 26, r.y + 15, 20,
                         current ? COL_TEXT : COL_TEXT_DIM);
            fit(text, sizeof text, s->place_label[i], 13, g.PW - 60);
            qv_ed_w.text_f(list, text, current ? 1 : 0, d.x + 44, r.y + 15, COL_TEXT, 14);
        }
    }
    // list
    qv_ed_w.text_f(list, "Nome", 1, g.LX + 44, g.T + 13, COL_TEXT_DIM, 12);
    if (g.size_col) qv_ed_w.text_f(list, "Tamanho", 1, g.size_col, g.T + 13, COL_TEXT_DIM, 12);
    if (g.date_col) qv_ed_w.text_f(list, "Modificado", 1, g.date_col, g.T + 13, COL_TEXT_DIM, 12);
    qv_ed_w.line(list, g.LX, g.LT, g.LX + g.LW, g.LT, 1, COL_BORDER);
    for (int32_t i = s->first_row; i < std::min(s->count, s->first_row + g.rows); ++i) {
        const fd_entry& e = s->entries[i];
        // Rows are 32 units high and counted from the first one in view. The press handler divides
        // by the same 32 to find the row again.
        float ry = g.LT + 32.0f * (i - s->first_row);
        rect hl = {g.LX + 4, ry + 1, g.LW - 18, 30};
        if (i == s->selected) qv_ed_w.fill_rrect(list, hl.x, hl.y, hl.w, hl.h, 8, COL_TAB_OFF);
        if (v.hover({g.LX, ry, g.LW - 12, 32}))
            qv_ed_w.fill_rrect(list, hl.x, hl.y, hl.w, hl.h, 8, alpha(COL_TEXT, 0.08f));
        qv_ed_w.ripple(list, hl.x, hl.y, hl.w, hl.h, 8, COL_TEXT);
        if (e.kind == 1)
            qv_ed_w.icon(list, 0xE2C7, true, g.LX + 24, ry + 16, 20, hex(0xffbf26));
        else if (e.kind == 2)
            qv_ed_w.icon(list, 0xE5D8, false, g.LX + 24, ry + 16, 20, COL_TEXT_DIM);
        else {
            uint32_t cp;
            qv_ed_col col;
            file_icon(e.name, &cp, &col);
            qv_ed_w.icon(list, cp, false, g.LX + 24, ry + 16, 20, col);
        }
        // The text starts 44 units into the row, after the icon, and stops 16 short of the name
        // column's end. With that end at g.LX + 300 it gets 240 units.
        fit(text, sizeof text, e.kind == 2 ? ".. (pasta acima)" : e.name, 13,
            (g.name_end - (g.LX + 44)) - 16);
        qv_ed_w.text_c(list, text, g.LX + 44, ry + 16, COL_TEXT, 13);
        // The parent row has neither size nor date.
        if (e.kind == 2) continue;
        if (g.size_col) {
            char size[32];
            fd::size_str(size, sizeof size, e.size);
            qv_ed_w.text_c(list, e.kind == 1 ? "pasta" : size, g.size_col, ry + 16, COL_TEXT_DIM,
                           11);
        }
        if (g.date_col) {
            // Starts empty, so a time that localtime_r() cannot convert leaves the column blank.
            char date[64] = "";
            time_t t = (time_t)e.mtime;
            struct tm lt;
            if (localtime_r(&t, &lt)) strftime(date, sizeof date, "%d/%m/%Y %H:%M", &lt);
            qv_ed_w.text_c(list, date, g.date_col, ry + 16, COL_TEXT_DIM, 11);
        }
    }
    read_line empty = empty_line(s, g);
    qv_ed_w.text_c(list, empty.shown, empty.x, empty.cy, COL_TEXT_DIM, empty.size);
    // The scrollbar appears just when rows are left over, which also keeps the division below from
    // being by zero.
    if (s->count > g.rows) {
        // The thumb's share of the track is the share of rows in view, but at least 24 units. With
        // LH 328, 10 rows and 40 entries the track is 320 and the thumb 80; at the last position,
        // first_row 30, it starts at LT + 244 and ends at LT + 324, 4 above the bottom.
        float th = std::max(24.0f, g.rows * (g.LH - 8) / s->count);
        float ty = g.LT + 4 + s->first_row * (g.LH - 8 - th) / (s->count - g.rows);
        qv_ed_w.fill_rrect(list, g.E - 9, ty, 4, th, 2, alpha(COL_TEXT, 0.38f));
    }
    if (s->message[0]) {
        float by = g.LT + g.LH - 30;
        // An opaque base goes under the translucent red, otherwise the rows behind would show
        // through the message.
        qv_ed_w.fill_rrect(list, g.LX + 8, by, g.LW - 24, 24, 6, COL_PANEL);
        qv_ed_w.fill_rrect(list, g.LX + 8, by, g.LW - 24, 24, 6, alpha(COL_FD_ERR, 30 / 255.0f));
        fit(text, sizeof text, s->message, 13, g.LW - 48);
        qv_ed_w.text_c(list, text, g.LX + 18, by + 12, COL_FD_ERR, 13);
    }
    // footer
    const rect& nf = g.name;
    qv_ed_w.line(list, d.x, nf.y - 14, d.x + d.w, nf.y - 14, 1, COL_BORDER);
    qv_ed_w.text_f(list, "Nome:", 1, d.x + 18, nf.y + 15, COL_TEXT, 14);
    // Two filled shapes make the frame: the inner one is inset by 2 units on each side.
    qv_ed_w.fill_rrect(list, nf.x, nf.y - 3, nf.w, 36, 4, COL_MENU);
    qv_ed_w.fill_rrect(list, nf.x + 2, nf.y - 1, nf.w - 4, 32, 3, COL_PANEL);
    if (!s->name[0])
        qv_ed_w.text_c(list,
                       s->save_mode ? "nome do arquivo" : "escolha um arquivo ou digite o caminho",
                       nf.x + 10, nf.y + 15, COL_TEXT_DIM, 13);
    // The field is the editor's: its end and caret stay in view however long the name.
    te_line(v.ed, list, v.s->name, sizeof v.s->name, !s->confirm, nf.x + 10, nf.y + 15, nf.w - 24,
            13, COL_TEXT);
    float cy = g.check_top + 18;
    if (s->filter[0]) checkbox(list, s->all_files, "Todos os arquivos", g.L, cy);
    char hint[120];
    // Refers to `hint`, which is declared outside the call so that it lives as long as the line
    // does.
    read_line filter = filter_line(s, g, hint, sizeof hint);
    qv_ed_w.text_f(list, filter.shown, filter.face, filter.x, filter.cy, COL_TEXT_DIM, filter.size);
    checkbox(list, s->show_hidden, "Mostrar ocultos", g.hidden_x, cy);
    cancel_button(v, g.cancel_btn, v.hover(g.cancel_btn));
    filled_button(v, g.confirm_btn, s->button, COL_MENU, v.hover(g.confirm_btn));
    if (s->confirm) {
        const rect& b = g.box;
        // A second veil, over the dialog alone, sets it back behind the question.
        qv_ed_w.fill_rrect(list, d.x, d.y, d.w, d.h, 28, hex(0, 60 / 255.0f));
        qv_ed_w.shadow(list, b.x, b.y, b.w, b.h, 28, 3);
        qv_ed_w.fill_rrect(list, b.x, b.y, b.w, b.h, 28, COL_WHITE);
        question q;
        question_lines(s, g, &q);
        const qv_ed_col colour[2] = {COL_TEXT, COL_TEXT_DIM};
        for (int i = 0; i < 2; ++i) {
            const read_line& l = q.lines[i];
            qv_ed_w.text_f(list, l.shown, l.face, l.x, l.cy, colour[i], l.size);
        }
        // These two rectangles match the nodes in a11y() and the press areas in
        // qv_editor_files_click; moving a button means changing all three.
        rect cancel = {b.x + 182, b.y + 98, 104, 36}, replace = {b.x + 296, b.y + 98, 104, 36};
        cancel_button(v, cancel, cancel.has(v.px, v.py));
        filled_button(v, replace, "Substituir", hex(0xec5959), replace.has(v.px, v.py));
    }
}

}  // namespace

// Does nothing while the dialog is closed or without a list to draw into. Layout comes first, then
// the chips that depend on it, then the nodes, if this frame asks for them, and the drawing.
QV_EXTERN_C void qv_editor_files_view(ed_state* ed, qv_renderable* list) {
    fd_state* s = &ed->files;
    if (!s->open || !list) return;
    view v = {ed, list, s, {}, ed->pointer_x, ed->pointer_y};
    fd::compute_layout(ed, &v.g);
    crumb_list c;
    crumbs(ed, v.g, &c);
    if (ed->a11y_frame && ed->a11y_tree) a11y(v, ed->a11y_tree, c);
    draw(v, c);
}

// Answers whether the dialog took the press, which is true for as long as it is open, even for
// presses outside it. Areas are tested in order and the first that holds the point acts.
QV_EXTERN_C bool qv_editor_files_click(ed_state* ed, float x, float y) {
    fd_state* s = &ed->files;
    if (!s->open) return false;
    // Lives until the function returns, so it spans each branch below that changes the name.
    fd::name_watch watch(ed);
    fd::layout g;
    fd::compute_layout(ed, &g);
    // While the question is open, no other control reacts. Replacing accepts with `true`; its
    // cancel button or a press outside the box closes the question, and a press elsewhere in the
    // box does nothing.
    if (s->confirm) {
        const rect& b = g.box;
        rect replace = {b.x + 296, b.y + 98, 104, 36}, cancel = {b.x + 182, b.y + 98, 104, 36};
        if (replace.has(x, y))
            fd::accept(ed, true);
        else if (cancel.has(x, y) || !b.has(x, y))
            s->confirm = 0;
        return true;
    }
    if (!g.dialog.has(x, y)) return true;
    // Cleared before the action runs, so a message left by the action itself stays.
    s->message[0] = 0;
    char path[1300];
    // A circle of radius 14, the one inscribed in the 28 by 28 node.
    if (std::hypot(x - g.close_x, y - g.close_y) <= 14) {
        qv_editor_files_close(ed);
    } else if (g.up.has(x, y)) {
        // When the joined path cannot be made, the folder stays as it is.
        if (fd::join(path, sizeof path, s->dir, "..")) fd::chdir_to(ed, path);
    } else if (g.crumbs.has(x, y)) {
        crumb_list c;
        crumbs(ed, g, &c);
        // Stops before the last chip, which is the folder already open.
        for (int32_t i = c.first_shown; i < c.count - 1; ++i)
            if (rect{c.x[i], g.crumbs.y, c.w[i], 30}.has(x, y)) {
                // The path up to the chip's end is its folder: in "/home/docs" chip 1 ends at 5
                // and gives "/home".
                std::snprintf(path, sizeof path, "%.*s", c.end[i], s->dir);
                if (!path[0]) std::strcpy(path, "/");
                fd::chdir_to(ed, path);
                break;
            }
    } else if (g.PW > 0 && g.places.has(x, y)) {
        for (int32_t i = 0; i < s->place_count; ++i)
            if (rect{g.dialog.x + 6, g.T + 30 + 32.0f * i, g.PW - 12, 30}.has(x, y)) {
                std::snprintf(path, sizeof path, "%s", s->place_path[i]);
                fd::chdir_to(ed, path);
                break;
            }
    } else if (rect{g.LX, g.LT, g.LW - 12, g.LH}.has(x, y)) {
        // A press 70 units below the top of the list is in row 2; with first_row at 10 that is
        // entry 12.
        int32_t row = (int32_t)((y - g.LT) / 32), index = s->first_row + row;
        // Presses below the last entry, or in a partial row at the bottom that is not drawn, leave
        // the selection alone.
        if (index < 0 || index >= s->count || row >= g.rows) return true;
        // Unsigned 32-bit milliseconds: the difference stays right across the clock's wrap.
        uint32_t now = fd::now_ms();
        int32_t kind = s->entries[index].kind;
        // The second press on one row may complete a double press, which needs at most 400 ms
        // between the two.
        if (index == s->last_clicked) {
            s->selected = index;
            // With the last press at 0xFFFFFF00 and this one at 0x64 the difference is 356, so a
            // double press across the wrap is still seen.
            uint32_t delta = now - (uint32_t)s->last_click_ms;
            s->last_click_ms = (int32_t)now;
            if (kind == 0) {
                // A file's name goes into the field on any press, so the accept that may follow
                // works on this file.
                fd::set_name(s, s->entries[index].name);
                if (delta <= 400) fd::accept(ed, false);
                return true;
            }
            if (delta <= 400) {
                fd::enter(ed, index);
                return true;
            }
        } else {
            // Another row starts a new pair: its first press selects and can never open, however
            // soon it comes.
            s->last_clicked = s->selected = index;
            s->last_click_ms = (int32_t)now;
            if (kind == 0) fd::set_name(s, s->entries[index].name);
        }
        // A single press on a folder when opening empties the field, so a file picked earlier does
        // not stay there. When saving, the typed name is kept.
        if (kind != 0 && !s->save_mode) s->name[0] = 0;
    } else if (s->filter[0] &&
               rect{g.L, g.check_top, qv_ed_w.text_width("Todos os arquivos", 13) + 24, 36}.has(
                   x, y)) {
        s->all_files = !s->all_files;
        // The flag is turned first because the new scan has to see it.
        fd::rescan_keep(ed);
    } else if (rect{g.hidden_x, g.check_top, qv_ed_w.text_width("Mostrar ocultos", 13) + 24, 36}
                   .has(x, y)) {
        s->show_hidden = !s->show_hidden;
        fd::rescan_keep(ed);
    } else if (g.cancel_btn.has(x, y)) {
        qv_editor_files_close(ed);
    } else if (g.confirm_btn.has(x, y)) {
        // `false` here, as for a double press on a file; `true` is passed by the replace button
        // alone.
        fd::accept(ed, false);
    }
    return true;
}
