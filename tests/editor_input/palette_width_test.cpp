// Palette blocks wider than the flyout's column ("insira … na posição … da lista" and its
// siblings) are shown whole: the flyout scrolls sideways to their last input, and a drag
// from that part takes out the block drawn there.
#include <algorithm>
#include <string>

#include "input_fixture.h"

namespace {

struct Size {
    const char* name;
    int w, h;
};

}  // namespace

TEST(PaletteWidth, EveryBlockOfEveryCategoryShowsItsEnd) {
    for (const Size& s : {Size{"1280x720", 1280, 720}, Size{"800x580", 800, 580}}) {
        SCOPED_TRACE(s.name);
        Input in;
        auto at = [&](float x, float y, frame_in f = {}) {
            f.x = x;
            f.y = y;
            f.win_w = s.w;
            f.win_h = s.h;
            in.frame(f);
        };
        ed_state* ed = in.ed();
        at(-10, -10);
        if (ed->compact) {  // the compact layout shows the flyout once asked for
            ed->compact_palette = 1;
            lay_compute(ed);
        }
        at(-10, -10);
        const ed_view_rect& v = ed->view_rects[0];
        float column = v.x + 68, right = v.x + v.w;
        const ed_pool& fly = ed->flyout.pool;
        int32_t wide = 0, widest = -1;
        for (int32_t i = 0; i < ed->fly_count; ++i) {
            const ed_fly_entry& e = ed->fly_entries[i];
            if (e.kind != 2) continue;
            const ed_block& b = fly.blocks[e.block];
            if (column + b.lx + b.w <= right) continue;
            ++wide;
            if (widest < 0 || b.lx + b.w > fly.blocks[ed->fly_entries[widest].block].lx +
                                               fly.blocks[ed->fly_entries[widest].block].w)
                widest = i;
        }
        ASSERT_GT(wide, 0) << "some block is wider than the column";
        std::string type = fly.blocks[ed->fly_entries[widest].block].type_name;
        SCOPED_TRACE(type);
        // The widest block in view, then the wheel sideways (Shift held) over the flyout.
        ed->fly_scroll = ed->fly_entries[widest].y;
        const ed_block& b = fly.blocks[ed->fly_entries[widest].block];
        float mid_y = v.y + 40 + b.ly - ed->fly_scroll + 12;
        for (int i = 0; i < 40; ++i) at(column + 40, mid_y, {.wheel_y = -1, .mods = 1});
        float end = column + b.lx + b.w - ed->fly_scroll_x;
        EXPECT_LE(end, right) << "its last input lies past the palette's right edge";
        EXPECT_GE(column + b.lx - ed->fly_scroll_x, column - b.w) << "scrolled no further";
        // Every other block's end can be reached the same way: the widest reaches furthest.
        for (int32_t i = 0; i < ed->fly_count; ++i) {
            const ed_fly_entry& e = ed->fly_entries[i];
            if (e.kind != 2) continue;
            const ed_block& o = fly.blocks[e.block];
            EXPECT_LE(column + o.lx + o.w - ed->fly_scroll_x, right) << o.type_name;
        }

        // A drag from the end of the block, as drawn now, takes out that block.
        int32_t before = in.pool()->tops_count;
        float px = end - 6, py = mid_y;
        const ed_view_rect& w = ed->view_rects[1];
        // A drag to the side, as the compact layout wants it too, then into the scripts.
        float tx = w.x + w.w / 2, ty = w.y + w.h / 2;
        at(px, py, {.l_down = true});
        for (int i = 1; i <= 8; ++i) at(px + 10 * i, py, {.l_held = true});
        for (int i = 1; i <= 8; ++i)
            at(px + 80 + (tx - px - 80) * i / 8, py + (ty - py) * i / 8, {.l_held = true});
        at(tx, ty, {.l_up = true});
        ASSERT_EQ(in.pool()->tops_count, before + 1);
        EXPECT_EQ(in.pool()->blocks[in.pool()->tops[in.pool()->tops_count - 1]].type_name, type);
        // The wheel down without Shift scrolls the flyout down, not sideways.
        float sideways = ed->fly_scroll_x;
        at(column + 40, v.y + 100, {.wheel_y = -1});
        EXPECT_EQ(ed->fly_scroll_x, sideways);
    }
}
