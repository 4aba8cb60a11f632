// Group boxes under the pointer: a move carries the stacks whose top lies inside and the
// groups wholly inside, a resize never goes below 120 x 68, and a second press on the header
// within 400 ms starts retitling.
#include "input_fixture.h"
#include "workspace/workspace.h"

TEST(Groups, MoveResizeAndRetitle) {
    Input in;
    in.build(R"([{"x": 60, "y": 80, "blocks": [{"type": "IO.Print", "id": "inside"}]},
                 {"x": 20, "y": 300, "blocks": [{"type": "IO.Print", "id": "overlapping"}]}])");
    in.move(0, 0);
    ed_state* ed = in.ed();
    ed_tab* tab = in.tab();
    tab->scroll_x = tab->scroll_y = 0;
    int32_t g = group_add(ed, 40, 40, 300, 280);
    int32_t n = group_add(ed, 200, 60, 100, 80);
    ASSERT_GE(n, 0);
    ed->group_edit = -1;
    tab->scroll_x = tab->scroll_y = 0;
    float over_x = in.blk("overlapping").x;

    // Header press and a move by (50, 30).
    float hx, hy;
    in.to_window(60, 50, &hx, &hy);
    in.drag(hx, hy, hx + 50, hy + 30);
    EXPECT_FLOAT_EQ(tab->groups[g].x, 90);
    EXPECT_FLOAT_EQ(tab->groups[g].y, 70);
    EXPECT_FLOAT_EQ(in.blk("inside").x, 110);
    EXPECT_FLOAT_EQ(in.blk("inside").y, 110);
    EXPECT_FLOAT_EQ(tab->groups[n].x, 250);
    EXPECT_FLOAT_EQ(in.blk("overlapping").x, over_x);

    // The resize corner never makes it smaller than 120 x 68.
    const ed_group& gr = tab->groups[g];
    float cx, cy;
    in.to_window(gr.x + gr.w - 4, gr.y + gr.h - 4, &cx, &cy);
    in.drag(cx, cy, cx - 1000, cy - 1000);
    EXPECT_FLOAT_EQ(tab->groups[g].w, 120);
    EXPECT_FLOAT_EQ(tab->groups[g].h, 68);

    // Two header presses 400 ms apart retitle; 401 ms apart start a move.
    in.to_window(tab->groups[g].x + 20, tab->groups[g].y + 10, &hx, &hy);
    in.press(hx, hy);
    in.release(hx, hy);
    edh::advance(in.h, 400 - 32);
    in.press(hx, hy);
    in.release(hx, hy);
    EXPECT_EQ(ed->group_edit, g);
    ed->group_edit = -1;
    ed->last_group = -1;
    in.press(hx, hy);
    in.release(hx, hy);
    edh::advance(in.h, 401 - 32);
    in.press(hx, hy);
    in.release(hx, hy);
    EXPECT_EQ(ed->group_edit, -1);
}
