// The pane layout's text form, the views' rectangles and the top bar; the scripts area's
// zoom and hit testing.
#include <string>

#include "panes/panes.h"
#include "screen_fixture.h"
#include "workspace/workspace.h"

namespace {

// In the text, H splits side by side and V one above the other. The digit tells which child, 0 or
// 1, has the fixed size after the colon, and the other child takes the rest. H1:360(s,...) thus
// gives 360 to the right-hand child.
TEST(PaneLayout, OnlyWholeTextsNamingEachViewOnceAreRead) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    struct Case {
        const char* text;
        bool valid;
    };
    // The refused texts differ from a good one in a single respect: a trailing space, a child
    // digit of 2, a size of 0, a view named twice, a view left out, no text at all, or a size that
    // a float can't hold.
    const Case cases[] = {
        {"H0:318(p,H1:360(s,V0:310(t,o)))", true},
        {"V1:200(H0:300(s,p),H0:200(o,t))", true},
        {"H0:318(p,H1:360(s,V0:310(t,o))) ", false},
        {"H2:318(p,H1:360(s,V0:310(t,o)))", false},
        {"H0:0(p,H1:360(s,V0:310(t,o)))", false},
        {"H0:318(p,H1:360(p,V0:310(t,o)))", false},
        {"H0:318(p,H1:360(s,t))", false},
        {"", false},
        {"H0:1e300(p,H1:360(s,V0:310(t,o)))", false},   // no float holds it
        {"H0:1e-300(p,H1:360(s,V0:310(t,o)))", false},  // nothing is left of it as a float
    };
    for (const Case& c : cases) {
        // Starting each case from the default tree gives a refused text a known tree to leave
        // alone, and keeps an earlier case's result from leaking in.
        lay_default(ed);
        EXPECT_EQ(lay_parse(ed, c.text), c.valid) << c.text;
        char out[256];
        lay_write(ed, out, sizeof out);
        if (c.valid)
            EXPECT_STREQ(out, c.text);
        else
            EXPECT_STREQ(out, "H0:318(p,H1:360(s,V0:310(t,o)))") << "the tree is unchanged";
    }
}

TEST(PaneLayout, ViewsFollowTheTreeTheWindowAndTheCompactRule) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    lay_default(ed);
    ed->window_h = 800;
    ed->window_w = 1200;
    lay_compute(ed);
    EXPECT_EQ(ed->compact, 0);
    EXPECT_FLOAT_EQ(ed->view_rects[0].w, 318);
    EXPECT_FLOAT_EQ(ed->view_rects[1].x, 318);
    // The scripts view has no size of its own and gets what the fixed ones leave: 1200 - 318 - 360
    // = 522.
    EXPECT_FLOAT_EQ(ed->view_rects[1].w, 1200 - 318 - 360);
    EXPECT_FLOAT_EQ(ed->view_rects[2].h, 310);
    // The panes begin at y 56, so the lower right view starts below that plus the 310 of the view
    // above it.
    EXPECT_FLOAT_EQ(ed->view_rects[3].y, 56 + 310);
    ASSERT_TRUE(lay_parse(ed, "H0:500(p,H1:360(s,V0:310(t,o)))"));
    ed->window_w = 1050;
    lay_compute(ed);
    EXPECT_FLOAT_EQ(ed->view_rects[0].w, 420) << "40 % of a window narrower than 1100";
    ed->window_w = 900;
    lay_compute(ed);
    EXPECT_EQ(ed->compact, 1);
    EXPECT_FLOAT_EQ(ed->view_rects[0].w, 68);
    EXPECT_FLOAT_EQ(ed->view_rects[1].x, 68);
    // In the compact form the right-hand column takes no width, so the scripts view has all 832
    // beside the 68 strip.
    EXPECT_FLOAT_EQ(ed->view_rects[1].w, 900 - 68);
}

TEST(PaneLayout, SplitsKeepTheirMinimaAndSaveRoundedSizes) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    ASSERT_TRUE(lay_parse(ed, "H0:250(p,H1:360(s,V0:310(t,o)))"));
    ed->window_w = 1280;
    ed->window_h = 800;
    lay_compute(ed);
    // Dragging the outer divider below the palette's minimum stops at 188.
    int32_t outer = ed->lay_root;
    lay_drag_divider(ed, outer, 50, 300);
    // No lay_compute is called in between: the drag itself updates the rectangles.
    EXPECT_FLOAT_EQ(ed->view_rects[0].w, 188);
    lay_drag_divider(ed, outer, 300.6f, 300);
    char out[256];
    lay_write(ed, out, sizeof out);
    EXPECT_STREQ(out, "H0:301(p,H1:360(s,V0:310(t,o)))");
    // The divider can be grabbed a little beside its line: 3 to the right still finds the split, 6
    // to the right finds none and gives -1.
    EXPECT_EQ(split_at(ed, 301 + 3, 400), outer);
    EXPECT_EQ(split_at(ed, 301 + 6, 400), -1);
}

TEST(PaneLayout, ANarrowTopBarDropsItemsInOrder) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    lay_default(ed);
    ed->window_w = 1280;
    // The same call that places the views also decides which top bar items fit the window's width.
    lay_compute(ed);
    for (const ed_menu_geom& m : ed->menu_geom) EXPECT_TRUE(m.visible);
    EXPECT_FALSE(ed->overflow_shown);
    ed->window_w = 700;
    lay_compute(ed);
    EXPECT_TRUE(ed->overflow_shown);
    // Menus disappear from the end of the bar, so the last two are hidden while the first stays,
    // and the overflow button appears in their place.
    EXPECT_FALSE(ed->menu_geom[4].visible);
    EXPECT_FALSE(ed->menu_geom[3].visible);
    EXPECT_TRUE(ed->menu_geom[0].visible);
}

TEST(ScriptsArea, ZoomSnapsNearOneAndKeepsThePointUnderThePointer) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    ed_tab* tab = cur_tab(ed);
    struct Case {
        float z, want;
    };
    // Within the snapping range 1.015 becomes exactly 1 while 1.03 is kept. Requests outside 0.3
    // to 3 end at the nearer limit.
    const Case cases[] = {{1.015f, 1}, {1.03f, 1.03f}, {0.1f, 0.3f}, {5, 3}};
    for (const Case& c : cases) {
        // A stored zoom of 0 counts as 1, which is why the expected point below is worked out with
        // a division by 1.
        tab->zoom = 0;
        tab->scroll_x = 30;
        tab->scroll_y = -20;
        const ed_view_rect& v = ed->view_rects[1];
        float px = v.x + 150, py = v.y + 40 + 90;
        // This is the workspace point under the pointer before zooming: (150 + 30, 90 - 20) =
        // (180, 70), with the area starting 40 below the view's top. At zoom 3 the scroll must
        // become 180 - 150 / 3 = 130 and 70 - 90 / 3 = 40 to keep it there.
        float wx = (px - v.x) / 1 + 30, wy = (py - v.y - 40) / 1 - 20;
        ws_zoom_at(ed, tab, c.z, px, py);
        EXPECT_FLOAT_EQ(tab->zoom, c.want);
        EXPECT_NEAR((px - v.x) / tab->zoom + tab->scroll_x, wx, 1e-3);
        EXPECT_NEAR((py - v.y - 40) / tab->zoom + tab->scroll_y, wy, 1e-3);
    }
}

TEST(ScriptsArea, HitsSkipMouthsAndTheSpaceBesideAHatsCap) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 0, "y": 0, "blocks": [{"type": "Events.WhenRun", "id": "hat"},
                                             {"type": "Control.Forever", "id": "c"}]},
                {"x": 0, "y": 0, "blocks": [{"type": "Stage.Clear", "id": "over"}]}])");
    ed_pool* pool = s.pool();
    const ed_block& hat = s.blk("hat");
    const ed_block& c = s.blk("c");
    int32_t ci = edh::block(s.h, "c"), hi = edh::block(s.h, "hat");
    // The left arm is 16 wide, so at the mouth's height x + 40 is in the opening and x + 5 is on
    // the block. A miss there lets a press reach what lies in the mouth.
    EXPECT_EQ(hit_one(pool, ci, c.lx + 40, c.ly + c.mouth_y[0] + 5), -1) << "inside the mouth";
    EXPECT_EQ(hit_one(pool, ci, c.lx + 5, c.ly + c.mouth_y[0] + 5), ci) << "the left arm";
    EXPECT_EQ(hit_one(pool, ci, c.lx + 40, c.ly + c.h - 5), ci) << "the bottom arm";
    // Both points are 10 down, within the 18 of the cap. The cap covers x 50 but not x 120, though
    // both lie inside the hat's bounding box.
    EXPECT_EQ(hit_one(pool, hi, hat.lx + 120, hat.ly + 10), -1);
    EXPECT_EQ(hit_one(pool, hi, hat.lx + 50, hat.ly + 10), hi);
    // The later stack of two overlapping ones is hit.
    EXPECT_EQ(hit_ws(pool, 5, 5), edh::block(s.h, "over"));
}

TEST(ScriptsArea, TheThirtyThirdGroupIsRefused) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    // All groups share one rectangle, so the hits further down also show that the group added last
    // wins.
    for (int i = 0; i < ED_GROUPS; ++i) ASSERT_EQ(group_add(ed, 100, 100, 50, 50), i);
    EXPECT_EQ(group_add(ed, 100, 100, 50, 50), -1);
    EXPECT_STREQ(ed->status, "Limite de 32 grupos por aba");
    EXPECT_EQ(ed->status_ok, 0);
    ed_tab* tab = cur_tab(ed);
    EXPECT_EQ(group_at(tab, true, 120, 140), -1) << "the middle of a group with header_only";
    // With header_only set, a point 10 below the top edge is in the header, while one 40 below it
    // passes through. The resize corner stays active, here 5 inside the corner at (150, 150).
    EXPECT_EQ(group_at(tab, true, 120, 110), ED_GROUPS - 1);
    EXPECT_EQ(group_at(tab, true, 145, 145), ED_GROUPS - 1) << "the resize corner";
}

}  // namespace
