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
        const ed_block& b = fly.blocks[ed->fly_entries[widest].block];
        // The widest block in view, as drawn: its accessibility node, the widest of the flyout.
        ed->fly_scroll = ed->fly_entries[widest].y;
        auto node = [&](float* x, float* y, float* w) {
            qv_a11y_tree* t = ed->a11y_tree;
            int32_t pal = qv_a11y_find(t, qv_a11y_root(t), QV_A11Y_GROUP, "Paleta", 0);
            *w = 0;
            for (int32_t n = pal >= 0 ? qv_a11y_node(t, pal)->first_child : -1; n >= 0;
                 n = qv_a11y_node(t, n)->next_sibling) {
                const qv_a11y_node_rec* r = qv_a11y_node(t, n);
                if (r->w > *w) *x = r->x, *y = r->y + std::min(r->h / 2, 12.0f), *w = r->w;
            }
        };
        at(-10, -10);
        float nx = 0, ny = 0, nw = 0;
        node(&nx, &ny, &nw);
        ASSERT_NEAR(nw, b.w, 1) << "the widest block's node";
        // The wheel sideways (Shift held) over the flyout brings its end into the column.
        for (int i = 0; i < 40; ++i) at(column + 40, ny, {.wheel_y = -1, .mods = 1});
        node(&nx, &ny, &nw);
        float end = nx + nw;
        EXPECT_LE(end, right) << "its last input lies past the palette's right edge";
        EXPECT_GE(end, right - 80) << "scrolled no further than its end";
        // A drag from the end of the block, as drawn now, takes out that block.
        int32_t before = in.pool()->tops_count;
        float px = end - 6, py = ny;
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
        // The wheel down without Shift scrolls the flyout down, not sideways: the blocks'
        // left edges stay where the sideways scroll put them.
        auto left = [&] {
            qv_a11y_tree* t = ed->a11y_tree;
            int32_t pal = qv_a11y_find(t, qv_a11y_root(t), QV_A11Y_GROUP, "Paleta", 0);
            float x = 1e9f;
            for (int32_t n = pal >= 0 ? qv_a11y_node(t, pal)->first_child : -1; n >= 0;
                 n = qv_a11y_node(t, n)->next_sibling)
                x = std::min(x, qv_a11y_node(t, n)->x);
            return x;
        };
        at(-10, -10);
        float sideways = left();
        at(column + 40, v.y + 100, {.wheel_y = -1});
        for (int i = 0; i < 30; ++i) at(-10, -10);
        EXPECT_EQ(left(), sideways);
    }
}
