// Presses on the window chrome: tabs are selected and closed from the tab bar, the stage's
// buttons run and stop, and a definition tab's panel refuses to save without a name.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "input_fixture.h"
#include "panes/panes.h"
#include "pointer/pointer.h"
#include "qv_environ.h"
#include "user/user.h"

TEST(Chrome, TabBarSelectsAndCloses) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_TRUE(tab_new_kind(ed, "Segunda", false, ED_TAB_BLOCKS));
    ASSERT_EQ(ed->tab_count, 2);
    in.move(0, 0);
    const ed_view_rect& v = ed->view_rects[1];
    float w = tab_width(ed);
    in.press(v.x + 8 + 10, v.y + 20);
    in.release(v.x + 8 + 10, v.y + 20);
    EXPECT_EQ(ed->current_tab, 0);
    in.press(v.x + 8 + w + 10, v.y + 20);
    in.release(v.x + 8 + w + 10, v.y + 20);
    EXPECT_EQ(ed->current_tab, 1);
    // The last 28 pixels of a tab close it.
    in.press(v.x + 8 + 2 * w - 10, v.y + 20);
    in.release(v.x + 8 + 2 * w - 10, v.y + 20);
    EXPECT_EQ(ed->tab_count, 1);
}

// With more tabs than the bar holds, the current tab, its close button and "Nova aba" are
// still drawn and in the accessibility tree, and a press on the drawn close button closes the
// current tab. Tabs that do not fit stay hidden.
TEST(Chrome, TheCurrentTabAndNewTabAlwaysFitTheBar) {
    auto find = [](ed_state* ed, uint32_t role, const char* name) {
        return qv_a11y_find(ed->a11y_tree, qv_a11y_root(ed->a11y_tree), role, name, 0);
    };
    struct Case {
        int32_t count, current;
    } cases[] = {{6, 5}, {6, 0}, {7, 6}, {7, 3}, {8, 7}, {8, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " tabs, current " + std::to_string(c.current));
        Input in;
        // A window 1000 wide, as a laptop's: six tabs do not all fit its tab bar.
        auto at = [&](float x, float y, bool down, bool up) {
            in.frame({.x = x, .y = y, .l_down = down, .l_up = up, .win_w = 1000});
        };
        at(0, 0, false, false);
        ed_state* ed = in.ed();
        while (ed->tab_count < c.count) ASSERT_TRUE(tab_new_kind(ed, "x", false, ED_TAB_BLOCKS));
        for (int32_t t = 0; t < c.count; ++t) std::snprintf(ed->tabs[t].name, 8, "Aba%d", t);
        tab_select(ed, c.current);
        at(0, 0, false, false);
        ASSERT_GE(edh::frame(in.h), 0);
        int32_t shown = 0;
        for (int32_t t = 0; t < c.count; ++t) shown += find(ed, QV_A11Y_TAB, ed->tabs[t].name) >= 0;
        EXPECT_LT(shown, c.count) << "the bar cannot hold every tab";
        char name[16], close[32];
        std::snprintf(name, sizeof name, "Aba%d", c.current);
        std::snprintf(close, sizeof close, "Fechar aba %s", name);
        EXPECT_GE(find(ed, QV_A11Y_TAB, name), 0) << "the current tab";
        EXPECT_NE(edh::draw_list(in.h).find(std::string(" ") + name + "\n"), std::string::npos);
        int32_t plus = find(ed, QV_A11Y_BUTTON, "Nova aba");
        EXPECT_EQ(plus >= 0, c.count < 8) << "Nova aba";
        if (plus >= 0) {  // a press on it opens its menu
            float px, py;
            qv_a11y_center(ed->a11y_tree, plus, &px, &py);
            at(px, py, true, false);
            at(px, py, false, true);
            EXPECT_TRUE(ed->plus_open);
            ed->plus_open = 0;
        }
        int32_t button = find(ed, QV_A11Y_BUTTON, close);
        ASSERT_GE(button, 0) << "its close button";
        float x, y;
        qv_a11y_center(ed->a11y_tree, button, &x, &y);
        const ed_view_rect& v = ed->view_rects[1];
        EXPECT_LE(x + 12, v.x + v.w) << "inside the bar";
        at(x, y, true, false);
        at(x, y, false, true);
        EXPECT_EQ(ed->tab_count, c.count - 1);
        for (int32_t t = 0; t < ed->tab_count; ++t) EXPECT_STRNE(ed->tabs[t].name, name);
    }
}

TEST(Chrome, StageButtonsAndTheDefinitionPanel) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    const ed_view_rect& s = ed->view_rects[2];
    ASSERT_TRUE(s.shown);
    in.press(s.x + 20, s.y + 10);  // green flag
    in.release(s.x + 20, s.y + 10);
    edh::run_until_idle(in.h, 200, 16);
    EXPECT_NE(ed->console[0], 0);
    in.press(s.x + 66, s.y + 10);  // stop: the console is emptied
    in.release(s.x + 66, s.y + 10);
    EXPECT_EQ(ed->console[0], 0);

    ASSERT_TRUE(tab_new_kind(ed, "def", true, ED_TAB_BLOCKS));
    in.move(0, 0);
    ed->def_name[0] = 0;
    const ed_view_rect& v = ed->view_rects[1];
    float px = v.x + v.w - 450, py = v.y + 50;
    in.press(px + 352 + 10, py + 8 + 10);
    in.release(px + 352 + 10, py + 8 + 10);
    in.move(0, 0);
    bool shown = false;
    for (int32_t i = 0; i < ed->toast_count; ++i)
        shown = shown ||
                std::strstr(ed->toasts[i].text, "Digite um nome para o bloco antes de salvar.");
    EXPECT_TRUE(shown);
}

// Over a definition tab the scripts view shows the user-block panel where its presses land:
// the card, the name (or "Novo bloco"), "Editar" and "Salvar", and their accessibility nodes;
// over other tabs nothing of it.
TEST(Chrome, TheDefinitionPanelIsDrawnWhereItsPressesLand) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    // Whether the frame drew `text` starting inside the box (x, y, w, h).
    auto drawn = [&](const char* text, float bx, float by, float bw, float bh) {
        std::istringstream lines(edh::draw_list(in.h));
        std::string line;
        while (std::getline(lines, line)) {
            unsigned kind;
            float x, y, w, h;
            char rest[256] = "";
            if (std::sscanf(line.c_str(), "%u %f %f %f %f %255[^\n]", &kind, &x, &y, &w, &h,
                            rest) >= 5 &&
                kind == QV_DRAW_TEXT && std::strcmp(rest, text) == 0 && x >= bx && x < bx + bw &&
                y >= by && y < by + bh)
                return true;
        }
        return false;
    };
    const ed_view_rect& v = ed->view_rects[1];
    ASSERT_GT(edh::frame(in.h), 0);
    float px = v.x + v.w - 450, py = v.y + 50;
    EXPECT_FALSE(drawn("Novo bloco", px, py, 440, 44)) << "no panel over a blocks tab";
    EXPECT_FALSE(drawn("Salvar", px, py, 440, 44)) << "no panel over a blocks tab";

    ASSERT_TRUE(tab_new_kind(ed, "def", true, ED_TAB_BLOCKS));
    ed->def_name[0] = 0;
    ASSERT_GT(edh::frame(in.h), 0);
    px = v.x + v.w - 450;
    py = v.y + 50;
    EXPECT_TRUE(drawn("Novo bloco", px + 40, py, 100, 44));
    // The labels sit inside the rectangles that presses test.
    EXPECT_TRUE(drawn("Editar", px + 256, py + 8, 88, 30));
    EXPECT_TRUE(drawn("Salvar", px + 352, py + 8, 78, 30));
    std::snprintf(ed->def_name, sizeof ed->def_name, "quadrado");
    ASSERT_GT(edh::frame(in.h), 0);
    EXPECT_TRUE(drawn("quadrado", px + 40, py, 100, 44));
    const qv_a11y_tree* tree = ed->a11y_tree;
    ASSERT_NE(tree, nullptr);
    int32_t bar = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_TOOLBAR, "quadrado", 0);
    ASSERT_GE(bar, 0);
    EXPECT_GE(qv_a11y_find(tree, bar, QV_A11Y_BUTTON, "Editar bloco", 0), 0);
    EXPECT_GE(qv_a11y_find(tree, bar, QV_A11Y_BUTTON, "Salvar", 0), 0);
}

// Dragging a tab along the bar moves its record; the current tab, user blocks' tabs and a
// running program's pools follow it.
TEST(Chrome, DraggingATabReordersAndKeepsTheRunsPools) {
    Input in(1);
    in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"},
        {"type": "Control.Forever", "mouths": [[{"type": "IO.Print", "inputs": ["volta", ""]}]]}]}])");
    in.move(0, 0);
    ed_state* ed = in.ed();
    std::strcpy(ed->tabs[0].name, "A");
    ASSERT_TRUE(tab_new_kind(ed, "B", false, ED_TAB_BLOCKS));
    ASSERT_TRUE(tab_new_kind(ed, "C", false, ED_TAB_BLOCKS));
    tab_select(ed, 0);
    ed_user_block* ub = user_add(ed, "u");
    ASSERT_NE(ub, nullptr);
    ub->tab = 0;
    edh::flag(in.h);
    edh::slice(in.h);
    ASSERT_TRUE(ed->running);
    ASSERT_GT(ed->thread_count, 0);
    in.move(0, 0);
    const ed_view_rect& v = ed->view_rects[1];
    float w = tab_width(ed);
    float x0 = v.x + 8 + 10, y0 = v.y + 20;
    in.press(x0, y0);
    for (int i = 1; i <= 10; ++i) in.move(x0 + 2 * w * i / 10, y0, true);
    in.release(x0 + 2 * w, y0);
    EXPECT_STREQ(ed->tabs[0].name, "B");
    EXPECT_STREQ(ed->tabs[1].name, "C");
    EXPECT_STREQ(ed->tabs[2].name, "A");
    EXPECT_EQ(ed->current_tab, 2);
    EXPECT_EQ(ub->tab, 2);
    for (int32_t t = 0; t < ed->thread_count; ++t)
        for (int32_t f = 0; f < ed->threads[t].frame_count; ++f)
            EXPECT_EQ(ed->threads[t].frames[f].pool, &ed->tabs[2].pool);
    ed->console[0] = 0;
    for (int i = 0; i < 5; ++i) edh::slice(in.h);
    EXPECT_TRUE(ed->running);
    EXPECT_NE(edh::console(in.h).find("volta"), std::string::npos);
    edh::stop(in.h);
}

// A divider follows the pointer; a view's grip dropped on another view swaps the two.
TEST(Chrome, DividersAndViewGrips) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    std::string saved = qv_environ_get("editor.layout");
    int32_t node = -1;
    for (int32_t i = 0; i < ed->lay_count && node < 0; ++i)
        if (ed->lay[i].kind == 1 && ed->lay[i].divider > -1e8f) node = i;
    ASSERT_GE(node, 0);
    float dx = ed->lay[node].divider, dy = ed->lay[node].y + ed->lay[node].h / 2;
    in.press(dx, dy);
    EXPECT_EQ(ed->div_drag, node);
    for (int i = 1; i <= 4; ++i) in.move(dx - 10 * i, dy, true);
    in.release(dx - 40, dy);
    EXPECT_EQ(ed->div_drag, -1);
    EXPECT_NEAR(ed->lay[node].divider, dx - 40, 1.5f);

    ed_view_rect stage = ed->view_rects[2], output = ed->view_rects[3];
    ASSERT_TRUE(stage.shown && output.shown);
    float gx, gy;
    grip_pos(ed, 2, &gx, &gy);
    in.press(gx + 12, gy + 12);
    EXPECT_EQ(ed->view_move, 2);
    float tx = output.x + output.w / 2, ty = output.y + output.h / 2;
    for (int i = 1; i <= 4; ++i) in.move(gx + (tx - gx) * i / 4, gy + (ty - gy) * i / 4, true);
    in.release(tx, ty);
    in.move(0, 0);
    EXPECT_EQ(ed->view_move, -1);
    EXPECT_FLOAT_EQ(ed->view_rects[2].y, output.y);
    EXPECT_FLOAT_EQ(ed->view_rects[3].y, stage.y);
    EXPECT_STRNE(qv_environ_get("editor.layout"), saved.c_str());
    qv_environ_set("editor.layout", saved.c_str());
}
