// The vector-drawing library: the rasteriser's pixel tables, its budget and clipping on
// hostile drawings, the caps on drawings and paths, and the blocks through a runtime.
#include <memory>
#include <vector>

#include "quovix.h"
#include "qv_vg.h"
#include "vg_util.h"

namespace {

using namespace vgtest;

struct drawing_release {
    void operator()(qv_vector_data* d) const { qv_vector_data_release(d); }
};
struct image_release {
    void operator()(qv_image* i) const { qv_image_release(i); }
};
using drawing = std::unique_ptr<qv_vector_data, drawing_release>;
using image = std::unique_ptr<qv_image, image_release>;

drawing new_drawing() { return drawing(qv_vg_new()); }

image render(const drawing& d, int w, int h, float scale = 1) {
    return image(qv_vg_render(d.get(), w, h, scale));
}

TEST(VgRaster, EmptyDrawingIsTransparentAndBadSizesFailWithAText) {
    drawing d = new_drawing();
    image img = render(d, 7, 5);
    ASSERT_TRUE(img);
    EXPECT_EQ(qv_image_width(img.get()), 7);
    EXPECT_EQ(qv_image_height(img.get()), 5);
    EXPECT_EQ(covered(img.get()), 0);
    struct Case {
        int w, h;
        const char* error;
    };
    for (const Case& c :
         {Case{0, 5, "tamanho invalido (0x5)"}, Case{5, -1, "tamanho invalido (5x-1)"},
          Case{100000, 2, "tamanho invalido (100000x2)"}}) {
        EXPECT_FALSE(render(d, c.w, c.h));
        EXPECT_STREQ(qv_vg_last_error(), c.error);
    }
    EXPECT_FALSE(qv_vg_render(nullptr, 4, 4, 1));
    EXPECT_STREQ(qv_vg_last_error(), "sem desenho");
}

TEST(VgRaster, RectangleCoverageTable) {
    struct Case {
        float x, y, w, h, scale;
        const char* cols;
        const char* rows;
    };
    const Case cases[] = {
        {0, 0, 10, 10, 1, "0..9", "0..9"},
        {0.5f, 0.5f, 2, 2, 1, "0..2", "0..2"},  // floor(0.5) .. ceil(2.5) - 1
        {1, 2, 3, 4, 2, "2..7", "4..11"},       // scaled before the floors
        {-5, -5, 7, 7, 1, "0..1", "0..1"},      // clipped at the image's edge
        {3, 3, 0, 0, 1, "", ""},
    };
    for (const Case& c : cases) {
        drawing d = new_drawing();
        ASSERT_TRUE(qv_vg_rect(d.get(), c.x, c.y, c.w, c.h, 1, 0, 0, 1));
        image img = render(d, 16, 16, c.scale);
        ASSERT_TRUE(img);
        int probe_col = c.cols[0] ? c.cols[0] - '0' : 3,
            probe_row = c.rows[0] ? c.rows[0] - '0' : 3;
        EXPECT_EQ(runs(img.get(), probe_row, false), c.cols) << c.x << "," << c.y;
        EXPECT_EQ(runs(img.get(), probe_col, true), c.rows) << c.x << "," << c.y;
    }
}

TEST(VgRaster, OpenSquareFillsBothSpanEndsAndNoRowTen) {
    drawing d = new_drawing();
    const double sq[] = {0, 0, 10, 0, 10, 10, 0, 10};
    ASSERT_TRUE(qv_vg_polygon(d.get(), sq, 4, false, 0, 0, 1, 1));
    image img = render(d, 16, 16);
    ASSERT_TRUE(img);
    for (int row = 0; row < 10; ++row) EXPECT_EQ(runs(img.get(), row, false), "0..10") << row;
    EXPECT_EQ(runs(img.get(), 10, false), "");
    EXPECT_EQ(px(img.get(), 5, 5), (rgba{0, 0, 255, 255}));

    // Closed, the same square is also outlined one pixel (times the scale) in its colour.
    drawing c = new_drawing();
    ASSERT_TRUE(qv_vg_polygon(c.get(), sq, 4, true, 0, 0, 1, 1));
    image closed = render(c, 16, 16);
    EXPECT_EQ(runs(closed.get(), 10, false), "0..9");  // the corner's centre is 0.7 away
    EXPECT_EQ(runs(closed.get(), 5, true), "0..10");
}

TEST(VgRaster, StrokeWidthsAtScaleOneAndTwo) {
    struct Case {
        float y, width, scale;
        int column;
        const char* rows;
    };
    const Case cases[] = {
        {5.5f, 0, 1, 8, "5..5"},  // width 0 strokes one pixel
        {5.5f, 1, 1, 8, "5..5"},
        {5, 3, 2, 14, "7..12"},  // width 3 at scale 2 is 6 pixels
        {5, 4, 1, 8, "3..6"},
    };
    for (const Case& c : cases) {
        drawing d = new_drawing();
        ASSERT_TRUE(qv_vg_line(d.get(), 2, c.y, 12, c.y, 0, 0, 0, 1, c.width));
        image img = render(d, 32, 32, c.scale);
        ASSERT_TRUE(img);
        EXPECT_EQ(runs(img.get(), c.column, true), c.rows) << c.width << " at " << c.scale;
    }
    // Round caps: at scale 1 a width-4 line from x 2 reaches back to column 0.
    drawing d = new_drawing();
    qv_vg_line(d.get(), 2, 5, 12, 5, 0, 0, 0, 1, 4);
    EXPECT_EQ(runs(render(d, 32, 32).get(), 5, false), "0..13");
}

// Expected bytes from an independent float32 model of the compositing formula (numpy).
TEST(VgRaster, BlendBytesAreExact) {
    struct Step {
        float r, g, b, a;
        rgba expect;
    };
    const Step steps[] = {
        {1, 0, 0, 0.5f, {255, 0, 0, 128}},
        {0, 0, 1, 0.5f, {85, 0, 170, 192}},
        {0.2f, 0.4f, 0.6f, 0.25f, {75, 31, 165, 208}},
        {0, 1, 0, 0, {75, 31, 165, 208}},  // alpha 0 paints nothing
        {0, 1, 0, 1, {0, 255, 0, 255}},
    };
    drawing d = new_drawing();
    for (const Step& s : steps) {
        ASSERT_TRUE(qv_vg_rect(d.get(), 0, 0, 2, 2, s.r, s.g, s.b, s.a));
        image img = render(d, 2, 2);
        EXPECT_EQ(px(img.get(), 1, 1), s.expect) << s.r << "," << s.g << "," << s.b << "," << s.a;
    }
    // A colour before any fill or stroke is transparent, so a bare rect paints nothing.
    drawing bare = new_drawing();
    qv_vector_rect(bare.get(), 0, 0, 2, 2);
    EXPECT_EQ(covered(render(bare, 2, 2).get()), 0);
    // Two crossing translucent segments of one stroke blend twice where they overlap.
    drawing x = new_drawing();
    qv_vector_fill(x.get(), 1, 0, 0, 0.5f);
    qv_vector_begin_path(x.get());
    qv_vector_move_to(x.get(), 0, 5.5f);
    qv_vector_line_to(x.get(), 10, 5.5f);
    qv_vector_line_to(x.get(), 10, 0);
    qv_vector_line_to(x.get(), 5.5f, 0);
    qv_vector_line_to(x.get(), 5.5f, 10);
    qv_vector_stroke(x.get(), 1, 0, 0, 0.5f, 1);
    image xi = render(x, 12, 12);
    EXPECT_EQ(px(xi.get(), 2, 5), (rgba{255, 0, 0, 128}));
    EXPECT_EQ(px(xi.get(), 5, 5), (rgba{255, 0, 0, 192}));
}

TEST(VgRaster, EvenOddLeavesHoles) {
    // One polygon running round an outer and an inner square: the inner one is a hole.
    const double ring[] = {0, 0, 20, 0, 20, 20, 0, 20, 0, 0, 5, 5, 15, 5, 15, 15, 5, 15, 5, 5};
    drawing d = new_drawing();
    ASSERT_TRUE(qv_vg_polygon(d.get(), ring, 10, false, 0, 0, 0, 1));
    image img = render(d, 24, 24);
    EXPECT_EQ(runs(img.get(), 10, false), "0..5,15..20");
    EXPECT_EQ(px(img.get(), 10, 10)[3], 0);
    EXPECT_EQ(px(img.get(), 2, 10)[3], 255);
    // A bow tie: the band where the two triangles overlap is unfilled (even-odd).
    const double star[] = {2, 2, 18, 2, 2, 18, 18, 18};
    drawing s = new_drawing();
    qv_vg_polygon(s.get(), star, 4, false, 0, 0, 0, 1);
    image si = render(s, 24, 24);
    EXPECT_EQ(px(si.get(), 10, 4)[3], 255);
    EXPECT_EQ(px(si.get(), 4, 10)[3], 0);
}

TEST(VgRaster, CirclesAndTheirBoundingBox) {
    drawing d = new_drawing();
    qv_vg_circle(d.get(), 8, 8, 3, 1, 1, 1, 1);
    image img = render(d, 16, 16);
    EXPECT_EQ(runs(img.get(), 8, false), "5..10");
    EXPECT_EQ(runs(img.get(), 8, true), "5..10");
    EXPECT_EQ(covered(img.get()), 32);  // centres within 3 of (8, 8)
}

// Each finishes quickly: huge sizes are clipped in double and the work is budgeted. The
// bound is processor time with room for the sanitizers and a loaded machine (the zigzag
// takes about 0.4 s plain, past 1 s under both); a drawing whose work ran away would take
// far longer. Speed itself is for the benchmarks.
TEST(VgRaster, HostileDrawingsEndInBoundedTime) {
    struct Case {
        const char* what;
        void (*build)(qv_vector_data*);
        const char* error;
    };
    const Case cases[] = {
        {"circle of radius 1e9",
         [](qv_vector_data* d) { qv_vg_circle(d, 10, 10, 1e9f, 1, 0, 0, 1); }, nullptr},
        {"huge coordinates",
         [](qv_vector_data* d) {
             qv_vg_rect(d, -3e38f, -3e38f, 3.4e38f, 3.4e38f, 1, 0, 0, 1);
             qv_vg_line(d, -1e30f, 5, 1e30f, 5, 0, 0, 1, 1, 1e30f);
             const double tri[] = {-1e30, -1e30, 1e30, 0, 0, 1e30};
             qv_vg_polygon(d, tri, 3, true, 0, 1, 0, 1);
         },
         nullptr},
        {"200000 wide strokes",
         [](qv_vector_data* d) {
             for (int i = 0; i < 200000; ++i)
                 qv_vg_line(d, 0, i % 256, 255, 255 - i % 256, 0, 0, 0, 1, 1e4f);
         },
         "desenho complexo demais"},
        {"a zigzag of 200000 edges",
         [](qv_vector_data* d) {
             std::vector<double> xy;
             for (int i = 0; i < 200000; ++i) xy.insert(xy.end(), {i * 0.001, i % 2 ? 0.0 : 256.0});
             qv_vg_polygon(d, xy.data(), 200000, false, 0, 0, 0, 1);
         },
         "desenho complexo demais"},
    };
    for (const Case& c : cases) {
        drawing d = new_drawing();
        c.build(d.get());
        double t0 = cpu_seconds();
        image img = render(d, 256, 256);
        double seconds = cpu_seconds() - t0;
        EXPECT_LT(seconds, 10.0) << c.what;
        std::printf("%s: %.3f s\n", c.what, seconds);
        if (c.error) {
            EXPECT_FALSE(img) << c.what;
            EXPECT_STREQ(qv_vg_last_error(), c.error) << c.what;
        } else {
            ASSERT_TRUE(img) << c.what << ": " << qv_vg_last_error();
            EXPECT_EQ(px(img.get(), 100, 100)[3], 255) << c.what;
        }
    }
}

TEST(VgLimits, CommandsAndPathPointsAreCappedWithAMessage) {
    drawing d = new_drawing();
    for (uint32_t i = 0; i + 1 < QV_VG_MAX_COMMANDS; ++i) qv_vector_close_path(d.get());
    ASSERT_EQ(d->count, QV_VG_MAX_COMMANDS - 1);
    EXPECT_FALSE(qv_vg_rect(d.get(), 0, 0, 1, 1, 1, 1, 1, 1));
    EXPECT_STREQ(qv_vg_last_error(), "desenho com comandos demais (limite 2097152)");
    EXPECT_EQ(d->count, QV_VG_MAX_COMMANDS - 1) << "a refused shape appends nothing";

    std::vector<double> xy(2 * (QV_VG_MAX_POINTS + 1), 1.0);
    drawing p = new_drawing();
    EXPECT_FALSE(qv_vg_polygon(p.get(), xy.data(), QV_VG_MAX_POINTS + 1, true, 0, 0, 0, 1));
    EXPECT_STREQ(qv_vg_last_error(), "caminho com pontos demais (limite 262144)");
    EXPECT_EQ(p->count, 0u);
    // A path built command by command past the cap fails at render time, not truncated.
    qv_vector_move_to(p.get(), 0, 0);
    for (int i = 0; i < QV_VG_MAX_POINTS; ++i) qv_vector_line_to(p.get(), 1, 1);
    qv_vector_fill(p.get(), 0, 0, 0, 1);
    EXPECT_FALSE(render(p, 8, 8));
    EXPECT_STREQ(qv_vg_last_error(), "caminho com pontos demais (limite 262144)");
}

TEST(VgBlocks, BuildAndRenderThroughTheRuntime) {
    runtime r({"quovix-vg"});
    ASSERT_TRUE(r.rt);
    qv_block* make = r.make("VG.New");
    qv_block* rect = r.make("VG.Rect");
    qv_block* poly = r.make("VG.Polygon");
    qv_block* out = r.make("VG.Render");
    ASSERT_TRUE(make && rect && poly && out);
    qv_block_connect(rect, 0, make, 0);
    qv_block_connect(poly, 0, rect, 0);
    qv_block_connect(out, 0, poly, 0);
    qv_block_set_default(rect, 1, qv_value_integer(1));
    qv_block_set_default(rect, 2, qv_value_integer(1));
    qv_block_set_default(rect, 3, qv_value_integer(4));
    qv_block_set_default(rect, 4, qv_value_integer(3));
    qv_block_set_default(rect, 5, qv_value_real(2.5));  // colours are clamped to 0..1
    // A list with one valid point and items that are no points appends nothing.
    qv_json_node* pts = qv_json_parse("[[1,1],\"x\",[2],7]", nullptr, 0);
    qv_value pv = qv_value_json(pts);
    qv_json_release(pts);
    qv_block_set_default(poly, 1, pv);
    qv_value_free(&pv);
    qv_block_set_default(out, 1, qv_value_integer(8));
    qv_block_set_default(out, 2, qv_value_integer(8));
    const qv_value& img = r.run(out, {});
    ASSERT_EQ(img.kind, static_cast<uint32_t>(QV_IMAGE)) << quovix_last_error(r.rt);
    EXPECT_STREQ(quovix_last_error(r.rt), "");
    qv_image* im = qv_value_as_image(img);
    EXPECT_EQ(qv_image_width(im), 8);
    EXPECT_EQ(runs(im, 2, false), "1..4");
    EXPECT_EQ(px(im, 1, 1), (rgba{255, 0, 0, 255}));
    char text[64];
    qv_value_to_text(poly->outputs[0], text, sizeof text);
    EXPECT_STREQ(text, "[desenho com 2 comandos]");

    // A failed render keeps the previous image and says why.
    qv_block_set_default(out, 1, qv_value_integer(0));
    quovix_clear_error(r.rt);
    const qv_value& kept = r.run(out, {});
    EXPECT_EQ(qv_value_as_image(kept), im);
    EXPECT_STREQ(quovix_last_error(r.rt), "tamanho invalido (0x8)");
    // A shape block whose input holds no drawing outputs a value without one.
    qv_block* lone = r.make("VG.Circle");
    const qv_value& none = r.run(lone, {});
    EXPECT_EQ(none.kind, static_cast<uint32_t>(QV_VECTOR));
    EXPECT_EQ(none.payload.vector, nullptr);
}

}  // namespace
