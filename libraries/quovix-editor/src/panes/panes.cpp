// The pane layout. The tree is built once (default, then the stored text); afterwards only
// divider drags change sizes and swaps change the views of leaves.
#include "panes/panes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layout/layout.h"
#include "qv_environ.h"
#include "ui/ui.h"

// Turns a short text into a tree of splits and view leaves, then the tree into one rectangle for
// each view, which hit tests and drawing read. lay_compute is the hub: it resets the rectangles,
// fills them from the compact arrangement or the split tree, overrides those of detached windows
// and lays out the top bar. Swaps and divider drags edit nodes and call it themselves; lay_parse
// only replaces the tree, so a lay_compute must follow. A view number indexes the names, letters,
// minimum sizes and grip offsets alike, so their orders must stay in step.
const char* const s_view_names[ED_VIEWS] = {"Blocos", "Scripts", "Palco", "Saída"};

namespace {

constexpr const char* k_letters = "psto";
// H splits side by side, V one above the other. The digit tells which child the size belongs to: 0
// the first, 1 the second. Here p is 318 wide at the left, the t and o column 360 wide at the
// right, and s takes what is left.
constexpr const char* k_default = "H0:318(p,H1:360(s,V0:310(t,o)))";
const float k_min_w[ED_VIEWS] = {188, 220, 160, 160};
const float k_min_h[ED_VIEWS] = {80, 160, 104, 80};
constexpr double k_max_size = 1e6;
const float k_grip[ED_VIEWS][2] = {{32, 8}, {32, 8}, {82, 8}, {38, 6}};

// Holds the nodes apart from ed, so a text that fails halfway leaves the current layout untouched.
struct parser {
    const char* p;
    ed_lay_node nodes[ED_LAYOUT_NODES];
    int32_t count;
    int32_t seen[ED_VIEWS];
};

// Recursive descent that returns the new node's index, or -1 on a syntax error or a full array. A
// split is stored after both its children, so a child's index is below its parent's and the root
// comes last: the default text gives p, s, t, o the indices 0 to 3, its splits 4 to 6.
int32_t parse_node(parser& ps, int32_t depth) {
    // Nodes are counted only once their children are parsed, so the count alone would not stop a
    // long run of opened splits from recursing.
    if (depth > ED_LAYOUT_NODES) return -1;
    char c = *ps.p;
    // strchr also finds the terminator, so the end of the text must be excluded or it would pass
    // for a leaf.
    const char* leaf = c ? std::strchr(k_letters, c) : nullptr;
    if (leaf) {
        ++ps.p;
        if (ps.count >= ED_LAYOUT_NODES) return -1;
        int32_t v = (int32_t)(leaf - k_letters);
        ++ps.seen[v];
        ps.nodes[ps.count] = {0, -1, -1, v, 0, 0, 0, 0, 0, 0, -1e9f};
        return ps.count++;
    }
    if (c != 'H' && c != 'V') return -1;
    ++ps.p;
    char* end = nullptr;
    long from = std::strtol(ps.p, &end, 10);
    if (end == ps.p || (from != 0 && from != 1) || *end != ':') return -1;
    ps.p = end + 1;
    // strtod accepts "nan" and "inf"; the negated comparisons below reject NaN, and the upper
    // limit rejects infinity.
    double size = std::strtod(ps.p, &end);
    // A size must also survive as a float and round to an integer when written back.
    if (end == ps.p || !(size > 0) || !(size <= k_max_size) || !((float)size > 0) || *end != '(')
        return -1;
    ps.p = end + 1;
    int32_t a = parse_node(ps, depth + 1);
    if (a < 0 || *ps.p != ',') return -1;
    ++ps.p;
    int32_t b = parse_node(ps, depth + 1);
    if (b < 0 || *ps.p != ')') return -1;
    ++ps.p;
    if (ps.count >= ED_LAYOUT_NODES) return -1;
    ps.nodes[ps.count] = {
        c == 'H' ? 1 : 2, a, b, -1, (int32_t)from, (float)size, 0, 0, 0, 0, -1e9f};
    return ps.count++;
}

// True when at least one view below n is still docked. place_node uses it to skip whole subtrees
// that have moved to their own windows.
bool attached(const ed_state* ed, int32_t n) {
    if (n < 0 || n >= ed->lay_count) return false;
    const ed_lay_node& node = ed->lay[n];
    if (node.kind == 0)
        return node.view >= 0 && node.view < ED_VIEWS && !ed->detached[node.view].window;
    return attached(ed, node.first) || attached(ed, node.second);
}

// The name of the first view of subtree n (first children first) that is not detached, or
// null. Depth is bounded by the node count.
const char* first_shown(const ed_state* ed, int32_t n, int32_t depth) {
    if (n < 0 || n >= ed->lay_count || depth > ED_LAYOUT_NODES) return nullptr;
    const ed_lay_node& node = ed->lay[n];
    if (node.kind == 0)
        return node.view >= 0 && node.view < ED_VIEWS && !ed->detached[node.view].window
                   ? s_view_names[node.view]
                   : nullptr;
    const char* first = first_shown(ed, node.first, depth + 1);
    return first ? first : first_shown(ed, node.second, depth + 1);
}

// Minima add up along the split's own axis and the larger one counts across it. In the default
// tree the right part needs 220 + max(160, 160) = 380 in width, so the root needs 188 + 380 = 568.
// Detached views count as well.
float min_extent(const ed_state* ed, int32_t n, bool horizontal) {
    if (n < 0 || n >= ed->lay_count) return 0;
    const ed_lay_node& node = ed->lay[n];
    if (node.kind == 0) return horizontal ? k_min_w[node.view] : k_min_h[node.view];
    float a = min_extent(ed, node.first, horizontal), b = min_extent(ed, node.second, horizontal);
    bool along = (node.kind == 1) == horizontal;
    return along ? a + b : std::fmax(a, b);
}

// Size of the first child, in whole pixels, with both minima kept where they fit. With minima 188
// and 380, a total of 1280 keeps a wanted 318 but limits a wanted 1000 to 900; a total of 284 is
// too small, so it is shared in proportion and gives 188 * 284 / 568 = 94.
float first_side(const ed_state* ed, const ed_lay_node& node, float total, float wanted) {
    bool horizontal = node.kind == 1;
    float ma = min_extent(ed, node.first, horizontal), mb = min_extent(ed, node.second, horizontal);
    if (total <= ma + mb) return std::round(ma * total / (ma + mb));
    return std::round(std::fmax(ma, std::fmin(total - mb, wanted)));
}

// Expects a subtree with a docked view: lay_compute checks the root, and the recursion goes only
// into children that have one.
void place_node(ed_state* ed, int32_t n, float x, float y, float w, float h, int32_t depth) {
    if (n < 0 || n >= ed->lay_count || depth > ED_LAYOUT_NODES) return;
    ed_lay_node& node = ed->lay[n];
    node.x = x, node.y = y, node.w = w, node.h = h;
    node.divider = -1e9f;
    if (node.kind == 0) {
        ed_view_rect& v = ed->view_rects[node.view];
        v.x = x, v.y = y, v.w = w, v.h = h;
        if (!ed->detached[node.view].window) v.shown = 1;
        return;
    }
    bool a = attached(ed, node.first), b = attached(ed, node.second);
    // With one side fully detached, the other takes the whole rectangle and the divider keeps its
    // "none" value, so it can't be grabbed.
    if (!a || !b) {
        place_node(ed, a ? node.first : node.second, x, y, w, h, depth + 1);
        return;
    }
    if (node.kind == 1) {
        float size = node.size;
        // Caps the sized side at 40% in narrow windows without changing node.size, so the stored
        // size returns when the window widens. At a window width of 1050 the default's right
        // column gets 0.4 * 732 = 292.8 instead of 360.
        if (ed->window_w < 1100 && size > 0.4f * w) size = 0.4f * w;
        float fw = first_side(ed, node, w, node.from_end ? w - size : size);
        node.divider = x + fw;
        place_node(ed, node.first, x, y, fw, h, depth + 1);
        place_node(ed, node.second, x + fw, y, w - fw, h, depth + 1);
    } else {
        float fh = first_side(ed, node, h, node.from_end ? h - node.size : node.size);
        node.divider = y + fh;
        place_node(ed, node.first, x, y, w, fh, depth + 1);
        place_node(ed, node.second, x, y + fh, w, h - fh, depth + 1);
    }
}

// Writes the syntax parse_node reads and returns the new end offset. Needs size > 0, which
// lay_write checks.
size_t write_node(const ed_state* ed, int32_t n, char* out, size_t size, size_t at, int32_t depth) {
    if (n < 0 || n >= ed->lay_count || depth > ED_LAYOUT_NODES) return at;
    auto put = [&](const char* text) {
        size_t len = std::strlen(text);
        // Cuts the text to leave room for the terminator; once the buffer is full, further pieces
        // add nothing.
        if (at + len >= size) len = at < size - 1 ? size - 1 - at : 0;
        std::memcpy(out + at, text, len);
        at += len;
        out[at] = 0;
    };
    const ed_lay_node& node = ed->lay[n];
    if (node.kind == 0) {
        char leaf[2] = {k_letters[node.view], 0};
        put(leaf);
        return at;
    }
    char head[48];
    // At least 1 is written, because a size such as 0.3 would round to 0 and the parser refuses
    // that.
    std::snprintf(head, sizeof head, "%c%d:%d(", node.kind == 1 ? 'H' : 'V', node.from_end,
                  std::max(1, (int)std::lround(node.size)));
    put(head);
    at = write_node(ed, node.first, out, size, at, depth + 1);
    put(",");
    at = write_node(ed, node.second, out, size, at, depth + 1);
    put(")");
    return at;
}

// Fits the menu entries, the title and the chips of detached windows into the width, hiding items
// one by one until they fit. A is the right limit, moved left in compact mode to make room for the
// view switch.
void top_bar(ed_state* ed) {
    static const char* labels[5] = {"Abrir", "Salvar", "Exportar", "Bibliotecas",
                                    "Carregar library..."};
    float W = (float)ed->window_w, A = W - 10;
    ed->compact_switch_w = 0;
    if (ed->compact) {
        float sw =
            1.04f * text_width_cached("Código", 14) + 1.04f * text_width_cached("Palco", 14) + 48;
        ed->compact_switch_w = sw;
        ed->compact_switch_x = A - sw;
        A -= sw + 4 + 40;
    }
    float chips = 0;
    for (int32_t v = 0; v < ED_VIEWS; ++v)
        if (ed->detached[v].window) chips += 1.04f * text_width_cached(s_view_names[v], 14) + 50;
    for (int32_t d = 0; d < ED_DETACHED_TABS; ++d) {
        int32_t t = ed->dtabs[d].tab;
        if (ed->dtabs[d].window && t >= 0 && t < ed->tab_count)
            chips += 1.04f * text_width_cached(ed->tabs[t].name, 14) + 50;
    }
    for (int32_t i = 0; i < 5; ++i)
        ed->menu_geom[i].w = 1.04f * text_width_cached(labels[i], 14) + 54;
    ed->menu_geom[5].w = 40;
    float T = text_width_cached("Quovix", 22) + 24;
    for (ed_menu_geom& m : ed->menu_geom) m.visible = 1;
    ed->overflow_shown = 0;
    ed->title_shown = 1;
    // The order of sacrifice: menu entries 4, 3, 2 and 5, then the title (-1), then 1 and 0. The
    // first hidden entry also brings in the overflow button, whose 44 pixels count from the next
    // round on.
    static const int32_t drop[7] = {4, 3, 2, 5, -1, 1, 0};
    for (int32_t d = 0;; ++d) {
        float need = (ed->title_shown ? T + 18 : 18) + (ed->overflow_shown ? 44 : 0) + chips;
        for (const ed_menu_geom& m : ed->menu_geom)
            if (m.visible) need += m.w + 4;
        // The test on d must stay ahead of the use of drop[d]: after seven removals the loop ends
        // even if the chips alone are too wide.
        if (need <= A || d >= 7) break;
        if (drop[d] < 0) {
            ed->title_shown = 0;
        } else {
            ed->menu_geom[drop[d]].visible = 0;
            ed->overflow_shown = 1;
        }
    }
    float x;
    if (ed->overflow_shown) {
        ed->overflow_x = 8;
        ed->title_x = 56;
        x = ed->title_shown ? ed->title_x + T : 52;
    } else {
        ed->title_x = 16;
        x = 16 + T;
    }
    for (int32_t i = 0; i < 5; ++i) {
        ed->menu_geom[i].x = x;
        // A hidden entry takes no room, so the next one gets the same x. Entry 5 is not in this
        // row; it is anchored to the right limit below.
        if (ed->menu_geom[i].visible) x += ed->menu_geom[i].w + 4;
    }
    ed->menu_geom[5].x = A - 40;
    ed->chips_right = ed->menu_geom[5].visible ? A - 50 : A;
}

}  // namespace

void lay_default(ed_state* ed) { lay_parse(ed, k_default); }

// Replaces the tree only if the whole text parses with nothing left over; otherwise returns false
// and changes nothing.
bool lay_parse(ed_state* ed, const char* text) {
    if (!text) return false;
    parser ps{};
    ps.p = text;
    int32_t root = parse_node(ps, 0);
    if (root < 0 || *ps.p) return false;
    // Each view must occur exactly once: there is one rectangle per view, and lay_swap looks for
    // one leaf of each.
    for (int32_t v = 0; v < ED_VIEWS; ++v)
        if (ps.seen[v] != 1) return false;
    std::memcpy(ed->lay, ps.nodes, sizeof ps.nodes);
    ed->lay_count = ps.count;
    ed->lay_root = root;
    return true;
}

bool lay_parse_saved(ed_state* ed, const char* text) {
    // The default goes in first, so a rejected text still leaves a usable tree.
    if (ed->lay_count == 0) lay_default(ed);
    return lay_parse(ed, text);
}

size_t lay_write(const ed_state* ed, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    return write_node(ed, ed->lay_root, out, size, 0, 0);
}

void lay_compute(ed_state* ed) {
    if (ed->lay_count == 0) lay_default(ed);
    for (ed_view_rect& v : ed->view_rects) v.shown = v.detached = 0;
    // A split left unplaced (compact, or all its views detached) shows no divider: none of
    // the last layout's may remain for the pointer or the tree to find.
    for (int32_t n = 0; n < ed->lay_count; ++n) ed->lay[n].divider = -1e9f;
    float W = (float)ed->window_w, H = (float)ed->window_h - 56;
    bool any_detached = false;
    for (int32_t v = 0; v < ED_VIEWS; ++v) any_detached |= ed->detached[v].window != nullptr;
    for (int32_t d = 0; d < ED_DETACHED_TABS; ++d) any_detached |= ed->dtabs[d].window != nullptr;
    // Compact mode ignores the tree and needs all views docked; with any detached window even a
    // narrow main window uses the tree.
    if (ed->window_w <= 999 && !any_detached) {
        ed->compact = 1;
        if (ed->compact_panel == 1) {
            // The stage's height follows its width but stops at 65% of the height. With W = 800
            // and H = 800 that is min(588 + 52, 520) = 520, leaving 280 for the output.
            float s = std::fmin((W - 16) * 0.75f + 44 + 8, std::round(0.65f * H));
            ed->view_rects[2] = {0, 56, W, s, 1, 0};
            ed->view_rects[3] = {0, 56 + s, W, H - s, 1, 0};
        } else {
            float pw = ed->compact_palette ? std::fmin(W - 48, 318) : 68;
            ed->view_rects[0] = {0, 56, pw, H, 1, 0};
            // The scripts start at 68 even when the palette is open and wider, so the two overlap;
            // view_at tests view 0 first and gives the palette the shared area.
            ed->view_rects[1] = {68, 56, W - 68, H, 1, 0};
        }
    } else {
        ed->compact = 0;
        ed->compact_palette = 0;
        if (ed->lay_count > 0 && attached(ed, ed->lay_root))
            place_node(ed, ed->lay_root, 0, 56, W, H, 0);
    }
    for (int32_t v = 0; v < ED_VIEWS; ++v) {
        const ed_detached_view& d = ed->detached[v];
        if (!d.window) continue;
        // Subtracting the main window's position puts detached rectangles in the same coordinates
        // as docked ones: a window at 2000 with the main one at 100 gets x = 1900.
        ed->view_rects[v] = {d.x - ed->win_x, d.y - ed->win_y, d.w, d.h, 1, 1};
    }
    // Must come after the loop above: while a detached tab is served, its window's rectangle
    // stands in for the scripts view, docked or detached.
    if (ed->dtab_served >= 0 && ed->dtab_served < ED_DETACHED_TABS &&
        ed->dtabs[ed->dtab_served].window) {
        const ed_detached_tab& d = ed->dtabs[ed->dtab_served];
        ed->view_rects[1] = {d.x - ed->win_x, d.y - ed->win_y, d.w, d.h, 1, 1};
    }
    // Comes after the mode is chosen, since the bar's width depends on ed->compact.
    if (ed_widgets_bound()) top_bar(ed);
}

const char* lay_first_view(const ed_state* ed, int32_t n) {
    const char* name = first_shown(ed, n, 0);
    return name ? name : "?";
}

// Only the view numbers trade places; the splits keep their sizes, so each view takes over the
// other's area. Does nothing if either view has no leaf.
void lay_swap(ed_state* ed, int32_t a, int32_t b) {
    int32_t na = -1, nb = -1;
    for (int32_t n = 0; n < ed->lay_count; ++n) {
        if (ed->lay[n].kind != 0) continue;
        if (ed->lay[n].view == a) na = n;
        if (ed->lay[n].view == b) nb = n;
    }
    if (na < 0 || nb < 0) return;
    ed->lay[na].view = b;
    ed->lay[nb].view = a;
    lay_compute(ed);
}

void lay_save(ed_state* ed) {
    char text[256];
    lay_write(ed, text, sizeof text);
    // An unchanged layout causes no file write.
    if (std::strcmp(text, qv_environ_get("editor.layout")) == 0) return;
    qv_environ_set("editor.layout", text);
    char path[1024];
    bool named = ed_settings_path(path, sizeof path);
    // A settings file that could not be read at startup is not overwritten; the layout then stays
    // in the environment only and the status line says so.
    if (named && ed_settings_unread(path))
        ed_status(ed, false, "Layout não salvo: %.180s não foi lido ao iniciar", path);
    else if (!named || !qv_environ_export_csv_meta(path, "arquivo_config", path))
        ed_status(ed, false, "Não consegui salvar o layout: %.180s", qv_environ_last_error());
}

// Returns the split whose divider lies within 4 pixels of the point, or -1. Children have lower
// indices than their parents, so where two dividers meet the inner split wins. The -1e8 test skips
// splits without a divider, marked -1e9.
int32_t split_at(const ed_state* ed, float x, float y) {
    for (int32_t n = 0; n < ed->lay_count; ++n) {
        const ed_lay_node& node = ed->lay[n];
        if (node.kind == 0 || node.divider < -1e8f) continue;
        if (node.kind == 1 && std::fabs(x - node.divider) <= 4 && y >= node.y &&
            y < node.y + node.h)
            return n;
        if (node.kind == 2 && std::fabs(y - node.divider) <= 4 && x >= node.x &&
            x < node.x + node.w)
            return n;
    }
    return -1;
}

void lay_drag_divider(ed_state* ed, int32_t n, float x, float y) {
    if (n < 0 || n >= ed->lay_count || ed->lay[n].kind == 0) return;
    ed_lay_node& node = ed->lay[n];
    float wanted = node.kind == 1 ? x - node.x : y - node.y;
    float total = node.kind == 1 ? node.w : node.h;
    float e = first_side(ed, node, total, wanted);
    // Stores the clamped size, measured from the side the split counts from: in a 962 wide split
    // with from_end set, a divider dragged to 500 stores 462.
    node.size = node.from_end ? total - e : e;
    lay_compute(ed);
}

// Offsets count from the view's top right corner, so the grip follows the right edge when a view
// is resized.
void grip_pos(const ed_state* ed, int32_t v, float* x, float* y) {
    const ed_view_rect& r = ed->view_rects[v];
    *x = r.x + r.w - k_grip[v][0];
    *y = r.y + k_grip[v][1];
}

int32_t view_at(const ed_state* ed, float x, float y) {
    int32_t win = ed->pointer_window;
    // The window under the pointer first; a point outside it (a drag that left it, the
    // pointer being held by that window) is looked for in the others.
    if (win >= 0 && win < ED_VIEWS && ed->detached[win].window) {
        const ed_view_rect& r = ed->view_rects[win];
        if (r.shown && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return win;
    }
    // Window numbers from 4 up stand for detached tabs. Only the served one can match, because
    // view_rects[1] holds that tab's rectangle alone.
    if (win >= 4 && win - 4 == ed->dtab_served) {
        const ed_view_rect& r = ed->view_rects[1];
        if (r.shown && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return 1;
    }
    // Docked views go first, then detached ones, so a docked view wins where rectangles overlap.
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t v = 0; v < ED_VIEWS; ++v) {
            const ed_view_rect& r = ed->view_rects[v];
            if (!r.shown || r.detached != pass) continue;
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return v;
        }
    return -1;
}

void render_grip(ed_state* ed, qv_renderable* list, int32_t v) {
    const ed_view_rect& r = ed->view_rects[v];
    if (!r.shown || ed->compact) return;
    float gx, gy;
    grip_pos(ed, v, &gx, &gy);
    if (ed->a11y_frame && ed->a11y_tree) {
        char name[64];
        std::snprintf(name, sizeof name, "Mover a área %s", s_view_names[v]);
        int32_t node = qv_a11y_add(ed->a11y_tree, 4, name, gx, gy, 24, 24);
        qv_a11y_set_actions(ed->a11y_tree, node, 8);
    }
    bool over = ed->pointer_x >= gx && ed->pointer_x < gx + 24 && ed->pointer_y >= gy &&
                ed->pointer_y < gy + 24;
    // The highlight stays on for the whole move, even after the pointer has left the grip.
    if (ed->view_move == v || over) {
        qv_ed_col c = COL_TEXT;
        c.a = 0.08f;
        qv_ed_w.fill_rrect(list, gx - 4, gy - 4, 32, 32, 8, c);
    }
    qv_ed_w.icon(list, 0xE945, false, gx + 12, gy + 12, 20, COL_TEXT_DIM);
}

void render_lay_feedback(ed_state* ed, qv_renderable* list) {
    // A drag takes precedence over hovering, so the line stays on the dragged divider even when a
    // minimum size holds it back from the pointer.
    int32_t d = ed->div_drag >= 0 ? ed->div_drag : ed->div_hover;
    if (ed->view_move < 0 && d >= 0 && d < ed->lay_count && ed->lay[d].divider > -1e8f) {
        const ed_lay_node& n = ed->lay[d];
        if (n.kind == 1)
            qv_ed_w.fill_rect(list, n.divider - 1.5f, n.y, 3, n.h, COL_MENU);
        else
            qv_ed_w.fill_rect(list, n.x, n.divider - 1.5f, n.w, 3, COL_MENU);
    }
    int32_t m = ed->view_move;
    if (m < 0 || m >= ED_VIEWS) return;
    const ed_view_rect& r = ed->view_rects[m];
    qv_ed_w.fill_rect(list, r.x, r.y, r.w, r.h, {0, 0, 0, 40 / 255.f});
    int32_t t = ed->view_target;
    // The view being moved is not offered as its own target.
    if (t >= 0 && t < ED_VIEWS && t != m) {
        const ed_view_rect& tr = ed->view_rects[t];
        qv_ed_col veil = COL_MENU;
        veil.a = 60 / 255.f;
        qv_ed_w.fill_rect(list, tr.x, tr.y, tr.w, tr.h, veil);
        qv_ed_w.stroke_rect(list, tr.x + 1, tr.y + 1, tr.w - 2, tr.h - 2, 2, COL_MENU);
        char text[64];
        std::snprintf(text, sizeof text, "Trocar com %s", s_view_names[t]);
        float cw = text_width_cached(text, 13) + 24;
        float cx = tr.x + (tr.w - cw) / 2, cy = tr.y + (tr.h - 32) / 2;
        qv_ed_w.fill_rrect(list, cx, cy, cw, 32, 8, COL_MENU);
        qv_ed_w.text_c(list, text, cx + 12, cy + 16, COL_WHITE, 13);
    }
    // The name tag is drawn last, so it lies over the veils while following the pointer.
    float px = ed->pointer_x, py = ed->pointer_y;
    float nw = text_width_cached(s_view_names[m], 13) + 20;
    qv_ed_w.fill_rrect(list, px + 12, py + 10, nw, 26, 6, COL_TEXT);
    qv_ed_w.text_c(list, s_view_names[m], px + 22, py + 23, COL_WHITE, 13);
}
