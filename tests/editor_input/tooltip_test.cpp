// The Alt tooltip: shown only with Alt over a block whose type has documentation, kept while
// the pointer stays on the block after Alt is released, pulled left at the window's edge.
#include <cstdio>
#include <cstring>

#include "input_fixture.h"

namespace {
constexpr int k_alt = 4;
}

TEST(Tooltip, AltShowsKeepsAndHides) {
    Input in;
    in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    in.move(0, 0);
    ed_state* ed = in.ed();
    float x, y;
    in.to_window(in.blk("p").lx + 4, in.blk("p").ly + 4, &x, &y);
    in.move(x, y);
    EXPECT_FALSE(ed->tip.shown);
    in.frame({.x = x, .y = y, .mods = k_alt});
    ASSERT_TRUE(ed->tip.shown);
    EXPECT_EQ(ed->tip.block, in.id("p"));
    EXPECT_NE(ed->tip.title[0], 0);
    EXPECT_NE(std::strchr(ed->tip.location, ':'), nullptr);
    EXPECT_GE(ed->tip.line, 1);
    EXPECT_FLOAT_EQ(ed->tip.w, 600);
    in.move(x + 2, y);  // Alt released, still on the block
    EXPECT_TRUE(ed->tip.shown);
    const ed_view_rect& v = ed->view_rects[1];
    in.move(v.x + v.w - 20, v.y + v.h - 20);  // empty workspace
    EXPECT_FALSE(ed->tip.shown);

    // Its node carries the title, the location and the button that opens the source.
    in.frame({.x = x, .y = y, .mods = k_alt});
    ASSERT_TRUE(ed->tip.shown);
    qv_a11y_tree* tree = ed->a11y_tree;
    int32_t tip = qv_a11y_find(tree, -1, QV_A11Y_TOOLTIP, ed->tip.title, 0);
    ASSERT_GE(tip, 0);
    EXPECT_STREQ(qv_a11y_node(tree, tip)->value, ed->tip.location);
    int32_t open = qv_a11y_find(tree, tip, QV_A11Y_BUTTON, "Abrir o código nesta linha", 0);
    ASSERT_GE(open, 0);
    EXPECT_STREQ(qv_a11y_node(tree, open)->value, ed->tip.source);
    ed->status[0] = 0;
    ASSERT_EQ(qv_a11y_do_action(tree, open, QV_A11Y_ACTIVATE), 1);
    EXPECT_FALSE(ed->tip.shown);
    // The source opens in a code tab, or (its file out of reach from here) that is said.
    EXPECT_TRUE(in.tab()->cls == 1 ||
                std::strstr(ed->status, "Nao encontrei o arquivo-fonte") == ed->status)
        << ed->status;
}

TEST(Tooltip, PulledLeftAtTheWindowsEdge) {
    Input in;
    in.move(0, 0);
    const ed_view_rect& v = in.ed()->view_rects[1];
    char json[256];
    std::snprintf(json, sizeof json,
                  R"([{"x": %g, "y": 60, "blocks": [{"type": "IO.Print", "id": "p"}]}])",
                  v.w - 150.0);
    in.build(json);
    in.move(0, 0);
    float x, y;
    in.to_window(in.blk("p").lx + 4, in.blk("p").ly + 4, &x, &y);
    in.frame({.x = x, .y = y, .mods = k_alt});
    ASSERT_TRUE(in.ed()->tip.shown);
    EXPECT_FLOAT_EQ(in.ed()->tip.x, 1280 - 600 - 8);
}
