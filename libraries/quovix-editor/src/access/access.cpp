// Blocks, fields and the code tab as accessibility nodes, and actions on nodes replayed as
// pointer input. Node rectangles of blocks are at zoom 1; the scripts area scales them with
// its draw commands afterwards.
#include "access/access.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codetab/codetab.h"
#include "dialogs/define.h"
#include "input/input.h"
#include "layout/layout.h"
#include "palette/palette.h"
#include "pointer/pointer.h"
#include "textedit/textedit.h"
#include "quovix/meta.h"
#include "windows/windows.h"
#include "edmcp/edmcp.h"
#include "workspace/workspace.h"

namespace {

constexpr uint32_t k_focusable = 32;
constexpr uint32_t k_offscreen = k_ax_offscreen;
constexpr int32_t KEY_ESCAPE = 1;
constexpr int32_t KEY_ENTER = 2;
constexpr int32_t KEY_A = 64;

// Appends text (n bytes) to out, keeping within `size` with its NUL and never splitting a
// character.
struct label_out {
    char* out;
    size_t size;
    size_t len = 0;

    void put(const char* text, size_t n) {
        if (!size || len + 1 >= size) return;
        size_t room = size - 1 - len;
        n = quovix::util::utf8_cut_length(text, n, room);
        std::memcpy(out + len, text, n);
        len += n;
        out[len] = 0;
    }
    // One item, after a space when something is already there; an empty item adds nothing.
    void item(const char* text, size_t n) {
        n = quovix::util::utf8_cut_length(text, n, 191);
        if (n == 0) return;
        if (len > 0) put(" ", 1);
        put(text, n);
    }
    void item(const char* text) { item(text, std::strlen(text)); }
};

// "<open>text<close>" with text cut to `max` bytes on a character boundary.
void wrapped(label_out& o, char open, const char* text, size_t max, char close) {
    char buf[200];
    size_t n = quovix::util::utf8_cut_length(text, std::strlen(text), max);
    buf[0] = open;
    std::memcpy(buf + 1, text, n);
    buf[n + 1] = close;
    buf[n + 2] = 0;
    o.item(buf, n + 2);
}

const char* port_name(const qv_type_block* t, int32_t k) {
    if (!t || !t->in_ports || (uint32_t)k >= t->n_in || !t->in_ports[k].name) return "";
    return t->in_ports[k].name;
}

uint32_t in_flags(const qv_type_block* t, int32_t k) {
    return t ? (uint32_t)qv_type_block_input_flags(t, (uint32_t)k) : 0;
}

int32_t tree_depth(const qv_a11y_tree* tree) {
    const qv_a11y_node_rec* n = qv_a11y_node(tree, qv_a11y_current(tree));
    return n ? n->depth : 0;
}

bool in_current_pool(ed_state* ed, const ed_pool* pool) {
    const ed_tab* tab = cur_tab(ed);
    return tab && pool == &tab->pool;
}

// A block of the current tab lies wholly outside the visible scripts area.
bool off_screen(ed_state* ed, float x, float y, float w, float h) {
    const ed_view_rect& v = ed->view_rects[1];
    float z = tab_zoom(cur_tab(ed));
    return x + w < v.x || x > v.x + v.w / z || y + h < v.y + 40 || y > v.y + 40 + (v.h - 40) / z;
}

void slot_leaf(qv_a11y_tree* tree, const char* name, float x, float y, float w, float h,
               bool code) {
    int32_t n = qv_a11y_add(tree, QV_A11Y_SLOT, name, x, y, w, h);
    if (code)
        qv_a11y_set_description(tree, n, "encaixe de bloco: o bloco encaixado vai como código");
    qv_a11y_set_actions(tree, n, QV_A11Y_DROP_TARGET);
}

// The metadata row of a block's type. The lookup walks every row, so a workspace of many
// blocks of few types asks a small table kept for one frame (rows may change between).
const qv_meta* meta_of(const ed_state* ed, const ed_block* b) {
    if (!b->type) return qv_meta_find(b->type_name);
    struct entry {
        const qv_type_block* type;
        const qv_meta* meta;
    };
    static entry s_cache[64];
    static int32_t s_frame = -1;
    if (s_frame != ed->draws) {
        s_frame = ed->draws;
        std::memset(s_cache, 0, sizeof s_cache);
    }
    entry& e = s_cache[(reinterpret_cast<uintptr_t>(b->type) >> 4) & 63];
    if (e.type != b->type) e = {b->type, qv_meta_find(b->type_name)};
    return e.meta;
}

void chain_nodes(ed_state* ed, ed_pool* pool, int32_t head, uint32_t actions, float ox, float oy) {
    for (int32_t i = head, n = 0; i >= 0 && i < pool->count && n < pool->count;
         i = pool->blocks[i].next, ++n)
        ax_block(ed, pool, i, actions, ox, oy);
}

// A left press and release at (x, y), as window `win` would report them: the press goes
// to that window's views alone.
void click(ed_state* ed, int32_t win, float x, float y) {
    ed->press_window = win;
    ed->click_ms = ed->frame_ms;  // a press made here, at the frame's time
    {
        window_events own(ed, win);
        on_lmb_down(ed, x, y);
    }
    on_lmb_up(ed, x, y);
    ed->press_window = -2;
}

// Scrolls the area holding a node so that its point comes into view, and moves the point
// with the scroll.
void bring_into_view(ed_state* ed, int32_t area, float* px, float* py) {
    if (area == 14) {
        dlg_reveal(ed, px, py);
        return;
    }
    const ed_view_rect& v = ed->view_rects[area == 13 ? 1 : 0];
    if (area == 13) {
        ed_tab* tab = cur_tab(ed);
        if (!tab) return;
        float z = tab_zoom(tab);
        float cx = v.x + v.w / 2, cy = v.y + 40 + (v.h - 40) / 2;
        ed->anims[0].active = ed->anims[1].active = 0;
        tab->scroll_x += (*px - cx) / z;
        tab->scroll_y += (*py - cy) / z;
        *px = cx;
        *py = cy;
    } else if (area == 9) {
        float old = ed->fly_scroll;
        float mid = v.y + 40 + (v.h - 40) / 2;
        float max = std::max(ed->fly_height - 60, 0.0f);
        ed->anims[2].active = 0;
        ed->fly_scroll = std::clamp(*py - mid + old, 0.0f, max);
        *py -= ed->fly_scroll - old;
    } else if (area == 11) {
        float old = ed->cat_scroll;
        float mid = (v.y + 40 + v.y + v.h - 56) / 2;
        ed->anims[3].active = 0;
        cat_scroll_by(ed, *py - mid);
        *py -= ed->cat_scroll - old;
    }
}

// A rectangle by its edges.
struct ax_box {
    float x0, y0, x1, y1;
    bool holds(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool meets(const ax_box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    ax_box cut(const ax_box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

constexpr ax_box k_everywhere = {-1e9f, -1e9f, 1e9f, 1e9f};

// Where an area shows its nodes: the scripts area below its tab bar, the flyout right of the
// category column and below the palette's head, the column between that head and the
// "Adicionar extensão" button; elsewhere anywhere.
ax_box area_box(const ed_state* ed, int32_t area) {
    const ed_view_rect& v = ed->view_rects[area == 13 ? 1 : 0];
    if (area == 13) return {v.x, v.y + 40, v.x + v.w, v.y + v.h};
    if (area == 9) return {v.x + 68, v.y + 40, v.x + v.w, v.y + v.h};
    if (area == 11) return {v.x, v.y + 40, v.x + 67, v.y + v.h - 56};
    return k_everywhere;
}

bool point_hidden(const ed_state* ed, int32_t area, float px, float py) {
    return !area_box(ed, area).holds(px, py);
}

// The roles named with a feminine article.
bool feminine(uint32_t role) {
    switch (role) {
    case QV_A11Y_APPLICATION:
    case QV_A11Y_AREA:
    case QV_A11Y_TOOLBAR:
    case QV_A11Y_CHECKBOX:
    case QV_A11Y_OPTION:
    case QV_A11Y_LIST:
    case QV_A11Y_TAB_LIST:
    case QV_A11Y_TAB:
    case QV_A11Y_CANVAS:
    case QV_A11Y_SEPARATOR:
    case QV_A11Y_TOOLTIP: return true;
    default: return false;
    }
}

bool in_image_panel(const ed_state* ed, const qv_a11y_tree* tree, int32_t node, float px);

// Whether `c`, published after a node outside it, hides that node where their boxes meet: a
// control, which takes the press there, or a layer drawn over the rest (a view, as the compact
// layout's palette over the scripts area; a dialog, a menu, a notice, a tip). A group or list
// without actions is no more than where its members lie.
bool drawn_over(const qv_a11y_node_rec* c) {
    switch (c->role) {
    case QV_A11Y_AREA:
    case QV_A11Y_DIALOG:
    case QV_A11Y_MENU:
    case QV_A11Y_ALERT:
    case QV_A11Y_TOOLTIP: return true;
    default: return (c->actions & ~(uint32_t)QV_A11Y_DROP_TARGET) != 0;
    }
}

// Whether `c`, inside `r`, takes a press there from it: a control, which does its own, or a
// block's mouth, where the block's shape is open. A container inside is a part of `r`.
bool takes_press(const qv_a11y_node_rec* r, const qv_a11y_node_rec* c) {
    if (r->role == QV_A11Y_BLOCK && c->role == QV_A11Y_GROUP) return true;
    switch (c->role) {
    case QV_A11Y_APPLICATION:
    case QV_A11Y_AREA:
    case QV_A11Y_TOOLBAR:
    case QV_A11Y_LIST:
    case QV_A11Y_TAB_LIST:
    case QV_A11Y_PANEL:
    case QV_A11Y_GROUP:
    case QV_A11Y_DIALOG:
    case QV_A11Y_MENU: return false;
    default: return (c->actions & ~(uint32_t)QV_A11Y_DROP_TARGET) != 0;
    }
}

// What a press on `node` may land on instead, the nodes drawn over it: those published after
// it outside its subtree (the tree is published in drawing order), and inside it the
// controls and mouths that take their own presses. Nodes out of view, of another window or
// without a box cover nothing. A node of the same area as `node` is taken moved by
// (dx, dy), as far as the area was scrolled since the tree was published.
struct cover_walk {
    const ed_state* ed;
    const qv_a11y_tree* tree;
    int32_t node, area, win;
    bool image_panel;  // the node lies in the image tab's side panel, which scrolls as one
    float dx, dy;

    // Calls f(box, index) for each cover whose box meets `within`.
    template <class F>
    void each(const ax_box& within, F f) const {
        const qv_a11y_node_rec* r = qv_a11y_node(tree, node);
        int32_t count = qv_a11y_count(tree);
        bool inside = true;
        for (int32_t j = node + 1; j < count; ++j) {
            const qv_a11y_node_rec* c = qv_a11y_node(tree, j);
            inside = inside && c->depth > r->depth;
            if ((c->states & k_offscreen) || c->w <= 0 || c->h <= 0) continue;
            if (inside ? !takes_press(r, c) : !drawn_over(c)) continue;
            ax_box b = {c->x, c->y, c->x + c->w, c->y + c->h};
            ax_box moved = {b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy};
            bool shift = (area != 0 || image_panel) && (dx != 0 || dy != 0);
            if (!b.meets(within) && !(shift && moved.meets(within))) continue;
            if (windows_node_window(ed, j) != win) continue;
            if (shift &&
                (image_panel ? in_image_panel(ed, tree, j, c->px) : ax_area(tree, j) == area))
                b = moved;
            if (b.meets(within)) f(b, j);
        }
    }
    // The cover at (x, y), -1 when none.
    int32_t at(float x, float y) const {
        int32_t found = -1;
        each({x, y, std::nextafter(x, 1e9f), std::nextafter(y, 1e9f)},
             [&](const ax_box& b, int32_t j) {
                 if (found < 0 && b.holds(x, y)) found = j;
             });
        return found;
    }
};

// A point of `node` where a press reaches it: its action point (px, py) when that lies in
// `seen` and nothing covers it, else the nearest point at least 2 px inside a part of its box
// that shows there. False when no part shows; *cover is then what lies over its point.
bool visible_point(const cover_walk& w, const ax_box& seen, float* px, float* py, int32_t* cover) {
    *cover = w.at(*px, *py);
    if (seen.holds(*px, *py) && *cover < 0) return true;
    const qv_a11y_node_rec* r = qv_a11y_node(w.tree, w.node);
    ax_box own = ax_box{r->x + w.dx, r->y + w.dy, r->x + r->w + w.dx, r->y + r->h + w.dy}.cut(seen);
    if (own.x1 <= own.x0 || own.y1 <= own.y0) return false;
    // The box less every cover, as rectangles; a crowded box keeps the first pieces.
    constexpr size_t k_pieces = 1024;
    std::vector<ax_box> parts{own}, next;
    w.each(own, [&](const ax_box& c, int32_t) {
        next.clear();
        for (const ax_box& p : parts) {
            if (!p.meets(c)) {
                next.push_back(p);
                continue;
            }
            ax_box mid = p.cut(c);
            const ax_box around[] = {{p.x0, p.y0, p.x1, mid.y0},
                                     {p.x0, mid.y1, p.x1, p.y1},
                                     {p.x0, mid.y0, mid.x0, mid.y1},
                                     {mid.x1, mid.y0, p.x1, mid.y1}};
            for (const ax_box& a : around)
                if (a.x1 > a.x0 && a.y1 > a.y0 && next.size() < k_pieces) next.push_back(a);
        }
        parts.swap(next);
    });
    float best = -1, bx = 0, by = 0;
    for (const ax_box& p : parts) {
        if (p.x1 - p.x0 < 4 || p.y1 - p.y0 < 4) continue;
        float x = std::clamp(*px, p.x0 + 2, p.x1 - 2), y = std::clamp(*py, p.y0 + 2, p.y1 - 2);
        float d = (x - *px) * (x - *px) + (y - *py) * (y - *py);
        if (best < 0 || d < best) best = d, bx = x, by = y;
    }
    if (best < 0) return false;
    *px = bx, *py = by;
    return true;
}

// The image tab's side panel scrolls under its file bar: a node in its column on an image
// tab, other than those of the file bar and the drawing the panel may lie over.
bool in_image_panel(const ed_state* ed, const qv_a11y_tree* tree, int32_t node, float px) {
    const ed_tab* tab = ed->current_tab >= 0 && ed->current_tab < ed->tab_count
                            ? &ed->tabs[ed->current_tab]
                            : nullptr;
    const ed_view_rect& v = ed->view_rects[1];
    if (!tab || tab->cls != ED_TAB_IMAGE || !ed_image_bound() || !v.shown || px < v.x + v.w - 210 ||
        px >= v.x + v.w)
        return false;
    for (int32_t i = node; i >= 0; i = qv_a11y_node(tree, i)->parent) {
        const qv_a11y_node_rec* r = qv_a11y_node(tree, i);
        if ((r->role == QV_A11Y_TOOLBAR && std::strcmp(r->name, "Arquivo") == 0) ||
            (r->role == QV_A11Y_CANVAS && std::strcmp(r->name, "Folha") == 0))
            return false;
    }
    return true;
}

// The part of the image panel a user sees: below the file bar, within the tab and the window.
void image_panel_seen(const ed_state* ed, float* top, float* bottom) {
    const ed_view_rect& v = ed->view_rects[1];
    *top = v.y + 74;
    *bottom = std::min(v.y + v.h, (float)ed->window_h);
}

bool image_panel_hides(const ed_state* ed, float py) {
    float top, bottom;
    image_panel_seen(ed, &top, &bottom);
    return py < top || py >= bottom;
}

// Scrolls the image panel, as the wheel over it does, so that the point comes to the middle
// of its seen part; the point moves as far as the panel did. The panel's scroll as last
// published is read from its "Cores" group, which stands 40 below the panel's top.
void reveal_in_image_panel(ed_state* ed, const qv_a11y_tree* tree, float* py) {
    const ed_view_rect& v = ed->view_rects[1];
    int32_t group = qv_a11y_find(tree, -1, QV_A11Y_GROUP, "Cores", 0);
    if (group < 0) return;
    float was = v.y + 40 - qv_a11y_node(tree, group)->y;
    float top, bottom;
    image_panel_seen(ed, &top, &bottom);
    int steps = (int)std::lround(((top + bottom) / 2 - *py) / 40);
    if (steps == 0) return;
    qv_ed_img.zoom(ed, steps, v.x + v.w - 105, top + 1);
    *py -= ed->image_panel_scroll - was;
}

int drag(ed_state* ed, int32_t win, const qv_a11y_tree* tree, int32_t node, const qv_a11y_action* a,
         float px, float py, int32_t area, float moved_x, float moved_y) {
    const qv_a11y_node_rec* src = qv_a11y_node(tree, node);
    const qv_a11y_node_rec* dst = qv_a11y_node(tree, a->target);
    if (!src || !dst) return 0;
    // The source's rectangle moved with its area's scroll, as its point did; so did the
    // target's when it lies in the same area.
    float grab_x = px - (src->x + moved_x), grab_y = py - (src->y + moved_y);
    int32_t target_area = ax_area(tree, a->target);
    // A target in another window lies in an area this window does not scroll.
    bool same_window = windows_node_window(ed, a->target) == win;
    float tx = dst->x, ty = dst->y, dpx = dst->px, dpy = dst->py;
    if (target_area == area && same_window) {
        tx += moved_x, ty += moved_y;
        dpx += moved_x, dpy += moved_y;
    }
    ed->press_window = win;
    ed->click_ms = ed->frame_ms;
    {
        window_events own(ed, win);
        on_lmb_down(ed, px, py);
    }
    ed->pointer_x = px + 8, ed->pointer_y = py + 8;
    pointer_motion(ed, win, px + 8, py + 8);
    // Past the threshold the stack follows the pointer, so the panel may now scroll a target
    // that is out of view (or whose point is) to its centre without moving the source.
    if (target_area == 13 && same_window && !a->has_point &&
        ((dst->states & k_offscreen) || point_hidden(ed, 13, dpx, dpy))) {
        float before_x = dpx, before_y = dpy;
        bring_into_view(ed, 13, &dpx, &dpy);
        tx += dpx - before_x, ty += dpy - before_y;
    }
    float drop_x, drop_y;
    if (a->has_point) {
        drop_x = tx + a->x + grab_x;
        drop_y = ty + a->y + grab_y;
    } else if (dst->role == QV_A11Y_BLOCK) {
        drop_x = grab_x + tx;
        drop_y = grab_y + ty + dst->h;
    } else if (dst->role == QV_A11Y_GROUP || dst->role == QV_A11Y_SLOT ||
               dst->role == QV_A11Y_TEXT_FIELD) {
        drop_x = grab_x + tx;
        drop_y = grab_y + ty;
    } else {
        drop_x = dpx;
        drop_y = dpy;
    }
    ed->pointer_x = drop_x, ed->pointer_y = drop_y;
    // The pointer is over the target's window when the button comes up there.
    ed->pointer_window = windows_node_window(ed, a->target);
    hover_update(ed, drop_x, drop_y);
    pointer_motion(ed, win, drop_x, drop_y);
    on_lmb_up(ed, drop_x, drop_y);
    ed->press_window = -2;
    return 1;
}

}  // namespace

qv_a11y_tree* ax_tree(ed_state* ed) { return ed && ed->a11y_frame ? ed->a11y_tree : nullptr; }

int32_t ax_field(ed_state* ed, const char* name, const char* value, bool focused, float x, float y,
                 float w, float h) {
    qv_a11y_tree* tree = ax_tree(ed);
    if (!tree) return -1;
    int32_t n = qv_a11y_add(tree, QV_A11Y_TEXT_FIELD, name, x, y, w, h);
    qv_a11y_set_value(tree, n, value);
    qv_a11y_set_actions(tree, n, QV_A11Y_ACTIVATE | QV_A11Y_EDIT);
    qv_a11y_set_states(tree, n,
                       focused ? QV_A11Y_FOCUSED | k_focusable | QV_A11Y_EDITING : k_focusable);
    return n;
}

int32_t ax_text(ed_state* ed, const char* name, const char* shown, float x, float cy, float size,
                int32_t face) {
    qv_a11y_tree* tree = ax_tree(ed);
    if (!tree || !shown || !shown[0]) return -1;
    // A line's ink stands within 0.7 of its size either side of its centre line.
    float w = text_width_face(shown, face, size);
    return qv_a11y_add(tree, QV_A11Y_TEXT, name, x, cy - 0.7f * size, w, 1.4f * size);
}

void ax_block_label(ed_state* ed, const ed_pool* pool, int32_t index, char* out, size_t size,
                    int32_t depth) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    // Labels read through the block record; measuring may still be pending for a new block.
    ed_block* b = const_cast<ed_block*>(&pool->blocks[index]);
    const qv_type_block* t = b->type;
    label_out o{out, size};
    for (int32_t p = 0; p < b->part_count && p < ED_LABEL_PARTS; ++p) {
        const ed_label_part& part = b->parts[p];
        if (part.input == -1) {
            if (part.text)
                o.item(part.text, quovix::util::utf8_cut_length(
                                      part.text, (size_t)std::max<int>(part.len, 0), 95));
        } else if (part.input == -2) {
            if (!ed) {
                o.item(b->input_text[0][0] ? b->input_text[0] : "bloco");
                continue;
            }
            ed_proto_layout proto;
            proto_layout(ed, b, &proto);
            char params[193];
            label_out po{params, sizeof params};
            for (int32_t i = 0; i < proto.n; ++i) {
                char item[64];
                std::snprintf(item, sizeof item, proto.socket[i] ? "(%s)" : "%s",
                              ed_cut<60>(proto.text[i] ? proto.text[i] : "").text);
                po.item(item);
            }
            o.item(params, po.len);
        } else if (part.input < ED_MAX_INPUTS) {
            int32_t k = part.input;
            bool boolean = (in_flags(t, k) & QV_IN_BOOLEAN) != 0;
            int32_t child = b->input[k];
            if (child >= 0 && depth <= 3) {
                char inner[160];
                ax_block_label(ed, pool, child, inner, sizeof inner, depth + 1);
                wrapped(o, boolean ? '<' : '(', inner, 150, boolean ? '>' : ')');
            } else if (boolean) {
                o.item("<>");
            } else {
                wrapped(o, '(', slot_src(b, k), 150, ')');
            }
        }
    }
}

void ax_block(ed_state* ed, ed_pool* pool, int32_t index, uint32_t actions, float ox, float oy) {
    qv_a11y_tree* tree = ax_tree(ed);
    if (!tree || !pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    ed_block* b = &pool->blocks[index];
    const qv_type_block* t = b->type;
    char label[128];
    ax_block_label(ed, pool, index, label, sizeof label, 0);
    float x = ox + b->lx, y = oy + b->ly;
    // A pushed block's own children lie two levels below it (a mouth, then its blocks).
    bool deep = tree_depth(tree) + 3 > k_ax_depth_max;
    int32_t node = deep ? qv_a11y_add(tree, QV_A11Y_BLOCK, label, x, y, b->w, b->h)
                        : qv_a11y_push(tree, QV_A11Y_BLOCK, label, x, y, b->w, b->h);
    if (node < 0) {
        // A failed push still counts as opened: close it so the parents above stay paired.
        if (!deep) qv_a11y_pop(tree);
        return;
    }
    qv_a11y_set_key(tree, node, b->type_name);
    qv_a11y_set_point(tree, node, x + std::min(8.0f, b->w / 2), y + b->top + b->row_h / 2);
    bool current = in_current_pool(ed, pool);
    int32_t shape = shape_of(t);
    bool drops = current && (actions & QV_A11Y_MENU_ACTION);
    uint32_t own = actions;
    if (drops && !shape_is_value(shape) && !is_cap(t)) own |= QV_A11Y_DROP_TARGET;
    qv_a11y_set_actions(tree, node, own);
    if (current && off_screen(ed, x, y, b->w, b->h)) qv_a11y_add_states(tree, node, k_offscreen);
    if (const qv_meta* meta = meta_of(ed, b))
        if (meta->description) qv_a11y_set_description(tree, node, meta->description);
    if (deep) return;

    float row_mid = y + b->top + b->row_h / 2;
    for (int32_t p = 0; p < b->part_count && p < ED_LABEL_PARTS; ++p) {
        const ed_label_part part = pool->blocks[index].parts[p];
        b = &pool->blocks[index];
        if (part.input == -2) {
            ed_proto_layout proto;
            proto_layout(ed, b, &proto);
            for (int32_t i = 0; i < proto.n; ++i) {
                if (!proto.socket[i]) continue;
                int32_t n = qv_a11y_add(tree, QV_A11Y_BLOCK, proto.text[i],
                                        x + part.px + proto.x[i], row_mid - 11, proto.w[i], 22);
                qv_a11y_set_description(tree, n, "parâmetro: arraste para usar no corpo");
                qv_a11y_set_actions(tree, n, QV_A11Y_DRAG);
            }
            continue;
        }
        if (part.input < 0 || part.input >= ED_MAX_INPUTS) continue;
        int32_t k = part.input;
        if (b->input[k] >= 0) {
            if (slot_is_stack(t, k))
                chain_nodes(ed, pool, b->input[k], actions, ox, oy);
            else
                ax_block(ed, pool, b->input[k], actions, ox, oy);
            continue;
        }
        uint32_t flags = in_flags(t, k);
        float sx = x + b->in_x[k], sy = y + b->in_y[k], sw = b->in_w[k], sh = b->in_h[k];
        if (flags & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE)) {
            slot_leaf(tree, port_name(t, k), sx, sy, sw, sh, true);
        } else if (flags & QV_IN_BOOLEAN) {
            slot_leaf(tree, port_name(t, k), sx, sy, sw, sh, false);
        } else {
            bool focused = current && slot_edit_tab(ed) == ed->current_tab &&
                           ed->slot_block == index && ed->slot_input == k;
            int32_t n = ax_field(ed, port_name(t, k), slot_src(b, k), focused, sx, sy, sw, sh);
            // Only the scripts area edits its blocks' fields; a palette block's are read.
            qv_a11y_set_actions(
                tree, n, current ? QV_A11Y_ACTIVATE | QV_A11Y_EDIT | QV_A11Y_DROP_TARGET : 0);
        }
    }
    // Stack slots sit on rows of their own, outside the label.
    int32_t n_in = input_count(t);
    for (int32_t k = 0; k < n_in; ++k) {
        b = &pool->blocks[index];
        if (!slot_is_stack(t, k)) continue;
        bool labelled = false;
        for (int32_t p = 0; p < b->part_count && p < ED_LABEL_PARTS; ++p)
            labelled = labelled || b->parts[p].input == k;
        if (labelled) continue;
        if (b->input[k] >= 0)
            chain_nodes(ed, pool, b->input[k], actions, ox, oy);
        else
            slot_leaf(tree, port_name(t, k), x + b->in_x[k], y + b->in_y[k], b->in_w[k], b->in_h[k],
                      true);
    }
    int32_t mouths = shape_mouths(shape);
    for (int32_t m = 0; m < mouths && m < ED_MAX_MOUTHS; ++m) {
        b = &pool->blocks[index];
        const char* name = m == 0 ? "dentro" : body_label(t, m - 1);
        int32_t mouth = qv_a11y_push(tree, QV_A11Y_GROUP, name, x + 16, y + b->mouth_y[m],
                                     b->w - 16, b->mouth_h[m]);
        if (drops) qv_a11y_set_actions(tree, mouth, QV_A11Y_DROP_TARGET);
        chain_nodes(ed, pool, b->mouth[m], actions, ox, oy);
        qv_a11y_pop(tree);
    }
    qv_a11y_pop(tree);
}

int32_t ax_area(const qv_a11y_tree* tree, int32_t node) {
    for (int32_t i = node, n = 0; n < 4096; ++n) {
        const qv_a11y_node_rec* r = qv_a11y_node(tree, i);
        if (!r) return 0;
        if (r->role == QV_A11Y_PANEL) return 13;
        // The palette's flyout is published as a group or a list under that name.
        if ((r->role == QV_A11Y_LIST || r->role == QV_A11Y_GROUP) &&
            std::strcmp(r->name, "Paleta") == 0)
            return 9;
        if (r->role == QV_A11Y_TAB_LIST && std::strcmp(r->name, "Categorias") == 0) return 11;
        // The define-block dialog's row of parts slides within its box.
        if (r->role == QV_A11Y_BLOCK && std::strcmp(r->name, "Protótipo") == 0) {
            const qv_a11y_node_rec* up = qv_a11y_node(tree, r->parent);
            if (up && up->role == QV_A11Y_DIALOG) return 14;
        }
        // The category column is published as a list.
        if (r->role == QV_A11Y_LIST && std::strcmp(r->name, "Categorias") == 0) return 11;
        i = r->parent;
    }
    return 0;
}

void code_tab_a11y(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    if (!ax_tree(ed) || !tab) return;
    const ed_code_doc& doc = tab->code;
    const ed_view_rect& v = ed->view_rects[1];
    int32_t line = 1, start = 0;
    int32_t caret = std::clamp(doc.caret, 0, doc.text ? doc.length : 0);
    for (int32_t i = 0; doc.text && i < caret; ++i)
        if (doc.text[i] == '\n') ++line, start = i + 1;
    int32_t end = start;
    while (doc.text && end < doc.length && doc.text[end] != '\n') ++end;
    // The line as it is drawn: a NUL in it must not end the value there.
    char shown[256], value[128];
    code_shown(doc.text, doc.length, start, std::min(end, start + 127), shown, sizeof shown);
    quovix::util::utf8_copy(value, sizeof value, shown);
    int32_t node = ax_field(ed, "Código", value, true, v.x, v.y + 40, v.w, v.h - 40);
    char desc[192];
    std::snprintf(desc, sizeof desc, "linha %d - %s", line,
                  doc.path[0] ? ed_cut<150>(doc.path).text : "sem arquivo");
    qv_a11y_set_description(ax_tree(ed), node, desc);
}

int32_t ax_front(const qv_a11y_tree* tree, bool modal) {
    for (int32_t i = qv_a11y_count(tree) - 1; i > 0; --i) {
        const qv_a11y_node_rec* r = qv_a11y_node(tree, i);
        if (r->role != QV_A11Y_MENU && r->role != QV_A11Y_DIALOG) continue;
        if (!modal || (r->states & k_ax_modal)) return i;
    }
    return -1;
}

bool ax_within(const qv_a11y_tree* tree, int32_t top, int32_t node) {
    // A parent always comes before its children.
    for (int32_t i = node; i >= top && i >= 0;) {
        const qv_a11y_node_rec* r = qv_a11y_node(tree, i);
        if (!r) return false;
        if (i == top) return true;
        i = r->parent;
    }
    return false;
}

bool ax_behind(const qv_a11y_tree* tree, int32_t front, int32_t node) {
    if (front < 0 || !qv_a11y_node(tree, front) || !qv_a11y_node(tree, node)) return false;
    if (ax_within(tree, front, node) || ax_within(tree, node, front)) return false;
    // Notices are drawn after the dialogs and take their presses first.
    if (node > front)
        for (int32_t i = node; i >= 0; i = qv_a11y_node(tree, i)->parent)
            if (qv_a11y_node(tree, i)->role == QV_A11Y_ALERT) return false;
    return true;
}

void ax_mark_behind(ed_state* ed) {
    qv_a11y_tree* tree = ax_tree(ed);
    int32_t front = ax_front(tree, true);
    if (front < 0) return;
    for (int32_t i = 1; i < qv_a11y_count(tree); ++i)
        if (qv_a11y_node(tree, i)->actions && ax_behind(tree, front, i))
            qv_a11y_add_states(tree, i, QV_A11Y_DISABLED);
}

void ax_mark_unseen(ed_state* ed) {
    qv_a11y_tree* tree = ax_tree(ed);
    for (int32_t i = 1; i < qv_a11y_count(tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (!n->actions || (n->states & k_offscreen) || windows_node_window(ed, i) >= 0) continue;
        bool unseen =
            n->px < 0 || n->py < 0 || n->px >= (float)ed->window_w || n->py >= (float)ed->window_h;
        // Inside the scripts area a point past its edges or under its tab bar is not seen, nor
        // one of the palette under its head, its category column or its button.
        if (!unseen) {
            int32_t area = ax_area(tree, i);
            if (area == 13 || area == 9 || area == 11)
                unseen = point_hidden(ed, area, n->px, n->py);
        }
        if (unseen) qv_a11y_add_states(tree, i, k_offscreen);
    }
}

bool ax_layer_open(const ed_state* ed) { return ed->menu_open || modal_open(ed) >= 0; }

namespace {

// An action that cannot be done: the reason goes to the agent that asked; nothing is done.
int refuse(const qv_a11y_node_rec* r, const char* why) {
    char text[256];
    std::snprintf(text, sizeof text, "\"%s\" %s; nada foi feito", ed_cut<120>(r->name).text, why);
    ed_mcp_refuse(text);
    return 0;
}

}  // namespace

int ax_perform(void* context, qv_a11y_tree* tree, int32_t node, const qv_a11y_action* action) {
    ed_state* ed = static_cast<ed_state*>(context);
    const qv_a11y_node_rec* r = qv_a11y_node(tree, node);
    if (!ed || !r || !action) return 0;
    // What lies behind a modal dialog or menu cannot be pressed: the press would land on it.
    int32_t front = ax_front(tree, true);
    if (ax_behind(tree, front, node) ||
        (action->action == QV_A11Y_DRAG && ax_behind(tree, front, action->target)))
        return 0;
    float px = r->px, py = r->py;
    int32_t area = ax_area(tree, node);
    g_active_ed = ed;
    // A node of a detached window is acted on in that window: a tab window's tab is current
    // and the press goes to its views, as the window's own input would.
    int32_t win = windows_node_window(ed, node);
    window_context serving(ed, win);
    // The synthetic pointer is in the node's window for the action; the real one is given
    // back afterwards.
    struct pointer_window_kept {
        ed_state* ed;
        int32_t saved;
        ~pointer_window_kept() { ed->pointer_window = saved; }
    } kept{ed, ed->pointer_window};
    ed->pointer_window = win;
    lay_compute(ed);
    // The scripts area's menu is that of its empty space: a spot of it, not the centre,
    // which a block may cover. None free: there is no such menu to open.
    if (action->action == QV_A11Y_MENU_ACTION &&
        (r->role == QV_A11Y_PANEL || r->role == QV_A11Y_AREA)) {
        if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
        if (!ws_free_point(ed, &px, &py)) return 0;
    }
    // A control that is off does nothing when pressed.
    if (r->states & QV_A11Y_DISABLED) return refuse(r, "está desativado");
    float before_x = px, before_y = py;
    // A node partly in view may still have its point outside: the press would land on
    // whatever lies there, so such a point is brought into view as well.
    bool image_panel = win < 0 && in_image_panel(ed, tree, node, px);
    ax_box seen = area_box(ed, area);
    if (win < 0) seen = seen.cut({0, 0, (float)ed->window_w, (float)ed->window_h});
    if (image_panel) {
        float top, bottom;
        image_panel_seen(ed, &top, &bottom);
        seen = seen.cut({-1e9f, top, 1e9f, bottom});
    }
    bool scrolls = image_panel || area == 9 || area == 11 || area == 13 || area == 14;
    auto reveal = [&] {
        if (image_panel)
            reveal_in_image_panel(ed, tree, &py);
        else
            bring_into_view(ed, area, &px, &py);
    };
    bool revealed = (r->states & k_offscreen) || !seen.holds(px, py);
    if (revealed) reveal();
    // The press must land on the node itself: where a node drawn over it covers its point
    // (a bar, a button, a notice), a part of it that shows is pressed instead; with none
    // showing, its area is scrolled to bring it out first.
    cover_walk covers{ed, tree, node, area, win, image_panel, px - before_x, py - before_y};
    int32_t cover = -1;
    bool shown = visible_point(covers, seen, &px, &py, &cover);
    if (!shown && !revealed && scrolls) {
        reveal();
        covers.dx = px - before_x, covers.dy = py - before_y;
        shown = visible_point(covers, seen, &px, &py, &cover);
    }
    if (!shown && cover >= 0) {
        const qv_a11y_node_rec* c = qv_a11y_node(tree, cover);
        char why[200];
        std::snprintf(why, sizeof why, "está sob %s %s \"%s\" e não pôde ser trazido à vista",
                      feminine(c->role) ? "a" : "o", qv_a11y_role_name(c->role),
                      ed_cut<100>(c->name).text);
        return refuse(r, why);
    }
    if (!shown) return refuse(r, "está fora da tela e não pôde ser trazido à vista");
    float moved_x = covers.dx, moved_y = covers.dy;
    ed->pointer_x = px;
    ed->pointer_y = py;
    if (ed_tab* tab = cur_tab(ed)) layout_tab(ed, &tab->pool);
    hover_update(ed, px, py);
    switch (action->action) {
    case QV_A11Y_ACTIVATE:
    case QV_A11Y_EDIT: {
        click(ed, win, px, py);
        // A reporter of the scripts area runs on a double click: a first click only arms
        // it (no result shown yet), so activating it clicks twice.
        ed_tab* tab = cur_tab(ed);
        ed_block* b = tab ? blk_at(&tab->pool, ed->last_click_block) : nullptr;
        if (action->action == QV_A11Y_ACTIVATE && r->role == QV_A11Y_BLOCK && area == 13 && b &&
            shape_is_value(shape_of(blk_type(ed, b))) && ed->last_click_ms == ed->click_ms &&
            ed->bubble_block < 0)
            click(ed, win, px, py);
        return 1;
    }
    case QV_A11Y_MENU_ACTION: {
        // A right press while a menu is open only closes it: the menu asked for comes with a
        // press after that.
        ed->menu_open = ed->menu_from_header = 0;
        ed->press_window = win;
        {
            window_events own(ed, win);
            on_rmb_down(ed, px, py);
        }
        ed->press_window = -2;
        // A press that opened nothing (a dialog in the way) did not do what was asked.
        return ed->menu_open ? 1 : 0;
    }
    case QV_A11Y_DRAG: return drag(ed, win, tree, node, action, px, py, area, moved_x, moved_y);
    default: return 0;
    }
}

bool ax_set_value(ed_state* ed, int32_t node, const char* text) {
    if (!ed) return false;
    // The keys go where the field is, as a tab window's own keys do.
    window_context serving(ed, windows_node_window(ed, node));
    if (!qv_a11y_do_action(ed->a11y_tree, node, QV_A11Y_EDIT)) return false;
    // A block's input or a dialog's field opened: it takes Ctrl+A as select-all. The code
    // tab's text is more than its node's value and is not replaced this way.
    if (!ed->slot_editing && modal_open(ed) < 0) return false;
    uint8_t ctrl = ed->ctrl_held;
    ed->ctrl_held = 1;
    on_key(ed, KEY_A, true);
    ed->ctrl_held = ctrl;
    ed_text_edit& te = ed->te;
    if (!te.buffer || (te.anchor == te.caret && te.buffer[0])) return false;
    // Typing over a selection replaces it; an empty text only deletes it.
    if (text && text[0])
        ed_type_text(ed, text);
    else
        ed_press_key(ed, 4);
    ed_press_key(ed, te.multi_line ? KEY_ESCAPE : KEY_ENTER);
    return true;
}
