// Copies are all or nothing: a stack dropped into a tab without room for all of it, and a
// "Duplicar" in a full tab, leave every block where it was and show the limit text. The
// context menu acts only on the block it was opened on. Toasts gather repeats.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "input/input.h"
#include "input_fixture.h"
#include "menu/menu.h"
#include "pointer/pointer.h"

namespace {

std::string chain_json(int n) {
    std::string s = R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "top"})";
    for (int i = 1; i < n; ++i) s += R"(, {"type": "IO.Print"})";
    return s + "]}]";
}

// Leaves room for exactly `room` more blocks in a pool.
void fill(ed_pool* pool, int32_t room) { ASSERT_TRUE(blk_reserve(pool, ED_POOL_MAX - room - 1)); }

int32_t used(const ed_pool* pool) {
    int32_t n = 0;
    for (int32_t i = 0; i < pool->count; ++i) n += pool->blocks[i].used;
    return n;
}

bool toast_has(ed_state* ed, const char* text) {
    for (int32_t i = 0; i < ed->toast_count; ++i)
        if (std::strstr(ed->toasts[i].text, text)) return true;
    return false;
}

}  // namespace

TEST(WholeCopies, AStackDroppedIntoAFullTabStaysWhole) {
    Input in;
    in.build(chain_json(50).c_str());
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_TRUE(tab_new_kind(ed, "Outra", false, ED_TAB_BLOCKS));
    int32_t other = ed->tab_count - 1;
    tab_select(ed, 0);
    fill(&ed->tabs[other].pool, 10);
    int32_t top = in.id("top");
    ASSERT_EQ(tree_size(in.pool(), top, true), 50);

    // The stack is dragged and released over a window that shows the other tab.
    ed->drag_block = top;
    mark_drag(in.pool(), top, true);
    ed->drag_mode = ED_DRAG_STACK;
    ed->dtabs[0] = {other, nullptr, nullptr, nullptr, 0, 0, 800, 600, 0};
    ed->pointer_window = 4;
    ed->press_window = -1;
    const ed_view_rect& v = ed->view_rects[1];
    on_lmb_up(ed, v.x + 200, v.y + 200);

    EXPECT_EQ(tree_size(in.pool(), top, true), 50);
    EXPECT_EQ(in.pool()->blocks[top].parent, -1);
    EXPECT_EQ(in.pool()->tops_count, 1);
    EXPECT_FALSE(in.pool()->blocks[top].dragging);
    EXPECT_EQ(used(&ed->tabs[other].pool), 0);
    EXPECT_EQ(ed->tabs[other].pool.tops_count, 0);
    in.move(0, 0);
    EXPECT_TRUE(toast_has(ed, "Limite de 65536 blocos por aba atingido"));

    // With room the same drop moves the stack whole.
    pool_free(&ed->tabs[other].pool);
    ed->drag_block = top;
    mark_drag(in.pool(), top, true);
    ed->drag_mode = ED_DRAG_STACK;
    ed->pointer_window = 4;
    on_lmb_up(ed, v.x + 200, v.y + 200);
    EXPECT_EQ(used(&ed->tabs[other].pool), 50);
    EXPECT_EQ(used(in.pool()), 0);
    // It lies where the pointer let it go, in the workspace of the window that shows the
    // other tab (placed at the main window's origin, its workspace 40 below the tab bar).
    ASSERT_EQ(ed->tabs[other].pool.tops_count, 1);
    const ed_block& moved = ed->tabs[other].pool.blocks[ed->tabs[other].pool.tops[0]];
    EXPECT_FLOAT_EQ(moved.x, v.x + 200 - ed->grab_x + ed->tabs[other].scroll_x);
    EXPECT_FLOAT_EQ(moved.y, v.y + 200 - 40 - ed->grab_y + ed->tabs[other].scroll_y);
}

TEST(WholeCopies, DuplicateInAFullTabAddsNothing) {
    Input in;
    in.build(chain_json(50).c_str());
    in.move(0, 0);
    ed_state* ed = in.ed();
    int32_t top = in.id("top");
    float x, y;
    in.to_window(in.pool()->blocks[top].lx + 3, in.pool()->blocks[top].ly + 3, &x, &y);
    in.frame({.x = x, .y = y, .r_down = true});
    ASSERT_TRUE(ed->menu_open);
    ASSERT_EQ(ed->menu_items[0], 0);  // "Duplicar"
    fill(in.pool(), 10);
    int32_t count = in.pool()->count;
    ctx_run(ed, 0);
    EXPECT_EQ(used(in.pool()), 50);
    EXPECT_EQ(in.pool()->count, count);
    EXPECT_EQ(in.pool()->tops_count, 1);
    EXPECT_TRUE(std::strstr(ed->status, "Limite de 65536 blocos por aba atingido"));
}

TEST(ContextMenu, DoesNothingWhenItsBlockChanged) {
    Input in;
    in.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "a"}]}])");
    in.move(0, 0);
    ed_state* ed = in.ed();
    int32_t a = in.id("a");
    float x, y;
    in.to_window(in.blk("a").lx + 3, in.blk("a").ly + 3, &x, &y);
    in.frame({.x = x, .y = y, .r_down = true});
    ASSERT_TRUE(ed->menu_open);
    ASSERT_EQ(ed->menu_items[1], 1);  // "Apagar bloco"
    // The block is deleted and its slot taken by a new block meanwhile.
    delete_heal(ed, in.pool(), a);
    int32_t b = blk_new(in.pool(), qv_type_block_find(ed->runtime, "IO.Print"));
    ASSERT_EQ(b, a);
    in.pool()->blocks[b].x = in.pool()->blocks[b].y = 40;
    top_add(in.pool(), b);
    ctx_run(ed, 1);
    EXPECT_TRUE(in.pool()->blocks[b].used);
    ed->menu_open = 0;

    // Opened again on the new block, the row acts.
    in.frame({.x = x, .y = y, .r_down = true});
    ASSERT_TRUE(ed->menu_open);
    ctx_run(ed, 1);
    EXPECT_FALSE(in.pool()->blocks[b].used);
}

TEST(ContextMenu, PlacedToFitTheWindow) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ed->menu_count = 3;
    ed->menu_x = 1270;
    ed->menu_y = 700;
    float x, y;
    ctx_pos(ed, &x, &y);
    EXPECT_EQ(x, 1280 - 248);
    EXPECT_EQ(y, 720 - (3 * 40 + 16));
    ed->menu_x = -5;
    ed->menu_y = 3;
    ctx_pos(ed, &x, &y);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(ctx_hit(ed, x + 10, y + 8 + 40 * 2 + 1), 2);
    EXPECT_EQ(ctx_hit(ed, x + 10, y + 8 + 40 * 3 + 1), -1);
}

TEST(Toasts, RepeatsGatherAndErrorsStayApart) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ed->toast_count = 0;
    for (int i = 0; i < 3; ++i) toast_push(ed, "Falhou", false);
    toast_push(ed, "Falhou", true);
    ASSERT_EQ(ed->toast_count, 2);
    EXPECT_EQ(ed->toasts[0].repeat, 3);
    EXPECT_EQ(ed->toasts[0].remaining, 8000);
    EXPECT_EQ(ed->toasts[1].lifetime, 4000);
    for (int i = 0; i < 8; ++i) toast_push(ed, std::to_string(i).c_str(), true);
    EXPECT_EQ(ed->toast_count, ED_TOASTS);
    EXPECT_STREQ(ed->toasts[ED_TOASTS - 1].text, "7");
}

// The rows follow what lies under the right press.
TEST(ContextMenu, RowsFollowWhatLiesUnderThePress) {
    struct {
        const char* stacks;
        const char* on;  // block id, or null for empty space
        std::vector<int32_t> rows;
    } cases[] = {
        {R"([{"x": 40, "y": 40, "blocks": [{"type": "Port.Define", "id": "d", "inputs": ["f"]}]}])",
         "d",
         {1, 2, 11, 22}},
        {R"([{"x": 40, "y": 40, "blocks": [{"type": "Nada.Disso", "id": "d"}]}])",
         "d",
         {0, 1, 11, 22}},
        {R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "d"}]}])",
         nullptr,
         {3, 4, 10, 23, 24}},
        {R"([])", nullptr, {3, 4, 10, 24}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stacks);
        Input in;
        std::string json = std::string(R"({"clear": true, "stacks": )") + c.stacks + "}";
        edh::build(in.h, json.c_str());
        in.move(0, 0);
        ed_state* ed = in.ed();
        float x, y;
        if (c.on) {
            in.to_window(in.blk(c.on).lx + 3, in.blk(c.on).ly + 3, &x, &y);
        } else {
            const ed_view_rect& v = ed->view_rects[1];
            x = v.x + v.w - 100;
            y = v.y + v.h - 100;
        }
        in.frame({.x = x, .y = y, .r_down = true});
        ASSERT_TRUE(ed->menu_open);
        std::vector<int32_t> rows(ed->menu_items, ed->menu_items + ed->menu_count);
        // "Ver código-fonte" comes only with a source path: left out of the comparison.
        rows.erase(std::remove(rows.begin(), rows.end(), 21), rows.end());
        EXPECT_EQ(rows, c.rows);
    }
}
