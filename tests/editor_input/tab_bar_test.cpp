// A tab bar holding more tabs than it has room for: each tab is reached by presses on what
// the bar draws and by keys, the titles drawn tell the tabs apart, and a press lands only on
// the controls drawn.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "input_fixture.h"

namespace {

struct Size {
    const char* name;
    int w, h;
};
const Size k_sizes[] = {{"1280x800", 1280, 800}, {"800x580", 800, 580}};

// A text command of the frame with the clip it is drawn under (clip w < 0: none).
struct Text {
    float x, y, size;
    float clip_x, clip_w;
    std::string text;
};

struct Bar : Input {
    Size size;
    explicit Bar(const Size& s) : size(s) {}
    void at(float x, float y, frame_in in = {}) {
        in.x = x;
        in.y = y;
        in.win_w = size.w;
        in.win_h = size.h;
        frame(in);
    }
    void click(float x, float y) {
        at(x, y, {.l_down = true});
        at(x, y, {.l_up = true});
    }
    void keys(int key, int mods) { at(-10, -10, {.key = key, .mods = mods}); }
    // Eight tabs as a reopened project holds them: block tabs "Código" to "Código 7" and a
    // code tab "Sem titulo" among them.
    void eight_tabs() {
        at(-10, -10);
        while (ed()->tab_count < ED_MAX_TABS)
            ASSERT_TRUE(ed()->tab_count == 5 ? tab_new_kind(ed(), "Sem titulo", false, ED_TAB_CODE)
                                             : tab_new_kind(ed(), nullptr, false, ED_TAB_BLOCKS));
        at(-10, -10);
    }
    // The node of that role bearing exactly that name in the last frame's tab bar, or -1
    // (the compact header's "Código" switch is a tab too).
    int32_t node(uint32_t role, const char* name) {
        qv_a11y_tree* t = ed()->a11y_tree;
        const ed_view_rect& v = ed()->view_rects[1];
        for (int32_t i = 0; i < qv_a11y_count(t); ++i) {
            const qv_a11y_node_rec* r = qv_a11y_node(t, i);
            if (r->role == role && std::strcmp(r->name, name) == 0 && r->y >= v.y &&
                r->y < v.y + 40)
                return i;
        }
        return -1;
    }
    bool centre(int32_t n, float* x, float* y) {
        if (n < 0) return false;
        qv_a11y_center(ed()->a11y_tree, n, x, y);
        return true;
    }
    // The tab titles the last frame drew in the bar, left to right.
    std::vector<Text> titles() {
        const ed_view_rect& v = ed()->view_rects[1];
        std::vector<Text> out;
        qv_block* scene = edh::scene(h);
        qv_renderable* list = nullptr;
        if (!scene->type->on_draw(scene, edh::runtime(h), &list) || !list) return out;
        float clip_x = 0, clip_w = -1;
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            if (c.kind == QV_DRAW_SET_CLIP) clip_x = c.x, clip_w = c.w;
            if (c.kind == QV_DRAW_CLEAR_CLIP) clip_w = -1;
            // The titles: size 14, across the bar's middle.
            if (c.kind != QV_DRAW_TEXT || c.size != 14 || c.y + c.h < v.y + 10 || c.y > v.y + 30 ||
                c.x < v.x || c.x > v.x + v.w)
                continue;
            out.push_back({c.x, c.y, c.size, clip_x, clip_w, c.text});
        }
        qv_renderable_release(list);
        return out;
    }
};

}  // namespace

// Eight tabs at two window sizes: the bar cannot show them all, yet a press on its arrows and
// then on the tab selects each one, as Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn, Ctrl+PgUp and the
// wheel over the bar reach each one; every title drawn differs from the others and fits its tab.
TEST(TabBar, EveryTabIsReachedAndToldApart) {
    for (const Size& s : k_sizes) {
        SCOPED_TRACE(s.name);
        Bar bar(s);
        bar.eight_tabs();
        ed_state* ed = bar.ed();
        ASSERT_EQ(ed->tab_count, ED_MAX_TABS);
        const ed_view_rect& v = ed->view_rects[1];
        int32_t names = 0;
        for (int32_t t = 0; t < ed->tab_count; ++t)
            names += bar.node(QV_A11Y_TAB, ed->tabs[t].name) >= 0;
        EXPECT_LT(names, ED_MAX_TABS) << "some tab must not fit for this test";

        // By presses: the arrows bring the tab into the bar, a press on it selects it.
        for (int32_t t = 0; t < ed->tab_count; ++t) {
            SCOPED_TRACE(ed->tabs[t].name);
            float x = 0, y = 0;
            for (int step = 0; step < 2 * ED_MAX_TABS; ++step) {
                if (bar.centre(bar.node(QV_A11Y_TAB, ed->tabs[t].name), &x, &y)) break;
                // Hidden: it lies left of the shown ones when the current tab is right of it.
                const char* arrow = t < ed->current_tab ? "Abas anteriores" : "Abas seguintes";
                float ax, ay;
                ASSERT_TRUE(bar.centre(bar.node(QV_A11Y_BUTTON, arrow), &ax, &ay)) << arrow;
                bar.click(ax, ay);
                bar.at(-10, -10);
            }
            ASSERT_TRUE(bar.centre(bar.node(QV_A11Y_TAB, ed->tabs[t].name), &x, &y));
            EXPECT_GE(x, v.x);
            EXPECT_LE(x, v.x + v.w);
            bar.click(x, y);
            EXPECT_EQ(ed->current_tab, t);
            bar.at(-10, -10);

            // The titles drawn: one per tab shown, all different, each inside its tab's clip.
            std::vector<Text> shown = bar.titles();
            std::set<std::string> distinct;
            for (const Text& d : shown) {
                distinct.insert(d.text);
                ASSERT_GE(d.clip_w, 0) << d.text;
                EXPECT_LE(d.x + qv_ed_w.text_width(d.text.c_str(), 14), d.clip_x + d.clip_w + 0.5f)
                    << d.text << " runs past its tab";
            }
            EXPECT_GE(shown.size(), 2u);
            EXPECT_EQ(distinct.size(), shown.size()) << "titles drawn alike";
        }

        // By keys: each goes to the next tab (or the one before), round the end, and shows it.
        struct Key {
            const char* name;
            int key, mods, step;
        };
        const Key keys[] = {{"Ctrl+Tab", QV_KEY_TAB, QV_MOD_CTRL, 1},
                            {"Ctrl+Shift+Tab", QV_KEY_TAB, QV_MOD_CTRL | QV_MOD_SHIFT, -1},
                            {"Ctrl+PgDn", QV_KEY_PAGE_DOWN, QV_MOD_CTRL, 1},
                            {"Ctrl+PgUp", QV_KEY_PAGE_UP, QV_MOD_CTRL, -1}};
        for (const Key& k : keys) {
            SCOPED_TRACE(k.name);
            tab_select(ed, 0);
            for (int32_t n = 1; n <= ED_MAX_TABS; ++n) {
                bar.keys(k.key, k.mods);
                int32_t want = (ED_MAX_TABS + n * k.step) % ED_MAX_TABS;
                EXPECT_EQ(ed->current_tab, want);
                EXPECT_GE(bar.node(QV_A11Y_TAB, ed->tabs[want].name), 0)
                    << "the selected tab shown";
            }
        }

        // The wheel over the bar scrolls it to the first tabs and to the last.
        tab_select(ed, ED_MAX_TABS - 1);
        bar.at(v.x + v.w / 2, v.y + 20);
        EXPECT_LT(bar.node(QV_A11Y_TAB, ed->tabs[0].name), 0);
        for (int i = 0; i < ED_MAX_TABS; ++i) bar.at(v.x + v.w / 2, v.y + 20, {.wheel_y = 1});
        EXPECT_GE(bar.node(QV_A11Y_TAB, ed->tabs[0].name), 0) << "wheel up: the first tab";
        for (int i = 0; i < ED_MAX_TABS; ++i) bar.at(v.x + v.w / 2, v.y + 20, {.wheel_y = -1});
        EXPECT_GE(bar.node(QV_A11Y_TAB, ed->tabs[7].name), 0) << "wheel down: the last tab";
        EXPECT_EQ(ed->current_tab, ED_MAX_TABS - 1) << "the wheel selects nothing";
    }
}

// With eight tabs "Nova aba" is not drawn, and a press anywhere right of the tabs drawn opens
// no menu; with seven, the press on the drawn button opens it.
TEST(TabBar, TheNewTabButtonActsOnlyWhereDrawn) {
    for (const Size& s : k_sizes) {
        SCOPED_TRACE(s.name);
        Bar bar(s);
        bar.eight_tabs();
        ed_state* ed = bar.ed();
        const ed_view_rect& v = ed->view_rects[1];
        EXPECT_LT(bar.node(QV_A11Y_BUTTON, "Nova aba"), 0);
        float right = v.x;
        for (int32_t t = 0; t < ed->tab_count; ++t) {
            int32_t n = bar.node(QV_A11Y_TAB, ed->tabs[t].name);
            if (n < 0) continue;
            const qv_a11y_node_rec* r = qv_a11y_node(ed->a11y_tree, n);
            right = std::max(right, r->x + r->w);
        }
        for (float x = right + 1; x < v.x + v.w - 74; x += 4) {
            bar.click(x, v.y + 20);
            EXPECT_FALSE(ed->plus_open) << "a press at x " << x << " opened the new-tab menu";
            ed->plus_open = 0;
        }
        EXPECT_EQ(ed->tab_count, ED_MAX_TABS);
        ASSERT_TRUE(tab_close(ed, 0));
        bar.at(-10, -10);
        float px, py;
        ASSERT_TRUE(bar.centre(bar.node(QV_A11Y_BUTTON, "Nova aba"), &px, &py));
        bar.click(px, py);
        EXPECT_TRUE(ed->plus_open);
    }
}
