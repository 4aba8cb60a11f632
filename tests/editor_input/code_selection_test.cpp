// The code tab's selection on the shared handles and bar: a long touch selects the word
// under it, the handles sit at the selection's ends, a handle drags its end, the bar's
// labels act on the code's text, and the bar goes with the tab.
#include <cstring>
#include <string>

#include "codetab/codetab.h"
#include "input_fixture.h"

namespace {

TEST(CodeSelection, HandlesAndBarServeTheCodeTab) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_TRUE(tab_new_kind(ed, "t.c", false, ED_TAB_CODE));
    ed_code_doc* doc = &in.tab()->code;
    const char* text = "int soma = 1;\nreturn soma;\n";
    code_set_text(doc, text, (int32_t)std::strlen(text));
    in.move(0, 0);

    float x, y;
    ASSERT_TRUE(code_pos_xy(ed, doc, 5, &x, &y));
    in.frame({.x = x, .y = y, .l_down = true, .touch = true});
    for (int i = 0; i < 60 && !ed->handles_shown; ++i)
        in.frame({.x = x, .y = y, .l_held = true, .touch = true});
    ASSERT_TRUE(ed->handles_shown);
    in.frame({.x = x, .y = y, .l_up = true});
    EXPECT_EQ(ed->te.owner, 2);
    EXPECT_EQ(std::min(doc->anchor, doc->caret), 4);
    EXPECT_EQ(std::max(doc->anchor, doc->caret), 8) << "the word \"soma\"";

    // Drawn at the selection's ends, with the bar and its accessibility group.
    in.move(x, y);
    EXPECT_TRUE(ed->te.bar_drawn);
    float sx, sy, ex, ey;
    ASSERT_TRUE(code_pos_xy(ed, doc, 4, &sx, &sy));
    ASSERT_TRUE(code_pos_xy(ed, doc, 8, &ex, &ey));
    EXPECT_NEAR(ed->sel_handle_x[0], sx, 0.5);
    EXPECT_NEAR(ed->sel_handle_x[1], ex, 0.5);
    EXPECT_GT(ed->sel_handle_y[0], sy) << "below the line";
    const qv_a11y_tree* tree = ed->a11y_tree;
    ASSERT_NE(tree, nullptr);
    EXPECT_GE(qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_TOOLBAR, "Seleção", 0), 0);

    // The end handle dragged to the end of the first line.
    float lx, ly;
    ASSERT_TRUE(code_pos_xy(ed, doc, 13, &lx, &ly));
    in.press(ed->sel_handle_x[1], ed->sel_handle_y[1]);
    EXPECT_EQ(ed->sel_handle_mode, 1);
    in.move(lx, ly, true);
    in.release(lx, ly);
    EXPECT_EQ(std::min(doc->anchor, doc->caret), 4);
    EXPECT_EQ(std::max(doc->anchor, doc->caret), 13);

    // "Selecionar tudo", the last label, keeps the bar; "Recortar", the first, cuts the
    // code's text and hides it.
    in.move(0, 0);
    ASSERT_TRUE(ed->te.bar_drawn);
    float bx = ed->te.bar_x, by = ed->te.bar_y + 19;
    in.press(bx + ed->te.bar_w - 4, by);
    in.release(bx + ed->te.bar_w - 4, by);
    EXPECT_EQ(doc->anchor, 0);
    EXPECT_EQ(doc->caret, doc->length);
    EXPECT_TRUE(ed->te.bar_shown);
    in.move(0, 0);
    bx = ed->te.bar_x;
    by = ed->te.bar_y + 19;
    in.press(bx + 4, by);
    in.release(bx + 4, by);
    EXPECT_EQ(doc->length, 0) << "cut";
    EXPECT_FALSE(ed->te.bar_shown);

    // Shown again, then the tab leaves the screen: the bar goes with it.
    code_set_text(doc, text, (int32_t)std::strlen(text));
    doc->anchor = 0;
    doc->caret = 3;
    ed->te.bar_shown = 1;
    ed->handles_shown = 1;
    in.move(0, 0);
    EXPECT_TRUE(ed->te.bar_drawn);
    tab_select(ed, 0);
    in.move(0, 0);
    EXPECT_FALSE(ed->te.bar_shown);
    EXPECT_FALSE(ed->te.bar_drawn);
}

}  // namespace
