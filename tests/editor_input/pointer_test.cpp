// Pointer presses and drags in the scripts area and the palette: the drag threshold,
// taking the lower part of a stack, deleting on the palette, clicks on reporters, the
// palette's categories and flyout, and a block taken from the palette at any zoom.
#include <cmath>
#include <cstring>
#include <string>

#include "input_fixture.h"
#include "palette/palette.h"
#include "layout/layout.h"
#include "pointer/pointer.h"
#include "user/user.h"
#include "workspace/workspace.h"

namespace {

const char* const k_stack =
    R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun", "id": "hat"},
    {"type": "IO.Print", "id": "a"}, {"type": "IO.Print", "id": "b"},
    {"type": "IO.Print", "id": "c"}]}])";

// Window point 3 units inside a block's top-left corner.
void corner(Input& in, const char* id, float* x, float* y) {
    in.to_window(in.blk(id).lx + 3, in.blk(id).ly + 3, x, y);
}

}  // namespace

TEST(Pointer, ADragStartsAfterFivePixelsAndTakesTheBlocksBelow) {
    Input in;
    in.build(k_stack);
    in.move(0, 0);
    float x, y;
    corner(in, "b", &x, &y);
    in.press(x, y);
    EXPECT_EQ(in.ed()->drag_mode, ED_DRAG_PRESSED);
    in.move(x + 2, y + 2, true);
    EXPECT_EQ(in.ed()->drag_mode, ED_DRAG_PRESSED);
    in.move(x + 3, y + 2, true);
    EXPECT_EQ(in.ed()->drag_mode, ED_DRAG_STACK);
    for (int i = 1; i <= 6; ++i) in.move(x + 3 + 40 * i, y + 2 + 30 * i, true);
    in.release(x + 243, y + 182);
    ed_pool* pool = in.pool();
    EXPECT_EQ(pool->blocks[in.id("a")].next, -1);
    EXPECT_EQ(pool->blocks[in.id("b")].parent, -1);
    EXPECT_EQ(pool->blocks[in.id("b")].next, in.id("c"));
    EXPECT_EQ(pool->tops_count, 2);
    EXPECT_FALSE(pool->blocks[in.id("c")].dragging);
}

TEST(Pointer, DroppingOnThePaletteDeletesTheStack) {
    Input in;
    in.build(k_stack);
    in.move(0, 0);
    float x, y;
    corner(in, "b", &x, &y);
    const ed_view_rect& p = in.ed()->view_rects[0];
    int32_t ghosts = in.ed()->ghost_count;
    in.drag(x, y, p.x + p.w / 2, p.y + p.h / 2);
    EXPECT_EQ(in.ed()->ghost_count, ghosts + 1);  // it fades out where it was let go
    ed_pool* pool = in.pool();
    EXPECT_FALSE(pool->blocks[in.id("b")].used);
    EXPECT_FALSE(pool->blocks[in.id("c")].used);
    EXPECT_TRUE(pool->blocks[in.id("a")].used);
    EXPECT_EQ(pool->tops_count, 1);
}

TEST(Pointer, AReporterRunsOnADoubleClickOnly) {
    Input in;
    in.build(
        R"([{"x": 40, "y": 40, "blocks": [{"type": "Operators.Lt", "id": "r", "inputs": ["1", "2"]}]}])");
    in.move(0, 0);
    float x, y;
    corner(in, "r", &x, &y);
    in.press(x, y);
    in.release(x, y);
    EXPECT_EQ(in.ed()->bubble_block, -1);
    in.press(x, y);
    in.release(x, y);
    edh::run_until_idle(in.h, 50, 16);
    EXPECT_EQ(in.ed()->bubble_block, in.id("r"));
    EXPECT_NE(std::string(in.ed()->bubble_value), "");
}

// A double click is told by the times the presses carry, as the window system stamped them,
// not by the frames between them: a loaded machine hands two presses 150 ms apart over in
// frames 600 ms apart, and that is still a double click; presses 600 ms apart are two
// clicks. Over every place a double click acts: a slot's text, the code tab, a group's
// header and a reporter.
TEST(Pointer, ADoubleClickGoesByThePressesOwnTimes) {
    struct Case {
        const char* where;
        // Builds what is clicked and answers the window point of the clicks.
        void (*setup)(Input&, float* x, float* y);
        // Whether the two presses made a double click.
        bool (*doubled)(Input&);
    } cases[] = {
        {"a slot's text",
         [](Input& in, float* x, float* y) {
             in.build(R"([{"x": 40, "y": 40, "blocks": [
                 {"type": "IO.Print", "id": "p", "inputs": ["10"]}]}])");
             const ed_block& b = in.blk("p");
             in.to_window(b.lx + b.in_x[0] + b.in_w[0] / 2, b.ly + b.in_y[0] + b.in_h[0] / 2, x, y);
         },
         [](Input& in) {
             in.type("3");  // replaces the word a double click selected
             return std::string(in.blk("p").input_text[0]) == "3";
         }},
        {"the code tab",
         [](Input& in, float* x, float* y) {
             ASSERT_TRUE(tab_new_kind(in.ed(), "t.c", false, ED_TAB_CODE));
             in.type("alfa beta");
             in.move(0, 0);
             const ed_view_rect& v = in.ed()->view_rects[1];
             *x = v.x + 54 + qv_ed_w.text_width("alfa be", 13);
             *y = v.y + 70 + 9;
         },
         [](Input& in) {
             const ed_code_doc& d = in.tab()->code;
             return d.anchor == 5 && d.caret == 9;
         }},
        {"a group's header",
         [](Input& in, float* x, float* y) {
             in.build(R"([{"x": 600, "y": 500, "blocks": [{"type": "IO.Print"}]}])");
             in.tab()->scroll_x = in.tab()->scroll_y = 0;
             ASSERT_GE(group_add(in.ed(), 40, 40, 300, 200), 0);
             in.ed()->group_edit = -1;
             in.to_window(60, 50, x, y);
         },
         [](Input& in) { return in.ed()->group_edit == 0; }},
        {"a reporter",
         [](Input& in, float* x, float* y) {
             in.build(R"([{"x": 40, "y": 40, "blocks": [
                 {"type": "Operators.Lt", "id": "r", "inputs": ["1", "2"]}]}])");
             corner(in, "r", x, y);
         },
         [](Input& in) {
             edh::run_until_idle(in.h, 50, 16);
             return in.ed()->bubble_block == in.id("r");
         }},
    };
    for (const Case& c : cases) {
        for (uint32_t apart : {150u, 600u}) {
            SCOPED_TRACE(std::string(c.where) + ", presses " + std::to_string(apart) + " ms apart");
            Input in;
            in.move(0, 0);
            float x = 0, y = 0;
            c.setup(in, &x, &y);
            if (::testing::Test::HasFatalFailure()) return;
            in.move(x, y);
            uint32_t first = edh::now(in.h);
            in.frame({.x = x, .y = y, .l_down = true, .press_ms = first});
            in.release(x, y);
            edh::advance(in.h, 600 - 32);  // the second press arrives 600 ms of frames later
            in.frame({.x = x, .y = y, .l_down = true, .press_ms = first + apart});
            in.release(x, y);
            EXPECT_EQ(c.doubled(in), apart == 150);
        }
    }
}

TEST(Palette, CategoriesAndFlyout) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    qv_vars_clear();
    qv_vars_declare_global("alfa", qv_value_integer(1));
    qv_vars_declare_global("beta", qv_value_integer(2));
    qv_vars_declare_global("gama", qv_value_integer(3));
    palette_rebuild(ed);
    ASSERT_GE(ed->cat_user, 0);
    EXPECT_STREQ(ed->cats[ed->cat_user].name, "Meus Blocos");
    EXPECT_NEAR(ed->cats[ed->cat_user].fill[1], 102 / 255.f, 1e-6);
    int gets = 0, buttons = 0;
    std::string names;
    float last_y = -1;
    for (int32_t i = 0; i < ed->fly_count; ++i) {
        const ed_fly_entry& e = ed->fly_entries[i];
        EXPECT_GT(e.y, last_y);
        last_y = e.y;
        buttons += e.kind == 1;
        if (e.kind != 2) continue;
        const ed_block& b = ed->flyout.pool.blocks[e.block];
        EXPECT_EQ(std::strstr(b.type_name, "._"), nullptr) << b.type_name;
        EXPECT_NE(b.type_name[0], '_');
        EXPECT_NE(std::string(b.type_name), "Port.In");  // only in a definition tab
        if (!std::strcmp(b.type_name, "Variables.Get")) {
            ++gets;
            names += b.input_text[0];
            names += ";";
        }
    }
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(gets, 4);
    EXPECT_NE(names.find("alfa;beta;gama;"), std::string::npos) << names;
    EXPECT_GT(ed->fly_height, last_y);
}

// A block taken from the flyout lies with its grabbed point under the pointer at the tab's
// zoom.
TEST(Palette, ASpawnedBlockStaysUnderThePointer) {
    for (float zoom : {0.5f, 2.0f}) {
        SCOPED_TRACE(zoom);
        Input in;
        in.move(0, 0);
        ed_state* ed = in.ed();
        in.tab()->zoom = zoom;
        int32_t entry = edh::flyout_entry(ed);
        ASSERT_GE(entry, 0);
        const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
        const ed_view_rect& pv = ed->view_rects[0];
        ed->fly_scroll = 0;
        float px = pv.x + 68 + fb.lx + 6, py = pv.y + 40 + fb.ly + 6;
        int32_t tops = in.pool()->tops_count;
        in.press(px, py);
        ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
        ASSERT_EQ(in.pool()->tops_count, tops + 1);
        EXPECT_NEAR(ed->grab_x, 6 * zoom, 1e-3);
        const ed_block& d = in.pool()->blocks[ed->drag_block];
        float wx, wy;
        in.to_window(d.x, d.y, &wx, &wy);
        EXPECT_NEAR(wx + ed->grab_x, px, 1e-3);
        EXPECT_NEAR(wy + ed->grab_y, py, 1e-3);
        in.release(px, py);  // dropped on the palette: gone again
        EXPECT_EQ(in.pool()->tops_count, tops);
    }
}

// A press on a flyout block goes by the block's own shape: the empty mouth of "repita" and
// the space right of its narrow bottom arm are not the block; its top row and arm are.
TEST(Palette, APressInTheFlyoutsRepeatMouthTakesNothing) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    int32_t entry = edh::flyout_entry(ed, "Control.Repeat");
    ASSERT_GE(entry, 0);
    const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
    ASSERT_GT(fb.h, fb.row_h + 22 + 4) << "a mouth to press in";
    ed->fly_scroll = fb.ly - 20;
    const ed_view_rect& pv = ed->view_rects[0];
    struct Case {
        const char* where;
        float rx, ry;  // from the block's top-left corner
        bool takes;
    } cases[] = {
        {"top row", 6, 6, true},
        {"left arm", 6, fb.row_h + 4, true},
        {"mouth", 40, fb.row_h + 4, false},
        {"bottom arm", 40, fb.h - 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_LT(c.rx, fb.w);
        float px = pv.x + 68 + fb.lx + c.rx, py = pv.y + 40 - ed->fly_scroll + fb.ly + c.ry;
        int32_t tops = in.pool()->tops_count;
        in.press(px, py);
        EXPECT_EQ(ed->drag_mode == ED_DRAG_STACK, c.takes);
        EXPECT_EQ(in.pool()->tops_count, tops + (c.takes ? 1 : 0));
        in.release(px, py);  // a taken block lands on the palette again: gone
        EXPECT_EQ(in.pool()->tops_count, tops);
        EXPECT_EQ(ed->drag_mode, ED_DRAG_IDLE);
    }
}

// Pressing an input of a definition head's prototype takes out a "Port.In" of that input.
TEST(Pointer, ThePrototypesInputGivesAParameterBlock) {
    Input in;
    ed_state* ed = in.ed();
    ed_user_block* ub = user_add(ed, "girar");
    ASSERT_NE(ub, nullptr);
    ub->parts[0].kind = ED_PART_NAME;
    ub->parts[1].kind = ED_PART_VALUE;
    std::strcpy(ub->parts[1].text, "graus");
    ub->n_parts = 2;
    comp_build_input_names(ub);
    in.build(
        R"([{"x": 60, "y": 80, "blocks": [{"type": "Port.Define", "id": "def", "inputs": ["girar"]}]}])");
    in.move(0, 0);
    const ed_block& head = in.blk("def");
    int32_t part = -1;
    for (int32_t k = 0; k < head.part_count; ++k)
        if (head.parts[k].input == -2) part = k;
    ASSERT_GE(part, 0);
    ed_proto_layout proto;
    proto_layout(ed, const_cast<ed_block*>(&head), &proto);
    int32_t item = -1;
    for (int32_t i = 0; i < proto.n; ++i)
        if (proto.socket[i]) item = i;
    ASSERT_GE(item, 0);
    float x, y;
    in.to_window(head.lx + head.parts[part].px + proto.x[item] + proto.w[item] / 2,
                 head.ly + head.top + head.row_h / 2, &x, &y);
    int32_t tops = in.pool()->tops_count;
    in.press(x, y);
    ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
    const ed_block& param = in.pool()->blocks[ed->drag_block];
    EXPECT_STREQ(param.type_name, "Port.In");
    EXPECT_STREQ(param.input_text[0], "graus");
    in.move(x + 100, y + 120, true);
    in.release(x + 100, y + 120);
    EXPECT_EQ(in.pool()->tops_count, tops + 1);
}

// In the compact layout a category opens the palette over the scripts; there a tap on a
// block does not take it, a sideways drag does, and a vertical one scrolls the list.
TEST(Palette, CompactLayoutTakesBlocksOnlyBySidewaysDrags) {
    Input in;
    auto at = [&](float x, float y, bool down, bool held, bool up) {
        in.frame({.x = x,
                  .y = y,
                  .l_held = held,
                  .l_down = down,
                  .l_up = up,
                  .win_w = 800,
                  .win_h = 600});
    };
    at(0, 0, false, false, false);
    ed_state* ed = in.ed();
    ASSERT_TRUE(ed->compact);
    const ed_view_rect& p = ed->view_rects[0];
    at(p.x + 34, p.y + 40 + 10, true, false, false);
    at(p.x + 34, p.y + 40 + 10, false, false, true);
    ASSERT_TRUE(ed->compact_palette);
    at(0, 0, false, false, false);
    int32_t entry = edh::flyout_entry(ed);
    ASSERT_GE(entry, 0);
    const ed_block& fb = ed->flyout.pool.blocks[ed->fly_entries[entry].block];
    float bx = p.x + 68 + fb.lx + 6, by = p.y + 40 - ed->fly_scroll + fb.ly + 6;
    int32_t tops = in.pool()->tops_count;
    at(bx, by, true, false, false);
    at(bx, by, false, false, true);
    EXPECT_EQ(in.pool()->tops_count, tops);  // a tap
    float scroll = ed->fly_scroll;
    at(bx, by + 40, true, false, false);
    for (int i = 1; i <= 4; ++i) at(bx, by + 40 - 10 * i, false, true, false);
    at(bx, by, false, false, true);
    EXPECT_GT(ed->fly_scroll, scroll);  // dragged up: the list scrolled
    EXPECT_EQ(in.pool()->tops_count, tops);
    at(bx, by, true, false, false);
    at(bx + 10, by, false, true, false);
    EXPECT_EQ(ed->drag_mode, ED_DRAG_STACK);
    EXPECT_EQ(in.pool()->tops_count, tops + 1);
    EXPECT_FALSE(ed->compact_palette);
}

namespace {

// The name of the category the column marks selected in the last frame, "" when none.
std::string selected_category(Input& in) {
    const qv_a11y_tree* tree = in.ed()->a11y_tree;
    int32_t list = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_LIST, "Categorias", 0);
    if (list < 0) return "";
    for (int32_t k = qv_a11y_node(tree, list)->first_child; k >= 0;
         k = qv_a11y_node(tree, k)->next_sibling)
        if (qv_a11y_node(tree, k)->states & QV_A11Y_SELECTED) return qv_a11y_node(tree, k)->name;
    return "";
}

int32_t category(const ed_state* ed, const char* name) {
    for (int32_t c = 0; c < ed->cat_count; ++c)
        if (!std::strcmp(ed->cats[c].name, name)) return c;
    return -1;
}

}  // namespace

// A rebuild that moves the headers (a run's end adds its variables to "Variáveis", a tab
// shows other blocks) keeps the flyout on the category it showed, so the highlighted
// category is still the one shown.
TEST(Palette, TheHighlightedCategoryStaysTheOneShownAcrossRebuilds) {
    struct Case {
        const char* shown;
        int vars_before, vars_after;  // global variables before and after the rebuild
        float into;  // how far into the category the flyout stands; k_end: near its end
    };
    const float k_end = 1e9f;
    const Case cases[] = {
        {"Meus Blocos", 0, 4, -4},  {"Meus Blocos", 4, 0, -4}, {"Meus Blocos", 1, 6, 30},
        {"Listas", 0, 5, -4},       {"Variáveis", 0, 5, 40},   {"Controle", 0, 5, -4},
        {"Variáveis", 6, 0, k_end},
    };
    Input in;
    ed_state* ed = in.ed();
    ed_user_block* ub = user_add(ed, "quadrado");  // a block of its own in "Meus Blocos"
    ASSERT_NE(ub, nullptr);
    ASSERT_TRUE(comp_make_type(ed, ub));
    auto declare = [&](int n) {
        qv_vars_clear();
        for (int i = 0; i < n; ++i)
            qv_vars_declare_global(("v" + std::to_string(i)).c_str(), qv_value_integer(i));
        palette_rebuild(ed);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " " + std::to_string(c.vars_before) + " -> " +
                     std::to_string(c.vars_after));
        declare(c.vars_before);
        in.move(0, 0);
        int32_t cat = category(ed, c.shown);
        ASSERT_GE(cat, 0);
        float into = c.into == k_end ? ed->cats[cat + 1].y - ed->cats[cat].y - 30 : c.into;
        ed->fly_scroll = ed->cats[cat].y + into;
        in.move(0, 0);
        ASSERT_EQ(selected_category(in), c.shown);
        declare(c.vars_after);
        in.move(0, 0);
        EXPECT_EQ(selected_category(in), c.shown);
        // As far into it as before, where it is still that long.
        if (c.into != k_end)
            EXPECT_FLOAT_EQ(ed->fly_scroll, ed->cats[category(ed, c.shown)].y + into);
    }
    qv_vars_clear();
}
