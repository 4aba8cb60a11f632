// Detached windows through the headless harness: the null backend opens real window blocks,
// and each window's frame is driven with injected input, the pointer given as the global
// position as the SDL backend reports it (the main window sits at the desktop's origin).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/access.h"
#include "ed.h"
#include "edharness.h"
#include "every_library.h"
#include "input_fixture.h"
#include "palette/palette.h"
#include "panes/panes.h"
#include "pointer/pointer.h"
#include "project/project.h"
#include "quovix/graphics.h"
#include "quovix/input.h"
#include "textedit/textedit.h"
#include "user/user.h"
#include "windows/windows.h"
#include "workspace/workspace.h"

namespace {

// One frame's input of any window; (x, y) is the pointer on the desktop.
struct win_in {
    float x = 0, y = 0;
    bool l_held = false, l_down = false, l_up = false, r_down = false;
    int win_x = 0, win_y = 0, win_w = 0, win_h = 0;
    const char* drop = nullptr;
    float wheel_y = 0;
    int mods = 0;     // bit 1 shift, bit 2 ctrl
    float zoom = 0;   // touchpad pinch factor of the frame
    int touches = 0;  // fingers at (tx, ty), on the desktop
    float tx[2] = {}, ty[2] = {};
    int key = 0;
    const char* text = nullptr;
};

// Window placements and the desktop pointer come in screen pixels: `scale` of them to an
// interface unit, as the SDL2 backend reports them under QUOVIX_UI_SCALE.
void feed(qv_block* block, qv_rt* rt, const win_in& in, float scale) {
    qv_block_eval(block, rt);
    ASSERT_GE(block->n_outputs, 29u);
    auto real = [&](uint32_t n, double v) { qv_block_set_output(block, n, qv_value_real(v)); };
    auto integer = [&](uint32_t n, int64_t v) {
        qv_block_set_output(block, n, qv_value_integer(v));
    };
    real(0, in.x - (float)in.win_x);
    real(1, in.y - (float)in.win_y);
    integer(2, in.l_held || in.l_down);
    integer(4, in.l_down);
    integer(5, in.l_up);
    integer(6, in.r_down);
    qv_block_set_output(block, 17, qv_value_text(in.drop ? in.drop : ""));
    integer(15, in.win_w);
    integer(16, in.win_h);
    integer(23, (int64_t)std::lround(in.win_x * scale));
    integer(24, (int64_t)std::lround(in.win_y * scale));
    bool over = in.x >= in.win_x && in.y >= in.win_y && in.x < in.win_x + in.win_w &&
                in.y < in.win_y + in.win_h;
    integer(25, over || in.l_down || in.l_up || in.l_held);
    real(26, in.x * scale);
    real(27, in.y * scale);
    real(9, in.wheel_y);
    integer(18, in.mods);
    real(28, in.zoom);
    integer(10, in.key);
    integer(11, in.mods);
    qv_block_set_output(block, 13, qv_value_text(in.text ? in.text : ""));
    // Touches are window pixels, as the pointer of output 0.
    float xy[4];
    int touches = in.touches < 2 ? in.touches : 2;
    for (int i = 0; i < touches; ++i) {
        xy[2 * i] = in.tx[i] - (float)in.win_x;
        xy[2 * i + 1] = in.ty[i] - (float)in.win_y;
    }
    qv_block_set_output(block, 20, edh::touch_list(xy, touches));
}

struct Windows : Input {
    float scale = 1;
    int win_w = 1280, win_h = 720;  // the main window's size
    // tick: how far the clock moves at each read (a loop that never yields ends its slice).
    explicit Windows(float s = 1, uint32_t tick = 0) : Input(tick), scale(s) {
        ed()->desktop_scale = s;
    }
    qv_rt* rt() { return edh::runtime(h); }

    // One frame of the main window (win_w x win_h at the desktop's origin), then its
    // drawing, kept for the caller (who releases it) when asked.
    qv_renderable* main(const win_in& f, bool keep_list = false) {
        win_in in = f;
        in.win_w = win_w, in.win_h = win_h;
        feed(edh::input(h), rt(), in, scale);
        qv_block* scene = edh::scene(h);
        scene->dirty = 1;
        qv_block_eval(scene, rt());
        qv_renderable* list = nullptr;
        if (scene->type->on_draw(scene, rt(), &list) && list && !keep_list) {
            qv_renderable_release(list);
            list = nullptr;
        }
        edh::advance(h, 16);
        return list;
    }
    // One frame of a detached window (its input and area blocks), placed where it lies.
    qv_renderable* area(qv_block* input, qv_block* area_block, const ed_detached_tab& place,
                        const win_in& f, bool keep_list = false) {
        win_in in = f;
        in.win_x = (int)place.x, in.win_y = (int)place.y;
        in.win_w = (int)place.w, in.win_h = (int)place.h;
        feed(input, rt(), in, scale);
        area_block->dirty = 1;
        qv_block_eval(area_block, rt());
        qv_renderable* list = nullptr;
        if (area_block->type->on_draw(area_block, rt(), &list) && list && !keep_list) {
            qv_renderable_release(list);
            list = nullptr;
        }
        return list;
    }
    qv_renderable* view_frame(int32_t v, const win_in& f, bool keep = false) {
        ed_detached_view& d = ed()->detached[v];
        ed_detached_tab place{};
        place.x = d.x, place.y = d.y, place.w = d.w, place.h = d.h;
        return area(d.input, d.area, place, f, keep);
    }
    void tab_frame(int32_t k, const win_in& f) {
        ed_detached_tab& d = ed()->dtabs[k];
        area(d.input, d.area, d, f);
    }
    std::string title(qv_block* window) {
        qv_value v = qv_block_get_input(window, rt(), 0);
        return v.kind == QV_TEXT && v.payload.s ? v.payload.s : "";
    }
    int64_t window_int(qv_block* window, uint32_t n) {
        qv_value v = qv_block_get_input(window, rt(), n);
        return v.kind == QV_INTEGER ? v.payload.i : -1;
    }
    bool toast(const char* text) {
        for (int32_t i = 0; i < ed()->toast_count; ++i)
            if (std::strstr(ed()->toasts[i].text, text)) return true;
        return std::strstr(ed()->status, text) != nullptr;
    }
    // Second tab "Outra" with one stack; the first tab stays current.
    int32_t second_tab() {
        EXPECT_TRUE(tab_new_kind(ed(), "Outra", false, ED_TAB_BLOCKS));
        int32_t t = ed()->tab_count - 1;
        tab_select(ed(), 0);
        return t;
    }
};

TEST(DetachedWindows, TheOutputOpensInAWindowOfItsOwnAndTheStageTakesItsPlace) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    const ed_view_rect output = ed->view_rects[3];
    ASSERT_TRUE(detach_view(ed, 3));
    const ed_detached_view& d = ed->detached[3];
    ASSERT_NE(d.window, nullptr);
    EXPECT_TRUE(qv_graphics_window_is_open(d.window));
    EXPECT_EQ(w.title(d.window), "Saída - Quovix");
    // Narrower than 240 it would be widened; the output column is 360 wide.
    EXPECT_EQ(w.window_int(d.window, 1), std::max(240, (int)output.w));
    EXPECT_EQ(w.window_int(d.window, 2), std::max(160, (int)output.h));
    EXPECT_EQ(w.window_int(d.window, 5), 0) << "closing it must not end the program";
    w.main({.x = 600, .y = 400});
    const ed_view_rect& stage = ed->view_rects[2];
    EXPECT_FLOAT_EQ(stage.y, 56);
    EXPECT_FLOAT_EQ(stage.h, 720 - 56) << "the stage fills the column alone";
    EXPECT_TRUE(ed->view_rects[3].detached);
    // A chip in the header stands for it; pressing the chip brings the output back.
    float chip_x = ed->chips_right - 10;
    w.main({.x = chip_x, .y = 28, .l_down = true});
    w.main({.x = chip_x, .y = 28, .l_up = true});
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->detached[3].window, nullptr);
    EXPECT_FLOAT_EQ(ed->view_rects[2].h, output.y - 56);
    EXPECT_FLOAT_EQ(ed->view_rects[3].y, output.y);
}

TEST(DetachedWindows, TheLastAttachedViewStays) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    for (int32_t v : {0, 1, 3}) ASSERT_TRUE(detach_view(ed, v));
    EXPECT_FALSE(detach_view(ed, 2));
    EXPECT_EQ(ed->detached[2].window, nullptr);
    EXPECT_TRUE(w.toast("A janela principal precisa de pelo menos uma área"));
    EXPECT_FALSE(detach_view(ed, 0)) << "already detached";
}

TEST(DetachedWindows, DetachingInANarrowWindowEndsTheCompactLayout) {
    Windows w;
    w.frame({.x = 400, .y = 400, .win_w = 900, .win_h = 700});
    ed_state* ed = w.ed();
    ASSERT_TRUE(ed->compact);
    ed->compact_panel = 1;
    lay_compute(ed);
    ASSERT_TRUE(detach_view(ed, 2));
    EXPECT_FALSE(ed->compact);
}

TEST(DetachedWindows, ButtonsGripsAndDropsDetachAndAttach) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    // The stage's own button, right of its header.
    const ed_view_rect s = ed->view_rects[2];
    w.main({.x = s.x + s.w - 30, .y = s.y + 20, .l_down = true});
    w.main({.x = s.x + s.w - 30, .y = s.y + 20, .l_up = true});
    ASSERT_NE(ed->detached[2].window, nullptr);
    EXPECT_EQ(w.title(ed->detached[2].window), "Palco - Quovix");
    // The palette's detach button, left of its grip.
    float gx, gy;
    grip_pos(ed, 0, &gx, &gy);
    w.main({.x = gx - 22, .y = gy + 12, .l_down = true});
    w.main({.x = gx - 22, .y = gy + 12, .l_up = true});
    ASSERT_NE(ed->detached[0].window, nullptr);
    EXPECT_EQ(w.title(ed->detached[0].window), "Blocos - Quovix");
    // In its own window the same button asks to come back; the main frame does it.
    w.view_frame(0, {});
    grip_pos(ed, 0, &gx, &gy);
    w.view_frame(0, {.x = gx - 22 + ed->win_x, .y = gy + 12, .l_down = true});
    EXPECT_EQ(ed->detached[0].attach_request, 1);
    EXPECT_NE(ed->detached[0].window, nullptr) << "never destroyed inside its own frame";
    w.view_frame(0, {.x = gx - 22, .y = gy + 12, .l_up = true});
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->detached[0].window, nullptr);
    // The output's grip dragged out of the main window opens it in a window.
    grip_pos(ed, 3, &gx, &gy);
    w.main({.x = gx + 12, .y = gy + 12, .l_down = true});
    w.main({.x = gx + 200, .y = gy + 12, .l_held = true});
    w.main({.x = 1400, .y = 300, .l_held = true});
    w.main({.x = 1400, .y = 300, .l_up = true});
    EXPECT_NE(ed->detached[3].window, nullptr);
}

TEST(DetachedWindows, ADetachedViewDroppedOnAnotherComesBackAndSwaps) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ASSERT_TRUE(detach_view(ed, 3));
    ed_detached_view& d = ed->detached[3];
    d.x = 1300, d.y = 100;
    w.main({.x = 600, .y = 400});
    w.view_frame(3, {.x = 1400, .y = 300});
    float gx, gy;
    grip_pos(ed, 3, &gx, &gy);
    w.view_frame(3, {.x = gx + 12, .y = gy + 12, .l_down = true});
    ASSERT_EQ(ed->view_move, 3);
    const ed_view_rect scripts = ed->view_rects[1];
    for (int i = 1; i <= 4; ++i)
        w.view_frame(3, {.x = gx + (scripts.x + 100 - gx) * i / 4,
                         .y = gy + (scripts.y + 100 - gy) * i / 4,
                         .l_held = true});
    EXPECT_EQ(ed->view_target, 1);
    w.view_frame(3, {.x = scripts.x + 100, .y = scripts.y + 100, .l_up = true});
    EXPECT_EQ(ed->detached[3].attach_request, 1);
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->detached[3].window, nullptr);
    char text[256];
    lay_write(ed, text, sizeof text);
    EXPECT_STREQ(text, "H0:318(p,H1:360(o,V0:310(t,s)))");
}

class DetachedWindowsScaled : public ::testing::TestWithParam<float> {};

TEST_P(DetachedWindowsScaled, AViewWindowDrawsFromItsOwnOrigin) {
    Windows w(GetParam());
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    const ed_view_rect palette = ed->view_rects[0];
    ASSERT_TRUE(detach_view(ed, 0));
    // The window opens in screen pixels: the palette's size times the scale.
    ed_detached_view& d = ed->detached[0];
    EXPECT_EQ(w.window_int(d.window, 1), std::lround(std::max(240.f, palette.w) * w.scale));
    EXPECT_EQ(w.window_int(d.window, 2), std::lround(std::max(160.f, palette.h) * w.scale));
    EXPECT_FLOAT_EQ(d.w, std::max(240.f, palette.w)) << "its placement in interface units";
    // The window lies 700 right of and 150 below the main window.
    qv_renderable* list =
        w.area(d.input, d.area, {0, nullptr, nullptr, nullptr, 700, 150, d.w, d.h, 0}, {}, true);
    ASSERT_NE(list, nullptr);
    EXPECT_FLOAT_EQ(ed->view_rects[0].x, 700);
    EXPECT_FLOAT_EQ(ed->view_rects[0].y, 150);
    float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f;
    bool header = false;
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind != QV_DRAW_FILL_RECT && c.kind != QV_DRAW_TEXT) continue;
        min_x = std::min(min_x, c.x), min_y = std::min(min_y, c.y);
        max_x = std::max(max_x, c.x);
        // The palette's white header bar spans the window's top.
        header |= c.kind == QV_DRAW_FILL_RECT && c.x == 0 && c.y == 0 && c.w == d.w && c.h == 40;
    }
    qv_renderable_release(list);
    EXPECT_TRUE(header);
    // Text starts may lie a fraction left of where they are measured from.
    EXPECT_GE(min_x, -1);
    EXPECT_GE(min_y, -1);
    EXPECT_LT(max_x, d.w);
}

TEST(DetachedWindows, ATabTornOffComesBackOverTheMainTabBar) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    int32_t other = w.second_tab();
    w.main({.x = 600, .y = 400});
    const ed_view_rect bar = ed->view_rects[1];
    float tw = tab_width(ed);
    float tx = bar.x + 8 + tw * other + 30, ty = bar.y + 20;
    w.main({.x = tx, .y = ty, .l_down = true});
    for (float y = ty; y <= ty + 300; y += 50) w.main({.x = tx, .y = y, .l_held = true});
    w.main({.x = tx, .y = ty + 300, .l_up = true});
    ASSERT_NE(ed->dtabs[0].window, nullptr);
    EXPECT_EQ(ed->dtabs[0].tab, other);
    EXPECT_EQ(w.title(ed->dtabs[0].window), "Outra - Quovix");
    EXPECT_GE(w.window_int(ed->dtabs[0].window, 1), 360);
    EXPECT_GE(w.window_int(ed->dtabs[0].window, 2), 260);
    EXPECT_NE(ed->current_tab, other) << "the main window shows another tab";
    int32_t list[ED_MAX_TABS];
    EXPECT_EQ(tabs_visible_list(ed, list), 1);

    // In its window the tab is dragged by its tab back over the main window's tab bar.
    ed_detached_tab& d = ed->dtabs[0];
    d.x = 300, d.y = 760;  // below the main window
    w.tab_frame(0, {.x = 400, .y = 900});
    float px = d.x + 8 + 30, py = d.y + 20;
    w.tab_frame(0, {.x = px, .y = py, .l_down = true});
    EXPECT_EQ(ed->tab_drag, other);
    for (float y = py; y >= bar.y + 20; y -= 100) w.tab_frame(0, {.x = px, .y = y, .l_held = true});
    w.tab_frame(0, {.x = bar.x + 200, .y = bar.y + 20, .l_held = true});
    w.tab_frame(0, {.x = bar.x + 200, .y = bar.y + 20, .l_up = true});
    EXPECT_EQ(ed->dtabs[0].attach_request, 1);
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->dtabs[0].window, nullptr);
    EXPECT_EQ(ed->current_tab, other);
    EXPECT_EQ(tabs_visible_list(ed, list), 2);
}

TEST(DetachedWindows, SixTabWindowsAtMost) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(tab_new_kind(ed, "Aba", false, ED_TAB_BLOCKS));
    for (int32_t t = 1; t <= 6; ++t) ASSERT_TRUE(detach_tab(ed, t, 100, 500)) << t;
    EXPECT_FALSE(detach_tab(ed, 7, 100, 500));
    EXPECT_TRUE(w.toast("Limite de 6 abas em janelas"));
    EXPECT_FALSE(detach_tab(ed, 1, 100, 500)) << "already in a window";
}

TEST(DetachedWindows, AStackDraggedFromATabWindowLandsInTheMainWindow) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    int32_t bb = w.id("b"), pp = w.id("print");
    int32_t other = w.second_tab();
    tab_select(ed, other);
    w.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    tab_select(ed, 0);
    ASSERT_TRUE(detach_tab(ed, other, 0, 0));
    ed_detached_tab& d = ed->dtabs[0];
    d.x = 200, d.y = 800, d.w = 500, d.h = 400;  // below the main window
    w.main({.x = 600, .y = 400});
    int32_t main_tab = ed->current_tab;
    int32_t before = ed->tabs[main_tab].pool.tops_count;
    ASSERT_EQ(ed->tabs[other].pool.tops_count, 1);
    // The print block lies at workspace (40, 40): in the window at (8, 40 + 8) past the origin.
    float bx = d.x + 50 - ed->tabs[other].scroll_x, by = d.y + 40 + 50 - ed->tabs[other].scroll_y;
    w.tab_frame(0, {.x = bx, .y = by});
    w.tab_frame(0, {.x = bx, .y = by, .l_down = true});
    ASSERT_EQ(ed->press_window, 4);
    const ed_view_rect main = ed->view_rects[1];
    float tx = main.x + 200, ty = main.y + 200;
    for (int i = 1; i <= 6; ++i)
        w.tab_frame(0, {.x = bx + (tx - bx) * i / 6, .y = by + (ty - by) * i / 6, .l_held = true});
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
    w.tab_frame(0, {.x = tx, .y = ty, .l_up = true});
    EXPECT_EQ(ed->tabs[other].pool.tops_count, 0);
    ASSERT_EQ(ed->tabs[main_tab].pool.tops_count, before + 1);
    const ed_pool& pool = ed->tabs[main_tab].pool;
    const ed_block& moved = pool.blocks[pool.tops[pool.tops_count - 1]];
    // Under the pointer: the grab offset kept, in the main window's workspace.
    EXPECT_NEAR(moved.x, tx - ed->grab_x - main.x + ed->tabs[main_tab].scroll_x, 0.01);
    EXPECT_NEAR(moved.y, ty - ed->grab_y - main.y - 40 + ed->tabs[main_tab].scroll_y, 0.01);
    EXPECT_EQ(ed->current_tab, main_tab);

    // And back: dragged in the main window, let go below it over the tab window.
    float mx = tx + 4, my = ty + 4;
    w.main({.x = mx, .y = my});
    w.main({.x = mx, .y = my, .l_down = true});
    float rx = d.x + 250, ry = d.y + 250;
    for (int i = 1; i <= 6; ++i)
        w.main({.x = mx + (rx - mx) * i / 6, .y = my + (ry - my) * i / 6, .l_held = true});
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
    w.main({.x = rx, .y = ry, .l_up = true});
    EXPECT_EQ(ed->tabs[main_tab].pool.tops_count, before);
    ASSERT_EQ(ed->tabs[other].pool.tops_count, 1);
    const ed_pool& back = ed->tabs[other].pool;
    EXPECT_NEAR(back.blocks[back.tops[0]].x, rx - ed->grab_x - d.x + ed->tabs[other].scroll_x,
                0.01);
}

TEST_P(DetachedWindowsScaled, ABlockFromADetachedPaletteSnapsInTheMainWindow) {
    Windows w(GetParam());
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ed_pool* pool = w.pool();
    ASSERT_EQ(pool->tops_count, 1);
    int32_t hat = pool->tops[0], set = pool->blocks[hat].next;
    ASSERT_TRUE(detach_view(ed, 0));
    ed_detached_view& d = ed->detached[0];
    d.x = 1300, d.y = 100;  // right of the main window
    w.main({.x = 600, .y = 400});
    w.view_frame(0, {.x = 1400, .y = 300});
    int32_t entry = edh::flyout_entry(ed, "Control.Repeat");
    ASSERT_GE(entry, 0);
    const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
    ed->fly_scroll = fb.ly - 20;
    const ed_view_rect pv = ed->view_rects[0];
    ASSERT_FLOAT_EQ(pv.x, 1300);
    float px = pv.x + 68 + fb.lx + 6, py = pv.y + 40 - ed->fly_scroll + fb.ly + 6;
    // The main window's point just below the hat.
    const ed_block& h = pool->blocks[hat];
    float tx, ty;
    w.to_window(h.lx, h.ly + h.h + 5, &tx, &ty);
    w.view_frame(0, {.x = px, .y = py, .l_down = true});
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
    for (int i = 1; i <= 8; ++i)
        w.view_frame(
            0, {.x = px + (tx + 6 - px) * i / 8, .y = py + (ty + 6 - py) * i / 8, .l_held = true});
    w.view_frame(0, {.x = tx + 6, .y = ty + 6, .l_up = true});
    pool = w.pool();
    int32_t rep = pool->blocks[hat].next;
    ASSERT_GE(rep, 0);
    EXPECT_STREQ(pool->blocks[rep].type_name, "Control.Repeat");
    EXPECT_EQ(pool->blocks[rep].next, set);
}

// At an interface scale above 1 the desktop's screen pixels are turned into interface units:
// placements, pointers and hit tests agree with what each window draws.
INSTANTIATE_TEST_SUITE_P(InterfaceScale, DetachedWindowsScaled, ::testing::Values(1.0f, 2.0f));

// Windows overlap on the desktop, so their views overlap in the shared coordinates: a press
// belongs to the window that received it.
TEST(DetachedWindows, APressGoesToTheWindowThatReceivedIt) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    int32_t bb = w.id("b"), pp = w.id("print");
    int32_t other = w.second_tab();
    tab_select(ed, other);
    w.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    int32_t p = w.id("p");
    tab_select(ed, 0);
    ASSERT_TRUE(detach_tab(ed, other, 0, 0));
    // The tab window lies over the main window's stage and its header.
    ed_detached_tab& d = ed->dtabs[0];
    d.x = 920, d.y = 10, d.w = 500, d.h = 400;
    const ed_view_rect stage = ed->view_rects[2];
    float bx = d.x + 50, by = d.y + 90;
    ASSERT_TRUE(bx >= stage.x && by >= stage.y && by < stage.y + stage.h);
    w.tab_frame(0, {.x = bx, .y = by});
    w.tab_frame(0, {.x = bx, .y = by, .l_down = true});
    EXPECT_EQ(ed->drag_mode, ED_DRAG_PRESSED);
    EXPECT_EQ(ed->press_block, p);
    w.tab_frame(0, {.x = bx, .y = by, .l_up = true});
    EXPECT_EQ(ed->detached[2].window, nullptr);
    // Its tab bar lies at the main window's header height: the tab, not a header button.
    w.tab_frame(0, {.x = d.x + 30, .y = d.y + 20, .l_down = true});
    EXPECT_EQ(ed->tab_drag, other);
    w.tab_frame(0, {.x = d.x + 30, .y = d.y + 20, .l_up = true});
    EXPECT_FALSE(ed->libman.open || ed->settings.open || ed->menu_open);

    // The stage's window lies over the main window's scripts area: a press there pans the
    // main window's workspace.
    ASSERT_TRUE(detach_view(ed, 2));
    ed->detached[2].x = 700, ed->detached[2].y = 500;
    w.main({.x = 800, .y = 600});
    ASSERT_EQ(view_at(ed, 800, 600), 1);
    w.main({.x = 800, .y = 600, .l_down = true});
    EXPECT_EQ(ed->drag_mode, ED_DRAG_PAN);
    w.main({.x = 800, .y = 600, .l_up = true});
}

// A tab window lying over the main window's palette: a stack let go inside the tab window
// stays in its tab (dropped on the palette it would be deleted).
TEST(DetachedWindows, AStackLetGoInATabWindowOverThePaletteStays) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    int32_t bb = w.id("b"), pp = w.id("print");
    int32_t other = w.second_tab();
    tab_select(ed, other);
    w.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    tab_select(ed, 0);
    ASSERT_TRUE(detach_tab(ed, other, 0, 0));
    ed_detached_tab& d = ed->dtabs[0];
    d.x = 20, d.y = 100, d.w = 500, d.h = 400;
    float bx = d.x + 50, by = d.y + 90;
    w.tab_frame(0, {.x = bx, .y = by, .l_down = true});
    for (int i = 1; i <= 4; ++i)
        w.tab_frame(0, {.x = bx + 20 * i, .y = by + 30 * i, .l_held = true});
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
    ASSERT_EQ(view_at(ed, 10, 300), 0) << "the main palette lies there";
    w.tab_frame(0, {.x = bx + 80, .y = by + 120, .l_up = true});
    EXPECT_EQ(ed->tabs[other].pool.tops_count, 1);
}

TEST(DetachedWindows, AWindowGoingAwayEndsTheDragThatCameFromIt) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    int32_t bb = w.id("b"), pp = w.id("print");
    int32_t other = w.second_tab();
    tab_select(ed, other);
    w.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    int32_t p = w.id("p");
    tab_select(ed, 0);
    ASSERT_TRUE(detach_tab(ed, other, 0, 0));
    ed_detached_tab& d = ed->dtabs[0];
    d.x = 200, d.y = 800, d.w = 500, d.h = 400;
    float bx = d.x + 50, by = d.y + 90;
    w.tab_frame(0, {.x = bx, .y = by, .l_down = true});
    w.tab_frame(0, {.x = bx + 60, .y = by + 60, .l_held = true});
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
    ASSERT_TRUE(ed->tabs[other].pool.blocks[p].dragging);
    // The window closes (here by its chip) before the button comes up.
    d.attach_request = 1;
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->dtabs[0].window, nullptr);
    EXPECT_EQ(ed->drag_mode, ED_DRAG_IDLE);
    EXPECT_EQ(ed->press_window, -2);
    EXPECT_FALSE(ed->tabs[other].pool.blocks[p].dragging);
    EXPECT_EQ(ed->tabs[other].pool.tops_count, 1) << "the stack stays in its tab";
    // The main window goes on taking presses.
    w.main({.x = 600, .y = 400, .l_down = true});
    EXPECT_EQ(ed->press_window, -1);
    w.main({.x = 600, .y = 400, .l_up = true});
}

TEST(DetachedWindows, AProjectOpenedFromATabWindowReclaimsItInTheMainFrame) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    std::string path =
        std::string(::testing::TempDir()) + "windows-project-" + std::to_string(getpid()) + ".json";
    ASSERT_TRUE(project_save(ed, path.c_str())) << ed->status;
    int32_t other = w.second_tab();
    ASSERT_TRUE(detach_tab(ed, other, 0, 0));
    ed_detached_tab& d = ed->dtabs[0];
    d.x = 200, d.y = 800, d.w = 500, d.h = 400;
    // The file dropped on the tab window replaces every tab while that window is served.
    w.tab_frame(0, {.x = 400, .y = 900, .drop = path.c_str()});
    EXPECT_EQ(ed->dtabs[0].tab, -1);
    EXPECT_NE(ed->dtabs[0].window, nullptr);
    w.tab_frame(0, {.x = 400, .y = 900});
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->dtabs[0].window, nullptr);
    EXPECT_EQ(ed->tab_count, 1);
    EXPECT_EQ(ed->current_tab, 0);
    std::remove(path.c_str());
}

TEST(DetachedWindows, AnAreaDestroyedElsewhereIsForgotten) {
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ASSERT_TRUE(detach_view(ed, 3));
    qv_block_destroy(ed->detached[3].area, w.rt());
    EXPECT_EQ(ed->detached[3].area, nullptr);
    w.main({.x = 600, .y = 400});
    EXPECT_EQ(ed->detached[3].window, nullptr) << "a window with nothing to serve comes back";
    EXPECT_FALSE(ed->view_rects[3].detached);
}

TEST(DetachedWindows, AreasOfAGoneEditorServeNothing) {
    // The window blocks outlive the editor when it is destroyed first.
    Windows w;
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ASSERT_TRUE(detach_view(ed, 3));
    qv_block* area = ed->detached[3].area;
    qv_block* input = ed->detached[3].input;
    windows_editor_gone(ed);
    ed->detached[3] = ed_detached_view{};
    qv_renderable* list = nullptr;
    EXPECT_FALSE(area->type->on_draw(area, w.rt(), &list));
    area->dirty = 1;
    qv_block_eval(area, w.rt());  // does nothing, and touches no editor
    (void)input;
}

// ------------------------------------------------------------- accessibility

int32_t ax_find(ed_state* ed, uint32_t role, const char* name, int32_t start = -1,
                int32_t nth = 0) {
    return qv_a11y_find(ed->a11y_tree, start, role, name, nth);
}

const qv_a11y_node_rec* ax_node(ed_state* ed, int32_t n) { return qv_a11y_node(ed->a11y_tree, n); }

std::string label(ed_state* ed, const ed_pool* pool, int32_t block) {
    char out[256];
    ax_block_label(ed, pool, block, out, sizeof out, 0);
    return out;
}

int count_lines(const std::string& console, const char* line) {
    std::string text = "\n" + console, want = std::string("\n") + line + "\n";
    int n = 0;
    for (size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) ++n;
    return n;
}

// A detached scripts view is published in the main window's tree, in the shared coordinates,
// and its nodes act in its own window: the window lies over the main window's palette, so a
// press taken by the main window would pick a palette block instead.
TEST(DetachedWindows, TheDetachedScriptsViewPublishesItsBlocksAndTheyAct) {
    Windows w;
    w.build(R"([{"x": 40, "y": 40, "blocks": [
        {"type": "Events.WhenRun", "id": "hat"},
        {"type": "IO.Print", "inputs": ["oi", ""], "id": "print"}]}])");
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ASSERT_TRUE(ed->a11y_on);
    ASSERT_TRUE(detach_view(ed, 1));
    ed_detached_view& d = ed->detached[1];
    d.x = 10, d.y = 70, d.w = 600, d.h = 500;
    w.main({.x = 900, .y = 400});
    w.view_frame(1, {.x = 900, .y = 400});
    w.main({.x = 900, .y = 400});
    const ed_view_rect scripts = ed->view_rects[1];
    ASSERT_FLOAT_EQ(scripts.x, 10);
    ASSERT_EQ(view_at(ed, 100, 300), 0) << "the main palette lies under the window";

    int32_t area = ax_find(ed, QV_A11Y_AREA, "Scripts");
    ASSERT_GE(area, 0);
    EXPECT_STREQ(ax_node(ed, area)->description, "janela destacada");
    EXPECT_FLOAT_EQ(ax_node(ed, area)->x, scripts.x);
    int32_t panel = ax_find(ed, QV_A11Y_PANEL, w.tab()->name);
    ASSERT_GT(panel, area);
    EXPECT_EQ(ax_find(ed, QV_A11Y_PANEL, w.tab()->name, -1, 1), -1) << "published once";
    std::string print = label(ed, w.pool(), w.id("print"));
    int32_t n = ax_find(ed, QV_A11Y_BLOCK, print.c_str(), panel);
    ASSERT_GE(n, 0) << print;
    EXPECT_EQ(ax_area(ed->a11y_tree, n), 13);
    const qv_a11y_node_rec* r = ax_node(ed, n);
    EXPECT_GE(r->x, scripts.x);
    EXPECT_LT(r->py, scripts.y + scripts.h);
    EXPECT_GE(ax_find(ed, QV_A11Y_BUTTON, "Recolher a área Scripts"), 0);

    // Pressed through its node, the block runs its stack.
    ASSERT_EQ(qv_a11y_do_action(ed->a11y_tree, n, QV_A11Y_ACTIVATE), 1);
    EXPECT_EQ(ed->drag_mode, ED_DRAG_IDLE) << "no palette block picked up";
    EXPECT_EQ(ed->press_window, -2);
    edh::run_until_idle(w.h, 200, 16);
    EXPECT_EQ(count_lines(edh::console(w.h), "oi"), 1) << edh::console(w.h);

    // Its collapse button asks for the view to come back; the main frame does it.
    w.main({.x = 900, .y = 400});
    int32_t back = ax_find(ed, QV_A11Y_BUTTON, "Recolher a área Scripts");
    ASSERT_GE(back, 0);
    ASSERT_EQ(qv_a11y_do_action(ed->a11y_tree, back, QV_A11Y_ACTIVATE), 1);
    EXPECT_NE(ed->detached[1].window, nullptr) << "attached only from the main frame";
    w.main({.x = 900, .y = 400});
    EXPECT_EQ(ed->detached[1].window, nullptr);
    w.main({.x = 900, .y = 400});
    area = ax_find(ed, QV_A11Y_AREA, "Scripts");
    ASSERT_GE(area, 0);
    EXPECT_EQ(ax_node(ed, area)->description[0], 0) << "back in the main window";
}

// A block of a detached palette dragged through the tree onto a block of the main window:
// pressed in the palette's window, let go over the main window, where it hangs below.
TEST(DetachedWindows, APaletteBlockFromItsWindowDropsOnAMainWindowBlock) {
    Windows w;
    w.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun", "id": "hat"}]}])");
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ASSERT_TRUE(detach_view(ed, 0));
    ed_detached_view& d = ed->detached[0];
    d.x = 1300, d.y = 100;
    w.main({.x = 600, .y = 400});
    w.view_frame(0, {.x = 1400, .y = 300});
    w.main({.x = 600, .y = 400});
    int32_t palette = ax_find(ed, QV_A11Y_GROUP, "Paleta");
    ASSERT_GE(palette, 0);
    int32_t block = qv_a11y_find_part(ed->a11y_tree, palette, QV_A11Y_BLOCK, "repita", 0);
    ASSERT_GE(block, 0);
    EXPECT_GE(ax_node(ed, block)->x, ed->view_rects[0].x) << "in the palette's window";
    std::string name = ax_node(ed, block)->name;
    int32_t panel = ax_find(ed, QV_A11Y_PANEL, w.tab()->name);
    int32_t hat = ax_find(ed, QV_A11Y_BLOCK, label(ed, w.pool(), w.id("hat")).c_str(), panel);
    ASSERT_GE(hat, 0);
    ASSERT_EQ(qv_a11y_drop(ed->a11y_tree, block, hat), 1);
    EXPECT_EQ(ed->drag_mode, ED_DRAG_IDLE);
    const ed_pool* pool = w.pool();
    int32_t below = pool->blocks[w.id("hat")].next;
    ASSERT_GE(below, 0) << name;
    EXPECT_EQ(label(ed, pool, below), name);
    EXPECT_EQ(pool->tops_count, 1);
}

// A tab window's nodes are its own tab's: pressed, dropped and edited in that window while
// the main window shows another tab whose blocks lie at the same shared coordinates.
TEST(DetachedWindows, ATabWindowsNodesActOnItsTab) {
    Windows w;
    w.build(R"([{"x": 40, "y": 40, "blocks": [
            {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["principal", ""]}]},
        {"x": 300, "y": 300, "blocks": [{"type": "IO.Print", "inputs": ["solto", ""],
                                          "id": "solto"}]}])");
    int32_t solto = w.id("solto");
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    int32_t other = w.second_tab();
    tab_select(ed, other);
    w.build(R"([{"x": 40, "y": 40, "blocks": [
            {"type": "Events.WhenRun", "id": "hat"},
            {"type": "IO.Print", "inputs": ["a", ""], "id": "a"}]},
        {"x": 300, "y": 200, "blocks": [{"type": "IO.Print", "inputs": ["b", ""], "id": "b"}]}])");
    int32_t a = w.id("a"), b = w.id("b");
    tab_select(ed, 0);
    ASSERT_TRUE(detach_tab(ed, other, 0, 0));
    // Right over the main window's scripts area.
    ed_detached_tab& d = ed->dtabs[0];
    const ed_view_rect main_scripts = ed->view_rects[1];
    d.x = main_scripts.x, d.y = main_scripts.y, d.w = 700, d.h = 500;
    w.main({.x = 600, .y = 400});
    w.tab_frame(0, {.x = 600, .y = 400});
    w.main({.x = 600, .y = 400});
    ASSERT_NE(ed->current_tab, other);

    int32_t window = ax_find(ed, QV_A11Y_AREA, "Outra - Quovix");
    ASSERT_GE(window, 0);
    int32_t panel = ax_find(ed, QV_A11Y_PANEL, "Outra", window);
    ASSERT_GE(panel, 0);
    const ed_pool* pool = &ed->tabs[other].pool;
    std::string la = label(ed, pool, a), lb = label(ed, pool, b);
    int32_t na = ax_find(ed, QV_A11Y_BLOCK, la.c_str(), panel);
    int32_t nb = ax_find(ed, QV_A11Y_BLOCK, lb.c_str(), panel);
    ASSERT_GE(na, 0) << la;
    ASSERT_GE(nb, 0) << lb;

    // "b" dropped on "a" hangs below it, in the tab window's tab.
    ASSERT_EQ(qv_a11y_drop(ed->a11y_tree, nb, na), 1);
    EXPECT_EQ(ed->tabs[other].pool.blocks[a].next, b);
    EXPECT_EQ(ed->tabs[other].pool.tops_count, 1);
    EXPECT_EQ(w.pool()->tops_count, 2) << "the main window's tab is untouched";
    EXPECT_NE(ed->current_tab, other) << "the main window still shows its tab";

    // The input field of "a" edited through its node.
    w.main({.x = 600, .y = 400});
    panel = ax_find(ed, QV_A11Y_PANEL, "Outra");
    na = ax_find(ed, QV_A11Y_BLOCK, label(ed, pool, a).c_str(), panel);
    int32_t field = qv_a11y_find(ed->a11y_tree, na, QV_A11Y_TEXT_FIELD, nullptr, 0);
    ASSERT_GE(field, 0);
    EXPECT_STREQ(ax_node(ed, field)->value, "a");
    ASSERT_TRUE(ax_set_value(ed, field, "c"));
    EXPECT_STREQ(ed->tabs[other].pool.blocks[a].input_text[0], "c");

    // Pressed, its block runs the tab window's stack, not the main window's.
    w.main({.x = 600, .y = 400});
    panel = ax_find(ed, QV_A11Y_PANEL, "Outra");
    int32_t hat = ax_find(ed, QV_A11Y_BLOCK, label(ed, pool, w.id("hat")).c_str(), panel);
    ASSERT_GE(hat, 0);
    ASSERT_EQ(qv_a11y_do_action(ed->a11y_tree, hat, QV_A11Y_ACTIVATE), 1);
    edh::run_until_idle(w.h, 200, 16);
    std::string console = edh::console(w.h);
    EXPECT_EQ(count_lines(console, "c"), 1) << console;
    EXPECT_EQ(count_lines(console, "b"), 1) << console;
    EXPECT_EQ(count_lines(console, "principal"), 0) << console;

    // A main window block dropped on a node of the tab window, which lies over the main
    // window's scripts area: it goes to the tab window's tab.
    w.main({.x = 600, .y = 400});
    int32_t main_panel = ax_find(ed, QV_A11Y_PANEL, w.tab()->name);
    int32_t src = ax_find(ed, QV_A11Y_BLOCK, label(ed, w.pool(), solto).c_str(), main_panel);
    panel = ax_find(ed, QV_A11Y_PANEL, "Outra");
    hat = ax_find(ed, QV_A11Y_BLOCK, label(ed, pool, w.id("hat")).c_str(), panel);
    ASSERT_GE(src, 0);
    ASSERT_GE(hat, 0);
    ASSERT_EQ(qv_a11y_drop(ed->a11y_tree, src, hat), 1);
    EXPECT_EQ(w.pool()->tops_count, 1) << "it left the main window's tab";
    // Snapped below the tab window's hat, as dropped on it.
    int32_t below = ed->tabs[other].pool.blocks[w.id("hat")].next;
    ASSERT_GE(below, 0);
    EXPECT_STREQ(ed->tabs[other].pool.blocks[below].input_text[0], "solto");
    EXPECT_EQ(ed->tabs[other].pool.blocks[below].next, a);
}

// ------------------------------------------------------ zoom and the stage's input

struct TabWindow : Windows {
    int32_t other = -1;
    ed_detached_tab* d = nullptr;
    // "Outra" with one stack, in a window below the main window.
    TabWindow() {
        main({.x = 600, .y = 400});
        other = second_tab();
        tab_select(ed(), other);
        build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
        tab_select(ed(), 0);
        EXPECT_TRUE(detach_tab(ed(), other, 0, 0));
        d = &ed()->dtabs[0];
        d->x = 200, d->y = 800, d->w = 600, d->h = 400;
        main({.x = 600, .y = 400});
        tab_frame(0, {.x = 500, .y = 1000});
    }
    // One round: the main window's frame, then the tab window's.
    void round(const win_in& f) {
        main({.x = 600, .y = 400});
        tab_frame(0, f);
    }
    float zoom(int32_t t) { return tab_zoom(&ed()->tabs[t]); }
    // Prints in the main tab until one holds the same slot as the window's print.
    void main_prints() {
        const ed_block& print = ed()->tabs[other].pool.blocks[print_block()];
        ed_pool* pool = &ed()->tabs[0].pool;
        for (int i = 0; i < 256 && !blk_at(pool, print_block()); ++i)
            ASSERT_GE(blk_new(pool, print.type), 0);
    }
    // The "IO.Print" block of the window's tab.
    int32_t print_block() {
        const ed_pool& pool = ed()->tabs[other].pool;
        for (int32_t b = 0; b < pool.count; ++b)
            if (pool.blocks[b].used && std::strcmp(pool.blocks[b].type_name, "IO.Print") == 0)
                return b;
        ADD_FAILURE() << "no IO.Print";
        return 0;
    }
    // The desktop point in the middle of input n of block b of the window's tab.
    void input_at(int32_t b, int32_t n, float* x, float* y) {
        const ed_tab& tab = ed()->tabs[other];
        const ed_block& blk = tab.pool.blocks[b];
        *x = d->x + (blk.lx + blk.in_x[n] + blk.in_w[n] / 2 - tab.scroll_x) * zoom(other);
        *y = d->y + 40 + (blk.ly + blk.in_y[n] + blk.in_h[n] / 2 - tab.scroll_y) * zoom(other);
    }
    // The workspace point under a desktop point of the tab window.
    void world(float x, float y, float* wx, float* wy) {
        const ed_tab& tab = ed()->tabs[other];
        *wx = (x - d->x) / zoom(other) + tab.scroll_x;
        *wy = (y - d->y - 40) / zoom(other) + tab.scroll_y;
    }
};

TEST(DetachedWindows, PinchesZoomATabWindowsTab) {
    TabWindow w;
    ed_state* ed = w.ed();
    ASSERT_FLOAT_EQ(w.zoom(w.other), 1);
    // The touchpad's pinch, at the pointer in the tab window.
    w.round({.x = 500, .y = 1000, .zoom = 1.5f});
    EXPECT_NEAR(w.zoom(w.other), 1.5f, 1e-4);
    EXPECT_FLOAT_EQ(w.zoom(ed->current_tab), 1) << "the main window's tab keeps its zoom";

    // Two fingers moving apart, the main window taking no touches meanwhile: the zoom
    // follows the fingers' distance and the point between them stays under them.
    float y = 1000, mx = 500;
    float ax = 0, ay = 0;
    w.round({.x = mx, .y = y, .touches = 2, .tx = {mx - 50, mx + 50}, .ty = {y, y}});
    ASSERT_TRUE(ed->pinch_active);
    w.world(mx, y, &ax, &ay);
    for (float half = 60; half <= 100; half += 10)
        w.round({.x = mx, .y = y, .touches = 2, .tx = {mx - half, mx + half}, .ty = {y, y}});
    EXPECT_NEAR(w.zoom(w.other), 1.5f * 2, 1e-3);
    float bx = 0, by = 0;
    w.world(mx, y, &bx, &by);
    EXPECT_NEAR(bx, ax, 0.01);
    EXPECT_NEAR(by, ay, 0.01);
    EXPECT_FLOAT_EQ(w.zoom(ed->current_tab), 1);
    w.round({.x = mx, .y = y});
    EXPECT_FALSE(ed->pinch_active) << "lifting the fingers ends it";
}

// The wheel's scroll and Ctrl+wheel's zoom glide over a few frames: in a tab window they glide
// in that window's frames, where its tab is current.
TEST(DetachedWindows, WheelGlidesMoveATabWindowsTab) {
    TabWindow w;
    ed_state* ed = w.ed();
    ASSERT_FALSE(ed->reduce_motion);
    const ed_tab& tab = ed->tabs[w.other];
    float scroll = tab.scroll_y;
    w.round({.x = 500, .y = 1000, .wheel_y = -2});
    for (int i = 0; i < 30; ++i) w.round({.x = 500, .y = 1000});
    EXPECT_NEAR(tab.scroll_y, scroll + 80, 0.01);
    w.round({.x = 500, .y = 1000, .wheel_y = 1, .mods = 2});
    for (int i = 0; i < 30; ++i) w.round({.x = 500, .y = 1000});
    EXPECT_NEAR(w.zoom(w.other), 1.1f, 1e-3);
    EXPECT_FLOAT_EQ(w.zoom(ed->current_tab), 1);
}

// The stage in a window of its own sees that window's input of the same round: its window's
// frame comes after the main window's, and runs the stage's step.
TEST(DetachedWindows, TheDetachedStageSeesItsInputInTheSameRound) {
    Windows w(1, 1);
    w.build(R"([{"x": 40, "y": 40, "blocks": [
        {"type": "Events.WhenRun"},
        {"type": "Control.RepeatUntil", "inputs": [{"type": "Input.MouseDown"}], "mouths": [[]]},
        {"type": "IO.Print", "inputs": ["clique", ""]}]}])");
    w.main({.x = 600, .y = 400});
    ed_state* ed = w.ed();
    ASSERT_TRUE(detach_view(ed, 2));
    ed_detached_view& d = ed->detached[2];
    d.x = 1300, d.y = 100, d.w = 500, d.h = 400;
    float sx = d.x + 250, sy = d.y + 200;  // the middle of the stage
    auto round = [&](bool held) {
        w.main({.x = sx, .y = sy});
        w.view_frame(2, {.x = sx, .y = sy, .l_held = held, .l_down = held});
    };
    round(false);
    edh::flag(w.h);
    for (int i = 0; i < 5; ++i) round(false);
    ASSERT_TRUE(ed->running);
    EXPECT_EQ(count_lines(edh::console(w.h), "clique"), 0);
    EXPECT_FALSE(qv_input_mouse_down());
    round(true);
    EXPECT_TRUE(qv_input_mouse_down());
    EXPECT_TRUE(qv_input_mouse_over_stage());
    EXPECT_EQ(count_lines(edh::console(w.h), "clique"), 1) << edh::console(w.h);

    // Without its window's frames the main window's frame runs the stage's step.
    round(false);
    edh::flag(w.h);
    for (int i = 0; i < 5; ++i) w.main({.x = 600, .y = 400});
    EXPECT_TRUE(ed->running);
    EXPECT_EQ(count_lines(edh::console(w.h), "clique"), 0) << "a new run clears the console";
    w.view_frame(2, {.x = sx, .y = sy, .l_held = true, .l_down = true});
    for (int i = 0; i < 3; ++i) w.main({.x = 600, .y = 400});
    EXPECT_EQ(count_lines(edh::console(w.h), "clique"), 1) << edh::console(w.h);
}

}  // namespace

// An input opened in a tab window keeps what is typed, whichever window's frame brings the
// keys (the main window's, mostly), while the main tab holds a block at the same slot.
TEST(DetachedWindows, TypingGoesToTheInputOpenedInATabWindow) {
    constexpr int KEY_ESCAPE = 1, KEY_ENTER = 2, KEY_BACKSPACE = 3, KEY_LEFT = 7;
    TabWindow w;
    ed_state* ed = w.ed();
    w.main_prints();
    ed_pool* pool = &ed->tabs[w.other].pool;
    const int32_t p = w.print_block(), m = p;
    // The main tab holds a block at the same slot: the index alone would edit it.
    ASSERT_NE(blk_at(&ed->tabs[0].pool, m), nullptr);
    auto field = [&] { return std::string(ed->tabs[w.other].pool.blocks[p].input_text[0]); };
    auto main_field = [&] { return std::string(ed->tabs[0].pool.blocks[m].input_text[0]); };
    const std::string main_before = main_field();
    std::strcpy(ed->tabs[w.other].pool.blocks[p].input_text[0], "oi");
    w.tab_frame(0, {.x = 500, .y = 1000});
    float x, y;
    w.input_at(p, 0, &x, &y);
    auto open = [&] {
        w.round({.x = x, .y = y, .l_down = true});
        w.round({.x = x, .y = y, .l_up = true});
        ASSERT_TRUE(ed->slot_editing);
    };
    open();
    const win_in rest{.x = 600, .y = 400};
    auto main_with = [&](int key, const char* text) {
        win_in in = rest;
        in.key = key, in.text = text;
        w.main(in);
        w.tab_frame(0, {.x = x, .y = y});
    };
    // The text the field starts with is selected: the first typing replaces it.
    main_with(0, "ab");
    EXPECT_EQ(field(), "ab");
    main_with(KEY_BACKSPACE, nullptr);
    EXPECT_EQ(field(), "a");
    main_with(KEY_LEFT, nullptr);
    main_with(0, "Z");
    EXPECT_EQ(field(), "Za");
    // The tab window's own frame types at the same caret.
    w.main(rest);
    w.tab_frame(0, {.x = x, .y = y, .text = "!"});
    EXPECT_EQ(field(), "Z!a");
    // The main tab is current in the main frame, yet nothing of it changed.
    EXPECT_EQ(main_field(), main_before);
    EXPECT_EQ(ed->current_tab, 0);
    main_with(KEY_ENTER, nullptr);
    EXPECT_FALSE(ed->slot_editing);
    main_with(0, "x");
    EXPECT_EQ(field(), "Z!a");
    EXPECT_EQ(main_field(), main_before);

    // Escape from the main window ends the editing, the text kept.
    open();
    main_with(0, "1");
    main_with(KEY_ESCAPE, nullptr);
    EXPECT_FALSE(ed->slot_editing);
    EXPECT_EQ(field(), "1");

    // The tab's pool moving (growing while the field is open) keeps the field and its caret.
    open();
    main_with(KEY_LEFT, nullptr);
    const int32_t capacity = pool->capacity;
    for (int i = 0; i < 4096 && pool->capacity == capacity; ++i)
        ASSERT_GE(blk_new(pool, nullptr), 0);
    ASSERT_GT(pool->capacity, capacity);
    main_with(0, "2");
    EXPECT_EQ(field(), "21");
    EXPECT_EQ(main_field(), main_before);
}

// The window of the tab, or the tab itself, going away ends the editing there: later keys
// change nothing anywhere.
TEST(DetachedWindows, ATabWindowOrItsTabGoingAwayEndsTheEditing) {
    for (bool close_tab : {false, true}) {
        SCOPED_TRACE(close_tab ? "tab replaced" : "window closed");
        TabWindow w;
        ed_state* ed = w.ed();
        w.main_prints();
        const int32_t m = w.print_block();
        ASSERT_NE(blk_at(&ed->tabs[0].pool, m), nullptr);
        const std::string main_before = ed->tabs[0].pool.blocks[m].input_text[0];
        w.tab_frame(0, {.x = 500, .y = 1000});
        float x, y;
        w.input_at(m, 0, &x, &y);
        std::strcpy(ed->tabs[w.other].pool.blocks[m].input_text[0], "oi");
        w.round({.x = x, .y = y, .l_down = true});
        w.round({.x = x, .y = y, .l_up = true});
        ASSERT_TRUE(ed->slot_editing);
        if (close_tab) {
            // Its block goes: the pool emptied under the open field.
            ed_pool* pool = &ed->tabs[w.other].pool;
            pool_free(pool);
            ASSERT_EQ(pool->count, 0);
        } else {
            attach_tab(ed, 0);
        }
        w.main({.x = 600, .y = 400, .key = 3});
        w.main({.x = 600, .y = 400, .text = "zz"});
        EXPECT_FALSE(ed->slot_editing);
        EXPECT_EQ(ed->te.buffer, nullptr);
        EXPECT_EQ(std::string(ed->tabs[0].pool.blocks[m].input_text[0]), main_before);
    }
}

// A window's workspace is published in the main window's frame without being drawn again:
// its nodes are those its drawing publishes (groups, stacks out of view left out, zoom, the
// input being edited, the result bubble), with a small part of the commands.
TEST(DetachedWindows, AWorkspacesNodesWithoutItsDrawingAreThoseItsDrawingPublishes) {
    Windows w;
    w.build(R"([{"x": 40, "y": 40, "blocks": [
        {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["oi", ""], "id": "print"}]},
        {"x": 3000, "y": 3000, "blocks": [{"type": "IO.Print"}]},
        {"x": 300, "y": 200, "blocks": [{"type": "IO.Print", "inputs": ["b", ""], "id": "b"}]}])");
    ed_state* ed = w.ed();
    w.main({.x = 600, .y = 400});
    ASSERT_GE(group_add(ed, 20, 20, 500, 300), 0);
    ed->bubble_block = w.id("b");
    std::strcpy(ed->bubble_value, "42");
    std::strcpy(ed->bubble_type, "número");
    slot_edit_start(ed, w.id("print"), 0);
    ASSERT_TRUE(ed->slot_editing);
    qv_a11y_tree* tree = ed->a11y_tree;
    ASSERT_NE(tree, nullptr);
    auto publish = [&](bool draw, uint32_t* commands) {
        qv_renderable* list = qv_renderable_acquire();
        qv_a11y_begin(tree, "Quovix", 1280, 720);
        ed->a11y_frame = 1;
        if (draw)
            render_workspace(ed, list);
        else
            workspace_nodes(ed, list);
        ed->a11y_frame = 0;
        qv_a11y_end(tree);
        *commands = list->count;
        qv_renderable_release(list);
        std::vector<std::string> nodes;
        for (int32_t i = 0; i < qv_a11y_count(tree); ++i) {
            const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
            char line[600];
            std::snprintf(line, sizeof line, "%d %u %u %u %.2f %.2f %.2f %.2f %.2f %.2f %s|%s|%s",
                          n->parent, n->role, n->states, n->actions, n->x, n->y, n->w, n->h, n->px,
                          n->py, n->name, n->description, n->value);
            nodes.push_back(line);
        }
        return nodes;
    };
    for (float zoom : {1.0f, 1.5f, 0.4f}) {
        SCOPED_TRACE(zoom);
        w.tab()->zoom = zoom;
        uint32_t drawn = 0, scratch = 0;
        std::vector<std::string> all = publish(true, &drawn);
        std::vector<std::string> nodes = publish(false, &scratch);
        ASSERT_GT(all.size(), 8u);
        EXPECT_EQ(nodes, all);
        auto has = [&](const char* part) {
            for (const std::string& n : nodes)
                if (n.find(part) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(has("Resultado"));
        EXPECT_TRUE(has("|oi"));
        EXPECT_TRUE(has("Grupo 1"));
        EXPECT_LT(scratch * 4, drawn) << "the blocks are not drawn";
    }
}

// ------------------------------------------------------------ what the scripts area shows

// Stacks whose blocks reach past what holds them: a line and a print of joined texts in a
// loop, an if/else whose second arm holds a loop, and a far stack to the right.
const char* const k_wide_stacks = R"([{"x": 40, "y": 40, "blocks": [
    {"type": "Events.WhenRun", "id": "hat"},
    {"type": "Control.Repeat", "id": "rep", "inputs": ["10"], "mouths": [[
        {"type": "Stage.Line", "id": "line",
         "inputs": ["-100000000", "-100000000", "100000000", "100000000"]},
        {"type": "IO.Print", "id": "print", "inputs": [
            {"type": "Text.Concat", "id": "join", "inputs": ["um texto que vai longe demais", {
                "type": "Text.Concat", "id": "inner",
                "inputs": ["e mais outro texto bem comprido", "fim"]}]}, ""]}]]},
    {"type": "Control.IfElse", "id": "ife", "mouths": [
        [{"type": "IO.Print", "id": "then", "inputs": ["então escreva este texto comprido", ""]}],
        [{"type": "Control.Repeat", "id": "rep2", "inputs": ["3"], "mouths": [[
            {"type": "IO.Print", "id": "deep",
             "inputs": ["um texto comprido no fundo do laço de dentro", ""]}]]}]]}]},
  {"x": 1100, "y": 120, "blocks": [{"type": "Control.Forever", "id": "far", "mouths": [[
        {"type": "Stage.Line", "id": "line2", "inputs": ["1", "2", "3", "4"]}]]}]}])";

// Whether block j lies in a mouth or an input of block i, however deep.
bool holds(const ed_pool* pool, int32_t i, int32_t j) {
    for (int32_t c = j, n = 0; c >= 0 && n < pool->count; c = pool->blocks[c].parent, ++n)
        if (pool->blocks[c].parent == i && pool->blocks[c].parent_slot != 0) return true;
    return false;
}

// A shape (not a grid dot) of the list beginning at (x, y).
bool shape_at(const qv_renderable* list, float x, float y) {
    for (uint32_t k = 0; k < list->count; ++k) {
        const qv_draw_cmd& c = list->cmds[k];
        bool fill = c.kind == QV_DRAW_FILL_RECT || c.kind == QV_DRAW_FILL_RRECT ||
                    c.kind == QV_DRAW_FILL_POLY;
        if (fill && c.w > 4 && c.h > 4 && std::fabs(c.x - x) < 0.6f && std::fabs(c.y - y) < 0.6f)
            return true;
    }
    return false;
}

// The scripts area of one place (the main window, or the scripts view in a window of its
// own) panned by the wheel, drawn, and pressed by the right button.
struct Area {
    Windows& w;
    bool detached;
    ed_state* ed() { return w.ed(); }
    const ed_view_rect& view() { return ed()->view_rects[1]; }
    qv_renderable* frame(const win_in& in, bool keep = false) {
        if (!detached) return w.main(in, keep);
        qv_renderable* list = w.view_frame(1, in, keep);
        w.main({.x = 2000, .y = 2000});  // the main frame steps the glides
        return list;
    }
    // Wheel notches (40 units each at zoom 1, shift for across) until the tab's scroll is at
    // (x, y), then frames until the glide ends.
    void pan_to(float x, float y) {
        const ed_view_rect v = view();
        float cx = v.x + v.w / 2, cy = v.y + v.h / 2;
        for (int i = 0; i < 200; ++i) {
            float dx = x - ed()->anims[0].to, dy = y - ed()->anims[1].to;
            if (!ed()->anims[0].active) dx = x - w.tab()->scroll_x;
            if (!ed()->anims[1].active) dy = y - w.tab()->scroll_y;
            if (std::fabs(dx) < 1 && std::fabs(dy) < 1) break;
            if (std::fabs(dx) >= 1)
                frame({.x = cx, .y = cy, .wheel_y = dx > 0 ? -1.f : 1.f, .mods = 1});
            else
                frame({.x = cx, .y = cy, .wheel_y = dy > 0 ? -1.f : 1.f});
        }
        for (int i = 0; i < 100 && (ed()->anims[0].active || ed()->anims[1].active); ++i)
            frame({.x = cx, .y = cy});
        ASSERT_NEAR(w.tab()->scroll_x, x, 0.5f);
        ASSERT_NEAR(w.tab()->scroll_y, y, 0.5f);
    }
    // The block's box in the window.
    void box(int32_t i, float* x, float* y, float* bw, float* bh) {
        const ed_block& b = w.pool()->blocks[i];
        float z = w.tab()->zoom > 0 ? w.tab()->zoom : 1;
        *x = view().x + (b.lx - w.tab()->scroll_x) * z;
        *y = view().y + 40 + (b.ly - w.tab()->scroll_y) * z;
        *bw = b.w * z, *bh = b.h * z;
    }
    // A point of the block's label row inside the visible area, over no block it holds and
    // off the definition's card; false when the row shows no such point.
    bool press_point(int32_t i, float* px, float* py) {
        const ed_block& b = w.pool()->blocks[i];
        const ed_view_rect v = view();
        float card[4] = {}, edit[4], save[4];
        if (w.tab()->definition) comp_panel_rects(ed(), card, edit, save);
        float wy = b.ly + b.top + b.row_h / 2;
        for (float wx = b.lx + 3; wx < b.lx + b.w - 3; wx += 4) {
            float x = v.x + wx - w.tab()->scroll_x, y = v.y + 40 + wy - w.tab()->scroll_y;
            if (x < v.x + 12 || x > v.x + v.w - 12 || y < v.y + 52 || y > v.y + v.h - 12) continue;
            if (x >= card[0] && x < card[0] + card[2] && y >= card[1] && y < card[1] + card[3])
                continue;
            bool covered = false;
            for (int32_t j = 0; j < w.pool()->count && !covered; ++j) {
                const ed_block& c = w.pool()->blocks[j];
                covered = c.used && holds(w.pool(), i, j) && wx >= c.lx && wx < c.lx + c.w &&
                          wy >= c.ly && wy < c.ly + c.h;
            }
            if (covered) continue;
            *px = x, *py = y;
            return true;
        }
        return false;
    }
    // At each scroll position: every block crossing the visible area has its shape drawn
    // where it lies, and a right press on it opens that block's menu. Answers how many
    // blocks crossed it while something holding them lay wholly outside it with a margin.
    int check(const std::vector<std::pair<float, float>>& positions) {
        int held_from_outside = 0;
        for (const auto& [sx, sy] : positions) {
            SCOPED_TRACE("scroll " + std::to_string(sx) + ", " + std::to_string(sy));
            pan_to(sx, sy);
            if (::testing::Test::HasFatalFailure()) return held_from_outside;
            const ed_view_rect v = view();
            qv_renderable* list = frame({.x = v.x + v.w / 2, .y = v.y + v.h / 2}, true);
            EXPECT_NE(list, nullptr);
            if (!list) return held_from_outside;
            float ox = detached ? v.x : 0, oy = detached ? v.y : 0;
            float top = v.y + 40, bottom = v.y + v.h, left = v.x, right = v.x + v.w;
            std::vector<int32_t> shown;
            for (int32_t i = 0; i < w.pool()->count; ++i) {
                if (!w.pool()->blocks[i].used) continue;
                float x, y, bw, bh;
                box(i, &x, &y, &bw, &bh);
                if (x + bw <= left || x >= right || y + bh <= top || y >= bottom) continue;
                shown.push_back(i);
                EXPECT_TRUE(shape_at(list, x - ox, y - oy))
                    << w.pool()->blocks[i].type_name << " crossing the view is not drawn";
                for (int32_t up = i; up >= 0; up = w.pool()->blocks[up].parent) {
                    float ux, uy, uw, uh;
                    box(up, &ux, &uy, &uw, &uh);
                    if (ux + uw < left - 80 || ux > right + 80 || uy + uh < top - 80 ||
                        uy > bottom + 80) {
                        ++held_from_outside;
                        break;
                    }
                }
            }
            qv_renderable_release(list);
            for (int32_t i : shown) {
                float x, y;
                if (!press_point(i, &x, &y)) continue;
                frame({.x = x, .y = y, .r_down = true});
                EXPECT_TRUE(ed()->menu_open);
                EXPECT_EQ(ed()->menu_block, i)
                    << "a right press on " << w.pool()->blocks[i].type_name << " at " << x << ", "
                    << y;
                frame({.x = x, .y = y, .key = QV_KEY_ESCAPE});
                EXPECT_FALSE(ed()->menu_open);
            }
        }
        return held_from_outside;
    }
};

// The scroll positions the area is panned through: from the stacks' left ends to where
// only what their loops hold still reaches into the view, and down past their heads.
const std::vector<std::pair<float, float>> k_pans = {
    {0, 0},    {160, 0},   {320, 0},   {480, 0},  {640, 0},    {800, 0},  {960, 0},
    {480, 80}, {640, 160}, {560, 120}, {-400, 0}, {-400, 200}, {1200, 40}};

TEST(ScriptsAreaDrawing, EveryBlockCrossingTheViewIsDrawnAndTakesPresses) {
    for (const char* place : {"main", "definition", "detached"}) {
        SCOPED_TRACE(place);
        Windows w;
        w.main({.x = 600, .y = 400});
        ed_state* ed = w.ed();
        std::string stacks = k_wide_stacks;
        if (!std::strcmp(place, "definition")) {
            ASSERT_TRUE(tab_new_kind(ed, "largo", true, ED_TAB_BLOCKS));
            ASSERT_TRUE(w.tab()->definition);
        }
        w.build(stacks.c_str());
        if (!std::strcmp(place, "detached")) {
            ASSERT_TRUE(detach_view(ed, 1));
            ed_detached_view& d = ed->detached[1];
            d.x = 10, d.y = 70, d.w = 900, d.h = 600;
            w.main({.x = 2000, .y = 2000});
            w.view_frame(1, {.x = 400, .y = 300});
            ASSERT_FLOAT_EQ(ed->view_rects[1].x, 10);
        }
        w.main({.x = 2000, .y = 2000});
        Area area{w, !std::strcmp(place, "detached")};
        EXPECT_GT(area.check(k_pans), 0) << "no position shows blocks held from outside";
    }
}

// ------------------------------------------------------------ crowded scripts areas

namespace {

// A stack as a learner makes one: a hat, sets, a loop, an if/else, joins and prints; 33
// blocks with what is plugged into them.
std::string mixed_stack(int k, int x, int y) {
    std::string n = std::to_string(k);
    auto get = [](const char* v) {
        return std::string(R"({"type": "Variables.Get", "inputs": [")") + v + R"("]})";
    };
    auto join = [](const std::string& a, const std::string& b) {
        return R"({"type": "Text.Concat", "inputs": [)" + a + "," + b + "]}";
    };
    auto print = [](const std::string& what) {
        return R"({"type": "IO.Print", "inputs": [)" + what + R"(, ""]})";
    };
    auto text = [](const std::string& t) { return "\"" + t + "\""; };
    std::string blocks = R"({"type": "Events.WhenRun"},)"
                         R"({"type": "Variables.Set", "inputs": ["x", "0"]},)"
                         R"({"type": "Variables.Set", "inputs": ["nome", )" +
                         join(text("pilha " + n), get("x")) + "]}," +
                         R"({"type": "Control.Repeat", "inputs": ["10"], "mouths": [[)"
                         R"({"type": "Variables.Change", "inputs": ["x", "1"]},)" +
                         print(join(text("v "), get("x"))) + "]]}," +
                         R"({"type": "Control.IfElse", "inputs": [{"type": "Operators.Lt", )"
                         R"("inputs": [)" +
                         get("x") + R"(, "5"]}], "mouths": [[)" + print(text("pequeno")) + "],[" +
                         print(join(join(text("g "), get("x")), text("!"))) + "]]}," +
                         R"({"type": "Control.Repeat", "inputs": ["3"], "mouths": [[)" +
                         print(join(text("v "), get("nome"))) + "," + print(text("de novo")) +
                         "]]}," + R"({"type": "Variables.Set", "inputs": ["y", )" +
                         join(join(text("a"), text("b")), text("c")) + "]}";
    for (const char* t : {"um", "dois", "três", "quatro", "cinco", "fim"})
        blocks += "," + print(text(std::string(t) + " " + n));
    return R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + R"(, "blocks": [)" +
           blocks + "]}";
}

// `count` such stacks on a grid of `columns`, left to right, then down.
std::string mixed_grid(int count, int columns) {
    std::string stacks = "[";
    for (int k = 0; k < count; ++k)
        stacks +=
            (k ? "," : "") + mixed_stack(k, 20 + (k % columns) * 430, 20 + (k / columns) * 880);
    return stacks + "]";
}

// The filled shapes of a drawn list, found by where they lie: what colour is on top at a
// window point, each shape within the clip it was drawn under. Faint overlays (a hover's
// tint) are passed over.
struct Painted {
    struct shape {
        uint32_t at;
        float clip[4];
        bool clipped;
    };
    static constexpr float k_cell = 32;
    const qv_renderable* list;
    int cols = 0, rows = 0;
    std::vector<std::vector<shape>> cells;

    Painted(const qv_renderable* l, float w, float h) : list(l) {
        cols = (int)(w / k_cell) + 1, rows = (int)(h / k_cell) + 1;
        cells.resize((size_t)cols * rows);
        float clip[4] = {};
        bool clipped = false;
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            if (c.kind == QV_DRAW_SET_CLIP) {
                clip[0] = c.x, clip[1] = c.y, clip[2] = c.w, clip[3] = c.h, clipped = true;
                continue;
            }
            if (c.kind == QV_DRAW_CLEAR_CLIP) clipped = false;
            if (c.color[3] < 0.5f) continue;
            float x0 = c.x, y0 = c.y, x1 = c.x + c.w, y1 = c.y + c.h;
            if (c.kind == QV_DRAW_FILL_CIRCLE)
                x0 = c.x - c.param, y0 = c.y - c.param, x1 = c.x + c.param, y1 = c.y + c.param;
            else if (c.kind != QV_DRAW_FILL_RECT && c.kind != QV_DRAW_FILL_RRECT &&
                     c.kind != QV_DRAW_FILL_POLY)
                continue;
            int cx0 = std::max(0, (int)(x0 / k_cell)), cy0 = std::max(0, (int)(y0 / k_cell));
            int cx1 = std::min(cols - 1, (int)(x1 / k_cell)),
                cy1 = std::min(rows - 1, (int)(y1 / k_cell));
            shape sh{i, {clip[0], clip[1], clip[2], clip[3]}, clipped};
            for (int cy = cy0; cy <= cy1; ++cy)
                for (int cx = cx0; cx <= cx1; ++cx) cells[(size_t)cy * cols + cx].push_back(sh);
        }
    }
    static bool covers(const qv_draw_cmd& c, float px, float py) {
        switch (c.kind) {
        case QV_DRAW_FILL_RECT: return px >= c.x && px < c.x + c.w && py >= c.y && py < c.y + c.h;
        case QV_DRAW_FILL_RRECT: {
            if (!(px >= c.x && px < c.x + c.w && py >= c.y && py < c.y + c.h)) return false;
            float r = std::min({c.param, c.w / 2, c.h / 2});
            float qx = std::clamp(px, c.x + r, c.x + c.w - r);
            float qy = std::clamp(py, c.y + r, c.y + c.h - r);
            return (px - qx) * (px - qx) + (py - qy) * (py - qy) <= r * r;
        }
        case QV_DRAW_FILL_CIRCLE:
            return (px - c.x) * (px - c.x) + (py - c.y) * (py - c.y) <= c.param * c.param;
        default: {
            float pts[QV_DRAW_POLY_MAX * 2];
            int n = qv_draw_poly_get(&c, pts);
            bool in = false;
            for (int i = 0, j = n - 1; i < n; j = i++) {
                float xi = pts[2 * i], yi = pts[2 * i + 1], xj = pts[2 * j], yj = pts[2 * j + 1];
                if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
            }
            return in;
        }
        }
    }
    // Whether the block's own colour is on top at (px, py).
    bool block_on_top(ed_state* ed, const ed_block& b, float px, float py) const {
        float f[4], border[4];
        block_cols(ed, b.type, f, border);
        const qv_draw_cmd* c = top(px, py);
        return c && std::fabs(c->color[0] - f[0]) < 2e-3f &&
               std::fabs(c->color[1] - f[1]) < 2e-3f && std::fabs(c->color[2] - f[2]) < 2e-3f;
    }
    // The command on top at (px, py), or null.
    const qv_draw_cmd* top(float px, float py) const {
        uint32_t at = top_index(px, py);
        return at < list->count ? &list->cmds[at] : nullptr;
    }
    uint32_t top_index(float px, float py) const {
        int cx = (int)(px / k_cell), cy = (int)(py / k_cell);
        if (px < 0 || py < 0 || cx >= cols || cy >= rows) return UINT32_MAX;
        const std::vector<shape>& cell = cells[(size_t)cy * cols + cx];
        for (auto it = cell.rbegin(); it != cell.rend(); ++it) {
            if (it->clipped && !(px >= it->clip[0] && px < it->clip[0] + it->clip[2] &&
                                 py >= it->clip[1] && py < it->clip[1] + it->clip[3]))
                continue;
            if (covers(list->cmds[it->at], px, py)) return it->at;
        }
        return UINT32_MAX;
    }
    // Where the workspace's own commands end: its background's clip is cleared after them.
    uint32_t workspace_end(float x, float y, float w) const {
        uint32_t i = 0;
        for (; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            if (c.kind == QV_DRAW_FILL_RECT && c.x == x && c.y == y && c.w == w &&
                std::fabs(c.color[0] - 249 / 255.f) < 1e-3f)
                break;
        }
        while (i < list->count && list->cmds[i].kind != QV_DRAW_CLEAR_CLIP) ++i;
        return i;
    }
};

// A crowded scripts area in the main window, a definition tab or the detached view, zoomed
// and panned by the wheel. Each block has the points of its label row where only it is
// drawn (off its sockets and what is plugged in), in workspace units.
struct Crowd {
    Windows& w;
    bool detached = false;
    std::vector<std::vector<std::pair<float, float>>> spots;
    int frames = 0;

    ed_state* ed() { return w.ed(); }
    const ed_view_rect& view() { return ed()->view_rects[1]; }
    float zoom() { return w.tab()->zoom > 0 ? w.tab()->zoom : 1; }

    qv_renderable* frame(const win_in& in, bool keep = false) {
        ++frames;
        if (!detached) return w.main(in, keep);
        qv_renderable* list = w.view_frame(1, in, keep);
        w.main({.x = -50, .y = -50});  // the main frame steps the glides
        return list;
    }
    // The window point of a workspace point, in the window that shows the area.
    void window_xy(float wx, float wy, float* x, float* y) {
        const ed_view_rect& v = view();
        *x = v.x + (wx - w.tab()->scroll_x) * zoom() - (detached ? v.x : 0);
        *y = v.y + 40 + (wy - w.tab()->scroll_y) * zoom() - (detached ? v.y : 0);
    }
    // The same point as the pointer reports it (the detached window's origin added back).
    void pointer_xy(float wx, float wy, float* x, float* y) {
        window_xy(wx, wy, x, y);
        if (detached) *x += view().x, *y += view().y;
    }

    void find_spots() {
        ed_pool* pool = w.pool();
        spots.assign((size_t)pool->count, {});
        // The stacks lie side by side: no block of one over another's.
        std::vector<std::array<float, 4>> boxes((size_t)pool->count, {1e9f, 1e9f, -1e9f, -1e9f});
        for (int32_t i = 0; i < pool->count; ++i) {
            const ed_block& b = pool->blocks[i];
            if (!b.used) continue;
            auto& r = boxes[(size_t)stack_root(pool, i)];
            r = {std::min(r[0], b.lx), std::min(r[1], b.ly), std::max(r[2], b.lx + b.w),
                 std::max(r[3], b.ly + b.h)};
        }
        for (int32_t a = 0; a < pool->tops_count; ++a)
            for (int32_t b = a + 1; b < pool->tops_count; ++b) {
                const auto &p = boxes[(size_t)pool->tops[a]], &q = boxes[(size_t)pool->tops[b]];
                ASSERT_TRUE(p[2] <= q[0] || q[2] <= p[0] || p[3] <= q[1] || q[3] <= p[1])
                    << "stacks " << a << " and " << b << " overlap: " << p[0] << " " << p[1] << " "
                    << p[2] << " " << p[3];
            }
        // What each block holds covers part of its row: every block's box goes to the blocks
        // above it.
        std::vector<std::vector<int32_t>> inside((size_t)pool->count);
        for (int32_t j = 0; j < pool->count; ++j)
            if (pool->blocks[j].used)
                for (int32_t up = pool->blocks[j].parent, n = 0; up >= 0 && n < 64;
                     up = pool->blocks[up].parent, ++n)
                    if (holds(pool, up, j)) inside[(size_t)up].push_back(j);
        for (int32_t i = 0; i < pool->count; ++i) {
            const ed_block& b = pool->blocks[i];
            if (!b.used) continue;
            float wy = b.ly + b.top + b.row_h / 2;
            for (float wx = b.lx + 5; wx < b.lx + b.w - 5; wx += 6) {
                float rx = wx - b.lx, ry = wy - b.ly;
                if (shape_of(b.type) == ED_SHAPE_HAT && ry < 18 && rx > 96) continue;
                bool off = false;
                for (int32_t k = 0; k < ED_MAX_INPUTS && !off; ++k)
                    off = b.in_w[k] > 0 && rx >= b.in_x[k] - 2 && rx < b.in_x[k] + b.in_w[k] + 2 &&
                          ry >= b.in_y[k] - 2 && ry < b.in_y[k] + b.in_h[k] + 2;
                for (int32_t j : inside[(size_t)i]) {
                    const ed_block& c = pool->blocks[j];
                    off = off || (wx >= c.lx - 2 && wx < c.lx + c.w + 2 && wy >= c.ly - 2 &&
                                  wy < c.ly + c.h + 2);
                }
                if (!off) spots[(size_t)i].push_back({wx, wy});
            }
        }
    }

    struct seen {
        std::vector<int32_t> checked;  // blocks found drawn at a spot in view, with its spot
        std::vector<std::pair<float, float>> at;
        int crossing = 0;
    };
    // Every block crossing the visible area of the drawn list: its colour on top at a spot
    // of its own in view, and the block found there by the hit test the presses use.
    seen check(const qv_renderable* list, const char* when) {
        seen out;
        const ed_view_rect v = view();
        float ox = detached ? v.x : 0, oy = detached ? v.y : 0;
        float left = v.x - ox, top = v.y + 40 - oy, right = left + v.w, bottom = v.y + v.h - oy;
        float card[4] = {}, edit[4], save[4];
        if (w.tab()->definition) {
            comp_panel_rects(ed(), card, edit, save);
            card[0] -= ox, card[1] -= oy;
        }
        Painted painted(list, right + 1, bottom + 1);
        uint32_t ws_end = painted.workspace_end(left, top, v.w);
        EXPECT_LT(ws_end, list->count) << when << ": the workspace is not drawn";
        ed_pool* pool = w.pool();
        float z = zoom();
        int faults = 0;
        for (int32_t i = 0; i < pool->count; ++i) {
            const ed_block& b = pool->blocks[i];
            if (!b.used) continue;
            float x, y;
            window_xy(b.lx, b.ly, &x, &y);
            if (x + b.w * z <= left || x >= right || y + b.h * z <= top || y >= bottom) continue;
            ++out.crossing;
            float f[4], border[4];
            block_cols(ed(), b.type, f, border);
            for (const auto& [wx, wy] : spots[(size_t)i]) {
                float px, py;
                window_xy(wx, wy, &px, &py);
                if (px < left + 2 || px >= right - 2 || py < top + 2 || py >= bottom - 2) continue;
                if (px >= card[0] && px < card[0] + card[2] && py >= card[1] &&
                    py < card[1] + card[3])
                    continue;
                // What is drawn over the area (a toast, a bar) hides the spot: the next one.
                uint32_t on_top = painted.top_index(px, py);
                if (on_top != UINT32_MAX && on_top > ws_end) continue;
                out.checked.push_back(i);
                out.at.push_back({wx, wy});
                const qv_draw_cmd* c = painted.top(px, py);
                bool ours = c && std::fabs(c->color[0] - f[0]) < 2e-3f &&
                            std::fabs(c->color[1] - f[1]) < 2e-3f &&
                            std::fabs(c->color[2] - f[2]) < 2e-3f;
                int32_t hit = hit_ws(pool, wx, wy);
                if ((!ours || hit != i) && faults++ < 4)
                    ADD_FAILURE() << when << ": " << b.type_name << " (block " << i
                                  << ") crossing the view at zoom " << z << " is "
                                  << (ours ? "drawn" : "not drawn") << " at " << px << ", " << py
                                  << "; a press there lands on block " << hit << "; on top there: "
                                  << (c ? std::to_string(c->kind) + " at " + std::to_string(c->x) +
                                              ", " + std::to_string(c->y) + " colour " +
                                              std::to_string(c->color[0]) + " " +
                                              std::to_string(c->color[1]) + " " +
                                              std::to_string(c->color[2])
                                        : std::string("nothing"));
                break;
            }
        }
        return out;
    }

    // A right press on each of a few blocks found drawn (spread over the list, the last
    // stack drawn among them) opens its menu; one on blank space opens the area's own.
    void presses(const seen& s) {
        if (s.checked.empty()) return;
        std::vector<size_t> picks;
        for (size_t k = 0; k < 5; ++k) picks.push_back(k * (s.checked.size() - 1) / 4);
        for (size_t pick : picks) {
            int32_t i = s.checked[pick];
            float x, y;
            pointer_xy(s.at[pick].first, s.at[pick].second, &x, &y);
            frame({.x = x, .y = y, .r_down = true});
            EXPECT_TRUE(ed()->menu_open);
            EXPECT_EQ(ed()->menu_block, i) << "a right press at " << x << ", " << y;
            frame({.x = x, .y = y, .key = QV_KEY_ESCAPE});
        }
        float bx, by;
        if (!detached && ws_free_point(ed(), &bx, &by)) {
            frame({.x = bx, .y = by, .r_down = true});
            EXPECT_TRUE(ed()->menu_open);
            EXPECT_EQ(ed()->menu_block, -1)
                << "a right press on blank space at " << bx << ", " << by;
            frame({.x = bx, .y = by, .key = QV_KEY_ESCAPE});
        }
    }

    // A left press on a block in the middle of the view brings its stack over the others:
    // in that frame every block in view is still drawn. The click runs the stack; stopped.
    void press_keeps_drawn(const seen& s, const char* when) {
        if (s.checked.empty()) return;
        size_t pick = s.checked.size() / 2;
        float x, y;
        pointer_xy(s.at[pick].first, s.at[pick].second, &x, &y);
        frame({.x = x, .y = y});
        qv_renderable* list = frame({.x = x, .y = y, .l_down = true}, true);
        ASSERT_NE(list, nullptr);
        ed_pool* pool = w.pool();
        EXPECT_EQ(pool->tops[pool->tops_count - 1], stack_root(pool, s.checked[pick]));
        check(list, when);
        qv_renderable_release(list);
        frame({.x = x, .y = y, .l_up = true});
        edh::stop(w.h);
        frame({.x = x, .y = y});
    }

    // Frames of the wheel over the view's centre (ctrl held: a zoom notch) until the glide
    // ends; the last frame's list, kept.
    qv_renderable* wheel(float dx, float dy, int mods) {
        const ed_view_rect v = view();
        float cx = v.x + v.w / 2, cy = v.y + v.h / 2;
        win_in in{.x = cx, .y = cy, .wheel_y = dy != 0 ? dy : dx, .mods = mods};
        frame(in);
        for (int i = 0;
             i < 60 && (ed()->zoom_anim.active || ed()->anims[0].active || ed()->anims[1].active);
             ++i)
            frame({.x = cx, .y = cy});
        return frame({.x = cx, .y = cy}, true);
    }
    // Checks a settled frame and presses in it.
    void settle_and_check(qv_renderable* list, const std::string& when) {
        ASSERT_NE(list, nullptr);
        seen s = check(list, when.c_str());
        qv_renderable_release(list);
        EXPECT_GT(s.checked.size(), 0u) << when;
        EXPECT_GE(s.checked.size() * 2, (size_t)s.crossing)
            << when << ": of " << s.crossing << " blocks in view " << s.checked.size()
            << " show a spot of their own";
        presses(s);
    }
};

}  // namespace

namespace {

const struct {
    const char* name;
    int w, h;
} k_screens[] = {{"1920x1080", 1920, 1080}, {"2560x1440", 2560, 1440}};

// Ctrl+wheel notches from zoom 1 to the least zoom, checking the settled frame of each:
// `at_notch` (when given) runs after each notch's check with the notch's number.
template <typename At>
void zoom_out(Crowd& c, At at_notch) {
    c.settle_and_check(c.wheel(0, 0, 0), "zoom 1");
    for (int notch = 1; notch < 30 && c.zoom() > 0.3001f; ++notch) {
        c.settle_and_check(c.wheel(0, -1, 2), "notch " + std::to_string(notch));
        at_notch(notch);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_NEAR(c.zoom(), 0.3f, 1e-4);
}

// Shift+wheel across a grid `grid_w` wide by most of a view a step (`way` 1 rightwards, -1
// back), checking each settled frame, then down by one such step.
void pan_across(Crowd& c, float grid_w, float way) {
    const ed_view_rect& v = c.view();
    for (int k = 0; k < 20; ++k) {
        float sx = c.w.tab()->scroll_x, shown = v.w / c.zoom();
        float left = way > 0 ? grid_w - (sx + shown) : sx;
        if (left <= 0) break;
        float step = std::min(0.7f * shown, left + 40);
        c.settle_and_check(c.wheel(0, -way * step * c.zoom() / 40, 1), "panned across");
    }
    c.settle_and_check(c.wheel(0, -0.7f * (v.h - 40) / 40, 0), "panned down");
}

}  // namespace

// Sixty stacks of 33 blocks side by side, and a project of 3,003 blocks, in the windows of
// common screens: at every Ctrl+wheel notch from 1 to the least zoom, every block crossing
// the view is drawn where it lies, whole, and takes a right press there; so too panned
// across and down at the zooms where the most blocks show with their labels; and a left
// press on a stack, which brings it over the others, leaves every block drawn.
TEST(ScriptsAreaDrawing, ACrowdedViewDrawsEveryBlockAtEveryZoomAndPan) {
    const struct {
        const char* name;
        int stacks, columns;
    } projects[] = {{"sixty stacks", 60, 12}, {"3003 blocks", 91, 13}};
    for (const auto& screen : k_screens)
        for (const auto& project : projects) {
            SCOPED_TRACE(std::string(screen.name) + ", " + project.name);
            Windows w;
            w.win_w = screen.w, w.win_h = screen.h;
            w.main({.x = -50, .y = -50});
            w.build(mixed_grid(project.stacks, project.columns).c_str());
            Crowd c{w};
            c.find_spots();
            zoom_out(c, [&](int notch) {
                if (notch != 3 && notch != 7) return;
                // There across the grid at the first of these notches, back at the second.
                pan_across(c, (float)project.columns * 430, notch == 3 ? 1 : -1);
                qv_renderable* list = c.wheel(0, 0, 0);
                ASSERT_NE(list, nullptr);
                Crowd::seen s = c.check(list, "before a press");
                qv_renderable_release(list);
                c.press_keeps_drawn(s, "pressed");
            });
        }
}

// The palette's commands share the frame's list with the blocks: whichever category it
// shows, the crowded view draws every block, at the notches where the most blocks show with
// their labels.
TEST(ScriptsAreaDrawing, WhicheverPaletteCategoryIsShownTheCrowdedViewIsDrawnWhole) {
    Windows w;
    w.win_w = 2560, w.win_h = 1440;
    w.main({.x = -50, .y = -50});
    w.build(mixed_grid(60, 12).c_str());
    Crowd c{w};
    c.find_spots();
    ed_state* ed = w.ed();
    ASSERT_GT(ed->cat_count, 5);
    zoom_out(c, [&](int notch) {
        if (notch != 3 && notch != 7) return;
        for (int32_t k = 0; k < ed->cat_count; ++k) {
            // The category's row in the palette's column, pressed.
            const ed_view_rect& v = ed->view_rects[0];
            float row = cat_row_h(ed, v.h);
            float x = v.x + 34, y = v.y + 40 + ((float)k + 0.5f) * row - ed->cat_scroll;
            c.frame({.x = x, .y = y, .l_down = true});
            c.frame({.x = x, .y = y, .l_up = true});
            for (int i = 0; i < 60 && ed->anims[2].active; ++i) c.frame({.x = x, .y = y});
            EXPECT_GE(ed->cats[k].y, ed->fly_scroll - 20) << ed->cats[k].name << " shown";
            EXPECT_LE(ed->cats[k].y, ed->fly_scroll + v.h - 80) << ed->cats[k].name << " shown";
            c.settle_and_check(
                c.frame({.x = x, .y = y}, true),
                std::string(ed->cats[k].name) + " shown at notch " + std::to_string(notch));
        }
    });
}

// A definition tab and the scripts view in a window of its own draw every block of the
// crowded area at every notch and panned across, as the main window's block tab does.
TEST(ScriptsAreaDrawing, ACrowdedDefinitionTabAndDetachedViewDrawEveryBlock) {
    for (const char* place : {"definition", "detached"}) {
        SCOPED_TRACE(place);
        Windows w;
        w.win_w = 2560, w.win_h = 1440;
        w.main({.x = -50, .y = -50});
        ed_state* ed = w.ed();
        bool detached = !std::strcmp(place, "detached");
        if (!detached) {
            ASSERT_TRUE(tab_new_kind(ed, "cheio", true, ED_TAB_BLOCKS));
            ASSERT_TRUE(w.tab()->definition);
        }
        w.build(mixed_grid(60, 12).c_str());
        if (detached) {
            ASSERT_TRUE(detach_view(ed, 1));
            ed_detached_view& d = ed->detached[1];
            d.x = 0, d.y = 0, d.w = 2560, d.h = 1440;
            w.main({.x = -50, .y = -50});
            w.view_frame(1, {.x = -50, .y = -50});
            ASSERT_FLOAT_EQ(ed->view_rects[1].w, 2560);
        }
        Crowd c{w, detached};
        c.find_spots();
        zoom_out(c, [&](int notch) {
            if (notch == 3 || notch == 7) pan_across(c, 12 * 430, notch == 3 ? 1 : -1);
        });
    }
}

// More blocks in view than even their plainest shapes fit in the list (300 stacks of 40 on
// a 5K screen at the least zoom): the stacks on top are drawn whole and the others left out
// whole, never a stack cut within; a press where a left-out stack lies lands on blank
// space, and a stack pressed comes on top and is drawn.
TEST(ScriptsAreaDrawing, BeyondThePlainestShapesWholeStacksAreLeftOutAndTakeNoPresses) {
    Windows w;
    w.win_w = 5120, w.win_h = 2880;
    w.main({.x = -50, .y = -50});
    std::string stacks = "[";
    for (int k = 0; k < 300; ++k) {
        stacks += std::string(k ? "," : "") + R"({"x": )" + std::to_string(-5000 + (k % 60) * 180) +
                  R"(, "y": )" + std::to_string(-3000 + (k / 60) * 1700) + R"(, "blocks": [)";
        for (int i = 0; i < 40; ++i)
            stacks += std::string(i ? "," : "") + R"({"type": "IO.Print", "inputs": ["oi", ""]})";
        stacks += "]}";
    }
    w.build((stacks + "]").c_str());
    Crowd c{w};
    c.find_spots();
    if (::testing::Test::HasFatalFailure()) return;
    for (int notch = 0; notch < 30 && c.zoom() > 0.3001f; ++notch)
        qv_renderable_release(c.wheel(0, -1, 2));
    ed_pool* pool = w.pool();
    // Per stack: its blocks found drawn at their spots, and those found blank.
    auto look = [&](qv_renderable* list, std::vector<int>* drawn, std::vector<int>* blank,
                    std::vector<std::pair<float, float>>* blank_at) {
        ASSERT_NE(list, nullptr);
        const ed_view_rect& v = c.view();
        Painted painted(list, (float)w.win_w, (float)w.win_h);
        drawn->assign((size_t)pool->count, 0);
        blank->assign((size_t)pool->count, 0);
        for (int32_t i = 0; i < pool->count; ++i) {
            if (!pool->blocks[i].used || c.spots[(size_t)i].empty()) continue;
            auto [wx, wy] = c.spots[(size_t)i].front();
            float px, py;
            c.window_xy(wx, wy, &px, &py);
            if (px < v.x + 2 || px >= v.x + v.w - 2 || py < v.y + 42 || py >= v.y + v.h - 2)
                continue;
            bool ours = painted.block_on_top(w.ed(), pool->blocks[i], px, py);
            int32_t root = stack_root(pool, i);
            if (ours) {
                ++(*drawn)[(size_t)root];
                EXPECT_EQ(hit_ws(pool, wx, wy), i);
            } else {
                ++(*blank)[(size_t)root];
                EXPECT_EQ(hit_ws(pool, wx, wy), -1) << "a press lands on block " << i;
                blank_at->push_back({px, py});
            }
        }
        qv_renderable_release(list);
    };
    std::vector<int> drawn, blank;
    std::vector<std::pair<float, float>> blank_at;
    look(c.wheel(0, 0, 0), &drawn, &blank, &blank_at);
    int whole = 0, out = 0;
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        int32_t top = pool->tops[t];
        if (drawn[(size_t)top] && blank[(size_t)top])
            ADD_FAILURE() << "stack " << t << " is cut: " << drawn[(size_t)top] << " drawn, "
                          << blank[(size_t)top] << " not";
        whole += drawn[(size_t)top] > 0;
        if (blank[(size_t)top] && !drawn[(size_t)top]) ++out;
    }
    EXPECT_GT(whole, 60) << "stacks drawn";
    ASSERT_GT(out, 0) << "no stack was left out of " << whole
                      << ": the view is not crowded enough; view " << c.view().w << "x"
                      << c.view().h << " zoom " << c.zoom();
    ASSERT_FALSE(blank_at.empty());
    // A right press where a left-out stack lies opens the menu of blank space.
    auto [bx, by] = blank_at.front();
    c.frame({.x = bx, .y = by, .r_down = true});
    EXPECT_TRUE(w.ed()->menu_open);
    EXPECT_EQ(w.ed()->menu_block, -1);
    c.frame({.x = bx, .y = by, .key = QV_KEY_ESCAPE});
    // A drawn stack pressed comes on top and stays drawn.
    int32_t pressed = -1;
    for (int32_t t = 0; t < pool->tops_count && pressed < 0; ++t)
        if (drawn[(size_t)pool->tops[t]]) pressed = pool->tops[t];
    ASSERT_GE(pressed, 0);
    float px, py;
    c.pointer_xy(c.spots[(size_t)pressed].front().first, c.spots[(size_t)pressed].front().second,
                 &px, &py);
    c.frame({.x = px, .y = py});
    qv_renderable* list = c.frame({.x = px, .y = py, .l_down = true}, true);
    EXPECT_EQ(pool->tops[pool->tops_count - 1], pressed);
    blank_at.clear();
    look(list, &drawn, &blank, &blank_at);
    EXPECT_GT(drawn[(size_t)pressed], 0);
    EXPECT_EQ(blank[(size_t)pressed], 0);
    c.frame({.x = px, .y = py, .l_up = true});
    edh::stop(w.h);
}

// ------------------------------------------------------------ the palette at large screens

namespace {

// Every category row, flyout block and button the tree shows in the palette has its shape
// in the drawn list: a row its category's dot on top at the dot's centre, a block a shape
// starting at its corner, a button its face over its whole box.
void palette_drawn(ed_state* ed, const qv_renderable* list, float W, float H, const char* when) {
    const qv_a11y_tree* tree = ed->a11y_tree;
    ASSERT_NE(tree, nullptr);
    Painted painted(list, W, H);
    auto face_at = [&](const qv_a11y_node_rec* n) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            if (c.kind == QV_DRAW_FILL_RRECT && std::fabs(c.x - n->x) < 0.5f &&
                std::fabs(c.y - n->y) < 0.5f && std::fabs(c.w - n->w) < 0.5f &&
                std::fabs(c.h - n->h) < 0.5f)
                return true;
        }
        return false;
    };
    auto starts_at = [&](const qv_a11y_node_rec* n) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const qv_draw_cmd& c = list->cmds[i];
            bool fill = c.kind == QV_DRAW_FILL_RECT || c.kind == QV_DRAW_FILL_RRECT ||
                        c.kind == QV_DRAW_FILL_POLY;
            if (fill && std::fabs(c.x - n->x) < 0.75f && std::fabs(c.y - n->y) < 0.75f) return true;
        }
        return false;
    };
    int rows = 0, blocks = 0, buttons = 0, faults = 0;
    auto fault = [&](const char* what, const qv_a11y_node_rec* n) {
        if (faults++ < 6)
            ADD_FAILURE() << when << ": " << what << " \"" << n->name << "\" at " << n->x << ", "
                          << n->y << " is in the tree and not drawn (" << list->count
                          << " commands)";
    };
    for (int32_t k = 0; k < qv_a11y_count(tree); ++k) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, k);
        if (n->states & 1024u) continue;  // off the view
        const qv_a11y_node_rec* up = n->parent >= 0 ? qv_a11y_node(tree, n->parent) : nullptr;
        if (!up) continue;
        if (n->role == QV_A11Y_ITEM && !std::strcmp(up->name, "Categorias")) {
            ++rows;
            const ed_palette_cat* cat = nullptr;
            for (int32_t c = 0; c < ed->cat_count; ++c)
                if (!std::strcmp(ed->cats[c].name, n->name)) cat = &ed->cats[c];
            ASSERT_NE(cat, nullptr) << n->name;
            // The dot lies on the column's middle, somewhere down the row.
            bool dot = false;
            for (float y = n->y + 1; y < n->y + n->h - 1 && !dot; y += 2) {
                if (y < up->y || y >= up->y + up->h) continue;
                const qv_draw_cmd* c = painted.top(n->x + 34, y);
                dot = c && c->kind == QV_DRAW_FILL_CIRCLE &&
                      std::fabs(c->color[0] - cat->fill[0]) < 2e-3f &&
                      std::fabs(c->color[1] - cat->fill[1]) < 2e-3f &&
                      std::fabs(c->color[2] - cat->fill[2]) < 2e-3f;
            }
            if (!dot) fault("the category row", n);
        } else if (n->role == QV_A11Y_BLOCK && !std::strcmp(up->name, "Paleta")) {
            if (n->y + n->h <= up->y || n->y >= up->y + up->h) continue;
            ++blocks;
            if (!starts_at(n)) fault("the block", n);
        } else if (n->role == QV_A11Y_BUTTON && (!std::strcmp(n->name, "Criar um Bloco") ||
                                                 !std::strcmp(n->name, "Adicionar extensão"))) {
            if (n->y + n->h <= up->y || n->y >= up->y + up->h) continue;
            ++buttons;
            if (!face_at(n)) fault("the button", n);
        }
    }
    EXPECT_GT(rows, 3) << when;
    EXPECT_GT(blocks + buttons, 0) << when;
}

}  // namespace

// At the largest screens, with the libraries the program starts with and with every library
// loaded: with each category pressed (shown at the flyout's top) and the flyout and its rail
// scrolled to their ends, every category row, block and button the tree shows is drawn.
TEST(PaletteDrawing, EveryRowBlockAndButtonTheTreeShowsIsDrawnAtLargeScreens) {
    for (bool plugins : {false, true}) {
        SCOPED_TRACE(plugins ? "every library" : "the default libraries");
        everything all;
        ASSERT_NE(all.h, nullptr);
        if (plugins) {
            std::vector<std::string> missing = all.load_plugins();
            EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
        }
        ed_state* ed = edh::editor(all.h);
        ed->reduce_motion = 1;
        for (const std::pair<int, int>& screen : {std::pair{3840, 2160}, std::pair{5120, 2880}}) {
            int W = screen.first, H = screen.second;
            std::string size = std::to_string(W) + "x" + std::to_string(H);
            SCOPED_TRACE(size);
            qv_block* scene = edh::scene(all.h);
            // One frame of this input; its drawing checked when `when` names the frame.
            auto frame = [&](edh::frame_input in, const std::string& when) {
                in.win_w = W, in.win_h = H;
                ASSERT_TRUE(edh::input_frame(all.h, in));
                if (when.empty()) return;
                qv_renderable* list = nullptr;
                ASSERT_TRUE(scene->type->on_draw(scene, edh::runtime(all.h), &list) && list);
                palette_drawn(ed, list, (float)W, (float)H, (size + ", " + when).c_str());
                qv_renderable_release(list);
            };
            frame({.x = -50, .y = -50}, "opened");
            const ed_view_rect& v = ed->view_rects[0];
            ASSERT_TRUE(v.shown);
            for (int32_t k = 0; k < ed->cat_count; ++k) {
                std::string when = std::string(ed->cats[k].name) + " pressed";
                float row = cat_row_h(ed, v.h), y = 0;
                // The rail wheeled until the row is in it.
                for (int i = 0; i < 40; ++i) {
                    y = v.y + 40 + ((float)k + 0.5f) * row - ed->cat_scroll;
                    if (y > v.y + 40 + row / 2 && y < v.y + v.h - 56 - row / 2) break;
                    frame({.x = v.x + 34, .y = v.y + v.h / 2, .wheel_y = y > v.y + 40 ? -1.f : 1.f},
                          "");
                }
                frame({.x = v.x + 34, .y = y, .l_down = true}, "");
                frame({.x = v.x + 34, .y = y, .l_up = true}, when);
                EXPECT_GE(ed->cats[k].y, ed->fly_scroll - 20) << when;
                EXPECT_LE(ed->cats[k].y, ed->fly_scroll + v.h - 80) << when;
            }
            // Down the flyout and the rail to their ends.
            for (float x : {v.x + v.w / 2, v.x + 34}) {
                float last = -1;
                for (int i = 0; i < 400; ++i) {
                    float at = x > v.x + 67 ? ed->fly_scroll : ed->cat_scroll;
                    if (at == last) break;
                    last = at;
                    frame({.x = x, .y = v.y + v.h / 2, .wheel_y = -10}, "");
                }
                frame({.x = x, .y = v.y + v.h / 2},
                      x > v.x + 67 ? "flyout at its end" : "rail at its end");
            }
        }
    }
}

// ------------------------------------------------------------ a long stack dragged

// A stack of 3,000 blocks dragged by its hat over an empty tab, at zoom 1 and 0.5: in every
// frame of the drag each of its blocks inside the window has its colour on top at its label
// row; dropped on the palette, it fades out from where it was, drawn as it was.
TEST(DraggedStack, EveryBlockInsideTheWindowIsDrawnInEveryFrame) {
    for (float zoom : {1.0f, 0.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        Windows w;
        w.win_w = 1920, w.win_h = 1080;
        w.main({.x = -50, .y = -50});
        std::string stack = R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"})";
        for (int i = 1; i < 3000; ++i)
            stack +=
                R"(,{"type": "IO.Print", "inputs": ["bloco )" + std::to_string(i) + R"(", ""]})";
        w.build((stack + "]}]").c_str());
        Crowd c{w};
        c.find_spots();
        if (zoom != 1) {
            // One touchpad Ctrl+wheel turn to zoom 0.5 about the view's top left corner, without
            // the glide (motion comes back for the drop's fading copy).
            const ed_view_rect& v = c.view();
            w.ed()->reduce_motion = 1;
            win_in in{
                .x = v.x + 1, .y = v.y + 41, .wheel_y = std::log(zoom) / std::log(1.1f), .mods = 2};
            c.frame(in);
            for (int i = 0; i < 60 && w.ed()->zoom_anim.active; ++i)
                c.frame({.x = v.x + 1, .y = v.y + 41});
            ASSERT_NEAR(c.zoom(), zoom, 1e-3f);
            w.ed()->reduce_motion = 0;
        }
        ed_pool* pool = w.pool();
        // Each block's spot, from its corner: the stack moves with the pointer.
        std::vector<std::pair<float, float>> spot((size_t)pool->count, {-1e9f, 0});
        for (int32_t i = 0; i < pool->count; ++i)
            if (pool->blocks[i].used && !c.spots[(size_t)i].empty())
                spot[(size_t)i] = {c.spots[(size_t)i].front().first - pool->blocks[i].lx,
                                   c.spots[(size_t)i].front().second - pool->blocks[i].ly};
        // The window points of the blocks inside the window in the last frame, with their
        // colours, for the ghost left by the drop.
        std::vector<std::array<float, 5>> last;
        auto check = [&](const qv_renderable* list, const std::string& when) {
            Painted painted(list, (float)w.win_w, (float)w.win_h);
            last.clear();
            int faults = 0;
            for (int32_t i = 0; i < pool->count; ++i) {
                if (!pool->blocks[i].used || spot[(size_t)i].first < -1e8f) continue;
                float sx, sy;
                c.window_xy(pool->blocks[i].lx + spot[(size_t)i].first,
                            pool->blocks[i].ly + spot[(size_t)i].second, &sx, &sy);
                if (sx < 2 || sy < 2 || sx >= (float)w.win_w - 2 || sy >= (float)w.win_h - 2)
                    continue;
                float f[4], b[4];
                block_cols(w.ed(), pool->blocks[i].type, f, b);
                last.push_back({sx, sy, f[0], f[1], f[2]});
                if (!painted.block_on_top(w.ed(), pool->blocks[i], sx, sy) && faults++ < 4)
                    ADD_FAILURE() << when << ": block " << i
                                  << " of the dragged stack is not drawn at " << sx << ", " << sy
                                  << " (" << list->count << " commands)";
            }
            EXPECT_GT(last.size(), 10u) << when;
        };
        int32_t hat = pool->tops[0];
        ASSERT_FALSE(c.spots[(size_t)hat].empty());
        float px, py;
        c.pointer_xy(c.spots[(size_t)hat].front().first, c.spots[(size_t)hat].front().second, &px,
                     &py);
        c.frame({.x = px, .y = py});
        c.frame({.x = px, .y = py, .l_down = true});
        // Right and down over the area, then onto the palette.
        const ed_view_rect& palette = w.ed()->view_rects[0];
        int dragged = 0;
        for (int step = 1; step <= 9; ++step) {
            float x = step < 9 ? px + 50.f * (float)step : palette.x + palette.w / 2;
            float y = step < 9 ? py + 30.f * (float)step : py + 100;
            qv_renderable* list = c.frame({.x = x, .y = y, .l_held = true}, true);
            ASSERT_NE(list, nullptr);
            if (w.ed()->drag_mode == 2) {
                ++dragged;
                check(list, "step " + std::to_string(step));
            }
            qv_renderable_release(list);
        }
        EXPECT_GE(dragged, 7) << "frames of the drag";
        ASSERT_FALSE(last.empty());
        std::vector<std::array<float, 5>> seen = last;
        qv_renderable* list =
            c.frame({.x = palette.x + palette.w / 2, .y = py + 100, .l_up = true}, true);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(pool->tops_count, 0) << "the stack dropped on the palette is deleted";
        Painted painted(list, (float)w.win_w, (float)w.win_h);
        int faults = 0;
        for (const auto& [sx, sy, r, g, b] : seen) {
            const qv_draw_cmd* top = painted.top(sx, sy);
            bool drawn = top && std::fabs(top->color[0] - r) < 2e-3f &&
                         std::fabs(top->color[1] - g) < 2e-3f &&
                         std::fabs(top->color[2] - b) < 2e-3f;
            if (!drawn && faults++ < 4)
                ADD_FAILURE() << "the dropped stack's fading copy shows nothing at " << sx << ", "
                              << sy << " (" << list->count << " commands)";
        }
        qv_renderable_release(list);
    }
}
