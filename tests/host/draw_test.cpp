// Draw lists: the pool of four, appending, polygons, merging and text measuring.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "quovix.h"

namespace {

// Tests acquire lists from the pool, append commands through the qv_draw calls and then read count
// and cmds straight from the list. The pool outlives a single test, so the fixture empties it
// before and after each one; a list left over would change which slot the next test gets, or use
// up one of the four. Order matters throughout, because a command is found again by its position
// in cmds. Coordinates are mostly small whole numbers, which floats hold exactly, so plain
// equality is enough.
struct DrawList : ::testing::Test {
    void SetUp() override { qv_renderable_release_all(); }
    void TearDown() override { qv_renderable_release_all(); }
};

TEST_F(DrawList, PoolHandsOutFourListsThenNullUntilReleased) {
    qv_renderable* lists[4];
    for (auto*& l : lists) {
        l = qv_renderable_acquire();
        ASSERT_NE(l, nullptr);
        // Leaves one command in each list, so the zero counts checked after acquiring again show
        // that the list was really emptied.
        qv_draw_clear(l, 0, 0, 0, 1);
    }
    EXPECT_NE(lists[0], lists[1]);
    EXPECT_NE(lists[2], lists[3]);
    EXPECT_EQ(qv_renderable_acquire(), nullptr);

    qv_renderable foreign{};
    qv_renderable_release(&foreign);  // not from the pool: ignored
    qv_renderable_release(nullptr);
    // Still null: had either release above freed a slot, this call would return a list.
    EXPECT_EQ(qv_renderable_acquire(), nullptr);

    // This is the only free slot, so the next acquire has to return the same address.
    qv_renderable_release(lists[2]);
    qv_renderable* again = qv_renderable_acquire();
    EXPECT_EQ(again, lists[2]);
    EXPECT_EQ(again->count, 0u);

    qv_renderable_release_all();
    qv_renderable* first = qv_renderable_acquire();
    // With all four slots free, the search starts over at the first one.
    EXPECT_EQ(first, lists[0]);
    EXPECT_EQ(first->count, 0u);
}

TEST_F(DrawList, FullListDropsFurtherCommands) {
    qv_renderable* l = qv_renderable_acquire();
    // The index goes into x, so the last slot shows which command it holds: 8191 if the extra
    // rectangle was dropped, -1 if it overwrote the slot.
    for (int i = 0; i < QV_DRAW_MAX_COMMANDS; ++i) qv_draw_fill_rect(l, i, 0, 1, 1, 1, 1, 1, 1);
    ASSERT_EQ(l->count, 8192u);
    qv_draw_fill_rect(l, -1, -1, 1, 1, 1, 1, 1, 1);
    qv_draw_text_font(l, "x", 3, 0, 0, 12, 0, 0, 0, 1);
    EXPECT_EQ(l->count, 8192u);
    EXPECT_EQ(l->cmds[8191].x, 8191.0f);
    // A dropped text with a font must not write its family into the last command.
    EXPECT_EQ(l->cmds[8191].param, 0.0f);
}

TEST_F(DrawList, NullListAndBadArgumentsAreIgnored) {
    // The calls on a null list have no result to compare; the test passes this part by returning
    // from them.
    qv_draw_clear(nullptr, 0, 0, 0, 0);
    qv_draw_fill_rect(nullptr, 0, 0, 1, 1, 0, 0, 0, 0);
    qv_draw_text(nullptr, "a", 0, 0, 1, 0, 0, 0, 0);
    qv_draw_text_font(nullptr, "a", 1, 0, 0, 1, 0, 0, 0, 0);
    qv_draw_clear_clip(nullptr);
    qv_draw_merge_offset(nullptr, nullptr, 1, 1);
    qv_draw_poly_set(nullptr, nullptr, 3);
    EXPECT_EQ(qv_draw_poly_get(nullptr, nullptr), 0);

    qv_renderable* l = qv_renderable_acquire();
    qv_draw_text(l, nullptr, 0, 0, 10, 0, 0, 0, 1);
    qv_draw_text(l, "", 0, 0, 10, 0, 0, 0, 1);
    qv_draw_image(l, nullptr, 0, 0, 1, 1);
    const float pts[4] = {0, 0, 1, 1};
    // Two points enclose no area, so no command is added, and neither is one for a null array
    // whatever its count says.
    qv_draw_fill_poly(l, pts, 2, 0, 0, 0, 1);
    qv_draw_fill_poly(l, nullptr, 5, 0, 0, 0, 1);
    EXPECT_EQ(l->count, 0u);
}

TEST_F(DrawList, EachKindSetsItsFields) {
    qv_renderable* l = qv_renderable_acquire();
    qv_draw_clear(l, 0.1f, 0.2f, 0.3f, 0.4f);
    qv_draw_fill_rect(l, 1, 2, 3, 4, 1, 0, 0, 1);
    qv_draw_fill_rrect(l, 1, 2, 3, 4, 5, 1, 0, 0, 1);
    qv_draw_fill_circle(l, 7, 8, 9, 1, 0, 0, 1);
    qv_draw_stroke_line(l, 1, 2, 3, 4, 6, 1, 0, 0, 1);
    qv_draw_stroke_rect(l, 1, 2, 3, 4, 2, 1, 0, 0, 1);
    qv_draw_stroke_circle(l, 7, 8, 9, 3, 1, 0, 0, 1);
    qv_draw_set_clip(l, 1, 2, 3, 4);
    qv_draw_clear_clip(l);
    qv_draw_text(l, "ola", 5, 6, 14, 0, 0, 1, 1);
    qv_draw_text_font(l, "ola", 2, 5, 6, 14, 0, 0, 1, 1);

    // One row for each call above and in the same order, since the loop pairs cmds[i] with
    // cases[i]. The fields change meaning with the kind: a line keeps its end point in w and h and
    // its width in param, circles keep the radius in param, a stroked circle puts its width in w,
    // and text keeps the font in param, 0 when none was given.
    struct Case {
        uint32_t kind;
        float x, y, w, h, param;
    } cases[] = {
        {QV_DRAW_CLEAR, 0, 0, 0, 0, 0},         {QV_DRAW_FILL_RECT, 1, 2, 3, 4, 0},
        {QV_DRAW_FILL_RRECT, 1, 2, 3, 4, 5},    {QV_DRAW_FILL_CIRCLE, 7, 8, 0, 0, 9},
        {QV_DRAW_LINE, 1, 2, 3, 4, 6},          {QV_DRAW_STROKE_RECT, 1, 2, 3, 4, 2},
        {QV_DRAW_STROKE_CIRCLE, 7, 8, 3, 0, 9}, {QV_DRAW_SET_CLIP, 1, 2, 3, 4, 0},
        {QV_DRAW_CLEAR_CLIP, 0, 0, 0, 0, 0},    {QV_DRAW_TEXT, 5, 6, 0, 0, 0},
        {QV_DRAW_TEXT, 5, 6, 0, 0, 2},
    };
    // Stops the test on a mismatch, so the loop doesn't compare slots that were never filled.
    ASSERT_EQ(l->count, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const qv_draw_cmd& c = l->cmds[i];
        EXPECT_EQ(c.kind, cases[i].kind);
        EXPECT_EQ(c.x, cases[i].x);
        EXPECT_EQ(c.y, cases[i].y);
        EXPECT_EQ(c.w, cases[i].w);
        EXPECT_EQ(c.h, cases[i].h);
        EXPECT_EQ(c.param, cases[i].param);
    }
    EXPECT_EQ(l->cmds[0].color[3], 0.4f);
    EXPECT_STREQ(l->cmds[9].text, "ola");
    EXPECT_EQ(l->cmds[9].size, 14.0f);
    EXPECT_EQ(l->cmds[9].color[2], 1.0f);
}

TEST_F(DrawList, TextsAreCutTo127BytesAtACharacterBoundary) {
    // kept is in bytes. With 126 letters before it, the two bytes of é would be bytes 127 and 128;
    // keeping 127 would leave half a character, so the cut moves back to 126.
    struct Case {
        std::string text;
        size_t kept;
    } cases[] = {
        {std::string(200, 'a'), 127},
        {std::string(127, 'a'), 127},
        {std::string(126, 'a') + "\xC3\xA9" + "zz", 126},         // é would straddle byte 127
        {std::string(125, 'a') + "\xC3\xA9" + "zz", 127},         // é ends at byte 127
        {std::string(125, 'a') + "\xE2\x82\xAC", 125},            // € cut short
        {std::string(124, 'a') + "\xF0\x9F\x98\x80" + "b", 124},  // emoji cut short
    };
    qv_renderable* l = qv_renderable_acquire();
    for (const Case& c : cases) {
        qv_draw_text(l, c.text.c_str(), 0, 0, 10, 0, 0, 0, 1);
        // The cases share one list, so the newest command is the one at count - 1.
        const qv_draw_cmd& cmd = l->cmds[l->count - 1];
        EXPECT_EQ(std::string(cmd.text), c.text.substr(0, c.kept));
    }
}

TEST_F(DrawList, PolygonsKeepSixteenPointsAndTheirBoundingBox) {
    float pts[40];
    for (int i = 0; i < 20; ++i) {
        pts[2 * i] = static_cast<float>(i);       // x 0..19
        pts[2 * i + 1] = static_cast<float>(-i);  // y 0..-19
    }
    qv_renderable* l = qv_renderable_acquire();
    qv_draw_fill_poly(l, pts, 20, 0, 1, 0, 1);
    ASSERT_EQ(l->count, 1u);
    const qv_draw_cmd& c = l->cmds[0];
    EXPECT_EQ(c.kind, static_cast<uint32_t>(QV_DRAW_FILL_POLY));
    EXPECT_EQ(c.param, 16.0f);
    // The box covers the 16 points kept, not the 20 given.
    EXPECT_EQ(c.x, 0.0f);
    // x and y hold the smallest coordinates and w and h the extent. The kept points run from (0,0)
    // to (15,-15), giving y -15 and h 15; all 20 points would have given -19 and 19.
    EXPECT_EQ(c.y, -15.0f);
    EXPECT_EQ(c.w, 15.0f);
    EXPECT_EQ(c.h, 15.0f);
    // Room for 16 points as x, y pairs, the most a read returns; the last pair is at 30 and 31.
    float out[32];
    ASSERT_EQ(qv_draw_poly_get(&c, out), 16);
    EXPECT_EQ(out[30], 15.0f);
    EXPECT_EQ(out[31], -15.0f);

    qv_draw_cmd cmd{};
    // A negative count is stored as zero points with an empty box.
    qv_draw_poly_set(&cmd, pts, -4);
    EXPECT_EQ(cmd.param, 0.0f);
    EXPECT_EQ(cmd.w, 0.0f);
    EXPECT_EQ(qv_draw_poly_get(&cmd, out), 0);
    cmd.param = 99;  // a corrupted count is clamped on reading
    EXPECT_EQ(qv_draw_poly_get(&cmd, out), 16);
    cmd.param = -3;
    EXPECT_EQ(qv_draw_poly_get(&cmd, out), 0);
}

TEST_F(DrawList, MergeMovesEachKindByTheOffset) {
    qv_renderable* src = qv_renderable_acquire();
    qv_renderable* dst = qv_renderable_acquire();
    qv_draw_clear(src, 1, 1, 1, 1);
    qv_draw_stroke_line(src, 0, 0, 10, 0, 1, 0, 0, 0, 1);
    qv_draw_fill_rect(src, 1, 1, 4, 4, 0, 0, 0, 1);
    const float tri[6] = {0, 0, 10, 0, 0, 10};
    qv_draw_fill_poly(src, tri, 3, 0, 0, 0, 1);
    qv_draw_clear_clip(src);
    qv_draw_set_clip(src, 0, 0, 50, 50);
    // Written into the slot by hand, which is zeroed first so that only kind and x are set; count
    // goes up with the last write.
    src->cmds[src->count] = qv_draw_cmd{};
    src->cmds[src->count].kind = 42;  // unknown kinds travel unchanged
    src->cmds[src->count++].x = 3;

    qv_draw_merge_offset(dst, src, 5, 5);
    ASSERT_EQ(dst->count, src->count);
    EXPECT_EQ(dst->cmds[0].x, 0.0f);
    const qv_draw_cmd& line = dst->cmds[1];
    EXPECT_EQ(line.x, 5.0f);
    EXPECT_EQ(line.y, 5.0f);
    // A line's w and h are its end point, so they move too: (10,0) becomes (15,5). The rectangle
    // below keeps its width of 4.
    EXPECT_EQ(line.w, 15.0f);
    EXPECT_EQ(line.h, 5.0f);
    EXPECT_EQ(dst->cmds[2].x, 6.0f);
    EXPECT_EQ(dst->cmds[2].w, 4.0f);
    float out[32];
    // The points move together with the box: (10,0) becomes (15,5) and (0,10) becomes (5,15),
    // while the box width stays 10.
    ASSERT_EQ(qv_draw_poly_get(&dst->cmds[3], out), 3);
    EXPECT_EQ(out[2], 15.0f);
    EXPECT_EQ(out[5], 15.0f);
    EXPECT_EQ(dst->cmds[3].x, 5.0f);
    EXPECT_EQ(dst->cmds[3].w, 10.0f);
    EXPECT_EQ(dst->cmds[5].x, 5.0f);
    EXPECT_EQ(dst->cmds[6].x, 3.0f);

    // Into itself: the commands present at the start are copied once.
    qv_draw_merge_offset(src, src, 1, 0);
    // Seven commands become 14. If the loop followed the growing count, it would copy its own
    // copies until the list was full.
    EXPECT_EQ(src->count, 14u);
    // Copying stops when the destination is full.
    dst->count = 8190;
    // Two slots are left for 14 commands, so just the first two are copied.
    qv_draw_merge_offset(dst, src, 0, 0);
    EXPECT_EQ(dst->count, 8192u);
}

TEST_F(DrawList, MeasureCountsCodePoints) {
    // Each code point is 0.55 of the size wide: four of them at size 10 give 22, although é takes
    // two bytes. The four-byte emoji below counts once: 0.55 x 20 = 11.
    EXPECT_FLOAT_EQ(qv_measure_text("caf\xC3\xA9", 10), 22.0f);
    EXPECT_FLOAT_EQ(qv_measure_text("", 10), 0.0f);
    EXPECT_FLOAT_EQ(qv_measure_text(nullptr, 10), 0.0f);
    EXPECT_FLOAT_EQ(qv_measure_text("\xF0\x9F\x98\x80", 20), 11.0f);
}

TEST_F(DrawList, ImageCommandsKeepTheirImageUntilTheListIsReleased) {
    qv_image* img = qv_image_new(4, 4, 4);
    ASSERT_NE(img, nullptr);
    qv_image_set_pixel(img, 1, 1, 9, 8, 7, 255);
    qv_renderable* a = qv_renderable_acquire();
    qv_renderable* b = qv_renderable_acquire();
    qv_draw_image(a, img, 0, 0, 4, 4);
    qv_draw_merge_offset(b, a, 10, 0);
    // One reference belongs to the creator, one to the command in a and one to its merged copy in
    // b.
    EXPECT_EQ(qv_object_refs(&img->header), 3);
    qv_image_release(img);  // the creator lets go before the frame is presented

    uint8_t r = 0;
    ASSERT_TRUE(qv_image_get_pixel(b->cmds[0].image, 1, 1, &r, nullptr, nullptr, nullptr));
    EXPECT_EQ(r, 9);
    // Drops the reference held by a; the one held by b keeps the pixels alive.
    qv_renderable_release(a);
    EXPECT_EQ(a->cmds[0].image, nullptr);  // a released list no longer points at it
    ASSERT_TRUE(qv_image_get_pixel(b->cmds[0].image, 1, 1, &r, nullptr, nullptr, nullptr));
    EXPECT_EQ(r, 9);
    EXPECT_EQ(qv_object_refs(&b->cmds[0].image->header), 1);
    qv_renderable_release_all();  // drops the last reference; the sanitizer build checks no leak
    EXPECT_EQ(b->cmds[0].image, nullptr);
}

TEST_F(DrawList, ListsOutsideThePoolDoNotTakeReferences) {
    qv_image* img = qv_image_new(2, 2, 3);
    auto own = std::make_unique<qv_renderable>();
    own->count = 0;
    qv_draw_image(own.get(), img, 0, 0, 2, 2);
    ASSERT_EQ(own->count, 1u);
    EXPECT_EQ(own->cmds[0].image, img);
    // The command only borrows the image here, so the creator's reference must last as long as the
    // command is used.
    EXPECT_EQ(qv_object_refs(&img->header), 1);
    qv_image_release(img);
}

}  // namespace
