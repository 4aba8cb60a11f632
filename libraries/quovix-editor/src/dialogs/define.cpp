// The "criar bloco" dialog: a row of chips (the name, value and boolean inputs, labels) that
// the user composes, a colour, and the confirmation that creates or updates the user block
// and puts its definition head where its body is built.
#include "dialogs/define.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "access/access.h"
#include "layout/layout.h"
#include "render/render.h"
#include "textedit/textedit.h"
#include "ui/ui.h"
#include "user/user.h"

namespace {

constexpr float k_box_w = 580, k_box_h = 352;
// Room kept between the box and the edges of a window smaller than the box.
constexpr float k_margin = 8;
constexpr int32_t k_parts_max = ED_USER_PARTS + 1;
constexpr qv_ed_col COL_BORDER = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};

// Which input of the block each part of the row was when the dialog opened, -1 for the name,
// the labels and every part added since. It moves with its part, so that OK maps each input
// by what it is, whatever was renamed, moved, removed or added. Kept beside the dialog's
// record, whose layout the modules share.
struct part_origins {
    int32_t n_parts;
    int8_t of[k_parts_max];
    // How far a row wider than the box is slid left, and the part (and its width) it last
    // followed: the wheel slides the row; a part newly selected, or typed wider, is brought
    // into view.
    float slide;
    int32_t followed;
    float followed_w;
};
std::map<const ed_state*, part_origins> s_origins;

part_origins& origins_of(const ed_state* ed) { return s_origins[ed]; }

qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

// The box: 580 by 352 centred in the window, narrowed and shortened to a smaller window less a
// margin, so that its buttons stay where the user can see and press them.
void box(const ed_state* ed, float* x, float* y, float* w, float* h) {
    float W = (float)ed->window_w, H = (float)ed->window_h;
    *w = std::clamp(W - 2 * k_margin, 0.f, k_box_w);
    *h = std::clamp(H - 2 * k_margin, 0.f, k_box_h);
    *x = (W - *w) / 2;
    *y = (H - *h) / 2;
}

// The row of parts is drawn clipped to the box less this margin on either side.
constexpr float k_row_margin = 14;

// What the clip shows of chip i, from *left to *right: nothing when right <= left. Drawing,
// presses and nodes all take the chip from here.
void chip_shown(const ed_define_dialog& d, float bx, float bw, float rx, int32_t i, float* left,
                float* right) {
    *left = std::max(rx + d.geom[i].x, bx + k_row_margin);
    *right = std::min(rx + d.geom[i].x + d.geom[i].w, bx + bw - k_row_margin);
}

// What the clip shows of the row of parts, from *left to *right.
void row_shown(float bx, float bw, float rx, float rw, float* left, float* right) {
    *left = std::max(rx, bx + k_row_margin);
    *right = std::min(rx + rw, bx + bw - k_row_margin);
}

// The selected part's tools, left to right. They stand 42 above the row, over the middle of
// what shows of it, so that a row wider than the box keeps them in view; drawing, presses
// and nodes all take them from here.
struct part_tool {
    const char* name;
    uint32_t icon;
    int32_t step;  // -1 moves the part left, 0 deletes it, 1 moves it right
    float x, y, w, h;
};

std::array<part_tool, 3> part_tools(float bx, float bw, float rx, float ry, float rw) {
    float left, right;
    row_shown(bx, bw, rx, rw, &left, &right);
    float c = (left + right) / 2;
    return {{{"Mover para a esquerda", 0xE5CB, -1, c - 60, ry - 42, 34, 32},
             {"Apagar a parte", 0xE92E, 0, c - 16, ry - 42, 32, 32},
             {"Mover para a direita", 0xE5CC, 1, c + 26, ry - 42, 34, 32}}};
}

// Whether the tool of that step changes the row: the first part goes no further left, the
// last no further right, a full row keeps its name part in place, and the name part goes
// only by taking the label with text after it as the new name.
bool tool_acts(const ed_define_dialog& d, int32_t step) {
    int32_t a = d.selected, b = a + step;
    if (a < 0 || a >= d.n_parts || b < 0 || b >= d.n_parts) return false;
    if (step == 0)
        return d.parts[a].kind != ED_PART_NAME ||
               (a + 1 < d.n_parts && d.parts[a + 1].kind == ED_PART_LABEL &&
                d.parts[a + 1].text[0]);
    return d.n_parts < k_parts_max ||
           (d.parts[a].kind != ED_PART_NAME && d.parts[b].kind != ED_PART_NAME);
}

// Card i's left edge and width: 164 wide, 16 apart, narrower when the box is.
float card_x(float bx, float bw, int32_t i, float* w) {
    *w = std::min(164.f, (bw - 56 - 32) / 3);
    return bx + 28 + (*w + 16) * (float)i;
}

// A part's name in the tree, its own so that a tool reaches each part by name: its typed
// text when no other part has the same, else its kind and its number among the parts of that
// kind ("Entrada 2").
void part_name(const ed_define_dialog& d, int32_t i, char* out, size_t size) {
    const ed_part& p = d.parts[i];
    bool unique = p.text[0] != 0;
    for (int32_t j = 1; j < d.n_parts && unique; ++j)
        unique = j == i || std::strcmp(d.parts[j].text, p.text) != 0;
    if (unique) {
        quovix::util::utf8_copy(out, size, p.text);
        return;
    }
    int32_t n = 0;
    for (int32_t j = 0; j <= i; ++j) n += d.parts[j].kind == p.kind;
    const char* kind = p.kind == ED_PART_VALUE  ? "Entrada"
                       : p.kind == ED_PART_BOOL ? "Entrada booleana"
                                                : "Rótulo";
    std::snprintf(out, size, "%s %d", kind, (int)n);
}

// The dialog's accessibility nodes, over the same rectangles its presses use.
void dlg_a11y(ed_state* ed, float bx, float by, float bw, float bh, float rx, float ry, float rw,
              float rh) {
    qv_a11y_tree* tree = tree_of(ed);
    if (!tree) return;
    const ed_define_dialog& d = ed->dlg;
    auto button = [&](const char* name, float x, float y, float w, float h) {
        int32_t n = qv_a11y_add(tree, QV_A11Y_BUTTON, name, x, y, w, h);
        qv_a11y_set_actions(tree, n, QV_A11Y_ACTIVATE);
        return n;
    };
    int32_t dialog = qv_a11y_push(
        tree, QV_A11Y_DIALOG, d.editing >= 0 ? "Editar Bloco" : "Criar um Bloco", bx, by, bw, bh);
    qv_a11y_add_states(tree, dialog, 128);
    button("Fechar", bx + bw - 44, by, 44, 44);
    float row_l, row_r;
    row_shown(bx, bw, rx, rw, &row_l, &row_r);
    qv_a11y_push(tree, QV_A11Y_BLOCK, "Protótipo", row_l, ry, std::max(row_r - row_l, 0.f), rh);
    for (int32_t i = 0; i < d.n_parts; ++i) {
        const ed_part& p = d.parts[i];
        bool name = p.kind == ED_PART_NAME;
        char label[sizeof p.text + 24] = "Nome do bloco";
        if (!name) part_name(d, i, label, sizeof label);
        bool typed = d.typing && d.edit_part == i;
        // A chip partly clipped is published over what shows of it, so that its point is
        // pressed where it is drawn; one wholly clipped keeps its place, marked off-screen:
        // acting on it first slides the row to show it.
        float x = rx + d.geom[i].x, w = d.geom[i].w, left, right;
        chip_shown(d, bx, bw, rx, i, &left, &right);
        bool hidden = right - left < 1;
        if (!hidden) x = left, w = right - left;
        int32_t n = name ? ax_field(ed, label, d.name, typed, x, ry + 7, w, 26)
                         : qv_a11y_add(tree, QV_A11Y_ITEM, label, x, ry + 7, w, 26);
        if (hidden) qv_a11y_add_states(tree, n, k_ax_offscreen);
        if (!name) {
            qv_a11y_set_value(tree, n, p.text);
            qv_a11y_set_actions(tree, n, QV_A11Y_ACTIVATE | QV_A11Y_EDIT);
            if (typed) qv_a11y_add_states(tree, n, QV_A11Y_FOCUSED | QV_A11Y_EDITING);
        }
        if (i == d.selected) qv_a11y_add_states(tree, n, QV_A11Y_SELECTED);
    }
    qv_a11y_pop(tree);
    if (d.selected >= 0)
        for (const part_tool& t : part_tools(bx, bw, rx, ry, rw)) {
            int32_t n = button(t.name, t.x, t.y, t.w, t.h);
            // One that would change nothing says so, and an action on it is refused.
            if (!tool_acts(d, t.step)) qv_a11y_add_states(tree, n, QV_A11Y_DISABLED);
        }
    const char* cards[3] = {"Adicionar entrada de número ou texto", "Adicionar entrada booleana",
                            "Adicionar rótulo"};
    for (int32_t i = 0; i < 3; ++i) {
        float cw, cx = card_x(bx, bw, i, &cw);
        button(cards[i], cx, ry + rh + 30, cw, 84);
    }
    for (int32_t j = 0; j < 8; ++j) {
        char name[16];
        std::snprintf(name, sizeof name, "Cor %d", j + 1);
        int32_t n = qv_a11y_add(tree, QV_A11Y_OPTION, name, bx + 28 + 30 * j, by + bh - 42, 22, 22);
        qv_a11y_set_actions(tree, n, QV_A11Y_ACTIVATE);
        if (j == d.color) qv_a11y_add_states(tree, n, QV_A11Y_CHECKED);
    }
    float ok_x = bx + bw - 28 - 84, ok_y = by + bh - 50;
    button("Cancelar", ok_x - 96, ok_y, 84, 36);
    button("OK", ok_x, ok_y, 84, 36);
    qv_a11y_pop(tree);
}

float tw(const char* text, float size) {
    return ed_widgets_bound() ? text_width_cached(text, size) : qv_measure_text(text, size);
}

bool in(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// Chip offsets and widths; the row's rectangle.
void dlg_geom(ed_state* ed, float* rx, float* ry, float* rw, float* rh) {
    ed_define_dialog& d = ed->dlg;
    float x = 14;
    for (int32_t i = 0; i < d.n_parts; ++i) {
        const ed_part& p = d.parts[i];
        float w;
        switch (p.kind) {
        case ED_PART_NAME:
            w = std::max(tw(d.name[0] ? d.name : "nome do bloco", 12) + 26, 96.f);
            break;
        case ED_PART_VALUE: w = std::max(tw(p.text[0] ? p.text : "entrada", 12) + 24, 48.f); break;
        case ED_PART_BOOL: w = std::max(tw(p.text[0] ? p.text : "entrada", 12) + 42, 48.f); break;
        default: w = tw(p.text[0] ? p.text : "rótulo", 12) + 4; break;
        }
        d.geom[i].x = x;
        d.geom[i].w = w;
        x += w + 8;
    }
    float bx, by, bw, bh;
    box(ed, &bx, &by, &bw, &bh);
    *rw = (d.n_parts ? d.geom[d.n_parts - 1].x + d.geom[d.n_parts - 1].w : 0) + 14;
    *rx = bx + (bw - *rw) / 2;
    part_origins& o = origins_of(ed);
    float room = bw - 2 * k_row_margin;
    int32_t shown = d.typing && d.edit_part >= 0 ? d.edit_part : d.selected;
    bool valid = shown >= 0 && shown < d.n_parts;
    if (valid && (shown != o.followed || d.geom[shown].w != o.followed_w)) {
        // The part comes into view with a piece of each neighbour beside it, so that a press
        // on that piece brings the next one in: every part is a few presses away.
        float peek = 40;
        float left = d.geom[shown].x - k_row_margin - (shown > 0 ? peek : 0);
        float right = d.geom[shown].x + d.geom[shown].w + k_row_margin +
                      (shown + 1 < d.n_parts ? peek : 0);
        if (right - o.slide > room) o.slide = right - room;
        if (left < o.slide) o.slide = left;
    }
    o.followed = valid ? shown : -1;
    o.followed_w = valid ? d.geom[shown].w : 0;
    // A row wider than the box starts at its left edge, slid as above; drawing clips it to
    // the box.
    o.slide = *rw > room ? std::clamp(o.slide, 0.f, *rw - room) : 0;
    if (*rw > room) *rx = bx + k_row_margin - o.slide;
    *ry = by + 102;
    *rh = 40;
}

// The field being typed into and its capacity.
char* typed_field(ed_state* ed, uint64_t* cap) {
    ed_define_dialog& d = ed->dlg;
    if (d.edit_part >= 0 && d.edit_part < d.n_parts && d.parts[d.edit_part].kind != ED_PART_NAME) {
        *cap = sizeof d.parts[0].text;
        return d.parts[d.edit_part].text;
    }
    *cap = sizeof d.name;
    return d.name;
}

// Typing moves to part i; a part it did not hold starts with its text selected, so what is
// typed replaces it.
void type_into(ed_state* ed, int32_t i) {
    ed_define_dialog& d = ed->dlg;
    bool fresh = !d.typing || d.edit_part != i;
    d.edit_part = i;
    d.typing = 1;
    uint64_t cap;
    if (fresh) te_start_selected(ed, typed_field(ed, &cap));
}

void remove_part(ed_define_dialog& d, int32_t i, part_origins& o) {
    std::memmove(&d.parts[i], &d.parts[i + 1], (size_t)(d.n_parts - i - 1) * sizeof(ed_part));
    std::memmove(&o.of[i], &o.of[i + 1], (size_t)(d.n_parts - i - 1));
    --d.n_parts;
    o.n_parts = d.n_parts;
}

void delete_selected(ed_define_dialog& d, part_origins& o) {
    int32_t s = d.selected;
    if (!tool_acts(d, 0)) return;
    if (d.parts[s].kind == ED_PART_NAME) {
        quovix::util::utf8_copy(d.name, sizeof d.name, d.parts[s + 1].text);
        remove_part(d, s + 1, o);
    } else {
        remove_part(d, s, o);
    }
    d.selected = -1;
    d.typing = 0;
    d.edit_part = -1;
}

void move_part(ed_define_dialog& d, int32_t step, part_origins& o) {
    int32_t a = d.selected, b = a + step;
    if (!tool_acts(d, step)) return;
    std::swap(d.parts[a], d.parts[b]);
    std::swap(o.of[a], o.of[b]);
    d.selected = b;
    if (d.edit_part == a)
        d.edit_part = b;
    else if (d.edit_part == b)
        d.edit_part = a;
}

// A definition head in the current tab below its stacks.
void add_head(ed_state* ed, const char* name) {
    qv_type_block* type = ed->runtime ? qv_rt_find_type(ed->runtime, "Port.Define") : nullptr;
    ed_tab* tab = cur_tab(ed);
    if (!type || !tab) return;
    ed_pool* pool = &tab->pool;
    layout_tab(ed, pool);
    float y = 40;
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        int32_t root = pool->tops[t];
        float h = 0;
        int32_t steps = 0;
        for (int32_t i = root; blk_at(pool, i) && steps++ < pool->count; i = pool->blocks[i].next)
            h += pool->blocks[i].h;
        y = std::max(y, pool->blocks[root].y + h + 48);
    }
    int32_t b = blk_new(pool, type);
    if (b < 0) return;
    quovix::util::utf8_copy(pool->blocks[b].input_text[0], ED_INPUT_TEXT, name);
    pool->blocks[b].x = 40;
    pool->blocks[b].y = y;
    top_add(pool, b);
    layout_tab(ed, pool);
    tab->scroll_x = 0;
    float z = tab->zoom > 0 ? tab->zoom : 1;
    float visible = (ed->view_rects[1].h - 40) / z;
    if (y < tab->scroll_y || y - tab->scroll_y > visible - 120) tab->scroll_y = y - 60;
}

}  // namespace

void dlg_open(ed_state* ed, int32_t index) {
    ed_define_dialog& d = ed->dlg;
    std::memset(&d, 0, sizeof d);
    d.open = 1;
    d.editing = index;
    d.edit_part = -1;
    d.selected = -1;
    part_origins& o = origins_of(ed);
    std::memset(&o, 0, sizeof o);
    std::memset(o.of, -1, sizeof o.of);
    o.followed = -1;
    if (index >= 0 && index < ed->user_count) {
        const ed_user_block& ub = ed->users[index];
        quovix::util::utf8_copy(d.name, sizeof d.name, ub.name);
        d.color = ub.color;
        d.n_parts = std::min(ub.n_parts, ED_USER_PARTS);
        o.n_parts = d.n_parts;
        std::memcpy(d.parts, ub.parts, (size_t)d.n_parts * sizeof(ed_part));
        // Input parts are the block's inputs in order, as the input names are built.
        for (int32_t i = 0, k = 0; i < d.n_parts; ++i)
            if ((d.parts[i].kind == ED_PART_VALUE || d.parts[i].kind == ED_PART_BOOL) &&
                k < ub.n_in && k < ED_USER_PORTS)
                o.of[i] = (int8_t)k++;
        for (int32_t i = 0; i < d.n_parts; ++i)
            if (d.parts[i].kind == ED_PART_NAME) {
                type_into(ed, i);
                return;
            }
    }
    std::memmove(&d.parts[1], &d.parts[0], (size_t)d.n_parts * sizeof(ed_part));
    std::memmove(&o.of[1], &o.of[0], (size_t)d.n_parts);
    std::memset(&d.parts[0], 0, sizeof d.parts[0]);
    d.parts[0].kind = ED_PART_NAME;
    o.of[0] = -1;
    ++d.n_parts;
    o.n_parts = d.n_parts;
    type_into(ed, 0);
}

void dlg_close(ed_state* ed) {
    ed->dlg.open = 0;
    ed->dlg.typing = 0;
    s_origins.erase(ed);
}

bool dlg_add_part(ed_state* ed, int32_t kind, const char* text) {
    ed_define_dialog& d = ed->dlg;
    if (d.n_parts >= k_parts_max) return false;
    // A block holds ED_USER_PORTS inputs: one more is refused here, where it is added, so
    // that the block keeps every input the dialog shows.
    if (kind == ED_PART_VALUE || kind == ED_PART_BOOL) {
        int32_t inputs = 0;
        for (int32_t i = 0; i < d.n_parts; ++i)
            inputs += d.parts[i].kind == ED_PART_VALUE || d.parts[i].kind == ED_PART_BOOL;
        if (inputs >= ED_USER_PORTS) {
            ed_status(ed, false, "Limite de %d entradas por bloco atingido", ED_USER_PORTS);
            return false;
        }
    }
    ed_part& p = d.parts[d.n_parts];
    std::memset(&p, 0, sizeof p);
    p.kind = kind;
    quovix::util::utf8_copy(p.text, sizeof p.text, text ? text : "");
    part_origins& o = origins_of(ed);
    o.of[d.n_parts] = -1;
    o.n_parts = d.n_parts + 1;
    d.selected = d.n_parts++;
    type_into(ed, d.selected);
    return true;
}

bool dlg_confirm(ed_state* ed) {
    ed_define_dialog& d = ed->dlg;
    char name[48];
    quovix::util::utf8_copy(name, sizeof name, d.name[0] ? d.name : "meu bloco");
    bool fresh = d.editing < 0 || d.editing >= ed->user_count;
    ed_user_block* same = user_find(ed, name);
    // A name another user block already has is refused: the dialog stays open to change it.
    if (same && (fresh || same != &ed->users[d.editing])) {
        ed_status(ed, false, "Já existe um bloco chamado \"%s\"", name);
        return false;
    }
    ed_user_block* ub = fresh ? user_add(ed, name) : &ed->users[d.editing];
    if (!ub) return false;
    char old[48];
    std::memcpy(old, ub->name, sizeof old);
    bool renamed = !fresh && std::strcmp(old, name) != 0;
    std::memcpy(ub->name, name, sizeof name);
    // The inputs as they were, and where each went: its uses in the body and the values of
    // every placed call follow it by what it is, not by its place or its name.
    char old_in[ED_USER_PORTS][32];
    const int32_t old_n = fresh ? 0 : std::clamp(ub->n_in, 0, (int32_t)ED_USER_PORTS);
    std::memcpy(old_in, ub->in_names, sizeof old_in);
    int32_t to_new[ED_USER_PORTS];
    std::fill(to_new, to_new + ED_USER_PORTS, -1);
    part_origins& o = origins_of(ed);
    const bool known = o.n_parts == d.n_parts;
    ub->color = d.color;
    ub->n_parts = 0;
    for (int32_t i = 0, k = 0; i < d.n_parts; ++i) {
        const bool input = d.parts[i].kind == ED_PART_VALUE || d.parts[i].kind == ED_PART_BOOL;
        const int32_t was = o.of[i];
        // From here on the part is the block's input k: a second OK, when this one leaves
        // the dialog open, maps from the block as it is now.
        o.of[i] = -1;
        if (i == 0 && d.parts[i].kind == ED_PART_NAME) continue;
        if (ub->n_parts >= ED_USER_PARTS) continue;
        ub->parts[ub->n_parts++] = d.parts[i];
        if (!input || k >= ED_USER_PORTS) continue;
        if (known && was >= 0 && was < old_n) to_new[was] = k;
        o.of[i] = (int8_t)k++;
    }
    o.n_parts = d.n_parts;
    comp_build_input_names(ub);
    // A row the dialog's own edits did not make: its inputs are known by their names.
    for (int32_t i = 0; !known && i < old_n; ++i)
        for (int32_t k = 0; k < ub->n_in; ++k)
            if (std::strcmp(old_in[i], ub->in_names[k]) == 0) to_new[i] = k;
    char lost[160] = "";
    if (!fresh) {
        char type_name[64];
        std::snprintf(type_name, sizeof type_name, "User.%s", old);
        comp_remap_calls(ed, type_name, old_n, to_new, ub->n_in, lost, sizeof lost);
    }
    if (renamed) {
        // Calls keep their type by name: every placed call, and every call inside a stored
        // body (which runs without its tab), takes the new name before the type is made
        // again, or it would find no type and be skipped.
        char from[64], to[64];
        std::snprintf(from, sizeof from, "User.%s", old);
        std::snprintf(to, sizeof to, "User.%s", name);
        auto retype = [&](ed_pool* pool) {
            for (int32_t i = 0; i < pool->count; ++i)
                if (pool->blocks[i].used && std::strcmp(pool->blocks[i].type_name, from) == 0)
                    quovix::util::utf8_copy(pool->blocks[i].type_name, ED_TYPE_NAME, to);
        };
        for (int32_t t = 0; t < ed->tab_count; ++t) retype(&ed->tabs[t].pool);
        for (int32_t u = 0; u < ed->user_count; ++u)
            if (ed->users[u].body) retype(&ed->users[u].body->pool);
        if (ub->body) quovix::util::utf8_copy(ub->body->name, sizeof ub->body->name, name);
        // Its open definition tab is named after it, and storing the tab names the block.
        if (ub->tab >= 0 && ub->tab < ed->tab_count &&
            ed->tabs[ub->tab].user_block == (int32_t)(ub - ed->users))
            quovix::util::utf8_copy(ed->tabs[ub->tab].name, sizeof ed->tabs[ub->tab].name, name);
        comp_make_type(ed, ub);
    }
    int32_t tab = -1;
    int32_t head = define_find(ed, renamed ? old : name, &tab);
    const char* message;
    if (head >= 0) {
        ed_pool* pool = &ed->tabs[tab].pool;
        quovix::util::utf8_copy(pool->blocks[head].input_text[0], ED_INPUT_TEXT, name);
        // Every other head of the block (an import may have left one) is renamed too.
        for (int32_t t = -1, h; renamed && (h = define_find(ed, old, &t)) >= 0;)
            quovix::util::utf8_copy(ed->tabs[t].pool.blocks[h].input_text[0], ED_INPUT_TEXT, name);
        if (!fresh) comp_rename_uses(ed, ub, old_in, old_n, to_new);
        ub->tab = -1;
        define_outputs(pool, pool->blocks[head].next, ub->out_names, &ub->n_out);
        comp_make_type(ed, ub);
        reshape_all(ed);
        message = fresh ? "Bloco \"%s\" criado: monte o corpo embaixo do \"defina\""
                        : "Bloco \"%s\" atualizado";
    } else if (fresh && d.in_place) {
        add_head(ed, name);
        ub->tab = -1;
        ub->n_out = 0;
        comp_make_type(ed, ub);
        message = "Bloco \"%s\" criado: monte o corpo embaixo do \"defina\"";
    } else {
        if (ub->tab < 0 || ub->tab >= ed->tab_count) {
            if (!user_open_tab(ed, ub)) return false;
        } else {
            tab_select(ed, ub->tab);
        }
        ed_tab* t = cur_tab(ed);
        t->color = ub->color;
        t->definition = 1;
        t->user_block = (int32_t)(ub - ed->users);
        if (!fresh) comp_rename_uses(ed, ub, old_in, old_n, to_new);
        comp_register(ed, ub, ed->current_tab);
        quovix::util::utf8_copy(ed->def_name, sizeof ed->def_name, name);
        ed->def_name_len = (int32_t)std::strlen(ed->def_name);
        message = "Bloco \"%s\" salvo em Meus Blocos";
    }
    dlg_close(ed);
    ed_status(ed, true, message, name);
    comp_note_unnamed(ed, ub);
    if (lost[0]) {
        // A value typed for a removed input had nowhere to go: the user is told which.
        char said[sizeof ed->status];
        std::memcpy(said, ed->status, sizeof said);
        ed_status(ed, false, "%s; valores descartados: %s", said, lost);
    }
    palette_rebuild(ed);
    return true;
}

void dlg_key(ed_state* ed, int32_t key, bool) {
    ed_define_dialog& d = ed->dlg;
    if (key == 1) {
        dlg_close(ed);
    } else if (key == 2) {
        dlg_confirm(ed);
    } else if (key == QV_KEY_TAB && d.n_parts > 0) {
        // Tab types into the next part, Shift+Tab into the one before, round the row; the
        // row slides to show it.
        int32_t from = d.typing && d.edit_part >= 0 && d.edit_part < d.n_parts ? d.edit_part
                       : d.selected >= 0 && d.selected < d.n_parts           ? d.selected
                                                                             : -1;
        int32_t to = from < 0 ? 0 : (from + (ed->shift_held ? d.n_parts - 1 : 1)) % d.n_parts;
        d.selected = to;
        type_into(ed, to);
    } else if (d.typing) {
        uint64_t cap;
        char* field = typed_field(ed, &cap);
        te_key(ed, field, cap, key, false);
    }
}

void dlg_text(ed_state* ed, const char* text) {
    if (!ed->dlg.typing) return;
    uint64_t cap;
    char* field = typed_field(ed, &cap);
    te_insert(ed, field, cap, text, false);
}

bool dlg_click(ed_state* ed, float px, float py) {
    ed_define_dialog& d = ed->dlg;
    float bx, by, bw, bh, rx, ry, rw, rh;
    box(ed, &bx, &by, &bw, &bh);
    dlg_geom(ed, &rx, &ry, &rw, &rh);
    if (!in(px, py, bx, by, bw, bh) || in(px, py, bx + bw - 44, by, 44, 44)) {
        dlg_close(ed);
        return true;
    }
    for (int32_t i = 0; i < d.n_parts; ++i) {
        // Only what the clip shows of a chip takes its press: not the box's margin beside it.
        float left, right;
        chip_shown(d, bx, bw, rx, i, &left, &right);
        if (in(px, py, rx + d.geom[i].x, ry + 7, d.geom[i].w, 26) && px >= left && px < right) {
            d.selected = i;
            type_into(ed, i);
            return true;
        }
    }
    if (d.selected >= 0)
        for (const part_tool& t : part_tools(bx, bw, rx, ry, rw)) {
            if (!in(px, py, t.x, t.y, t.w, t.h)) continue;
            if (t.step == 0)
                delete_selected(d, origins_of(ed));
            else
                move_part(d, t.step, origins_of(ed));
            return true;
        }
    const int32_t kinds[3] = {ED_PART_VALUE, ED_PART_BOOL, ED_PART_LABEL};
    for (int32_t i = 0; i < 3; ++i) {
        float cw, cx = card_x(bx, bw, i, &cw);
        if (in(px, py, cx, ry + rh + 30, cw, 84)) {
            dlg_add_part(ed, kinds[i], "");
            return true;
        }
    }
    for (int32_t j = 0; j < 8; ++j)
        if (in(px, py, bx + 28 + 30 * j, by + bh - 42, 22, 22)) {
            d.color = j;
            return true;
        }
    float ok_x = bx + bw - 28 - 84, ok_y = by + bh - 50;
    if (in(px, py, ok_x, ok_y, 84, 36)) {
        dlg_confirm(ed);
        return true;
    }
    if (in(px, py, ok_x - 96, ok_y, 84, 36)) {
        dlg_close(ed);
        return true;
    }
    d.typing = 0;
    d.edit_part = -1;
    return true;
}

bool dlg_reveal(ed_state* ed, float* px, float* py) {
    ed_define_dialog& d = ed->dlg;
    if (!d.open) return false;
    float bx, by, bw, bh, rx, ry, rw, rh;
    box(ed, &bx, &by, &bw, &bh);
    dlg_geom(ed, &rx, &ry, &rw, &rh);
    for (int32_t i = 0; i < d.n_parts; ++i) {
        if (!in(*px, *py, rx + d.geom[i].x, ry + 7, d.geom[i].w, 26)) continue;
        // The row slides to show the part selected: selecting it is what brings it in.
        d.selected = i;
        type_into(ed, i);
        dlg_geom(ed, &rx, &ry, &rw, &rh);
        float left, right;
        chip_shown(d, bx, bw, rx, i, &left, &right);
        *px = (left + right) / 2;
        *py = ry + 7 + 13;
        return true;
    }
    return false;
}

void dlg_scroll(ed_state* ed, float dy) {
    // The wheel slides a row wider than the box, 40 pixels a step; drawing clamps it.
    if (ed->dlg.open) origins_of(ed).slide -= dy * 40;
}

void dlg_draw(ed_state* ed, qv_renderable* list) {
    ed_define_dialog& d = ed->dlg;
    if (!d.open) return;
    float bx, by, bw, bh, rx, ry, rw, rh;
    box(ed, &bx, &by, &bw, &bh);
    dlg_geom(ed, &rx, &ry, &rw, &rh);
    qv_draw_fill_rect(list, 0, 0, (float)ed->window_w, (float)ed->window_h, 0, 0, 0, 82 / 255.f);
    // Without the widget module nothing else can be drawn (its table is empty); the
    // accessibility nodes still are.
    if (!ed_widgets_bound()) {
        dlg_a11y(ed, bx, by, bw, bh, rx, ry, rw, rh);
        return;
    }
    const uint8_t* uc = s_user_colors[std::clamp(d.color, 0, 7)];
    const qv_ed_col colour = {uc[0] / 255.f, uc[1] / 255.f, uc[2] / 255.f, 1};
    const qv_ed_col hover_grey = {0, 0, 0, 0.06f};
    const float px = ed->pointer_x, py = ed->pointer_y;
    auto over = [&](float x, float y, float w, float h) {
        return qv_ed_w.in_rect(px, py, x, y, w, h);
    };

    qv_ed_w.shadow(list, bx, by, bw, bh, 28, 3);
    qv_ed_w.fill_rrect(list, bx, by, bw, bh, 28, COL_WHITE);
    qv_ed_w.icon(list, 0xE87B, false, bx + 36, by + 34, 24, colour);
    qv_ed_w.text_f(list, d.editing >= 0 ? "Editar Bloco" : "Criar um Bloco", QV_FONT_MEDIUM,
                   bx + 60, by + 34, COL_TEXT, 18);
    float close_x = bx + bw - 30, close_y = by + 30;
    if (over(bx + bw - 44, by, 44, 44)) qv_ed_w.fill_circle(list, close_x, close_y, 18, hover_grey);
    qv_ed_w.icon(list, 0xE5CD, false, close_x, close_y, 20,
                 {150 / 255.f, 155 / 255.f, 175 / 255.f, 1});

    // The prototype: a command block in the chosen colour, its parts as chips on it.
    const qv_ed_col border = qv_ed_w.col_mul(colour, 0.78f);
    qv_draw_set_clip(list, bx + k_row_margin, ry - 4, bw - 2 * k_row_margin, rh + 10);
    qv_ed_w.fill_rrect(list, rx, ry, rw, rh, 4, border);
    qv_ed_w.fill_rrect(list, rx + 1, ry + 1, rw - 2, rh - 2, 3, colour);
    draw_bump(list, rx, ry + rh, colour, border);
    for (int32_t i = 0; i < d.n_parts; ++i) {
        const ed_part& p = d.parts[i];
        float cx = rx + d.geom[i].x, cy = ry + 7, w = d.geom[i].w, mid = cy + 13;
        bool hex = p.kind == ED_PART_BOOL, label = p.kind == ED_PART_LABEL;
        if (i == d.selected) {
            // A 2-pixel ring 2 pixels outside the chip, in the chip's own shape.
            if (hex) {
                draw_hex(list, cx - 4, cy - 4, w + 8, 34, COL_TEXT);
                draw_hex(list, cx - 2, cy - 2, w + 4, 30, colour);
            } else {
                float r = label ? 6.f : 17.f;
                qv_ed_w.fill_rrect(list, cx - 4, cy - 4, w + 8, 34, r, COL_TEXT);
                qv_ed_w.fill_rrect(list, cx - 2, cy - 2, w + 4, 30, r - 2, colour);
            }
        }
        char* field = p.kind == ED_PART_NAME ? d.name : d.parts[i].text;
        const char* shown = field[0]                 ? field
                            : p.kind == ED_PART_NAME ? "nome do bloco"
                            : label                  ? "rótulo"
                                                     : "entrada";
        float tx;
        if (label) {
            tx = cx + 2;
            qv_ed_w.text_c(list, shown, tx, mid, {1, 1, 1, field[0] ? 1 : 150 / 255.f}, 12);
        } else {
            bool blue = i == d.selected && p.kind != ED_PART_NAME;
            qv_ed_col edge =
                blue ? qv_ed_col{76 / 255.f, 151 / 255.f, 1, 1} : qv_ed_col{0, 0, 0, 40 / 255.f};
            if (hex) {
                draw_hex(list, cx, cy, w, 26, COL_WHITE);
                draw_hex(list, cx, cy, w, 26, edge);
                draw_hex(list, cx + 1, cy + 1, w - 2, 24, COL_WHITE);
            } else {
                qv_ed_w.fill_rrect(list, cx, cy, w, 26, 13, COL_WHITE);
                qv_ed_w.fill_rrect(list, cx, cy, w, 26, 13, edge);
                qv_ed_w.fill_rrect(list, cx + 1, cy + 1, w - 2, 24, 12, COL_WHITE);
            }
            tx = cx + (w - tw(shown, 12)) / 2;
            qv_ed_w.text_c(list, shown, tx, mid, field[0] ? COL_TEXT : COL_TEXT_DIM, 12);
        }
        if (d.typing && d.edit_part == i) {
            const float caret[4] = {COL_TEXT.r, COL_TEXT.g, COL_TEXT.b, 1};
            te_draw(ed, list, field, p.kind == ED_PART_NAME ? sizeof d.name : sizeof p.text, false,
                    tx, mid, 16, 12, caret);
        }
    }

    clip_restore(ed, list);

    // The selected part's tools: left, delete, right, over the rectangles presses use.
    if (d.selected >= 0)
        for (const part_tool& t : part_tools(bx, bw, rx, ry, rw)) {
            float ix = t.x + t.w / 2, iy = t.y + t.h / 2;
            if (over(t.x, t.y, t.w, t.h)) qv_ed_w.fill_circle(list, ix, iy, 16, hover_grey);
            qv_ed_w.icon(list, t.icon, false, ix, iy, 20, COL_TEXT);
        }

    // The cards that add a part, each with a sample of what it adds.
    const char* titles[3] = {"Entrada", "Entrada", "Rótulo"};
    const char* subs[3] = {"número ou texto", "booleana", "texto fixo"};
    for (int32_t i = 0; i < 3; ++i) {
        float cw, cx = card_x(bx, bw, i, &cw), cy = ry + rh + 30;
        qv_ed_w.fill_rrect(list, cx, cy, cw, 84, 12, COL_BORDER);
        qv_ed_w.fill_rrect(list, cx + 1, cy + 1, cw - 2, 82, 11, COL_WHITE);
        if (over(cx, cy, cw, 84))
            qv_ed_w.fill_rrect(list, cx + 1, cy + 1, cw - 2, 82, 11,
                               {colour.r, colour.g, colour.b, 0.06f});
        float sx = cx + 16, sy = cy + 12, sw = 56, sh = 22;
        if (i == 0) {
            qv_ed_w.fill_rrect(list, sx, sy, sw, sh, sh / 2, border);
            qv_ed_w.fill_rrect(list, sx + 1, sy + 1, sw - 2, sh - 2, sh / 2 - 1, COL_WHITE);
        } else if (i == 1) {
            draw_hex(list, sx, sy, sw, sh, border);
            draw_hex(list, sx + 1, sy + 1, sw - 2, sh - 2, COL_WHITE);
        } else {
            qv_ed_w.fill_rrect(list, sx, sy, sw, sh, 4, colour);
            qv_ed_w.text_c(list, "text", sx + (sw - tw("text", 12)) / 2, sy + sh / 2, COL_WHITE,
                           12);
        }
        qv_ed_w.text_f(list, titles[i], QV_FONT_MEDIUM, cx + 16, cy + 50, COL_TEXT, 13);
        qv_ed_w.text_c(list, subs[i], cx + 16, cy + 64, COL_TEXT_DIM, 12);
    }

    for (int32_t j = 0; j < 8; ++j) {
        const uint8_t* c = s_user_colors[j];
        const qv_ed_col sc = {c[0] / 255.f, c[1] / 255.f, c[2] / 255.f, 1};
        float sx = bx + 28 + 30 * j + 11, sy = by + bh - 42 + 11;
        if (j == d.color) {
            qv_ed_w.fill_circle(list, sx, sy, 14, sc);
            qv_ed_w.fill_circle(list, sx, sy, 12, COL_WHITE);
            qv_ed_w.fill_circle(list, sx, sy, 10, sc);
            qv_ed_w.icon(list, 0xE668, false, sx, sy, 16, COL_WHITE);
        } else {
            qv_ed_w.fill_circle(list, sx, sy, 11, sc);
        }
    }

    float ok_x = bx + bw - 28 - 84, ok_y = by + bh - 50;
    const float cancel_x = ok_x - 96;
    qv_ed_w.fill_rrect(list, cancel_x, ok_y, 84, 36, 18, COL_TEXT);
    qv_ed_w.fill_rrect(list, cancel_x + 1, ok_y + 1, 82, 34, 17, COL_WHITE);
    if (over(cancel_x, ok_y, 84, 36))
        qv_ed_w.fill_rrect(list, cancel_x, ok_y, 84, 36, 18,
                           {COL_TEXT.r, COL_TEXT.g, COL_TEXT.b, 0.08f});
    qv_ed_w.text_f(list, "Cancelar", QV_FONT_MEDIUM,
                   cancel_x + (84 - 1.04f * tw("Cancelar", 14)) / 2, ok_y + 18, COL_TEXT, 14);
    qv_ed_w.fill_rrect(list, ok_x, ok_y, 84, 36, 18,
                       over(ok_x, ok_y, 84, 36) ? qv_ed_w.col_mul(colour, 0.85f) : colour);
    qv_ed_w.text_f(list, "OK", QV_FONT_MEDIUM, ok_x + (84 - 1.04f * tw("OK", 14)) / 2, ok_y + 18,
                   COL_WHITE, 14);
    dlg_a11y(ed, bx, by, bw, bh, rx, ry, rw, rh);
}
