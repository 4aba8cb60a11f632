// The inline text editor. It owns no text: each call names the caller's buffer and its
// capacity. Caret and anchor are byte offsets always left on character boundaries.
#include "textedit/textedit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "codetab/codetab.h"
#include "layout/layout.h"
#include "pointer/pointer.h"
#include "quovix/util/utf8.h"
#include "ui/ui.h"

namespace {

constexpr uint32_t k_double_ms = 400;

bool cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

int32_t left_of(const char* s, int32_t p) {
    if (p <= 0) return 0;
    --p;
    while (p > 0 && cont((unsigned char)s[p])) --p;
    return p;
}

int32_t right_of(const char* s, int32_t p, int32_t len) {
    if (p >= len) return len;
    ++p;
    while (p < len && cont((unsigned char)s[p])) ++p;
    return p;
}

// Lowered onto the start of the character it falls in.
int32_t on_boundary(const char* s, int32_t p, int32_t len) {
    p = std::clamp(p, 0, len);
    while (p > 0 && p < len && cont((unsigned char)s[p])) --p;
    return p;
}

int32_t text_len(const char* s) { return (int32_t)std::strlen(s); }

void sel_range(const ed_state* ed, int32_t* a, int32_t* b) {
    *a = std::min(ed->te.caret, ed->te.anchor);
    *b = std::max(ed->te.caret, ed->te.anchor);
}

void remove_range(char* buf, int32_t a, int32_t b) {
    std::memmove(buf + a, buf + b, std::strlen(buf + b) + 1);
}

bool word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

float width(const char* text, float size) {
    if (ed_widgets_bound()) return text_width_cached(text, size);
    return qv_measure_text(text, size);
}

// Line number and the line's first byte for a position.
int32_t line_of(const char* s, int32_t pos, int32_t* start) {
    int32_t line = 0, st = 0;
    for (int32_t i = 0; i < pos && s[i]; ++i)
        if (s[i] == '\n') {
            ++line;
            st = i + 1;
        }
    *start = st;
    return line;
}

const char* const s_te_bar[4] = {"Recortar", "Copiar", "Colar", "Selecionar tudo"};

// The ending a file name started with, kept at the end of its field while a name is typed
// over the base before it ("turma" over "projeto.json" gives "turma.json"). Kept beside the
// editor's record, whose layout the modules share; it names the field it belongs to.
struct kept_ending {
    const char* buffer;
    int32_t length;
};
std::map<const ed_state*, kept_ending> s_kept;

// The kept ending's length while it stands right after the selection's end at the end of
// buf, so that what is typed lands before it; 0 when there is none.
int32_t kept_after_caret(const ed_state* ed, const char* buf) {
    auto it = s_kept.find(ed);
    if (it == s_kept.end() || !buf || it->second.buffer != buf || ed->te.buffer != buf) return 0;
    int32_t n = it->second.length;
    return std::max(ed->te.caret, ed->te.anchor) == text_len(buf) - n ? n : 0;
}

// The folder a path's field started with ("/home/ana/Aulas/" before "turma.json"), held as
// the file dialog holds its folder beside the name field: the starting selection and Ctrl+A
// take the name after it, and a path typed there from the root or the home folder is the
// whole path. It lasts while the field starts with it.
struct kept_folder {
    const char* buffer;
    std::string text;
};
std::map<const ed_state*, kept_folder> s_folder;

// The kept folder's length while buf still starts with it; 0 when there is none.
int32_t folder_before(const ed_state* ed, const char* buf) {
    auto it = s_folder.find(ed);
    if (it == s_folder.end() || !buf || it->second.buffer != buf || ed->te.buffer != buf) return 0;
    const std::string& f = it->second.text;
    return std::strncmp(buf, f.c_str(), f.size()) == 0 ? (int32_t)f.size() : 0;
}

}  // namespace

bool te_bar_press(ed_state* ed, float x, float y) {
    ed_text_edit& te = ed->te;
    ed_code_doc* doc = te.owner == 2 ? code_doc_shown(ed) : nullptr;
    if (!te.bar_shown || !(doc || (te.owner != 2 && te.buffer)) || x < te.bar_x ||
        x >= te.bar_x + te.bar_w || y < te.bar_y || y >= te.bar_y + 38)
        return false;
    if (!doc && slot_edit_elsewhere(ed)) {
        // The bar of a field in another window's tab is not under this window's points.
        uint64_t cap;
        bool multi;
        if (slot_buffer(ed, &cap, &multi) == te.buffer) return false;
    }
    float left = te.bar_x;
    for (int32_t i = 0; i < 4; ++i) {
        float w = width(s_te_bar[i], 13) + 24;
        if (x < left + w && doc) {
            // The same four on the code tab's own text.
            if (i == 0 || i == 1) code_copy(doc, i == 0);
            if (i == 2) code_paste(doc);
            if (i == 3) {
                doc->anchor = 0;
                doc->caret = doc->length;
            }
            if (i == 0 || i == 2) te.bar_shown = 0;
            return true;
        }
        if (x < left + w) {
            switch (i) {
            case 0: te_copy(ed, true); break;
            case 1: te_copy(ed, false); break;
            case 2:
                te_paste(ed);
                te.bar_shown = 0;
                break;
            default:
                te.anchor = 0;
                te.caret = text_len(te.buffer);
                break;
            }
            return true;
        }
        left += w;
    }
    return true;
}

void te_attach(ed_state* ed, char* buf) {
    ed_text_edit& te = ed->te;
    int32_t len = buf ? text_len(buf) : 0;
    if (buf && te.buffer == buf && te.input_frame - te.attach_frame <= 1) {
        te.caret = on_boundary(buf, std::min(te.caret, len), len);
        te.anchor = on_boundary(buf, std::min(te.anchor, len), len);
    } else {
        if (te.buffer != buf) {
            s_kept.erase(ed);
            s_folder.erase(ed);
        }
        te.buffer = buf;
        te.bar_shown = 0;
        te.caret = te.anchor = len;
    }
    te.attach_frame = te.input_frame;
}

void te_start_selected(ed_state* ed, char* buf, int32_t end, int32_t start) {
    ed_text_edit& te = ed->te;
    int32_t len = buf ? text_len(buf) : 0;
    s_kept.erase(ed);
    s_folder.erase(ed);
    if (len == 0) return;  // attached as any field is, when first used (a text set later)
    te.buffer = buf;
    te.bar_shown = 0;
    te.caret = on_boundary(buf, end < 0 || end > len ? len : end, len);
    te.anchor = on_boundary(buf, std::clamp(start, 0, te.caret), len);
    te.attach_frame = te.input_frame;
}

void te_start_name(ed_state* ed, char* buf) {
    if (!buf) return;
    const char* slash = std::strrchr(buf, '/');
    const char* base = slash ? slash + 1 : buf;
    const char* dot = std::strrchr(base, '.');
    if (!dot || dot == base) dot = base + std::strlen(base);  // ".bashrc" has no ending
    // Only the name is selected: a name typed over it stays in the folder, as in the dialog.
    te_start_selected(ed, buf, (int32_t)(dot - buf), (int32_t)(base - buf));
    if (ed->te.buffer != buf) return;
    if (*dot) s_kept[ed] = {buf, text_len(dot)};
    if (base > buf) s_folder[ed] = {buf, std::string(buf, (size_t)(base - buf))};
}

int32_t te_kept_ending(const ed_state* ed, const char* buf) {
    // Only once something was typed or erased: a name taken as it started is whole.
    return ed->te.caret == ed->te.anchor ? kept_after_caret(ed, buf) : 0;
}

void group_edit_start(ed_state* ed, int32_t group) {
    ed_tab* tab = &ed->tabs[ed->current_tab];
    ed->group_edit = group;
    if (group >= 0 && group < tab->group_count) te_start_selected(ed, tab->groups[group].title);
}

bool te_del_sel(ed_state* ed) {
    char* buf = ed->te.buffer;
    int32_t a, b;
    sel_range(ed, &a, &b);
    if (!buf || a == b) return false;
    remove_range(buf, a, b);
    ed->te.caret = ed->te.anchor = a;
    return true;
}

void te_insert(ed_state* ed, char* buf, uint64_t cap, const char* text, bool multi_line) {
    if (!buf || cap == 0) return;
    te_attach(ed, buf);
    ed->te.capacity = cap;
    ed->te.multi_line = multi_line;
    ed->te.bar_shown = 0;
    // A text that carries its own ending or a path is the whole name: the ending kept from
    // the starting name goes rather than follow it ("turma.json", not "turma.json.json").
    if (int32_t kept = kept_after_caret(ed, buf); kept > 0 && text && std::strpbrk(text, "./")) {
        buf[text_len(buf) - kept] = 0;
        s_kept.erase(ed);
    }
    te_del_sel(ed);
    int32_t len = text_len(buf);
    int64_t room = (int64_t)cap - 1 - len;
    if (room <= 0 || !text || !text[0]) return;
    char piece[1024];
    int32_t n = 0;
    bool cut = false;
    const unsigned char* s = (const unsigned char*)text;
    for (; *s; ++s) {
        if (n >= room || n >= (int32_t)sizeof piece) {
            cut = true;
            break;
        }
        unsigned char c = *s;
        if (c == '\r') continue;
        if (!multi_line && (c == '\t' || c == '\n')) c = ' ';
        piece[n++] = (char)c;
    }
    // Never end inside a character: drop trailing lead bytes, then an incomplete last one.
    while (n > 0 && (unsigned char)piece[n - 1] >= 0xC0) --n;
    if (cut && n > 0 && (unsigned char)piece[n - 1] >= 0x80) {
        int32_t lead = n - 1;
        while (lead > 0 && cont((unsigned char)piece[lead])) --lead;
        unsigned char l = (unsigned char)piece[lead];
        int32_t need = l >= 0xF0 ? 4 : l >= 0xE0 ? 3 : l >= 0xC0 ? 2 : 1;
        if (n - lead < need) n = lead;
    }
    if (n == 0) return;
    int32_t at = on_boundary(buf, ed->te.caret, len);
    std::memmove(buf + at + n, buf + at, (size_t)(len - at) + 1);
    std::memcpy(buf + at, piece, (size_t)n);
    ed->te.caret = ed->te.anchor = at + n;
    // A path from the root or the home folder typed after the kept folder is the whole path,
    // as it is in the dialog's name field.
    if (int32_t f = folder_before(ed, buf); f > 0 && at >= f) {
        const char* name = buf + f;
        if (name[0] == '/' || (name[0] == '~' && name[1] == '/')) {
            remove_range(buf, 0, f);
            ed->te.caret = ed->te.anchor = at + n - f;
            s_folder.erase(ed);
        }
    }
}

bool te_key(ed_state* ed, char* buf, uint64_t cap, int32_t key, bool multi_line) {
    if (!buf) return false;
    te_attach(ed, buf);
    ed_text_edit& te = ed->te;
    te.capacity = cap;
    te.multi_line = multi_line;
    int32_t len = text_len(buf);
    // Moving in the field, or selecting in it, edits the name as it stands: the ending
    // kept while a name is typed over the base is then part of it. A key the field does not
    // act on leaves it: the window sends every typed letter as a key before (or after) its
    // text, and that letter is typing. Moving: Ctrl+A; Left, Right, Home, End; Delete with
    // nothing selected, which joins the kept ending to the name.
    bool moving = ed->ctrl_held ? key == 64
                                : key == 7 || key == 8 || key == 11 || key == 12 ||
                                      (key == 4 && te.caret == te.anchor);
    if (moving) s_kept.erase(ed);
    if (ed->ctrl_held) {
        switch (key) {
        case 64: {  // a
            // The name after the kept folder first, as the dialog's name field holds it;
            // pressed again, or with no name there, the whole path.
            int32_t f = folder_before(ed, buf);
            bool name = f > 0 && f < len && !(te.anchor == f && te.caret == len);
            if (!name) s_folder.erase(ed);
            te.anchor = name ? f : 0;
            te.caret = len;
            return true;
        }
        case 66: te_copy(ed, false); return true;  // c
        case 87: te_copy(ed, true); return true;   // x
        case 85: te_paste(ed); return true;        // v
        default: return false;
        }
    }
    int32_t a, b;
    sel_range(ed, &a, &b);
    switch (key) {
    case 3:  // Backspace
        te.bar_shown = 0;
        if (!te_del_sel(ed) && te.caret > 0) {
            int32_t p = left_of(buf, te.caret);
            remove_range(buf, p, te.caret);
            te.caret = te.anchor = p;
        }
        return true;
    case 4:  // Delete
        te.bar_shown = 0;
        if (!te_del_sel(ed) && te.caret < len)
            remove_range(buf, te.caret, right_of(buf, te.caret, len));
        return true;
    case 7:  // Left
        if (a != b && !ed->shift_held)
            te.caret = a;
        else
            te.caret = left_of(buf, te.caret);
        break;
    case 8:  // Right
        if (a != b && !ed->shift_held)
            te.caret = b;
        else
            te.caret = right_of(buf, te.caret, len);
        break;
    case 11: te.caret = 0; break;    // Home
    case 12: te.caret = len; break;  // End
    default: return false;
    }
    if (!ed->shift_held) te.anchor = te.caret;
    return true;
}

void te_select_word(ed_state* ed, int32_t pos) {
    char* buf = ed->te.buffer;
    if (!buf) return;
    int32_t len = text_len(buf);
    pos = on_boundary(buf, pos, len);
    int32_t a = pos, b = pos;
    // On a byte that is not part of a word (a space, a sign) only that character is taken.
    if (pos < len && word_byte((unsigned char)buf[pos])) {
        while (a > 0 && word_byte((unsigned char)buf[a - 1])) --a;
        while (b < len && word_byte((unsigned char)buf[b])) ++b;
    } else {
        b = right_of(buf, pos, len);
    }
    ed->te.anchor = a;
    ed->te.caret = b;
}

void te_copy(ed_state* ed, bool cut) {
    char* buf = ed->te.buffer;
    int32_t a, b;
    sel_range(ed, &a, &b);
    if (!buf || a == b) return;
    char piece[2048];
    int32_t n = std::min(b - a, (int32_t)sizeof piece - 1);
    std::memcpy(piece, buf + a, (size_t)n);
    piece[n] = 0;
    quovix::util::utf8_copy(piece, sizeof piece, piece);
    qv_graphics_set_clipboard(piece);
    if (cut) {
        te_del_sel(ed);
        ed->te.bar_shown = 0;
    }
}

void te_paste(ed_state* ed) {
    char* text = qv_graphics_get_clipboard();
    if (text && text[0] && ed->te.buffer && ed->te.capacity)
        te_insert(ed, ed->te.buffer, ed->te.capacity, text, ed->te.multi_line);
    std::free(text);
}

float te_span_w(const char* text, int32_t from, int32_t to, float size) {
    char piece[1024];
    int32_t n = std::clamp(to - from, 0, (int32_t)sizeof piece - 1);
    std::memcpy(piece, text + from, (size_t)n);
    piece[n] = 0;
    return width(piece, size);
}

float te_follow(const ed_state* ed, const char* buf, float size, float room) {
    int32_t len = (int32_t)std::strlen(buf);
    int32_t caret = ed->te.buffer == buf ? std::clamp(ed->te.caret, 0, len) : len;
    return std::max(0.0f, te_span_w(buf, 0, caret, size) - room);
}

void te_line(ed_state* ed, qv_renderable* list, char* buf, uint64_t cap, bool editing, float x,
             float y, float room, float size, qv_ed_col ink) {
    if (!buf || !ed_widgets_bound()) return;
    float tx = x - (editing ? te_follow(ed, buf, size, room) : 0);
    // Under the clip the editor holds (a list's), narrowed to the field.
    float cx = x - 4, cy = y - size - 4, cw = room + 8, ch = 2 * size + 8;
    if (ed->clip_on) {
        float x1 = std::min(cx + cw, ed->clip[0] + ed->clip[2]);
        float y1 = std::min(cy + ch, ed->clip[1] + ed->clip[3]);
        cx = std::max(cx, ed->clip[0]);
        cy = std::max(cy, ed->clip[1]);
        cw = std::max(x1 - cx, 0.f);
        ch = std::max(y1 - cy, 0.f);
    }
    qv_draw_set_clip(list, cx, cy, cw, ch);
    // A draw command keeps 127 bytes of text: a longer text goes in pieces, each where its
    // first character stands, and only the pieces that show.
    int32_t len = text_len(buf);
    for (int32_t at = 0; at < len;) {
        int32_t n =
            (int32_t)quovix::util::utf8_cut_length(buf + at, (size_t)(len - at), QV_DRAW_TEXT_MAX);
        if (n <= 0) break;
        float left = tx + te_span_w(buf, 0, at, size);
        if (left > cx + cw) break;
        if (left + te_span_w(buf, at, at + n, size) >= cx) {
            char piece[QV_DRAW_TEXT_MAX + 1];
            std::memcpy(piece, buf + at, (size_t)n);
            piece[n] = 0;
            qv_ed_w.text_c(list, piece, left, y, ink, size);
        }
        at += n;
    }
    if (editing) {
        static const float caret[4] = {0.298f, 0.592f, 1, 1};
        te_draw(ed, list, buf, cap, false, tx, y, std::round(size * 1.4f), size, caret);
    }
    clip_restore(ed, list);
}

bool te_field_pos(ed_state* ed, bool clamp, int32_t* pos, float x, float y) {
    const ed_text_edit& te = ed->te;
    const char* s = te.buffer;
    if (!s) return false;
    if (te.zoomed) {
        float z = tab_zoom(cur_tab(ed));
        const ed_view_rect& v = ed->view_rects[1];
        x = (x - v.x) / z + v.x;
        y = (y - v.y - 40) / z + v.y + 40;
    }
    int32_t len = text_len(s);
    if (slot_edit_elsewhere(ed)) {
        // The field lies in another window's tab: this window's points are not on it.
        uint64_t cap;
        bool multi;
        if (slot_buffer(ed, &cap, &multi) == s) return false;
    }
    int32_t lines = 1;
    float widest = 0;
    for (int32_t i = 0, st = 0; i <= len; ++i)
        if (i == len || s[i] == '\n') {
            widest = std::max(widest, te_span_w(s, st, i, te.text_size));
            if (i < len) ++lines;
            st = i + 1;
        }
    float lh = te.line_h > 0 ? te.line_h : te.text_size + 4;
    float top = te.field_y - lh / 2;
    if (clamp && (y < top - 4 || y > top + lines * lh + 4 || x < te.field_x - 12 ||
                  x > te.field_x + widest + 16))
        return false;
    int32_t line = std::clamp((int32_t)std::floor((y - top) / lh), 0, lines - 1);
    int32_t st = 0;
    for (int32_t l = 0; l < line; ++l) st = (int32_t)(std::strchr(s + st, '\n') - s) + 1;
    int32_t end = st;
    while (end < len && s[end] != '\n') ++end;
    int32_t p = st;
    while (p < end) {
        int32_t q = right_of(s, p, len);
        float left = te_span_w(s, st, p, te.text_size), right = te_span_w(s, st, q, te.text_size);
        if (te.field_x + (left + right) / 2 >= x) break;
        p = q;
    }
    *pos = p;
    return true;
}

void te_draw(ed_state* ed, qv_renderable* list, char* buf, uint64_t cap, bool multi_line, float x,
             float y, float line_h, float size, const float caret[4]) {
    if (!buf) return;
    te_attach(ed, buf);
    ed_text_edit& te = ed->te;
    te.capacity = cap;
    te.multi_line = multi_line;
    te.field_x = x;
    te.field_y = y;
    te.line_h = line_h;
    te.text_size = size;
    te.zoomed = te.next_zoomed;
    te.draw_frame = (uint32_t)ed->draws;
    int32_t a, b;
    sel_range(ed, &a, &b);
    if (a == b) {
        int32_t st;
        int32_t line = line_of(buf, te.caret, &st);
        qv_draw_fill_rect(list, x + te_span_w(buf, st, te.caret, size),
                          y + line * line_h - size / 2 - 2, 1.5f, size + 4, caret[0], caret[1],
                          caret[2], caret[3]);
        return;
    }
    int32_t len = text_len(buf);
    int32_t line = 0;
    for (int32_t st = 0; st <= len;) {
        int32_t end = st;
        while (end < len && buf[end] != '\n') ++end;
        int32_t from = std::max(a, st), to = std::min(b, end);
        if (from <= to && !(to == st && b == st && a < st)) {
            float x0 = x + te_span_w(buf, st, from, size), x1 = x + te_span_w(buf, st, to, size);
            if (b > end) x1 += 4;
            if (x1 > x0)
                qv_draw_fill_rect(list, x0, y + line * line_h - size / 2 - 3, x1 - x0, size + 6,
                                  51 / 255.f, 144 / 255.f, 1, 0.43f);
        }
        if (end >= len) break;
        st = end + 1;
        ++line;
    }
}

void te_refresh(ed_state* ed) {
    if (!ed->slot_editing) return;
    uint64_t cap;
    bool multi;
    char* buf = slot_buffer(ed, &cap, &multi);
    if (!buf) {
        slot_edit_end(ed);
        return;
    }
    int32_t len = text_len(buf);
    ed->te.buffer = buf;
    ed->te.caret = on_boundary(buf, ed->te.caret, len);
    ed->te.anchor = on_boundary(buf, ed->te.anchor, len);
}

bool te_press(ed_state* ed, float x, float y) {
    ed_text_edit& te = ed->te;
    te_refresh(ed);
    if (!te.buffer || te.draw_frame + 1 < (uint32_t)ed->draws) return false;
    int32_t pos;
    if (!te_field_pos(ed, true, &pos, x, y)) return false;
    s_kept.erase(ed);  // the caret placed by hand: the name is edited as it stands
    uint32_t now = ed->click_ms;
    if (te.last_press_ms && now - te.last_press_ms <= k_double_ms &&
        std::fabs(x - te.last_press_x) + std::fabs(y - te.last_press_y) < 6) {
        te.caret = pos;
        te_select_word(ed, pos);
        te.last_press_ms = 0;
        te.select_drag = 0;
    } else {
        te.last_press_ms = now;
        te.last_press_x = x;
        te.last_press_y = y;
        te.caret = pos;
        if (!ed->shift_held) te.anchor = pos;
        te.select_drag = !ed->touch_press;
    }
    te.owner = 1;
    return true;
}

int32_t slot_edit_tab(const ed_state* ed) {
    if (!ed->slot_editing) return -1;
    auto holds = [ed](int32_t t) {
        if (t < 0 || t >= ed->tab_count) return false;
        const ed_pool& pool = ed->tabs[t].pool;
        int32_t b = ed->slot_block;
        return b >= 0 && b < pool.count && pool.blocks[b].used &&
               pool.blocks[b].uid == ed->slot_uid;
    };
    if (holds(ed->slot_tab)) return ed->slot_tab;
    // Tabs move when one before it closes: the block is followed by its uid.
    for (int32_t t = 0; t < ed->tab_count; ++t)
        if (holds(t)) return t;
    return -1;
}

bool slot_edit_elsewhere(const ed_state* ed) {
    int32_t t = slot_edit_tab(ed);
    return t >= 0 && t != ed->current_tab;
}

char* slot_buffer(ed_state* ed, uint64_t* cap, bool* multi_line) {
    int32_t t = slot_edit_tab(ed);
    if (t < 0) return nullptr;
    ed->slot_tab = t;
    ed_block* b = blk_at(&ed->tabs[t].pool, ed->slot_block);
    int32_t n = ed->slot_input;
    if (!b || n < 0 || n >= ED_MAX_INPUTS) return nullptr;
    bool literal = b->type_name[0] && std::strcmp(b->type_name, "Literal.Text") == 0;
    *multi_line = literal;
    if (literal && n == 0) {
        *cap = sizeof b->literal;
        return b->literal;
    }
    *cap = ED_INPUT_TEXT;
    return b->input_text[n];
}

void slot_edit_start(ed_state* ed, int32_t block, int32_t input) {
    ed_tab* tab = cur_tab(ed);
    ed_block* b = tab ? blk_at(&tab->pool, block) : nullptr;
    if (!b) return;
    ed->slot_editing = 1;
    ed->slot_block = block;
    ed->slot_input = input;
    ed->slot_tab = ed->current_tab;
    ed->slot_uid = b->uid;
    uint64_t cap;
    bool multi;
    char* buf = slot_buffer(ed, &cap, &multi);
    if (!buf) {
        slot_edit_end(ed);
        return;
    }
    te_start_selected(ed, buf);
    ed->te.capacity = cap;
    ed->te.multi_line = multi;
    ed->te.owner = 1;
    // The press that opened the field counts as its first press: a second one there within
    // the double-click time selects the word under it.
    ed->te.last_press_ms = ed->click_ms;
    ed->te.last_press_x = ed->pointer_x;
    ed->te.last_press_y = ed->pointer_y;
}

void slot_edit_end(ed_state* ed) {
    if (!ed->slot_editing) return;
    ed->slot_editing = 0;
    ed->slot_block = -1;
    ed->slot_input = -1;
    ed->slot_uid = 0;
    ed->te.buffer = nullptr;
}
