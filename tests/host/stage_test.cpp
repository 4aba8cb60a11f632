// The stage: view mapping, letterboxed rendering, item limits and image items.
#include <gtest/gtest.h>

#include <string>

#include "quovix.h"

namespace {

// Drives the stage through its public calls and checks the draw commands that come out. A test
// sets the view, pen and items, renders into an acquired renderable and reads its command array by
// index: a letterbox fill if bands are left, the background, a set-clip, the items in the order
// added, then a clear-clip. Stage and renderables are shared process state, so the fixture resets
// both before and after a test. Expected positions follow from a 480 by 360 stage with its origin
// in the middle and y pointing up.
struct Stage : ::testing::Test {
    void SetUp() override {
        qv_stage_reset();
        qv_renderable_release_all();
    }
    void TearDown() override {
        qv_stage_reset();
        qv_renderable_release_all();
    }
};

// The scale is the smaller of vw / 480 and vh / 360, and the space left over is split evenly. For
// 1000 by 600 that is min(2.083, 1.667) = 5/3: the stage takes 800 by 600 and ox is (1000 - 800) /
// 2 = 100. For 480 by 460 the scale is 1 and oy is (460 - 360) / 2 = 50.
TEST_F(Stage, ViewSizesGiveScaleOffsetsAndLetterbox) {
    struct Case {
        float vw, vh, scale, ox, oy;
        bool letterbox;
    } cases[] = {
        {960, 720, 2, 0, 0, false},
        {1000, 600, 5.0f / 3, 100, 0, true},
        {480, 360, 1, 0, 0, false},
        {480, 460, 1, 0, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vw << "x" << c.vh);
        qv_stage_set_view(c.vw, c.vh);
        qv_renderable* l = qv_renderable_acquire();
        ASSERT_TRUE(qv_stage_render(l));
        uint32_t i = 0;
        if (c.letterbox) {
            const qv_draw_cmd& fill = l->cmds[i++];
            EXPECT_EQ(fill.kind, static_cast<uint32_t>(QV_DRAW_FILL_RECT));
            EXPECT_EQ(fill.w, c.vw);
            EXPECT_EQ(fill.h, c.vh);
            EXPECT_FLOAT_EQ(fill.color[0], 0.12f);
        }
        const qv_draw_cmd& bg = l->cmds[i++];
        EXPECT_EQ(bg.kind, static_cast<uint32_t>(QV_DRAW_FILL_RECT));
        EXPECT_FLOAT_EQ(bg.x, c.ox);
        EXPECT_FLOAT_EQ(bg.y, c.oy);
        EXPECT_FLOAT_EQ(bg.w, 480 * c.scale);
        EXPECT_FLOAT_EQ(bg.h, 360 * c.scale);
        EXPECT_EQ(bg.color[0], 1.0f);
        EXPECT_EQ(l->cmds[i].kind, static_cast<uint32_t>(QV_DRAW_SET_CLIP));
        EXPECT_FLOAT_EQ(l->cmds[i].w, 480 * c.scale);
        EXPECT_EQ(l->cmds[l->count - 1].kind, static_cast<uint32_t>(QV_DRAW_CLEAR_CLIP));

        // Points map back through the same placement.
        float sx = -1, sy = -1;
        EXPECT_TRUE(qv_stage_view_to_stage(c.vw / 2, c.vh / 2, &sx, &sy));
        EXPECT_NEAR(sx, 0, 1e-4);
        EXPECT_NEAR(sy, 0, 1e-4);
        // View y grows downwards and stage y upwards, so the top left corner of the placed stage
        // is (-240, 180). Corners count as on the stage.
        EXPECT_TRUE(qv_stage_view_to_stage(c.ox, c.oy, &sx, &sy));
        EXPECT_NEAR(sx, -240, 1e-3);
        EXPECT_NEAR(sy, 180, 1e-3);
        EXPECT_TRUE(qv_stage_view_to_stage(c.ox + 480 * c.scale, c.oy + 360 * c.scale, &sx, &sy));
        EXPECT_NEAR(sx, 240, 1e-3);
        EXPECT_NEAR(sy, -180, 1e-3);
        qv_renderable_release_all();
    }
}

TEST_F(Stage, PointsOutsideTheStageAreConvertedButNotOnIt) {
    qv_stage_set_view(1000, 600);
    float sx = 0, sy = 0;
    // (50 - 500) / (5/3) = -270, which is 30 units left of the edge at -240. The outputs are
    // written even though the answer is false.
    EXPECT_FALSE(qv_stage_view_to_stage(50, 300, &sx, &sy));  // in the left letterbox band
    EXPECT_FLOAT_EQ(sx, -270);
    EXPECT_FLOAT_EQ(sy, 0);
    EXPECT_FALSE(qv_stage_view_to_stage(500, -3, nullptr, nullptr));
    // A view that is not above 0 is refused and the previous one stays.
    qv_stage_set_view(0, 100);
    qv_stage_set_view(100, -1);
    EXPECT_TRUE(qv_stage_view_to_stage(500, 300, &sx, &sy));
    EXPECT_NEAR(sx, 0, 1e-4);
}

TEST_F(Stage, ItemsRenderAtTheirMappedPlaces) {
    qv_stage_set_view(960, 720);  // scale 2, no offsets
    qv_stage_set_pen(255, 0, 0);
    qv_stage_set_pen_size(3);
    qv_stage_rect(0, 0, 100, 50);
    qv_stage_circle(10, 20, 5);
    qv_stage_line(-240, 180, 240, -180);
    ASSERT_EQ(qv_stage_text("oi", 0, 0), 2u);
    qv_renderable* l = qv_renderable_acquire();
    ASSERT_TRUE(qv_stage_render(l));
    ASSERT_EQ(l->count, 7u);  // background, clip, 4 items, clear clip
    // Rectangles are given by their centre: the middle of the view is (480, 360) and 100 by 50
    // doubles to 200 by 100, so the top left corner is (480 - 100, 360 - 50).
    const qv_draw_cmd& rect = l->cmds[2];
    EXPECT_EQ(rect.kind, static_cast<uint32_t>(QV_DRAW_FILL_RECT));
    EXPECT_FLOAT_EQ(rect.x, 380);
    EXPECT_FLOAT_EQ(rect.y, 310);
    EXPECT_FLOAT_EQ(rect.w, 200);
    EXPECT_FLOAT_EQ(rect.h, 100);
    EXPECT_EQ(rect.color[0], 1.0f);
    EXPECT_EQ(rect.color[1], 0.0f);
    EXPECT_EQ(rect.color[3], 1.0f);
    const qv_draw_cmd& circle = l->cmds[3];
    EXPECT_FLOAT_EQ(circle.x, 500);
    EXPECT_FLOAT_EQ(circle.y, 320);
    EXPECT_FLOAT_EQ(circle.param, 10);
    const qv_draw_cmd& line = l->cmds[4];
    EXPECT_FLOAT_EQ(line.x, 0);
    EXPECT_FLOAT_EQ(line.y, 0);
    EXPECT_FLOAT_EQ(line.w, 960);
    EXPECT_FLOAT_EQ(line.h, 720);
    EXPECT_FLOAT_EQ(line.param, 6);
    const qv_draw_cmd& text = l->cmds[5];
    EXPECT_EQ(text.kind, static_cast<uint32_t>(QV_DRAW_TEXT));
    EXPECT_STREQ(text.text, "oi");
    // 28 is 14 times the scale 2; y is moved down from the middle by 0.36 of that size, about
    // 10.08.
    EXPECT_FLOAT_EQ(text.size, 28);
    EXPECT_FLOAT_EQ(text.x, 480);
    EXPECT_FLOAT_EQ(text.y, 360 + 0.36f * 28);
}

TEST_F(Stage, ColoursAndPenAreClampedAndKeptPerItem) {
    qv_stage_rect(0, 0, 10, 10);  // initial pen colour
    // Channels are limited to 0 to 255 and then divided by 255: 300 gives 1, -5 gives 0 and 128
    // gives 128 / 255. The rectangle added before this call keeps the initial colour.
    qv_stage_set_pen(300, -5, 128);
    qv_stage_set_pen_size(0.2f);
    qv_stage_line(0, 0, 1, 1);
    qv_stage_set_background(-1, 510, 51);
    qv_renderable* l = qv_renderable_acquire();
    qv_stage_render(l);
    EXPECT_FLOAT_EQ(l->cmds[0].color[0], 0);
    EXPECT_FLOAT_EQ(l->cmds[0].color[1], 1);
    EXPECT_FLOAT_EQ(l->cmds[0].color[2], 0.2f);
    EXPECT_FLOAT_EQ(l->cmds[2].color[0], 76 / 255.0f);
    EXPECT_FLOAT_EQ(l->cmds[2].color[1], 151 / 255.0f);
    EXPECT_FLOAT_EQ(l->cmds[2].color[2], 1);
    EXPECT_FLOAT_EQ(l->cmds[3].color[0], 1);
    EXPECT_FLOAT_EQ(l->cmds[3].color[1], 0);
    EXPECT_FLOAT_EQ(l->cmds[3].color[2], 128 / 255.0f);
    EXPECT_FLOAT_EQ(l->cmds[3].param, 1);  // pen size below 1 becomes 1
}

TEST_F(Stage, ClearKeepsSettingsAndResetRestoresThem) {
    qv_stage_set_background(0, 0, 0);
    qv_stage_set_pen_size(7);
    qv_stage_set_view(960, 720);
    qv_stage_line(0, 0, 1, 1);
    qv_stage_clear();
    qv_stage_line(0, 0, 1, 1);
    qv_renderable* l = qv_renderable_acquire();
    qv_stage_render(l);
    // Background, clip, the line added after the clear and the clear-clip; a fifth command would
    // mean that the first line survived.
    ASSERT_EQ(l->count, 4u);
    EXPECT_EQ(l->cmds[0].color[0], 0.0f);
    // Pen size 7 at scale 2, so both the pen size and the view came through the clear.
    EXPECT_FLOAT_EQ(l->cmds[2].param, 14);

    qv_stage_reset();
    qv_stage_line(0, 0, 1, 1);
    qv_renderable* m = qv_renderable_acquire();
    qv_stage_render(m);
    ASSERT_EQ(m->count, 4u);
    EXPECT_EQ(m->cmds[0].w, 480.0f);  // view back to 480 by 360
    EXPECT_EQ(m->cmds[0].color[0], 1.0f);
    EXPECT_FLOAT_EQ(m->cmds[2].param, 2);
}

TEST_F(Stage, HoldsAtMost4000Items) {
    for (int i = 0; i < 4000; ++i) qv_stage_circle(0, 0, 1);
    // One item past the limit. Its refusal shows in the count of 4003 below: background, clip,
    // 4000 items and clear-clip.
    qv_stage_circle(0, 0, 1);
    EXPECT_EQ(qv_stage_text("cheio", 0, 0), 0u);
    qv_image* img = qv_image_new(1, 1, 4);
    EXPECT_FALSE(qv_stage_image(img, 0, 0));
    EXPECT_EQ(qv_object_refs(&img->header), 1);  // a refused image is not retained
    qv_image_release(img);
    qv_renderable* l = qv_renderable_acquire();
    qv_stage_render(l);
    EXPECT_EQ(l->count, 4003u);
    // Cleared, the array takes items again.
    qv_stage_clear();
    EXPECT_EQ(qv_stage_text("de novo", 0, 0), 7u);
}

TEST_F(Stage, RenderingStopsWhereTheClearClipStillFits) {
    // With 8150 commands already in the list, the background and the clip make 8152. Circles then
    // go in until the count is 8190, which is 38 of the 100, and the clear-clip follows as number
    // 8191.
    for (int i = 0; i < 100; ++i) qv_stage_circle(0, 0, 1);
    qv_renderable* l = qv_renderable_acquire();
    for (int i = 0; i < 8150; ++i) qv_draw_clear_clip(l);
    ASSERT_TRUE(qv_stage_render(l));
    EXPECT_EQ(l->count, 8191u);  // items while the list held at most 8189, then the clear clip
    EXPECT_EQ(l->cmds[8190].kind, static_cast<uint32_t>(QV_DRAW_CLEAR_CLIP));
    EXPECT_EQ(l->cmds[8189].kind, static_cast<uint32_t>(QV_DRAW_FILL_CIRCLE));
    EXPECT_FALSE(qv_stage_render(nullptr));
}

TEST_F(Stage, TextsAreCutTo95BytesAtACharacterBoundary) {
    // The accented letter would take bytes 95 and 96. A plain cut at 95 would keep half of it, so
    // the text stops at 94. "fim" is a separate literal because its f would otherwise be read as
    // part of the hex escape.
    std::string text = std::string(94, 'a') + "\xC3\xA9" + "fim";
    // The result is the full length given, 94 + 2 + 3 = 99, not the length kept.
    EXPECT_EQ(qv_stage_text(text.c_str(), 0, 0), text.size());
    EXPECT_EQ(qv_stage_text(nullptr, 0, 0), 0u);  // counts as empty, still added
    qv_renderable* l = qv_renderable_acquire();
    qv_stage_render(l);
    ASSERT_EQ(l->count, 4u);  // the empty text draws nothing
    EXPECT_EQ(std::string(l->cmds[2].text), std::string(94, 'a'));
}

TEST_F(Stage, ImageItemOutlivesItsCreatorsReference) {
    qv_stage_set_view(960, 720);
    qv_image* img = qv_image_new(8, 4, 4);
    ASSERT_NE(img, nullptr);
    qv_image_set_pixel(img, 7, 3, 10, 20, 30, 255);
    ASSERT_TRUE(qv_stage_image_zoom(img, 0, 0, 2));
    ASSERT_TRUE(qv_stage_image_zoom(img, 10, 10, -1));  // zoom not above 0 counts as 1
    qv_image_release(img);                              // the block that made it is gone

    qv_renderable* l = qv_renderable_acquire();
    ASSERT_TRUE(qv_stage_render(l));
    ASSERT_EQ(l->count, 5u);
    const qv_draw_cmd& big = l->cmds[2];
    EXPECT_EQ(big.kind, static_cast<uint32_t>(QV_DRAW_IMAGE));
    // 8 by 4 times zoom 2 times scale 2 gives 32 by 16, centred on the middle of the view.
    EXPECT_FLOAT_EQ(big.w, 32);
    EXPECT_FLOAT_EQ(big.h, 16);
    EXPECT_FLOAT_EQ(big.x, 480 - 16);
    EXPECT_FLOAT_EQ(big.y, 360 - 8);
    EXPECT_FLOAT_EQ(l->cmds[3].w, 16);
    uint8_t b = 0;
    ASSERT_TRUE(qv_image_get_pixel(big.image, 7, 3, nullptr, nullptr, &b, nullptr));
    EXPECT_EQ(b, 30);

    // Clearing the stage while the frame's list still shows the image keeps it alive.
    qv_stage_clear();
    ASSERT_TRUE(qv_image_get_pixel(big.image, 7, 3, nullptr, nullptr, &b, nullptr));
    EXPECT_EQ(b, 30);
    qv_renderable_release_all();  // last reference gone; the sanitizer build checks for leaks
}

TEST_F(Stage, ImagesFromTheStoreByNameAndNumber) {
    qv_image_store_clear();
    qv_image* img = qv_image_new(2, 2, 3);
    ASSERT_EQ(qv_image_store_put("gato.png", img), 1);
    qv_image_release(img);
    // The name is found without its extension, and the number is the 1 that put returned.
    EXPECT_TRUE(qv_stage_image_named("gato", 0, 0));
    EXPECT_TRUE(qv_stage_image_number(1, 0, 0));
    // A failed lookup adds no item, so the count below is 5: background, clip, two images and
    // clear-clip.
    EXPECT_FALSE(qv_stage_image_named("cachorro", 0, 0));
    EXPECT_FALSE(qv_stage_image_number(2, 0, 0));
    EXPECT_FALSE(qv_stage_image(nullptr, 0, 0));
    qv_image_store_clear();  // the items keep the image after the store lets go
    qv_renderable* l = qv_renderable_acquire();
    qv_stage_render(l);
    ASSERT_EQ(l->count, 5u);
    EXPECT_EQ(qv_image_width(l->cmds[3].image), 2);
}

}  // namespace
