// The context menu (rows chosen by what lies under a right press, 25 fixed actions) and the
// toasts that every reported outcome becomes.
#include "menu/menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/access.h"
#include "codetab/codetab.h"
#include "dialogs/define.h"
#include "input/input.h"
#include "layout/layout.h"
#include "pointer/pointer.h"
#include "project/project.h"
#include "textedit/textedit.h"
#include "user/user.h"
#include "vm/vm.h"
#include "windows/windows.h"
#include "workspace/workspace.h"
#include "libdialog/libdialog.h"
#include "settings/settings.h"
#include "qrdlg/qrdlg.h"
#include "sbed/sbed.h"
#include "ui/ui.h"

namespace {

struct ctx_item {
    const char* label;
    uint32_t icon;
};

const ctx_item s_items[25] = {
    {"Duplicar", 0xE14D},
    {"Apagar bloco", 0xE92E},
    {"Editar definição", 0xF097},
    {"Organizar blocos", 0xE9B0},
    {"Criar um bloco", 0xE145},
    {"Exportar JSON", 0xEAD3},
    {"Exportar XML", 0xE86F},
    {"Exportar CSV", 0xF191},
    {"Exportar scratchblocks", 0xE6B8},
    {"Colar scratchblocks", 0xE14F},
    {"Novo grupo aqui", 0xE146},
    {"Agrupar esta pilha", 0xF74D},
    {"Renomear grupo", 0xE262},
    {"Trocar a cor do grupo", 0xE40A},
    {"Apagar grupo (mantém os blocos)", 0xE92E},
    {"Abrir projeto...", 0xE2C8},
    {"Salvar projeto...", 0xE161},
    {"Exportar", 0xE6B8},
    {"Bibliotecas", 0xE02F},
    {"Carregar library...", 0xE9FC},
    {"Configurações", 0xE8B8},
    {"Ver código-fonte", 0xF1C8},
    {"Compartilhar pilha (QR)", 0xE80D},
    {"Compartilhar blueprint (QR)", 0xE00A},
    {"Receber blocos (QR)", 0xF206},
};

constexpr float k_menu_w = 248, k_row_h = 40;

qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

void add_row(ed_state* ed, int32_t code) {
    if (ed->menu_count < 8) ed->menu_items[ed->menu_count++] = code;
}

bool has_source(const qv_type_block* type) {
    if (!type || !type->type_name) return false;
    const qv_meta* meta = qv_meta_find(type->type_name);
    const char* path = meta ? meta->source : nullptr;
    return path && path[0];
}

void open_source(ed_state* ed, const ed_block* b) {
    open_block_source(ed, qv_meta_find(b->type_name));
}

float text_w(const char* text, float size) {
    return ed_widgets_bound() ? text_width_cached(text, size) : qv_measure_text(text, size);
}

// Toast text is measured and drawn at this size, lines this far apart, the text block this
// far from the box's top and bottom together; a toast made smaller where no other room is
// left uses the second set.
struct toast_type {
    float size, pitch, pad, min_w;
};
constexpr toast_type k_toast = {14, 17, 28, 220};
constexpr toast_type k_small_toast = {12, 14, 16, 160};
constexpr toast_type k_tiny_toast = {11, 13, 12, 140};

// Bytes of the longest prefix of s (len bytes, cut at characters) that fits `avail` wide,
// at most `max` bytes; the last place within it where a line may break (before a space,
// after a '/', or the end) in *brk, 0 when none.
int32_t toast_fit(const char* s, int32_t len, int32_t max, float avail, float size, int32_t* brk) {
    int32_t fit = 0;
    *brk = 0;
    char piece[QV_DRAW_TEXT_MAX + 4];
    for (int32_t p = 1; p <= len && p <= max; ++p) {
        if (p < len && ((unsigned char)s[p] & 0xC0) == 0x80) continue;
        std::memcpy(piece, s, (size_t)p);
        piece[p] = 0;
        if (text_w(piece, size) > avail) break;
        fit = p;
        if (p == len || s[p] == ' ' || s[p - 1] == '/') *brk = p;
    }
    return fit;
}

// Lines a toast may take, as far as the height above its corner holds them: every message a
// toast holds (a status line, or the whole message behind one) wraps within them at the
// widths a toast is drawn, so what is drawn is the whole message and a note in its middle
// (the tabs a save left unsaved, the libraries an open needs) is never the part left out.
constexpr int32_t k_toast_lines = 48;
using toast_lines = char[k_toast_lines][QV_DRAW_TEXT_MAX + 4];

// Wraps a toast's text into lines `avail` wide at spaces or after '/', each within what a
// draw command holds. A text that needs more than `most` lines (a window too small for the
// message) keeps its first lines and its last two, the last of the first ones ending in
// "…": the end of a message (a failure's reason) is always shown. Answers the number of
// lines.
int32_t wrap_toast(const char* text, float avail, float size, int32_t most, toast_lines& lines) {
    std::vector<std::string> all;
    for (const char* s = text; *s;) {
        int32_t len = (int32_t)std::strlen(s), brk = 0;
        int32_t fit = toast_fit(s, len, QV_DRAW_TEXT_MAX, avail, size, &brk);
        if (fit == 0) {  // not one character fits: it goes alone
            fit = 1;
            while (fit < len && ((unsigned char)s[fit] & 0xC0) == 0x80) ++fit;
        }
        if (brk == 0) brk = fit;
        all.emplace_back(s, (size_t)brk);
        s += brk;
        while (*s == ' ') ++s;
    }
    int32_t n = (int32_t)all.size();
    most = std::clamp(most, 4, k_toast_lines);
    auto put = [&lines](int32_t l, const std::string& line) {
        std::snprintf(lines[l], sizeof lines[l], "%s", line.c_str());
    };
    if (n <= most) {
        for (int32_t l = 0; l < n; ++l) put(l, all[(size_t)l]);
        return n;
    }
    const int32_t head = most - 2;
    for (int32_t l = 0; l < head; ++l) put(l, all[(size_t)l]);
    put(head, all[(size_t)n - 2]);
    put(head + 1, all[(size_t)n - 1]);
    char* mark = lines[head - 1];
    int32_t cut = (int32_t)std::strlen(mark);
    do {
        while (cut > 0 && ((unsigned char)mark[cut] & 0xC0) == 0x80) --cut;
        std::snprintf(mark + cut, sizeof lines[0] - (size_t)cut, "\xE2\x80\xA6");
    } while ((std::strlen(mark) > QV_DRAW_TEXT_MAX || text_w(mark, size) > avail) && --cut > 0);
    return most;
}

// A message in the pieces an accessible name holds: cut before a space where one is near
// the limit, else at a character boundary. Read in order, the pieces are the whole message.
std::vector<std::string> spoken_pieces(const char* text) {
    constexpr size_t k_name = QV_A11Y_NAME_SIZE - 1;
    std::vector<std::string> pieces;
    std::string rest = text;
    while (rest.size() > k_name) {
        size_t cut = rest.rfind(' ', k_name);
        if (cut == std::string::npos || cut < k_name / 2) {
            cut = k_name;
            while (cut > 0 && ((unsigned char)rest[cut] & 0xC0) == 0x80) --cut;
        }
        pieces.push_back(rest.substr(0, cut));
        size_t next = rest.find_first_not_of(' ', cut);
        rest.erase(0, next == std::string::npos ? rest.size() : next);
    }
    if (!rest.empty() || pieces.empty()) pieces.push_back(rest);
    return pieces;
}

// The toast's close box: 22 by 22 about its close icon.
bool in_close_box(const ed_toast& t, float x, float y) {
    return std::fabs(x - (t.x + t.w - 18)) <= 11 && std::fabs(y - (t.y + 18)) <= 11;
}

// The block the menu was opened on, when it is still the same block.
ed_block* menu_target(ed_state* ed, ed_pool* pool) {
    ed_block* b = blk_at(pool, ed->menu_block);
    return b && b->uid == ed->menu_block_uid ? b : nullptr;
}

void duplicate(ed_state* ed, ed_pool* pool, int32_t index) {
    float x = pool->blocks[index].lx + 24, y = pool->blocks[index].ly + 24;
    int32_t copy = copy_whole(ed, pool, index, pool, true);
    if (copy < 0) return;
    pool->blocks[copy].x = x;
    pool->blocks[copy].y = y;
    top_add(pool, copy);
}

// A definition tab whose tab was closed: a new one named after the block, holding a copy
// of its stored body, becomes the block's tab.
void open_body(ed_state* ed, ed_user_block* ub) {
    if (!user_open_tab(ed, ub)) return;
    // Selected again now that it names its block: the panel's name field and the palette.
    tab_select(ed, ed->current_tab);
}

void edit_definition(ed_state* ed, ed_block* b) {
    if (std::strcmp(b->type_name, "Port.Define") == 0) {
        ed_user_block* ub = user_find(ed, b->input_text[0]);
        if (ub) dlg_open(ed, (int32_t)(ub - ed->users));
        return;
    }
    if (std::strncmp(b->type_name, "User.", 5) != 0) return;
    ed_user_block* ub = user_find(ed, b->type_name + 5);
    if (!ub) return;
    int32_t tab = -1;
    int32_t define = define_find(ed, ub->name, &tab);
    if (define >= 0 && tab >= 0) {
        tab_select(ed, tab);
        ed_tab* t = cur_tab(ed);
        t->scroll_x = t->pool.blocks[define].x - 40;
        t->scroll_y = t->pool.blocks[define].y - 60;
    } else if (ub->tab >= 0 && ub->tab < ed->tab_count) {
        tab_select(ed, ub->tab);
    } else if (ub->body) {
        open_body(ed, ub);
    }
}

void group_stack(ed_state* ed, ed_pool* pool, int32_t index) {
    int32_t root = stack_root(pool, index);
    layout_tab(ed, pool);
    float x0, y0, x1, y1;
    stack_bounds(pool, root, &x0, &y0, &x1, &y1);
    int32_t g = group_add(ed, x0 - 16, y0 - 42, x1 - x0 + 32, y1 - y0 + 62);
    if (g >= 0) group_edit_start(ed, g);
}

}  // namespace

const char* ctx_label(int32_t code) { return code >= 0 && code < 25 ? s_items[code].label : ""; }

namespace {

// The menu is as wide as its longest row needs ("Apagar grupo (mantém os blocos)" does not
// fit the usual width), and never wider than the window.
float menu_w(const ed_state* ed) {
    float w = k_menu_w;
    for (int32_t i = 0; i < ed->menu_count; ++i) {
        int32_t code = ed->menu_items[i];
        w = std::max(w, 44 + text_w(ctx_label(code), 14) + (code == 17 ? 44 : 16));
    }
    return std::min(w, std::max((float)ed->window_w, k_menu_w));
}

}  // namespace

void ctx_pos(const ed_state* ed, float* x, float* y) {
    float h = ed->menu_count * k_row_h + 16;
    float w = menu_w(ed);
    *x = (float)ed->menu_x;
    *y = (float)ed->menu_y;
    if (*x + w > ed->window_w) *x = std::max(ed->window_w - w, 0.f);
    if (*y + h > ed->window_h) *y = ed->window_h - h;
}

int32_t ctx_hit(const ed_state* ed, float px, float py) {
    float x, y;
    ctx_pos(ed, &x, &y);
    if (px < x || px >= x + menu_w(ed) || py < y + 8 || py >= y + 8 + ed->menu_count * k_row_h)
        return -1;
    return (int32_t)((py - y - 8) / k_row_h);
}

void ctx_open(ed_state* ed, float x, float y) {
    ed_tab* tab = cur_tab(ed);
    if (!tab) return;
    float wx, wy;
    to_world(ed, x, y, &wx, &wy);
    ed->menu_world[0] = wx;
    ed->menu_world[1] = wy;
    ed->menu_count = 0;
    ed->menu_block = -1;
    ed->menu_block_uid = 0;
    ed->menu_group = -1;
    int32_t b = hit_ws(&tab->pool, wx, wy);
    if (b >= 0) {
        ed_block& blk = tab->pool.blocks[b];
        qv_type_block* type = blk_type(ed, &blk);
        if (std::strcmp(blk.type_name, "Port.Define") == 0) {
            add_row(ed, 1);
            add_row(ed, 2);
        } else {
            add_row(ed, 0);
            add_row(ed, 1);
            if (type && std::strncmp(blk.type_name, "User.", 5) == 0) add_row(ed, 2);
        }
        add_row(ed, 11);
        if (has_source(type)) add_row(ed, 21);
        add_row(ed, 22);
        ed->menu_block = b;
        ed->menu_block_uid = blk.uid;
    } else {
        int32_t g = group_at(tab, false, wx, wy);
        if (g >= 0) {
            for (int32_t code : {12, 13, 14, 10}) add_row(ed, code);
            ed->menu_group = g;
        } else {
            for (int32_t code : {3, 4, 10}) add_row(ed, code);
            if (tab->pool.tops_count > 0) add_row(ed, 23);
            add_row(ed, 24);
        }
    }
    ed->menu_x = (int32_t)x;
    ed->menu_y = (int32_t)y;
    ed->menu_hover = -1;
    ed->menu_open = 1;
    ed->menu_from_header = 0;
}

void ctx_press(ed_state* ed, float x, float y) {
    int32_t row = ctx_hit(ed, x, y);
    ed->menu_open = ed->menu_from_header = 0;
    if (row >= 0 && row < ed->menu_count) ctx_run(ed, ed->menu_items[row]);
}

void ctx_run(ed_state* ed, int32_t code) {
    ed_tab* tab = cur_tab(ed);
    if (!tab || code < 0 || code >= 25) return;
    ed_pool* pool = &tab->pool;
    bool block_row = code == 0 || code == 1 || code == 2 || code == 11 || code == 21 || code == 22;
    // The block is remembered by its unique id: a block changed or freed since the menu
    // opened (its slot reused) is not acted on.
    ed_block* b = block_row ? menu_target(ed, pool) : nullptr;
    if (block_row && !b) return;
    bool group_row = code >= 12 && code <= 14;
    if (group_row && (ed->menu_group < 0 || ed->menu_group >= tab->group_count)) return;
    switch (code) {
    case 0: duplicate(ed, pool, ed->menu_block); break;
    case 1: delete_heal(ed, pool, ed->menu_block); break;
    case 2: edit_definition(ed, b); break;
    case 3: cleanup_ws(ed); break;
    case 4: dlg_open(ed, -1); break;
    case 5: start_path(ed, 4, "projeto.json"); break;
    case 6: start_path(ed, 5, "projeto.xml"); break;
    case 7: start_path(ed, 6, "projeto.csv"); break;
    case 10: {
        int32_t g = group_add(ed, ed->menu_world[0] - 20, ed->menu_world[1] - 14, 360, 240);
        if (g >= 0) group_edit_start(ed, g);
        break;
    }
    case 11: group_stack(ed, pool, ed->menu_block); break;
    case 12: group_edit_start(ed, ed->menu_group); break;
    case 13: tab->groups[ed->menu_group].color = (tab->groups[ed->menu_group].color + 1) % 8; break;
    case 14:
        std::memmove(&tab->groups[ed->menu_group], &tab->groups[ed->menu_group + 1],
                     (size_t)(tab->group_count - ed->menu_group - 1) * sizeof(ed_group));
        --tab->group_count;
        ed->group_edit = -1;
        break;
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20: menu_action(ed, code - 15); break;
    case 8: sbp_open(ed); break;
    case 9: sb_paste(ed); break;
    case 21: open_source(ed, b); break;
    case 22:
        qr_share_open(ed, "Compartilhar pilha",
                      ed_scratchblocks_export(ed, pool, stack_root(pool, ed->menu_block)));
        break;
    case 23:
        qr_share_open(ed, "Compartilhar blueprint", ed_scratchblocks_export(ed, pool, -1));
        break;
    case 24: qr_recv_open(ed, ed->menu_world[0], ed->menu_world[1]); break;
    default: break;
    }
}

void menu_action(ed_state* ed, int32_t index) {
    switch (index) {
    // Both start at the project's own file once it has one: a save goes on writing it.
    case 0: start_path(ed, 2, project_proposed(ed, "projeto.json")); break;  // asks first
    case 1: start_path(ed, 3, project_proposed(ed, "projeto.json")); break;
    case 2:
        ed->menu_count = 0;
        for (int32_t code : {5, 6, 7, 8, 9}) add_row(ed, code);
        ed->menu_x = (int32_t)(ed->menu_geom[2].visible ? ed->menu_geom[2].x : ed->overflow_x);
        ed->menu_y = 56;
        ed->menu_open = 1;
        ed->menu_from_header = 1;
        ed->menu_block = -1;
        ed->menu_hover = -1;
        break;
    case 3: libman_show(ed); break;
    case 4: start_path(ed, 1, ""); break;
    case 5: settings_show(ed); break;
    default: break;
    }
}

void render_ctx_menu(ed_state* ed, qv_renderable* list) {
    if (!ed->menu_open) return;
    float x, y;
    ctx_pos(ed, &x, &y);
    float h = ed->menu_count * k_row_h + 16, w = menu_w(ed);
    if (ed_widgets_bound()) qv_ed_w.shadow(list, x, y, w, h, 4, 2);
    qv_draw_fill_rrect(list, x, y, w, h, 4, 1, 1, 1, 1);
    qv_a11y_tree* tree = tree_of(ed);
    // The menu takes every press while it is open: one outside only closes it.
    int32_t menu = qv_a11y_push(tree, QV_A11Y_MENU, "Menu de contexto", x, y, w, h);
    qv_a11y_add_states(tree, menu, k_ax_modal);
    for (int32_t i = 0; i < ed->menu_count; ++i) {
        int32_t code = ed->menu_items[i];
        float ry = y + 8 + i * k_row_h;
        int32_t node = qv_a11y_add(tree, QV_A11Y_MENU_ITEM, ctx_label(code), x, ry, w, k_row_h);
        qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
        if (i == ed->menu_hover)
            qv_draw_fill_rect(list, x, ry, w, k_row_h, COL_TEXT.r, COL_TEXT.g, COL_TEXT.b, 0.08f);
        if (ed_widgets_bound()) qv_ed_w.ripple(list, x, ry, w, k_row_h, 0, COL_TEXT);
        bool red = code == 1 || code == 14;
        qv_ed_col ink = red ? qv_ed_col{0.8f, 0.235f, 0.235f, 1} : COL_TEXT;
        if (ed_widgets_bound() && code >= 0 && code < 25)
            qv_ed_w.icon(list, s_items[code].icon, false, x + 22, ry + 20, 20, COL_TEXT_DIM);
        qv_draw_text(list, ctx_label(code), x + 44, ry + 20, 14, ink.r, ink.g, ink.b, 1);
        if (code == 17 && ed_widgets_bound())
            qv_ed_w.icon(list, 0xE5DF, false, x + w - 22, ry + 20, 20, COL_TEXT_DIM);
    }
    qv_a11y_pop(tree);
}

namespace {

// Messages longer than the status line holds: the cut status an operation wrote, and the
// whole message its toast shows and reads out instead. A few per editor, newest last.
struct whole_note {
    const ed_state* ed;
    std::string shown, whole;
};
std::vector<whole_note> s_wholes;

// The whole message behind a toast's text, or the text itself.
const char* whole_of(const ed_state* ed, const char* text) {
    for (auto it = s_wholes.rbegin(); it != s_wholes.rend(); ++it)
        if (it->ed == ed && it->shown == text) return it->whole.c_str();
    return text;
}

}  // namespace

void toast_whole(ed_state* ed, const char* shown, const char* whole) {
    if (!ed || !shown || !whole || std::strcmp(shown, whole) == 0) return;
    constexpr size_t k_kept = 8;
    size_t mine = 0;
    for (const whole_note& n : s_wholes) mine += n.ed == ed;
    for (auto it = s_wholes.begin(); mine >= k_kept && it != s_wholes.end();)
        if (it->ed == ed) {
            it = s_wholes.erase(it);
            --mine;
        } else {
            ++it;
        }
    s_wholes.push_back({ed, shown, whole});
}

void toast_wholes_forget(const ed_state* ed) {
    std::erase_if(s_wholes, [ed](const whole_note& n) { return n.ed == ed; });
}

void toast_push(ed_state* ed, const char* text, bool ok) {
    for (int32_t i = 0; i < ed->toast_count; ++i) {
        ed_toast& t = ed->toasts[i];
        if (t.ok == ok && std::strcmp(t.text, text) == 0) {
            ++t.repeat;
            t.remaining = t.lifetime;
            return;
        }
    }
    if (ed->toast_count == ED_TOASTS) {
        // The oldest toast already seen gives way: one still waiting for room is never
        // pushed out unseen while a seen one is left.
        int32_t drop = 0;
        while (drop < ED_TOASTS - 1 && !ed->toasts[drop].shown) ++drop;
        if (!ed->toasts[drop].shown) drop = 0;
        std::memmove(&ed->toasts[drop], &ed->toasts[drop + 1],
                     (size_t)(ED_TOASTS - 1 - drop) * sizeof(ed_toast));
        --ed->toast_count;
    }
    ed_toast& t = ed->toasts[ed->toast_count++];
    std::memset(&t, 0, sizeof t);
    quovix::util::utf8_copy(t.text, sizeof t.text, text);
    t.ok = ok;
    t.repeat = 1;
    t.lifetime = t.remaining = ok ? 4000.f : 8000.f;
}

// The status line an operation left becomes a toast (by a part's real drawing only).
void take_status(ed_state* ed) {
    if (!ed->status[0] || draw_measuring()) return;
    toast_push(ed, ed->status, ed->status_ok);
    ed->status[0] = 0;
}

void toasts_age(ed_state* ed) {
    take_status(ed);
    uint32_t now = vm_now_ms(ed);
    uint32_t step = ed->toast_clock ? std::min<uint32_t>(now - ed->toast_clock, 250) : 0;
    ed->toast_clock = now;
    for (int32_t i = ed->toast_count - 1; i >= 0; --i) {
        ed_toast& t = ed->toasts[i];
        if (t.w > 0 && ed->pointer_x >= t.x && ed->pointer_x < t.x + t.w && ed->pointer_y >= t.y &&
            ed->pointer_y < t.y + t.h)
            continue;
        if (t.w < 0) continue;  // held behind a dialog: its time runs once it is shown
        t.remaining -= (float)step;
        if (t.remaining <= 0) {
            std::memmove(&ed->toasts[i], &ed->toasts[i + 1],
                         (size_t)(ed->toast_count - i - 1) * sizeof(ed_toast));
            --ed->toast_count;
        }
    }
}

bool toast_press(ed_state* ed, float x, float y) {
    for (int32_t i = 0; i < ed->toast_count; ++i) {
        ed_toast& t = ed->toasts[i];
        if (t.w <= 0 || x < t.x || x >= t.x + t.w || y < t.y || y >= t.y + t.h) continue;
        if (!in_close_box(t, x, y)) return false;
        std::memmove(&ed->toasts[i], &ed->toasts[i + 1],
                     (size_t)(ed->toast_count - i - 1) * sizeof(ed_toast));
        --ed->toast_count;
        return true;
    }
    return false;
}

namespace {

struct toast_box {
    float x, y, w, h;
};

// Where the toasts stand: the bottom-right corner of the scripts view, or of the window
// while a dialog fills it (its list leaves them a band there) or no view is shown.
struct toast_anchor {
    float right, bottom, max_w;
};

bool dialog_fills_window(const ed_state* ed) { return settings_is_open(ed) || libman_is_open(ed); }

toast_anchor anchor_of(const ed_state* ed) {
    const ed_view_rect& v = ed->view_rects[1];
    if (v.shown && !dialog_fills_window(ed))
        return {v.x + v.w - 16, v.y + v.h - 16, std::min(v.w - 32, 420.f)};
    return {ed->window_w - 16.f, ed->window_h - 16.f, std::min(ed->window_w - 32.f, 420.f)};
}

// A toast's lines and size at the anchor's width, in its type.
struct toast_shape {
    int32_t lines;
    float w, h;
    const toast_type* type;
};

toast_shape shape_toast(const ed_state* ed, const ed_toast& t, float max_w, float height,
                        toast_lines& lines, const toast_type& type = k_toast) {
    std::string text = whole_of(ed, t.text);
    if (t.repeat >= 2) text += " (x" + std::to_string(t.repeat) + ")";
    // Wrapped at the width the text is drawn with, so no line runs under the close box, in
    // as many lines as the height holds.
    int32_t n = wrap_toast(text.c_str(), max_w - 54 - (t.ok ? 0 : 32), type.size,
                           (int32_t)((height - type.pad) / type.pitch), lines);
    float widest = 0;
    for (int32_t l = 0; l < n; ++l) widest = std::max(widest, text_w(lines[l], type.size));
    float w = std::min(max_w, std::max(widest + 58 + (t.ok ? 0 : 32), type.min_w));
    return {n, w, n ? n * type.pitch + type.pad : type.pad, &type};
}

// The forms a toast may take, in order: its own; as wide as the window, in fewer lines;
// smaller and smaller again, at widths from the window's down (beside a control that
// narrows the room left).
struct toast_form {
    float width;
    const toast_type* type;
};

std::vector<toast_form> toast_forms(const ed_state* ed, const toast_anchor& a) {
    float wide = std::max(a.max_w, std::min((float)ed->window_w - 32, 640.f));
    std::vector<toast_form> forms = {{a.max_w, &k_toast}};
    if (wide > a.max_w) forms.push_back({wide, &k_toast});
    for (const toast_type* type : {&k_small_toast, &k_tiny_toast})
        for (float part : {1.f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f})
            if (wide * part >= type->min_w) forms.push_back({wide * part, type});
    return forms;
}

// Nodes that hold controls rather than being one (a view, the scripts panel, a list, a bar,
// a group box, a dialog, a menu, and a drawing surface the user draws or drops on, as the
// picture of an image tab): what lies free in them is no control. A drawing surface only
// pressed, as the image panel's hue ring and colour square, is a control.
bool holds_controls(const qv_a11y_node_rec* n) {
    switch (n->role) {
    case QV_A11Y_APPLICATION:
    case QV_A11Y_AREA:
    case QV_A11Y_PANEL:
    case QV_A11Y_LIST:
    case QV_A11Y_TAB_LIST:
    case QV_A11Y_TOOLBAR:
    case QV_A11Y_GROUP:
    case QV_A11Y_DIALOG:
    case QV_A11Y_MENU: return true;
    case QV_A11Y_CANVAS: return (n->actions & (QV_A11Y_DRAG | QV_A11Y_DROP_TARGET)) != 0;
    default: return false;
    }
}

// What a toast must leave free, read from the tree this frame built (all but the toasts is
// drawn before them). With a dialog open: its controls and every text it shows for reading.
// Otherwise: every control of the window, save what the scripts area holds (its blocks with
// their inputs, and a surface as large as the area, the code's text), which toasts stand
// over as they always did, so that a crowded area keeps no message from being shown. False
// when a dialog is open and no tree is being built, so nothing tells where its controls lie.
bool window_controls(ed_state* ed, std::vector<toast_box>* out) {
    qv_a11y_tree* tree = tree_of(ed);
    if (!tree) return modal_open(ed) < 0;
    int32_t count = qv_a11y_count(tree);
    // Node by node, parents first: the modal dialog and the panel each lies in, -1 none, and
    // whether it is content of the panel.
    std::vector<int32_t> dialog((size_t)count, -1), panel((size_t)count, -1);
    std::vector<uint8_t> content((size_t)count, 0);
    bool modal = false;
    for (int32_t i = 0; i < count; ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (n->parent >= 0 && n->parent < i) {
            dialog[(size_t)i] = dialog[(size_t)n->parent];
            panel[(size_t)i] = panel[(size_t)n->parent];
            content[(size_t)i] = content[(size_t)n->parent];
        }
        if (n->role == QV_A11Y_DIALOG && (n->states & k_ax_modal)) dialog[(size_t)i] = i;
        if (n->role == QV_A11Y_PANEL) panel[(size_t)i] = i;
        if (n->role == QV_A11Y_BLOCK && panel[(size_t)i] >= 0) content[(size_t)i] = 1;
        modal = modal || dialog[(size_t)i] >= 0;
    }
    float ww = (float)ed->window_w, wh = (float)ed->window_h;
    for (int32_t i = 0; i < count; ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (n->w <= 0 || n->h <= 0) continue;
        if (modal) {
            bool text = n->role == QV_A11Y_TEXT || n->role == QV_A11Y_ALERT;
            if (dialog[(size_t)i] < 0 || dialog[(size_t)i] == i || !(n->actions || text)) continue;
        } else {
            if (!n->actions || holds_controls(n) || content[(size_t)i] ||
                (n->states & k_ax_offscreen) || windows_node_window(ed, i) >= 0)
                continue;
            if (int32_t p = panel[(size_t)i]; p >= 0) {
                const qv_a11y_node_rec* r = qv_a11y_node(tree, p);
                if (n->x <= r->x + 0.5f && n->y <= r->y + 0.5f &&
                    n->x + n->w >= r->x + r->w - 0.5f && n->y + n->h >= r->y + r->h - 0.5f)
                    continue;  // the panel's own surface
            }
        }
        // Only what shows in the window can be covered.
        float x0 = std::max(n->x, 0.f), y0 = std::max(n->y, 0.f);
        float x1 = std::min(n->x + n->w, ww), y1 = std::min(n->y + n->h, wh);
        if (x1 > x0 && y1 > y0) out->push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return true;
}

// What this frame's dialogs told the toasts while they were drawn: what they show for
// reading; for a dialog filling the window, the least form and the height (0: none) of the
// band its list leaves them.
struct frame_note {
    const ed_state* ed;
    std::vector<toast_box> reading;
    size_t least_form;
    float band;
};
std::vector<frame_note> s_notes;

frame_note& note_of(const ed_state* ed) {
    // A part being measured tells the frame nothing: its real drawing will.
    static frame_note s_measured;
    if (draw_measuring()) return s_measured = frame_note{ed, {}, 0, 0};
    for (frame_note& n : s_notes)
        if (n.ed == ed) return n;
    return s_notes.emplace_back(frame_note{ed, {}, 0, 0});
}

bool boxes_meet(const toast_box& a, const toast_box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The top of a toast h high whose bottom is at most `bottom`, raised above every control it
// would cover; -1 when it reaches above `top` first.
float toast_top(const std::vector<toast_box>& controls, float x, float w, float h, float bottom,
                float top) {
    float y = bottom - h;
    for (bool moved = true; moved && y >= top;) {
        moved = false;
        for (const toast_box& c : controls)
            if (boxes_meet({x, y, w, h}, c)) {
                y = c.y - 8 - h;
                moved = true;
            }
    }
    return y >= top ? y : -1;
}

// A place for a toast of that shape where it meets nothing taken: beside or between the
// controls, inside the window, the lowest first and, at one height, the rightmost. False when
// there is none.
bool free_spot(const ed_state* ed, const std::vector<toast_box>& taken, const toast_anchor& a,
               const toast_shape& s, float* x, float* y) {
    std::vector<float> xs = {a.right - s.w, 8}, ys = {a.bottom - s.h, 8};
    for (const toast_box& c : taken) {
        xs.push_back(c.x + c.w + 8);
        xs.push_back(c.x - 8 - s.w);
        ys.push_back(c.y + c.h + 8);
        ys.push_back(c.y - 8 - s.h);
    }
    constexpr float edge = 4;  // from the window's edges
    xs.push_back(edge);
    ys.push_back(edge);
    float max_x = std::min(a.right, ed->window_w - edge) - s.w, max_y = a.bottom - s.h;
    std::erase_if(xs, [&](float v) { return v < edge || v > max_x; });
    std::erase_if(ys, [&](float v) { return v < edge || v > max_y; });
    for (std::vector<float>* v : {&xs, &ys}) {
        std::sort(v->begin(), v->end(), std::greater<float>());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    // A window holds hundreds of controls: each height is tried against those of its band
    // alone, and a left edge that meets one skips every edge up to that control's reach,
    // which meet it too. The cost follows heights times controls, not their cube.
    std::vector<toast_box> band;
    for (float cy : ys) {
        band.clear();
        for (const toast_box& c : taken)
            if (cy < c.y + c.h && c.y < cy + s.h) band.push_back(c);
        for (size_t j = 0; j < xs.size();) {
            toast_box box{xs[j], cy, s.w, s.h};
            const toast_box* met = nullptr;
            for (const toast_box& c : band)
                if (boxes_meet(box, c)) {
                    met = &c;
                    break;
                }
            if (!met) {
                *x = xs[j];
                *y = cy;
                return true;
            }
            float reach = met->x - s.w;
            do ++j;
            while (j < xs.size() && xs[j] > reach);
        }
    }
    return false;
}

// Publishes the toast as an alert over `box`, its text in `text`: read out once it comes.
// A toast held behind a dialog has no box (all zero) and no close button, yet is read out all
// the same, so no message waits unheard for room to be drawn.
void speak_toast(ed_state* ed, const ed_toast& t, const toast_box& box, const toast_box& text) {
    qv_a11y_tree* tree = tree_of(ed);
    if (!tree) return;
    // A name holds less than a message: the alert is named with its first piece and the
    // rest follows, in order, as its texts, so the message is read whole.
    std::vector<std::string> spoken = spoken_pieces(whole_of(ed, t.text));
    int32_t node = qv_a11y_push(tree, QV_A11Y_ALERT, spoken[0].c_str(), box.x, box.y, box.w, box.h);
    for (size_t p = 1; p < spoken.size(); ++p)
        qv_a11y_add(tree, QV_A11Y_TEXT, spoken[p].c_str(), text.x, text.y, text.w, text.h);
    if (!t.ok) qv_a11y_set_description(tree, node, "erro");
    if (t.repeat > 1) {
        char times[32];
        std::snprintf(times, sizeof times, "%d vezes", t.repeat);
        qv_a11y_set_value(tree, node, times);
    }
    if (box.w > 0) {
        int32_t close = qv_a11y_add(tree, QV_A11Y_BUTTON, "Fechar aviso", box.x + box.w - 29,
                                    box.y + 7, 22, 22);
        qv_a11y_set_actions(tree, close, QV_A11Y_ACTIVATE);
    }
    qv_a11y_pop(tree);
}

void draw_toast(ed_state* ed, qv_renderable* list, ed_toast& t, const toast_lines& lines,
                const toast_shape& s) {
    int32_t n = s.lines;
    const toast_type& type = *s.type;
    float w = t.w, h = t.h;
    float op = t.remaining < 400 ? std::max(0.f, t.remaining / 400) : 1;
    if (op > 0.6f && ed_widgets_bound()) qv_ed_w.shadow(list, t.x, t.y, w, h, 4, 3);
    qv_draw_fill_rrect(list, t.x, t.y, w, h, 4, 37 / 255.f, 37 / 255.f, 38 / 255.f, op);
    float tx = t.x + 16;
    const qv_ed_col grey = {212 / 255.f, 212 / 255.f, 212 / 255.f, op};
    if (!t.ok) {
        if (ed_widgets_bound())
            qv_ed_w.icon(list, 0xF8B6, false, t.x + 26, t.y + 22.5f, 20,
                         {236 / 255.f, 89 / 255.f, 89 / 255.f, op});
        tx = t.x + 48;
    }
    for (int32_t l = 0; l < n; ++l)
        qv_draw_text(list, lines[l], tx, t.y + type.pad / 2 + (l + 0.5f) * type.pitch, type.size,
                     grey.r, grey.g, grey.b, op);
    bool over = ed->pointer_x >= t.x && ed->pointer_x < t.x + w && ed->pointer_y >= t.y &&
                ed->pointer_y < t.y + h;
    if (ed_widgets_bound()) {
        float cx = t.x + w - 18, cy = t.y + 18;
        if (in_close_box(t, ed->pointer_x, ed->pointer_y))
            qv_ed_w.fill_circle(list, cx, cy, 14, {grey.r, grey.g, grey.b, 0.08f * op});
        qv_ed_w.icon(list, 0xE5CD, false, cx, cy, 20, grey);
    }
    float bar = t.lifetime > 0 ? t.remaining / t.lifetime * (w - 8) : 0;
    float a = op * (over ? 0.45f : 1);
    if (t.ok)
        qv_draw_fill_rect(list, t.x + 4, t.y + h - 2, bar, 2, 74 / 255.f, 158 / 255.f, 1, a);
    else
        qv_draw_fill_rect(list, t.x + 4, t.y + h - 2, bar, 2, 236 / 255.f, 89 / 255.f, 89 / 255.f,
                          a);
    speak_toast(ed, t, {t.x, t.y, w, h},
                {tx, t.y + type.pad / 2, w - (tx - t.x) - 29, h - type.pad});
}

}  // namespace

void toast_keep_clear(ed_state* ed, float x, float y, float w, float h) {
    if (w > 0 && h > 0) note_of(ed).reading.push_back({x, y, w, h});
}

size_t toast_reading_rooms(const ed_state* ed) {
    for (const frame_note& n : s_notes)
        if (n.ed == ed) return n.reading.size();
    return 0;
}

float toast_band(ed_state* ed, float list_top, float keep) {
    take_status(ed);
    toast_anchor a = anchor_of(ed);
    float room = a.bottom - 8 - list_top - std::max(keep, 0.f);
    static toast_lines lines;
    std::vector<toast_form> forms = toast_forms(ed, a);
    frame_note& note = note_of(ed);
    note.least_form = 0;
    note.band = std::max(room, 0.f);
    std::vector<float> heights((size_t)ed->toast_count * forms.size(), 0);
    for (int32_t i = 0; room > 0 && i < ed->toast_count; ++i)
        for (size_t f = 0; f < forms.size(); ++f)
            heights[(size_t)i * forms.size() + f] =
                shape_toast(ed, ed->toasts[i], forms[f].width, room, lines, *forms[f].type).h;
    // Newest first, as many as the height holds, each in the first of its forms from `least`
    // on that fits: a toast shown stays shown until newer ones need its room. The least form
    // that lets the most stand is kept: smaller toasts rather than fewer.
    int32_t most = 0;
    float taken = 0;
    for (size_t least = 0; room > 0 && least < forms.size(); ++least) {
        int32_t shown = 0;
        float used = 0;
        for (int32_t i = ed->toast_count - 1; i >= 0; --i) {
            float gap = used > 0 ? 8 : 0, need = room + 1;
            for (size_t f = least; f < forms.size() && need > room; ++f)
                need = used + gap + heights[(size_t)i * forms.size() + f];
            if (need > room) break;
            used = need;
            ++shown;
        }
        if (shown > most) {
            most = shown;
            taken = used;
            note.least_form = least;
        }
    }
    return taken > 0 ? a.bottom - taken - 8 : (float)ed->window_h;
}

uint32_t toasts_room(const ed_state* ed) {
    // A toast's shadow, face, icon, close box and bar, and one command a line.
    constexpr uint32_t k_toast_frame = 16;
    int32_t n = std::min(ed->toast_count + (ed->status[0] ? 1 : 0), (int32_t)ED_TOASTS);
    return (uint32_t)n * (k_toast_frame + (uint32_t)k_toast_lines);
}

void render_toasts(ed_state* ed, qv_renderable* list) {
    take_status(ed);
    toast_anchor a = anchor_of(ed);
    // A toast never covers a control nor what a dialog shows for reading: it stands above
    // them, in the band a dialog filling the window leaves it, anywhere else they leave
    // free, or waits.
    std::vector<toast_box> taken;
    bool placeable = window_controls(ed, &taken);
    frame_note note = note_of(ed);
    std::erase_if(s_notes, [ed](const frame_note& n) { return n.ed == ed; });
    taken.insert(taken.end(), note.reading.begin(), note.reading.end());
    // What lies right of or below the corner is never met.
    std::erase_if(taken, [&a](const toast_box& c) { return c.x >= a.right || c.y >= a.bottom; });
    static toast_lines lines[ED_TOASTS];
    toast_shape shapes[ED_TOASTS] = {};
    float bottom = a.bottom;
    std::vector<toast_form> forms = toast_forms(ed, a);
    for (int32_t i = ed->toast_count - 1; i >= 0; --i) {
        ed_toast& t = ed->toasts[i];
        toast_shape s{};
        float x = 0, y = -1;
        // Above the controls at the corner, in the first form that fits; else anywhere they
        // leave free.
        for (size_t f = note.least_form; placeable && y < 0 && f < forms.size(); ++f) {
            // In the band, in the lines it was measured with.
            float height = note.band > 0 ? note.band : a.bottom - 8;
            s = shape_toast(ed, t, forms[f].width, height, lines[i], *forms[f].type);
            x = a.right - s.w;
            y = toast_top(taken, x, s.w, s.h, bottom, 0);
            if (y >= 0) bottom = y - 8;
        }
        for (size_t f = 0; placeable && y < 0 && f < forms.size(); ++f) {
            s = shape_toast(ed, t, forms[f].width, a.bottom - 8, lines[i], *forms[f].type);
            if (!free_spot(ed, taken, {a.right, a.bottom, forms[f].width}, s, &x, &y)) y = -1;
        }
        if (y < 0) {
            t.w = -1;  // held until room shows
            continue;
        }
        shapes[i] = s;
        t.x = x;
        t.y = y;
        t.w = s.w;
        t.h = s.h;
        t.shown = 1;
        taken.push_back({x - 8, y - 8, s.w + 16, s.h + 16});
    }
    // Drawn and published oldest first: toasts that appear together are read in the order
    // they were made.
    for (int32_t i = 0; i < ed->toast_count; ++i)
        if (ed->toasts[i].w > 0)
            draw_toast(ed, list, ed->toasts[i], lines[i], shapes[i]);
        else
            speak_toast(ed, ed->toasts[i], {}, {});
}
