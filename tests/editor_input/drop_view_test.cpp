// A stack dropped anywhere but the palette stays where the scripts area shows it: on the
// tab bar, the stage, the output or past the area's edge it is brought back inside, its
// first block whole; dropped inside the area it stays exactly where it was let go.
#include <string>

#include "input_fixture.h"

namespace {

struct drop_case {
    const char* name;
    // The window point the grabbed corner is released at, from the editor's areas.
    void (*where)(Input& in, float* x, float* y);
    bool moved;  // false: the stack must stay exactly under the pointer
};

int32_t tab_title(Input& in) {
    ed_state* ed = in.ed();
    return qv_a11y_find(ed->a11y_tree, qv_a11y_root(ed->a11y_tree), QV_A11Y_TAB, "Código", 0);
}

const drop_case k_cases[] = {
    {"on the current tab's title",
     [](Input& in, float* x, float* y) { qv_a11y_center(in.ed()->a11y_tree, tab_title(in), x, y); },
     true},
    {"on the tab bar right of the tabs",
     [](Input& in, float* x, float* y) {
         const ed_view_rect& v = in.ed()->view_rects[1];
         *x = v.x + v.w - 120, *y = v.y + 20;
     },
     true},
    {"on the stage",
     [](Input& in, float* x, float* y) {
         const ed_view_rect& v = in.ed()->view_rects[2];
         *x = v.x + v.w / 2, *y = v.y + v.h / 2;
     },
     true},
    {"on the output",
     [](Input& in, float* x, float* y) {
         const ed_view_rect& v = in.ed()->view_rects[3];
         *x = v.x + v.w / 2, *y = v.y + v.h / 2;
     },
     true},
    {"at the area's bottom edge, the stack hanging below it",
     [](Input& in, float* x, float* y) {
         const ed_view_rect& v = in.ed()->view_rects[1];
         *x = v.x + 100, *y = v.y + v.h - 4;
     },
     true},
    {"inside the area",
     [](Input& in, float* x, float* y) {
         const ed_view_rect& v = in.ed()->view_rects[1];
         *x = v.x + 200, *y = v.y + 300;
     },
     false},
};

}  // namespace

TEST(Drop, AStackDroppedOutsideTheScriptsAreaStaysInView) {
    for (const drop_case& c : k_cases) {
        SCOPED_TRACE(c.name);
        Input in;
        in.build(R"([{"x": 60, "y": 60, "blocks": [{"type": "Events.WhenRun", "id": "hat"},
            {"type": "IO.Print", "id": "p"}]}])");
        in.move(0, 0);
        ASSERT_GE(tab_title(in), 0);
        float x0, y0, x1, y1;
        in.to_window(in.blk("hat").lx + 6, in.blk("hat").ly + 6, &x0, &y0);
        c.where(in, &x1, &y1);
        in.drag(x0, y0, x1, y1);
        in.move(x1, y1);
        ASSERT_EQ(in.pool()->tops_count, 1) << "the stack was not kept";
        const ed_block& hat = in.blk("hat");
        EXPECT_EQ(hat.next, in.id("p")) << "the stack came apart";
        float bx, by;
        in.to_window(hat.lx, hat.ly, &bx, &by);
        const ed_view_rect& v = in.ed()->view_rects[1];
        EXPECT_GE(bx, v.x);
        EXPECT_GE(by, v.y + 40) << "above the visible area, under the tab bar";
        EXPECT_LE(bx + hat.w, v.x + v.w);
        EXPECT_LE(by + hat.h, v.y + v.h);
        if (!c.moved) {
            EXPECT_FLOAT_EQ(bx + 6, x1);
            EXPECT_FLOAT_EQ(by + 6, y1);
        }
    }
}

// The same for a block taken from the palette and let go on the current tab's title: it is
// made, and lies in view under the tab bar.
TEST(Drop, ABlockTakenFromThePaletteAndLetGoOnTheTabBarStaysInView) {
    Input in;
    in.build(R"([{"x": 40, "y": 300, "blocks": [{"type": "Events.WhenRun", "id": "old"}]}])");
    in.move(0, 0);
    ed_state* ed = in.ed();
    int32_t entry = edh::flyout_entry(ed);
    ASSERT_GE(entry, 0);
    const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
    const ed_view_rect& pv = ed->view_rects[0];
    float px = pv.x + 68 + fb.lx + 6, py = pv.y + 40 - ed->fly_scroll + fb.ly + 6;
    float x, y;
    qv_a11y_center(ed->a11y_tree, tab_title(in), &x, &y);
    in.drag(px, py, x, y);
    in.move(x, y);
    ASSERT_EQ(in.pool()->tops_count, 2) << "no block was made";
    int32_t made = in.pool()->tops[0] == in.id("old") ? in.pool()->tops[1] : in.pool()->tops[0];
    const ed_block& b = in.pool()->blocks[made];
    float bx, by;
    in.to_window(b.lx, b.ly, &bx, &by);
    const ed_view_rect& v = ed->view_rects[1];
    EXPECT_GE(by, v.y + 40) << "above the visible area, under the tab bar";
    EXPECT_GE(bx, v.x);
    EXPECT_LE(bx + b.w, v.x + v.w);
}
