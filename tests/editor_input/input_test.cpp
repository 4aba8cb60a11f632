// Frame input routing with injected input: wheel zoom and scroll, the shortcuts, modal
// dialogs taking keys and the wheel, and a whole session of drags, typing and F5.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/define.h"
#include "input/input.h"
#include "input_fixture.h"
#include "libdialog/libdialog.h"
#include "menu/menu.h"
#include "pointer/pointer.h"
#include "settings/settings.h"

namespace {

constexpr int k_ctrl = 2, k_shift = 1;
constexpr int KEY_ESCAPE = 1, KEY_DELETE = 4, KEY_F5 = 17, KEY_L = 75, KEY_O = 78;

// A point in the middle of the scripts area.
void scripts_middle(Input& in, float* x, float* y) {
    const ed_view_rect& v = in.ed()->view_rects[1];
    *x = v.x + v.w / 2;
    *y = v.y + v.h / 2;
}

int count(const std::string& text, const char* what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(InputRouting, CtrlWheelZoomsSmoothlyByTheStepAndNeverAboveThree) {
    Input in;
    in.move(0, 0);
    float x, y;
    scripts_middle(in, &x, &y);
    ASSERT_FALSE(in.ed()->reduce_motion);
    in.frame({.x = x, .y = y, .wheel_y = 1, .mods = k_ctrl});
    EXPECT_TRUE(in.ed()->zoom_anim.active);
    float mid = 0;
    for (int i = 0; i < 8; ++i) {
        in.move(x, y);
        if (i == 3) mid = in.tab()->zoom;
    }
    EXPECT_GT(mid, 1.0f);
    EXPECT_LT(mid, 1.1f);
    for (int i = 0; i < 14; ++i) in.move(x, y);  // past 260 ms
    EXPECT_FALSE(in.ed()->zoom_anim.active);
    EXPECT_NEAR(in.tab()->zoom, 1.1f, 1e-5);
    for (int notch = 0; notch < 20; ++notch) {
        in.frame({.x = x, .y = y, .wheel_y = 1, .mods = k_ctrl});
        EXPECT_LE(in.tab()->zoom, 3.0f);
    }
    for (int i = 0; i < 20; ++i) {
        in.move(x, y);
        EXPECT_LE(in.tab()->zoom, 3.0f);
    }
    EXPECT_FLOAT_EQ(in.tab()->zoom, 3.0f);
}

TEST(InputRouting, ReducedMotionZoomsAndScrollsAtOnce) {
    setenv("QUOVIX_REDUCE_MOTION", "1", 1);
    Input in;
    unsetenv("QUOVIX_REDUCE_MOTION");
    ASSERT_TRUE(in.ed()->reduce_motion);
    in.move(0, 0);
    float x, y;
    scripts_middle(in, &x, &y);
    in.frame({.x = x, .y = y, .wheel_y = 1, .mods = k_ctrl});
    EXPECT_NEAR(in.tab()->zoom, 1.1f, 1e-5);
    in.frame({.x = x, .y = y, .wheel_y = -40, .mods = k_ctrl});
    EXPECT_FLOAT_EQ(in.tab()->zoom, 0.3f);
    // Shift turns the wheel sideways: 40 px a notch at zoom 1, 20 at zoom 2.
    for (float zoom : {1.0f, 2.0f}) {
        in.tab()->zoom = zoom;
        float before = in.tab()->scroll_x, before_y = in.tab()->scroll_y;
        in.frame({.x = x, .y = y, .wheel_y = -1, .mods = k_shift});
        EXPECT_FLOAT_EQ(in.tab()->scroll_x - before, 40 / zoom);
        EXPECT_FLOAT_EQ(in.tab()->scroll_y, before_y);
    }
}

TEST(InputRouting, AnOpenDialogTakesTheWheelAndKeys) {
    Input in;
    in.move(0, 0);
    float x, y;
    scripts_middle(in, &x, &y);
    in.ed()->settings.open = 1;
    in.frame({.x = x, .y = y, .wheel_y = -3});
    EXPECT_EQ(in.tab()->scroll_y, 0);
    EXPECT_FALSE(in.ed()->anims[1].active);
    in.ed()->settings.open = 0;

    // Without its module the file dialog cannot take keys: a key closes it.
    ASSERT_FALSE(ed_files_bound());
    in.ed()->files.open = 1;
    in.key(KEY_F5);
    EXPECT_FALSE(in.ed()->files.open);
    EXPECT_FALSE(in.ed()->running);
}

// With the settings panel and another dialog open, the panel comes first in the modal
// table: it is drawn over the other one and takes the presses and the typed text.
TEST(InputRouting, TheModalDrawnOnTopTakesTheInput) {
    struct Case {
        const char* title;  // of the dialog under the panel
        void (*open)(ed_state*);
        std::string (*field)(ed_state*);  // what typing into it would change
    } cases[] = {
        {"Criar um Bloco", [](ed_state* ed) { dlg_open(ed, -1); },
         [](ed_state* ed) {
             std::string all = ed->dlg.name;
             for (int32_t i = 0; i < ed->dlg.n_parts; ++i)
                 all += std::string("|") + ed->dlg.parts[i].text;
             return all;
         }},
        {"Escolha uma Extensão", libman_show,
         [](ed_state* ed) { return std::string(ed->libman.search); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Input in;
        in.move(0, 0);
        ed_state* ed = in.ed();
        c.open(ed);
        settings_show(ed);
        c.open(ed);  // opened after the panel, it still lies under it
        ASSERT_TRUE(settings_is_open(ed));
        ASSERT_GE(edh::frame(in.h), 0);
        std::string list = edh::draw_list(in.h);
        size_t under = list.rfind(std::string(" ") + c.title + "\n");
        size_t panel = list.find(" Configurações\n");
        ASSERT_NE(under, std::string::npos) << "the other dialog is drawn";
        ASSERT_NE(panel, std::string::npos);
        EXPECT_LT(under, panel) << "the panel is drawn last";

        std::string before = c.field(ed);
        float r[4];
        settings_btn_rect(ed, 2, r);  // "Nova"
        in.press(r[0] + r[2] / 2, r[1] + r[3] / 2);
        in.release(r[0] + r[2] / 2, r[1] + r[3] / 2);
        ASSERT_TRUE(ed->settings.new_key_editing);
        in.type("tema");
        EXPECT_STREQ(ed->settings.new_key, "tema");
        EXPECT_EQ(c.field(ed), before);
        in.key(1);  // Escape ends the new key, then closes the panel
        in.key(1);
        EXPECT_FALSE(settings_is_open(ed));
        EXPECT_NE(modal_open(ed), -1) << "the other dialog is left";
    }
}

TEST(InputRouting, Shortcuts) {
    Input in;
    in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"},
        {"type": "IO.Print", "id": "a", "inputs": ["um", ""]},
        {"type": "IO.Print", "id": "b", "inputs": ["dois", ""]}]}])");
    in.move(0, 0);
    in.key(KEY_L, k_ctrl);
    EXPECT_TRUE(in.ed()->libman.open);
    in.ed()->libman.open = 0;
    in.key(KEY_O, k_ctrl);
    EXPECT_TRUE(in.ed()->prompt_open || in.ed()->files.open);
    EXPECT_EQ(in.ed()->prompt_kind, 1);
    in.key(KEY_ESCAPE);
    EXPECT_FALSE(in.ed()->prompt_open);

    // Delete over a block deletes it and heals the stack.
    const ed_block& a = in.blk("a");
    float x, y;
    in.to_window(a.lx + 4, a.ly + 4, &x, &y);
    int32_t ia = in.id("a"), ib = in.id("b"), hat = in.pool()->tops[0];
    in.move(x, y);
    in.key(KEY_DELETE);
    EXPECT_FALSE(in.pool()->blocks[ia].used);
    EXPECT_EQ(in.pool()->blocks[hat].next, ib);

    in.key(KEY_F5);
    edh::run_until_idle(in.h, 200, 16);
    EXPECT_EQ(count(edh::console(in.h), "dois"), 1);
    EXPECT_EQ(count(edh::console(in.h), "um"), 0);
}

// A block deleted by the Delete key or the menu's "Apagar bloco" fades out as a ghost of
// the block alone, clipped to the scripts view; with reduced motion it leaves none.
TEST(InputRouting, ADeletedBlockLeavesAFadingGhost) {
    struct Case {
        bool reduce_motion;
        bool by_menu;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.by_menu ? "menu" : "key") +
                     (c.reduce_motion ? ", reduced" : ""));
        if (c.reduce_motion) setenv("QUOVIX_REDUCE_MOTION", "1", 1);
        Input in;
        unsetenv("QUOVIX_REDUCE_MOTION");
        in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"},
            {"type": "IO.Print", "id": "a", "inputs": ["um", ""]},
            {"type": "IO.Print", "id": "b", "inputs": ["dois", ""]}]}])");
        in.move(0, 0);
        ed_state* ed = in.ed();
        int32_t ia = in.id("a"), ib = in.id("b"), hat = in.pool()->tops[0];
        float x, y;
        in.to_window(in.blk("a").lx + 4, in.blk("a").ly + 4, &x, &y);
        int32_t ghosts = ed->ghost_count;
        in.move(x, y);
        if (c.by_menu) {
            in.frame({.x = x, .y = y, .r_down = true});
            ASSERT_TRUE(ed->menu_open);
            ASSERT_EQ(ed->menu_items[1], 1);  // "Apagar bloco"
            float mx, my;
            ctx_pos(ed, &mx, &my);
            in.press(mx + 100, my + 8 + 40 + 20);
        } else {
            in.key(KEY_DELETE);
        }
        EXPECT_FALSE(in.pool()->blocks[ia].used);
        EXPECT_EQ(in.pool()->blocks[hat].next, ib);
        ASSERT_EQ(ed->ghost_count, ghosts + (c.reduce_motion ? 0 : 1));
        if (c.reduce_motion) continue;
        const ed_ghost& g = ed->ghosts[ed->ghost_count - 1];
        EXPECT_TRUE(g.clipped);
        int texts = 0;
        for (int32_t i = 0; i < g.n; ++i)
            if (g.cmds[i].kind == QV_DRAW_TEXT) texts += !std::strcmp(g.cmds[i].text, "dois");
        EXPECT_EQ(texts, 0) << "the block alone, not the one below";
        for (int i = 0; i < 16; ++i) in.move(0, 0);  // past 220 ms
        EXPECT_EQ(ed->ghost_count, ghosts);
    }
}

// The whole session of the issue, through injected input: "repita" dragged from the palette
// under the starter stack's hat, its count double-clicked and typed, the rest of the stack
// dragged into its mouth, F5.
TEST(InputRouting, DragFromThePaletteTypeAndRun) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ed_pool* pool = in.pool();
    ASSERT_EQ(pool->tops_count, 1);
    int32_t hat = pool->tops[0];
    int32_t set = pool->blocks[hat].next;
    ASSERT_STREQ(pool->blocks[set].type_name, "Variables.Set");

    // The flyout's "Control.Repeat", scrolled into view.
    int32_t entry = edh::flyout_entry(ed, "Control.Repeat");
    ASSERT_GE(entry, 0);
    const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
    ed->fly_scroll = fb.ly - 20;
    const ed_view_rect& pv = ed->view_rects[0];
    float px = pv.x + 68 + fb.lx + 6, py = pv.y + 40 - ed->fly_scroll + fb.ly + 6;

    // Where the pointer must end so that the new block's corner lies under the hat.
    const ed_block& h = pool->blocks[hat];
    float tx, ty;
    in.to_window(h.lx, h.ly + h.h + 5, &tx, &ty);
    in.press(px, py);
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK) << px << "," << py << " fly " << ed->fly_scroll;
    for (int i = 1; i <= 8; ++i)
        in.move(px + (tx + 6 - px) * i / 8, py + (ty + 6 - py) * i / 8, true);
    EXPECT_EQ(ed->snap_kind, ED_SNAP_BELOW);
    EXPECT_EQ(ed->snap_block, hat);
    in.release(tx + 6, ty + 6);
    pool = in.pool();
    int32_t rep = pool->blocks[hat].next;
    ASSERT_GE(rep, 0);
    ASSERT_STREQ(pool->blocks[rep].type_name, "Control.Repeat");
    EXPECT_EQ(pool->blocks[rep].next, set);
    EXPECT_EQ(pool->blocks[rep].mouth[0], -1);
    EXPECT_EQ(pool->tops_count, 1);

    // Double-click the count and type 3.
    layout_tab(ed, pool);
    const ed_block& r = pool->blocks[rep];
    float cx, cy;
    in.to_window(r.lx + r.in_x[0] + r.in_w[0] / 2, r.ly + r.in_y[0] + r.in_h[0] / 2, &cx, &cy);
    in.press(cx, cy);
    in.release(cx, cy);
    EXPECT_TRUE(ed->slot_editing);
    in.press(cx, cy);
    in.release(cx, cy);
    in.type("3");
    EXPECT_STREQ(pool->blocks[rep].input_text[0], "3");
    in.key(2);  // Enter
    EXPECT_FALSE(ed->slot_editing);

    // The rest of the stack into the mouth.
    layout_tab(ed, pool);
    const ed_block& s = pool->blocks[set];
    float sx, sy, mx, my;
    in.to_window(s.lx + 3, s.ly + 3, &sx, &sy);
    in.to_window(pool->blocks[rep].lx + 16, pool->blocks[rep].ly + pool->blocks[rep].mouth_y[0],
                 &mx, &my);
    in.drag(sx, sy, mx + 3, my + 3);
    EXPECT_EQ(pool->blocks[rep].mouth[0], set);
    EXPECT_EQ(pool->blocks[rep].next, -1);
    EXPECT_EQ(pool->tops_count, 1);

    in.key(KEY_F5);
    edh::run_until_idle(in.h, 2000, 16);
    std::string out = edh::console(in.h);
    EXPECT_EQ(count(out, "x vale"), 15) << out << edh::dump(in.h);
    EXPECT_EQ(count(out, "x vale = 5"), 3) << out;
}

// A finger held still on empty workspace for more than 549 ms opens the context menu there;
// one that moves pans instead.
TEST(InputRouting, ALongTouchOpensTheContextMenu) {
    Input in;
    in.move(0, 0);
    float x, y;
    scripts_middle(in, &x, &y);
    in.frame({.x = x, .y = y, .l_down = true, .touch = true});
    EXPECT_TRUE(in.ed()->touch_press);
    for (int i = 0; i < 60 && !in.ed()->menu_open; ++i)
        in.frame({.x = x, .y = y, .l_held = true, .touch = true});
    EXPECT_TRUE(in.ed()->menu_open);
    EXPECT_EQ(in.ed()->menu_items[0], 3);  // "Organizar blocos": empty space
    in.frame({.x = x, .y = y, .l_up = true});
    EXPECT_TRUE(in.ed()->menu_open);

    in.ed()->menu_open = 0;
    in.frame({.x = x, .y = y, .l_down = true, .touch = true});
    for (int i = 0; i < 40; ++i) in.frame({.x = x + i, .y = y, .l_held = true, .touch = true});
    EXPECT_FALSE(in.ed()->menu_open);
    EXPECT_LT(in.tab()->scroll_x, -30);
    in.frame({.x = x + 40, .y = y, .l_up = true});
}

// QUOVIX_OPEN acts once, at the third frame.
TEST(InputRouting, TheStartUpActionRunsAtTheThirdFrame) {
    setenv("QUOVIX_OPEN", "bloco", 1);
    {
        Input in;
        for (int i = 0; in.ed()->frames < 2 && i < 5; ++i) in.move(0, 0);
        EXPECT_FALSE(in.ed()->dlg.open);
        in.move(0, 0);
        ASSERT_TRUE(in.ed()->dlg.open);
        EXPECT_STREQ(in.ed()->dlg.name, "girar");
        ASSERT_EQ(in.ed()->dlg.n_parts, 3);
        EXPECT_STREQ(in.ed()->dlg.parts[1].text, "graus");
        EXPECT_EQ(in.ed()->dlg.parts[2].kind, ED_PART_LABEL);
    }
    setenv("QUOVIX_OPEN", "codigo", 1);
    {
        Input in;
        for (int i = 0; i < 4; ++i) in.move(0, 0);
        ASSERT_EQ(in.tab()->cls, ED_TAB_CODE);
        EXPECT_STREQ(in.tab()->name, "exemplo.c");
        EXPECT_EQ(std::string(in.tab()->code.text).substr(0, 18), "#include <stdio.h>");
        EXPECT_EQ(in.tab()->code.caret, 35);
        EXPECT_EQ(in.tab()->code.anchor, 20);
    }
    unsetenv("QUOVIX_OPEN");
}
