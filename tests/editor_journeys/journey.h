// The learner's hands: a new editor at the program's window size, driven only through the
// window's input block at the places the frame draws its controls (read from the
// accessibility tree the frame builds: buttons, categories, palette blocks, fields, slots,
// mouths, the console's lines and the variable monitors), the project saved and opened
// through the file dialog. Each journey is a short table of steps played by `play`.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/core/linked.h"
#include "ed.h"
#include "edharness.h"
#include "quovix/a11y.h"
#include "quovix/draw.h"
#include "quovix/graphics.h"
#include "quovix/stage.h"
#include "quovix/vars.h"

namespace journey {

// One step of a journey, as the learner would say it.
//   {"pega", CATEGORY, PALETTE BLOCK, WHERE, LABEL}  drag a block from the palette; WHERE is
//       "livre" (empty space), "abaixo LABEL", "dentro LABEL", "senão LABEL" (a mouth) or
//       "LABEL.SLOT" (a slot by its spoken name); the new block is known as LABEL after.
//   {"digita", LABEL.FIELD, TEXT}     a click on the field, its text replaced by TEXT.
//   {"aperta", BUTTON}                 a click on a button the frame shows, by its name;
//   {"item", ITEM}, {"aba", TAB}       the same for a menu's (or a list's) item and a tab.
//   {"escreve", TEXT}                  Ctrl+A and TEXT typed where the keys go.
//   {"nomeia", LABEL, NAME}            the scripts area's block whose spoken name begins
//                                      with NAME, known as LABEL from then on.
//   {"arrasta", LABEL, WHERE}          that block dragged to a place.
//   {"duplica", LABEL, COPY}           "Duplicar" in that block's menu; the copy is COPY.
struct step {
    const char* verb;
    const char* a = "";
    const char* b = "";
    const char* c = "";
    const char* d = "";
};

class Learner {
  public:
    static constexpr int k_w = 1280, k_h = 800;  // the program's window at its first start
    edh::harness* h = nullptr;
    std::string dir;  // the journey's own folder: modules, settings, projects, files

    // Without the file dialog's module the editor asks for paths in its path prompt.
    explicit Learner(bool file_dialog = true) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/journey-XXXXXX";
        std::vector<char> p(pattern.begin(), pattern.end());
        p.push_back(0);
        if (mkdtemp(p.data())) dir = p.data();
        std::string mods = dir + "/modules";
        mkdir(mods.c_str(), 0700);
        EXPECT_EQ(symlink(QV_WIDGETS_MODULE, (mods + "/libquovix-editor-widgets.so").c_str()), 0);
        if (file_dialog) {
            EXPECT_EQ(symlink(QV_FILES_MODULE, (mods + "/libquovix-editor-files.so").c_str()), 0);
        }
        EXPECT_EQ(symlink(QV_IMAGE_MODULE, (mods + "/libquovix-editor-image.so").c_str()), 0);
        setenv("QUOVIX_ED_MODULES", mods.c_str(), 1);
        setenv("QUOVIX_SETTINGS", (dir + "/settings.csv").c_str(), 1);
        setenv("QUOVIX_A11Y", "1", 1);
        start();
    }
    ~Learner() {
        if (h) edh::close(h);
        if (!home.empty()) setenv("HOME", home.c_str(), 1);
        std::string cmd = "rm -rf '" + dir + "'";
        if (!dir.empty()) (void)std::system(cmd.c_str());
    }
    Learner(const Learner&) = delete;
    Learner& operator=(const Learner&) = delete;

    // A new editor, as the program starts one (every built-in library registered, the paths
    // of `command_line` handed to it), its starter stack dragged back to the palette so the
    // tab is empty unless `empty` is false.
    void start(bool empty = true) {
        if (h) edh::close(h);
        labels.clear();
        // A new program starts with an empty stage and no variables: nothing the last
        // editor of this process drew or set may pass for what the next one does.
        qv_stage_reset();
        qv_vars_clear();
        const char* names[64];
        int n = 0;
        for (const auto& lib : qv::k_builtin_libraries) names[n++] = lib.name;
        edh::options o;
        o.libraries = names;
        o.library_count = n;
        o.tick_ms = 0;
        std::vector<const char*> paths;
        for (const std::string& p : command_line) paths.push_back(p.c_str());
        o.paths = paths.data();
        o.path_count = (int)paths.size();
        std::string why;
        h = edh::open(o, &why);
        ASSERT_NE(h, nullptr) << why;
        settle();
        if (!empty) return;
        ed_pool* p = pool();
        while (p->tops_count > 0) {
            int32_t before = p->tops_count;
            qv_a11y_node_rec hat = rec(block_node(p->tops[0]));
            drag(hat.x + 20, hat.y + 10, 30, 400);
            ASSERT_LT(p->tops_count, before) << "a stack dragged to the palette stayed";
        }
    }

    // The JSON library installed where the program looks for a user's libraries
    // (~/.quovix/libraries), for "Bibliotecas" to offer; the next editor started sees it.
    void offer_json() {
        std::string home = dir + "/home", lib = home + "/.quovix/libraries/quovix-json";
        for (const std::string& d :
             {home, home + "/.quovix", home + "/.quovix/libraries", lib, lib + "/build"})
            mkdir(d.c_str(), 0700);
        EXPECT_EQ(symlink(QV_JSON_MANIFEST, (lib + "/library.toml").c_str()), 0);
        EXPECT_EQ(symlink(QV_JSON_PLUGIN, (lib + "/build/libquovix-json.so").c_str()), 0);
        const char* was = std::getenv("HOME");
        if (this->home.empty()) this->home = was ? was : "/";
        setenv("HOME", home.c_str(), 1);
    }
    std::string home;                       // the caller's HOME while the journey offers its own
    std::vector<std::string> command_line;  // the program's arguments at the next start
    ed_state* ed() { return edh::editor(h); }
    ed_pool* pool() { return &ed()->tabs[ed()->current_tab].pool; }
    qv_a11y_tree* tree() { return ed()->a11y_tree; }

    // ------------------------------------------------------------ the hands
    int win_w = k_w, win_h = k_h;  // the window's size now: a learner may narrow it
    void frame(edh::frame_input in) {
        in.win_w = win_w;
        in.win_h = win_h;
        ASSERT_TRUE(edh::input_frame(h, in));
    }
    // Frames with the pointer still until what moves (a scroll, a fade) has come to rest,
    // as a learner waits before the next press.
    void settle(int n = 3) {
        for (int i = 0; i < n; ++i) frame({.x = ed()->pointer_x, .y = ed()->pointer_y});
        for (int i = 0; i < 200 && moving(); ++i)
            frame({.x = ed()->pointer_x, .y = ed()->pointer_y});
    }
    bool moving() {
        for (const ed_smooth& a : ed()->anims)
            if (a.active) return true;
        return false;
    }
    void click(float x, float y) {
        frame({.x = x, .y = y});
        frame({.x = x, .y = y, .l_down = true});
        frame({.x = x, .y = y, .l_up = true});
        frame({.x = x, .y = y});
    }
    // A drag in small steps, as a hand makes it.
    void drag(float x0, float y0, float x1, float y1) {
        frame({.x = x0, .y = y0});
        frame({.x = x0, .y = y0, .l_down = true});
        for (int i = 1; i <= 8; ++i)
            frame({.x = x0 + (x1 - x0) * i / 8, .y = y0 + (y1 - y0) * i / 8, .l_held = true});
        frame({.x = x1, .y = y1, .l_up = true});
        settle(2);
    }
    void key(int code, int mods = 0) {
        frame({.x = ed()->pointer_x, .y = ed()->pointer_y, .key = code, .mods = mods});
        settle(1);
    }
    // As a hand types: one character a frame, its key press, then its text.
    void type(const char* text) {
        ASSERT_TRUE(edh::type_frames(
            h, {.x = ed()->pointer_x, .y = ed()->pointer_y, .win_w = win_w, .win_h = win_h}, text));
        settle(1);
    }
    void keys(const std::string& text) { type(text.c_str()); }
    void wheel(float x, float y, float dy) {
        frame({.x = x, .y = y, .wheel_y = dy});
        settle(2);
    }

    // ------------------------------------------------------------ what the frame shows
    const qv_a11y_node_rec& rec(int32_t node) {
        static qv_a11y_node_rec none{};
        const qv_a11y_node_rec* r = node >= 0 ? qv_a11y_node(tree(), node) : nullptr;
        return r ? *r : none;
    }
    int32_t find(uint32_t role, const char* name, int32_t start = -1, int32_t nth = 0) {
        return qv_a11y_find(tree(), start < 0 ? qv_a11y_root(tree()) : start, role, name, nth);
    }
    // The first node under `start` of that role whose name begins with `prefix`.
    int32_t starting(uint32_t role, const char* prefix, int32_t start, int nth = 0) {
        for (int32_t i = 0; i < qv_a11y_count(tree()); ++i) {
            const qv_a11y_node_rec& r = rec(i);
            if (r.role != role || std::strncmp(r.name, prefix, std::strlen(prefix))) continue;
            bool under = false;
            for (int32_t up = i; up >= 0 && !under; up = rec(up).parent) under = up == start;
            if (under && nth-- == 0) return i;
        }
        return -1;
    }
    void press_node(int32_t node) {
        ASSERT_GE(node, 0);
        float x, y;
        qv_a11y_center(tree(), node, &x, &y);
        click(x, y);
    }
    bool button(const char* name) {
        int32_t b = find(QV_A11Y_BUTTON, name);
        if (b < 0) return false;
        press_node(b);
        return true;
    }
    // A control of the header by name, or that row of its "Mais opções" menu.
    void header(const char* name) {
        int32_t b = find(QV_A11Y_BUTTON, name, find(QV_A11Y_TOOLBAR, "Menu"));
        if (b < 0) {
            ASSERT_TRUE(button("Mais opções")) << "no " << name << " in the header";
            settle(2);
            b = find(QV_A11Y_MENU_ITEM, name);
        }
        ASSERT_GE(b, 0) << "no " << name << " in the header";
        press_node(b);
        settle(2);
    }
    void menu_item(const char* name) {
        int32_t item = find(QV_A11Y_MENU_ITEM, name);
        ASSERT_GE(item, 0) << "no menu row " << name;
        press_node(item);
        settle(2);
    }
    // The scripts area's block node drawn for pool block `index`.
    int32_t block_node(int32_t index) {
        const ed_block* b = index >= 0 && index < pool()->count ? &pool()->blocks[index] : nullptr;
        if (!b || !b->used) return -1;
        float x, y;
        to_window(b->lx, b->ly, &x, &y);
        // Blocks drawn later lie on top: the last one there is the one a press takes.
        int32_t area = find(QV_A11Y_AREA, "Scripts"), found = -1;
        for (int32_t i = 0; i < qv_a11y_count(tree()); ++i) {
            const qv_a11y_node_rec& r = rec(i);
            if (r.role != QV_A11Y_BLOCK || std::fabs(r.x - x) > 0.5f || std::fabs(r.y - y) > 0.5f)
                continue;
            for (int32_t up = r.parent; up >= 0; up = rec(up).parent)
                if (up == area) found = i;
        }
        return found;
    }
    void to_window(float wx, float wy, float* x, float* y) {
        const ed_view_rect& v = ed()->view_rects[1];
        const ed_tab& tab = ed()->tabs[ed()->current_tab];
        float z = tab.zoom > 0 ? tab.zoom : 1;
        *x = v.x + (wx - tab.scroll_x) * z;
        *y = v.y + 40 + (wy - tab.scroll_y) * z;
    }
    // A direct child of `parent` of that role and name.
    int32_t child(int32_t parent, uint32_t role, const char* name) {
        for (int32_t c = rec(parent).first_child; c >= 0; c = rec(c).next_sibling)
            if (rec(c).role == role && !std::strcmp(rec(c).name, name)) return c;
        return -1;
    }
    int32_t field(int32_t block, const char* name) {
        int32_t f = child(block, QV_A11Y_TEXT_FIELD, name);
        return f >= 0 ? f : child(block, QV_A11Y_SLOT, name);
    }

    // What the editor says: the status line and every notice shown, each read whole (its
    // name, then the texts inside it).
    std::string notices() {
        std::string text = std::string(ed()->status) + "\n";
        for (int32_t i = 0; i < qv_a11y_count(tree()); ++i) {
            if (rec(i).role != QV_A11Y_ALERT) continue;
            text += rec(i).name;
            for (int32_t c = rec(i).first_child; c >= 0; c = rec(c).next_sibling)
                if (rec(c).role == QV_A11Y_TEXT) text += std::string(" ") + rec(c).name;
            text += "\n";
        }
        return text;
    }
    // The console as drawn, one line each, with the lines scrolled away.
    std::string console() {
        int32_t out = find(QV_A11Y_LIST, "Console");
        if (out < 0) out = find(QV_A11Y_GROUP, "Console");
        std::string text;
        for (int32_t c = rec(out).first_child; c >= 0; c = rec(c).next_sibling)
            if (rec(c).name[0]) text += std::string(rec(c).name) + "\n";
        return text;
    }
    // The value a variable's monitor shows, or "(sem monitor)".
    std::string monitor(const char* name) {
        int32_t area = find(QV_A11Y_AREA, "Saída");
        int32_t group = find(QV_A11Y_LIST, "Variáveis", area);
        if (group < 0) group = find(QV_A11Y_GROUP, "Variáveis", area);
        int32_t m = group >= 0 ? find(QV_A11Y_TEXT, name, group) : -1;
        if (m < 0) qv_a11y_dump(tree(), find(QV_A11Y_AREA, "Saída"), stderr);
        return m >= 0 ? rec(m).value : "(sem monitor)";
    }

    // The stage at its own size, 480 by 360: the pixels the pen's lines cover.
    using pixels = std::vector<bool>;
    struct line {
        float x1, y1, x2, y2, width;
    };
    static void cover(pixels& px, const line& l) {
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 480; ++x) {
                float cx = x + 0.5f - l.x1, cy = y + 0.5f - l.y1;
                float dx = l.x2 - l.x1, dy = l.y2 - l.y1, len2 = dx * dx + dy * dy;
                float t = len2 > 0 ? std::clamp((cx * dx + cy * dy) / len2, 0.f, 1.f) : 0;
                float ex = cx - t * dx, ey = cy - t * dy;
                if (ex * ex + ey * ey <= l.width * l.width / 4) px[(size_t)y * 480 + x] = true;
            }
    }
    // Lines given in stage units (origin at the centre, y up).
    static pixels drawn(const std::vector<line>& lines) {
        pixels px(480 * 360);
        for (const line& l : lines)
            cover(px, {240 + l.x1, 180 - l.y1, 240 + l.x2, 180 - l.y2, l.width});
        return px;
    }
    pixels stage_pixels() {
        pixels px(480 * 360);
        qv_stage_set_view(480, 360);
        qv_renderable* list = qv_renderable_acquire();
        EXPECT_NE(list, nullptr);
        if (list && qv_stage_render(list))
            for (uint32_t i = 0; i < list->count; ++i) {
                const qv_draw_cmd& c = list->cmds[i];
                if (c.kind == QV_DRAW_LINE) cover(px, {c.x, c.y, c.w, c.h, c.param});
            }
        if (list) qv_renderable_release(list);
        settle(1);  // the stage's view goes back to the frame's
        return px;
    }

    // ------------------------------------------------------------ palette and script
    void category(const char* name) {
        int32_t list = find(QV_A11Y_LIST, "Categorias");
        for (int tries = 0; tries < 40; ++tries) {
            int32_t item = find(QV_A11Y_ITEM, name, list);
            ASSERT_GE(item, 0) << "no category " << name;
            const qv_a11y_node_rec& l = rec(list);
            const qv_a11y_node_rec& r = rec(item);
            if (r.y >= l.y && r.y + r.h <= l.y + l.h && r.y + r.h <= k_h) {
                press_node(item);
                settle(2);
                return;
            }
            wheel(l.x + l.w / 2, l.y + 40, r.y < l.y ? 1 : -1);
        }
        FAIL() << "category " << name << " never came into view";
    }
    // A block of the palette by the start of its spoken name, scrolled into view.
    // "NAME#2": the second block whose name begins so.
    int32_t palette_block(const char* name) {
        std::string prefix = name;
        int nth = 0;
        if (size_t hash = prefix.rfind('#');
            hash != std::string::npos && hash + 1 < prefix.size()) {
            nth = std::atoi(prefix.c_str() + hash + 1) - 1;
            prefix.resize(hash);
        }
        for (int tries = 0; tries < 60; ++tries) {
            int32_t pal = find(QV_A11Y_GROUP, "Paleta");
            int32_t b = starting(QV_A11Y_BLOCK, prefix.c_str(), pal, nth);
            const qv_a11y_node_rec& p = rec(pal);
            if (b >= 0 && rec(b).y >= p.y && rec(b).y + std::min(rec(b).h, 60.f) <= p.y + p.h)
                return b;
            wheel(p.x + p.w / 2, p.y + p.h / 2, b >= 0 && rec(b).y < p.y ? 1 : -1);
        }
        ADD_FAILURE() << "no block \"" << name << "\" in view in the palette";
        return -1;
    }
    // A learner drags the empty background until the node found by `again` lies inside
    // the scripts area's visible part; the node, found again after the pan.
    template <class Find>
    int32_t in_view(Find again) {
        int32_t node = again();
        for (int tries = 0; node >= 0 && tries < 6; ++tries) {
            const ed_view_rect& v = ed()->view_rects[1];
            float left = v.x + 10, top = v.y + 50, right = v.x + v.w - 10, bottom = v.y + v.h - 10;
            const qv_a11y_node_rec& r = rec(node);
            float dx = r.x + r.w > right ? right - (r.x + r.w) - 30
                       : r.x < left      ? left - r.x + 30
                                         : 0;
            float dy = r.y + r.h > bottom ? bottom - (r.y + r.h) - 30
                       : r.y < top        ? top - r.y + 30
                                          : 0;
            if (dx == 0 && dy == 0) return node;
            float px = dx < 0 ? right - 10 : left + 10, py = dy < 0 ? bottom - 10 : top + 10;
            drag(px, py, px + dx, py + dy);
            node = again();
        }
        return node;
    }
    int32_t labelled(const std::string& label) {
        auto it = labels.find(label);
        EXPECT_NE(it, labels.end()) << "no block known as " << label;
        return it == labels.end() ? -1 : block_node(it->second);
    }
    // Where a block goes: its grab point's window position for the drop, given the grab
    // offset (gx, gy) inside the dragged block of height gh.
    bool target(const std::string& where, float gx, float gy, float gh, float* x, float* y) {
        if (where == "livre") {
            // Below everything on the tab, at the area's left.
            const ed_view_rect& v = ed()->view_rects[1];
            float bottom = v.y + 40 + 20;
            for (int32_t t = 0; t < pool()->tops_count; ++t) {
                int32_t n = block_node(pool()->tops[t]);
                float sx, sy;
                to_window(pool()->blocks[pool()->tops[t]].lx, pool()->blocks[pool()->tops[t]].ly,
                          &sx, &sy);
                float h = stack_height(pool()->tops[t]);
                if (n >= 0) bottom = std::max(bottom, sy + h + 30);
            }
            *x = v.x + 40 + gx, *y = bottom + gy;
            return true;
        }
        size_t space = where.find(' ');
        if (space != std::string::npos) {
            std::string how = where.substr(0, space);
            int32_t node = in_view([&] {
                int32_t n = labelled(where.substr(space + 1));
                return how == "abaixo" || n < 0 ? n : child(n, QV_A11Y_GROUP, how.c_str());
            });
            if (how != "abaixo") node = labelled(where.substr(space + 1));
            if (node < 0) return false;
            const qv_a11y_node_rec& r = rec(node);
            if (how == "abaixo") {
                *x = r.x + gx, *y = r.y + r.h + gy;
                return true;
            }
            int32_t mouth = child(node, QV_A11Y_GROUP, how.c_str());
            if (mouth < 0) return false;
            *x = rec(mouth).x + gx, *y = rec(mouth).y + gy;
            return true;
        }
        size_t dot = where.find('.');
        if (dot == std::string::npos) return false;
        int32_t slot = in_view([&] {
            int32_t n = labelled(where.substr(0, dot));
            return n >= 0 ? field(n, where.substr(dot + 1).c_str()) : -1;
        });
        if (slot < 0) return false;
        const qv_a11y_node_rec& s = rec(slot);
        *x = s.x + gx, *y = s.y + s.h / 2 + (gy - gh / 2);
        return true;
    }
    float stack_height(int32_t top) {
        float h = 0;
        for (int32_t i = top; i >= 0; i = pool()->blocks[i].next) h += pool()->blocks[i].h;
        return h;
    }
    std::set<int32_t> used() {
        std::set<int32_t> s;
        for (int32_t i = 0; i < pool()->count; ++i)
            if (pool()->blocks[i].used) s.insert(i);
        return s;
    }
    void take(const char* cat, const char* block, const std::string& where, const char* label) {
        category(cat);
        int32_t b = palette_block(block);
        ASSERT_GE(b, 0);
        qv_a11y_node_rec r = rec(b);
        float gx = 8, gy = std::min(r.h / 2, 12.f);
        float x, y;
        if (!target(where, gx, gy, r.h, &x, &y)) {
            qv_a11y_dump(tree(), find(QV_A11Y_AREA, "Scripts"), stderr);
            FAIL() << "no place " << where;
        }
        std::set<int32_t> before = used();
        drag(r.x + gx, r.y + gy, x, y);
        int32_t fresh = -1;
        for (int32_t i : used())
            if (!before.count(i) && fresh < 0) fresh = i;
        ASSERT_GE(fresh, 0) << block << " was not placed";
        if (*label) labels[label] = fresh;
        if (where != "livre") {
            bool linked = false;
            for (int32_t t = 0; t < pool()->tops_count; ++t) linked |= pool()->tops[t] == fresh;
            EXPECT_FALSE(linked) << block << " did not snap to " << where << "\n" << edh::dump(h);
        }
    }
    // A block already in the scripts area, known as `label` from now on.
    void name_block(const char* label, const char* prefix) {
        int32_t node = starting(QV_A11Y_BLOCK, prefix, find(QV_A11Y_AREA, "Scripts"));
        ASSERT_GE(node, 0) << "no block " << prefix << " in the scripts area";
        for (int32_t i = 0; i < pool()->count; ++i)
            if (block_node(i) == node) labels[label] = i;
        ASSERT_TRUE(labels.count(label));
    }
    // A block of the scripts area dragged by its left end to a place.
    void move(const char* label, const std::string& where) {
        int32_t node = in_view([&] { return labelled(label); });
        ASSERT_GE(node, 0);
        qv_a11y_node_rec r = rec(node);
        float gx = 4, gy = std::min(r.h / 2, 12.f), x, y;
        ASSERT_TRUE(target(where, gx, gy, r.h, &x, &y)) << "no place " << where;
        node = labelled(label);
        r = rec(node);
        drag(r.x + gx, r.y + gy, x, y);
        int32_t index = labels[label];
        for (int32_t t = 0; t < pool()->tops_count; ++t)
            EXPECT_NE(pool()->tops[t], index) << label << " did not snap to " << where;
    }
    // "Duplicar" from the block's context menu; the copy is known as `copy`.
    void duplicate(const char* label, const char* copy) {
        int32_t node = in_view([&] { return labelled(label); });
        ASSERT_GE(node, 0);
        const qv_a11y_node_rec& r = rec(node);
        float x = r.x + 4, y = r.y + std::min(r.h / 2, 12.f);
        frame({.x = x, .y = y});
        frame({.x = x, .y = y, .r_down = true});
        settle(2);
        std::set<int32_t> before = used();
        int32_t item = find(QV_A11Y_MENU_ITEM, "Duplicar");
        ASSERT_GE(item, 0) << "no Duplicar in the block's menu";
        press_node(item);
        for (int32_t i : used())
            if (!before.count(i) && !labels.count(copy)) labels[copy] = i;
        ASSERT_TRUE(labels.count(copy)) << "Duplicar made no copy";
    }
    // A click on the field, everything in it selected and replaced, Enter.
    void type_into(const std::string& what, const char* text) {
        size_t dot = what.find('.');
        int32_t f = in_view([&] {
            int32_t n = labelled(what.substr(0, dot));
            return n >= 0 ? field(n, what.substr(dot + 1).c_str()) : -1;
        });
        ASSERT_GE(f, 0) << "no field " << what;
        press_node(f);
        key(QV_KEY_A, 2);
        type(text);
        key(QV_KEY_ENTER);
        int32_t again = field(labelled(what.substr(0, dot)), what.substr(dot + 1).c_str());
        EXPECT_STREQ(rec(again).value, text) << "the field " << what << " did not take it";
    }

    void play(const std::vector<step>& steps) {
        for (const step& s : steps) {
            SCOPED_TRACE(std::string(s.verb) + " " + s.a + " " + s.b + " " + s.c);
            std::string verb = s.verb;
            if (verb == "pega")
                take(s.a, s.b, s.c, s.d);
            else if (verb == "digita")
                type_into(s.a, s.b);
            else if (verb == "aperta")
                EXPECT_TRUE(button(s.a)) << "no button " << s.a;
            else if (verb == "item")
                press_node(find(QV_A11Y_MENU_ITEM, s.a) >= 0 ? find(QV_A11Y_MENU_ITEM, s.a)
                                                             : find(QV_A11Y_ITEM, s.a));
            else if (verb == "aba")
                press_node(find(QV_A11Y_TAB, s.a));
            else if (verb == "escreve")
                key(QV_KEY_A, 2), type(s.a);
            else if (verb == "nomeia")
                name_block(s.a, s.b);
            else if (verb == "duplica")
                duplicate(s.a, s.b);
            else if (verb == "arrasta")
                move(s.a, s.b);
            else
                ADD_FAILURE() << "unknown step " << verb;
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // The green flag through its key, slices until the run ends.
    void run() {
        key(QV_KEY_F1 + 4);
        for (int i = 0; i < 4000 && ed()->running; ++i) frame({.x = 0, .y = 0});
        EXPECT_FALSE(ed()->running) << "the run did not end";
        settle(2);
    }

    // ------------------------------------------------------------ the file dialog
    // "Salvar" or "Abrir" in the header, the proposed name erased, the whole path typed.
    void through_dialog(const char* header, const std::string& path) {
        int32_t b = find(QV_A11Y_BUTTON, header, find(QV_A11Y_TOOLBAR, "Menu"));
        ASSERT_GE(b, 0) << "no " << header << " in the header";
        press_node(b);
        settle(2);
        ASSERT_TRUE(ed()->files.open) << header << " did not open the file dialog";
        answer_files(path);
    }
    // The open file dialog's proposed name erased, the whole path typed, Enter.
    void answer_files(const std::string& path) {
        ASSERT_TRUE(ed()->files.open) << "no file dialog";
        int32_t name = find(QV_A11Y_TEXT_FIELD, "Nome");
        if (name >= 0) press_node(name);
        // The base selected goes first, then what follows the caret.
        for (int i = 0; i < 300 && ed()->files.name[0]; ++i) {
            key(QV_KEY_BACKSPACE);
            key(QV_KEY_DELETE);
        }
        type(path.c_str());
        key(QV_KEY_ENTER);
        settle(2);
        if (ed()->files.open && ed()->files.confirm) key(QV_KEY_ENTER);
        EXPECT_FALSE(ed()->files.open) << "the file dialog stayed: " << ed()->files.message;
    }
    void save(const std::string& path) { through_dialog("Salvar", path); }
    void open(const std::string& path) { through_dialog("Abrir", path); }
    // The project saved in the journey's folder and opened in a new editor, both through the
    // file dialog.
    void reopen() {
        std::string path = dir + "/projeto.json";
        save(path);
        start();
        open(path);
    }

    std::map<std::string, int32_t> labels;
};

// ------------------------------------------------------------ files on disk

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The ending of a file's name (".json"), "" when its last part has none.
inline std::string ending_of(const std::string& name) {
    size_t slash = name.rfind('/'), dot = name.rfind('.');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    return dot == std::string::npos || dot <= base ? "" : name.substr(dot);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every file under dir, by its path.
inline void files_under(const std::string& dir, std::set<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = dir + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            files_under(path, out);
        else
            out->insert(path);
    }
    closedir(d);
}

// The journey's own working folder for the time of a test: the path prompt resolves a
// relative name there, and the file dialog first opens there.
struct in_folder {
    std::string was;
    explicit in_folder(const std::string& dir) {
        char cwd[4096];
        was = getcwd(cwd, sizeof cwd) ? cwd : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~in_folder() { (void)chdir(was.c_str()); }
    in_folder(const in_folder&) = delete;
    in_folder& operator=(const in_folder&) = delete;
};

// ------------------------------------------------------------ steps journeys share

// The step lists one after another, as one journey.
inline std::vector<step> joined(std::initializer_list<std::vector<step>> parts) {
    std::vector<step> all;
    for (const std::vector<step>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The open block-definition dialog filled for "dif (a) (b)": its name, two number or text
// inputs, OK.
inline std::vector<step> dif_dialog() {
    return {
        {"escreve", "dif"}, {"aperta", "Adicionar entrada de número ou texto"},
        {"escreve", "a"},   {"aperta", "Adicionar entrada de número ou texto"},
        {"escreve", "b"},   {"aperta", "OK"},
    };
}

// "dif (a) (b)" made through "Novo bloco" in a tab of its own, its parameter blocks known as
// pa and pb.
inline std::vector<step> dif_tab() {
    return joined({
        {{"aperta", "Nova aba"}, {"item", "Novo bloco"}},
        dif_dialog(),
        {{"nomeia", "pa", "a"}, {"nomeia", "pb", "b"}},
    });
}

// A parameter dragged out of the "defina" head's prototype (labelled "head"; its input of
// that name) to a place.
inline void param_from_head(Learner& l, const char* input, const std::string& where) {
    SCOPED_TRACE(std::string("parâmetro ") + input + " para " + where);
    int32_t head = l.in_view([&] { return l.labelled("head"); });
    int32_t socket = head >= 0 ? l.child(head, QV_A11Y_BLOCK, input) : -1;
    ASSERT_GE(socket, 0) << "the head shows no input " << input;
    const qv_a11y_node_rec r = l.rec(socket);
    float x, y;
    ASSERT_TRUE(l.target(where, 6, r.h / 2, r.h, &x, &y)) << "no place " << where;
    std::set<int32_t> before = l.used();
    l.drag(r.x + 6, r.y + r.h / 2, x, y);
    EXPECT_GT(l.used().size(), before.size()) << "no parameter came out of the head";
}

}  // namespace journey
