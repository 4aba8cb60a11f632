// The anti-aliased fillers over a recording sink: exact rectangles at the edges that the
// renderer sees, coverage against the true area, clipping and hostile coordinates.
#include "../../src/graphics/sdl2/fillers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qv::sdl2;

namespace {

// One call to the sink: x1 and y1 are exclusive, so {10, 10, 30, 15} covers 20 by 5 pixels. The
// colour bytes are not kept, so two equal rects agree on geometry and alpha only.
struct rect {
    int x0, y0, x1, y1;
    int alpha;
    bool operator==(const rect&) const = default;
};

// Takes the place of a renderer. It keeps the calls in order in rects and adds their alpha per
// pixel in cover. The alpha is summed, not blended, so a pixel painted twice rises above 1.0 and
// an overlap becomes visible.
struct recorder {
    std::vector<rect> rects;
    int w, h;
    std::vector<double> cover;  // per pixel, alpha / 255 summed

    recorder(int width = 200, int height = 200)
        : w(width), h(height), cover(size_t(width) * height) {}

    // Gives a raster that writes into this recorder, which must therefore stay in place while the
    // raster is in use. A negative cx1 or cy1 means the recorder's own width or height, so a plain
    // target() clips at its full size.
    raster target(float a = 1.0f, int cx0 = 0, int cy0 = 0, int cx1 = -1, int cy1 = -1) {
        const float rgba[4] = {1.0f, 0.5f, 0.25f, a};
        return {sink, this, cx0, cy0, cx1 < 0 ? w : cx1, cy1 < 0 ? h : cy1, pack_color(rgba)};
    }

    // The rectangle is stored as it came, even when it lies outside the recorder; only the adding
    // into cover is limited to the array. A test on rects therefore sees stray coordinates that
    // total() would not count.
    static void sink(void* ctx, int x0, int y0, int x1, int y1, uint8_t, uint8_t, uint8_t,
                     uint8_t a) {
        auto* self = static_cast<recorder*>(ctx);
        self->rects.push_back({x0, y0, x1, y1, a});
        for (int y = std::max(y0, 0); y < std::min(y1, self->h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, self->w); ++x)
                self->cover[size_t(y) * self->w + x] += a / 255.0;
    }

    // The covered area in pixels. An edge pixel counts as its rounded alpha, such as 128 / 255 =
    // 0.502 for a half, which is one reason the area tests need a tolerance.
    double total() const {
        double sum = 0;
        for (double c : cover) sum += c;
        return sum;
    }
    double at(int x, int y) const { return cover[size_t(y) * w + x]; }
    // A result above 1 means that rectangles overlapped on some pixel, where a translucent colour
    // would be blended twice.
    double max_cover() const {
        double m = 0;
        for (double c : cover) m = std::max(m, c);
        return m;
    }
};

}  // namespace

TEST(Fillers, PackedColourRoundsEachComponent) {
    const float rgba[4] = {1.0f, 0.5f, 0.0f, 0.001f};
    // Red sits in the lowest byte and alpha in the highest. 0.5 * 255 = 127.5 rounds up to 128.
    uint32_t c = pack_color(rgba);
    EXPECT_EQ(c & 0xff, 255u);
    EXPECT_EQ((c >> 8) & 0xff, 128u);
    EXPECT_EQ((c >> 16) & 0xff, 0u);
    EXPECT_EQ(c >> 24, 0u);  // 0.001 * 255 rounds to 0
    // The coverage scales the alpha byte alone: 255 * 0.5 gives 128, and a coverage of 2.0 is
    // limited to 1, so the result stays within a byte.
    EXPECT_EQ(coverage_alpha(0xff000000u, 0.5), 128);
    EXPECT_EQ(coverage_alpha(0xff000000u, 2.0), 255);
    EXPECT_EQ(coverage_alpha(0x80000000u, 0.0), 0);
}

TEST(Fillers, RectangleAtWholePixelsIsOneOpaqueRectangle) {
    recorder rec;
    fill_rrect(rec.target(), 10, 10, 20, 5, 0);
    ASSERT_EQ(rec.rects.size(), 1u);
    EXPECT_EQ(rec.rects[0], (rect{10, 10, 30, 15, 255}));
}

TEST(Fillers, RectangleAtHalfPixelHasHalfAlphaColumns) {
    recorder rec;
    fill_rrect(rec.target(), 10.5, 10, 20, 5, 0);
    // The shape spans x 10.5 to 30.5: columns 11 to 29 are whole, columns 10 and 30 are half
    // covered. Comparing the vectors also fixes the order of the calls: body, left edge, right
    // edge.
    std::vector<rect> want = {{11, 10, 30, 15, 255}, {10, 10, 11, 15, 128}, {30, 10, 31, 15, 128}};
    EXPECT_EQ(rec.rects, want);
}

TEST(Fillers, RadiusIsLimitedToHalfTheShorterSide) {
    recorder big, ten;
    // The shorter side is 20, so a radius of 100 must come down to 10 and give the very same calls
    // as the explicit 10. The fractional position makes the edges take part in the comparison too.
    fill_rrect(big.target(), 20.3, 30.6, 40, 20, 100);
    fill_rrect(ten.target(), 20.3, 30.6, 40, 20, 10);
    EXPECT_FALSE(big.rects.empty());
    EXPECT_EQ(big.rects, ten.rects);
    recorder negative, zero;
    // A negative radius counts as 0, which gives square corners.
    fill_rrect(negative.target(), 5.5, 5.5, 30, 30, -4);
    fill_rrect(zero.target(), 5.5, 5.5, 30, 30, 0);
    EXPECT_EQ(negative.rects, zero.rects);
}

TEST(Fillers, TransparentColourDrawsNothing) {
    recorder rec;
    // An alpha of 0.001 packs to an alpha byte of 0, so no coverage could make a pixel visible and
    // no filler may call the sink.
    raster r = rec.target(0.001f);
    fill_rrect(r, 10, 10, 50, 50, 8);
    stroke_ring(r, 50, 50, 20, 2);
    fill_line(r, 0, 0, 100, 100, 3);
    const float tri[] = {0, 0, 50, 0, 0, 50};
    fill_poly(r, tri, 3);
    EXPECT_TRUE(rec.rects.empty());
}

TEST(Fillers, ZeroLengthLineIsOnePixelWideAndWidthHigh) {
    recorder rec;
    // The point 5, 5 stands for the middle of that pixel, 5.5. Half a pixel at each end gives x 5
    // to 6, and width 3 gives y 4 to 7.
    fill_line(rec.target(), 5, 5, 5, 5, 3);
    ASSERT_EQ(rec.rects.size(), 3u);  // rows 4, 5 and 6, one pixel at x 5 each
    for (int y = 0; y < rec.h; ++y)
        for (int x = 0; x < rec.w; ++x)
            EXPECT_DOUBLE_EQ(rec.at(x, y), x == 5 && y >= 4 && y < 7 ? 1.0 : 0.0) << x << "," << y;
}

TEST(Fillers, LineCoverageMatchesItsLengthTimesWidth) {
    struct Case {
        double x1, y1, x2, y2, width;
    };
    const Case cases[] = {
        {20, 20, 180, 20, 1}, {20, 30, 150, 170, 2}, {10.3, 160.7, 170.2, 40.1, 4}};
    for (const Case& c : cases) {
        recorder rec;
        fill_line(rec.target(), c.x1, c.y1, c.x2, c.y2, c.width);
        // The polygon is the segment extended by half a pixel at each end.
        double area = (std::hypot(c.x2 - c.x1, c.y2 - c.y1) + 1) * c.width;
        // The first case is 160 long and 1 wide, so the expected area is 161 and the total may
        // differ by 3.22.
        EXPECT_NEAR(rec.total(), area, area * 0.02) << c.x1 << "," << c.y1;
    }
}

TEST(Fillers, CircleCoverageIsWithinOnePercentOfItsArea) {
    for (double r : {10.0, 17.5, 40.0, 99.3, 150.0, 200.0}) {
        for (double off : {0.0, 0.25, 0.5}) {
            // The largest circle reaches from 10 to 410.5, so it fits in 420 pixels; in the
            // default 200 it would be cut and the total would fall short of the area.
            recorder rec(420, 420);
            // The two offsets differ, so the circle's edges meet the pixel grid differently across
            // and down.
            double cx = 210 + off, cy = 210 + off / 2;
            fill_rrect(rec.target(), cx - r, cy - r, 2 * r, 2 * r, r);
            double area = M_PI * r * r;
            EXPECT_NEAR(rec.total(), area, area * 0.01) << "r " << r << " offset " << off;
            // The 1e-9 only allows for rounding in the sum of alphas.
            EXPECT_LE(rec.max_cover(), 1.0 + 1e-9) << "overlapping rectangles at r " << r;
        }
    }
}

TEST(Fillers, RingCoverageIsTheAnnulus) {
    struct Case {
        double r, width;
    };
    const Case cases[] = {{20, 2}, {50, 6}, {120, 1}, {80, 0}};  // width 0 is one pixel
    for (const Case& c : cases) {
        recorder rec(300, 300);
        stroke_ring(rec.target(), 150.5, 149.25, c.r, c.width);
        // The radius is the outer edge and the width grows inwards, with one pixel as the least.
        // Radius 20 and width 2 leave a hole of radius 18, an area of 238.8; width 0 at radius 80
        // is drawn from 79 to 80.
        double ri = c.r - std::max(1.0, c.width);
        double area = M_PI * (c.r * c.r - ri * ri);
        EXPECT_NEAR(rec.total(), area, area * 0.02) << "r " << c.r << " width " << c.width;
        EXPECT_LE(rec.max_cover(), 1.0 + 1e-9);
        // This is the pixel that holds the centre 150.5, 149.25.
        EXPECT_DOUBLE_EQ(rec.at(150, 149), 0.0) << "the hole stays empty";
    }
}

TEST(Fillers, RingWiderThanItsRadiusIsADisc) {
    recorder ring, disc;
    // The inner radius would be 20 - 30 = -10, so there is no hole left. Only the totals are
    // compared with the disc of the same centre and radius, since the two fillers may cut their
    // rows differently.
    stroke_ring(ring.target(), 50, 50, 20, 30);
    fill_rrect(disc.target(), 30, 30, 40, 40, 20);
    EXPECT_NEAR(ring.total(), disc.total(), disc.total() * 0.01);
}

TEST(Fillers, ConvexPolygonCoverageIsItsArea) {
    const float tri[] = {20.5f, 10.25f, 180.f, 60.f, 60.f, 170.5f};
    recorder rec;
    fill_poly(rec.target(), tri, 3);
    // Half the cross product of the two sides that leave the first point, which is 11797.4 pixels
    // here.
    double area =
        std::fabs((tri[2] - tri[0]) * (tri[5] - tri[1]) - (tri[4] - tri[0]) * (tri[3] - tri[1])) /
        2;
    EXPECT_NEAR(rec.total(), area, area * 0.01);
    EXPECT_LE(rec.max_cover(), 1.0 + 1e-9);
}

TEST(Fillers, ConcavePolygonIsFilledAsItsRowHull) {
    // A "U": each row is filled between its outermost crossings.
    const float u[] = {10, 10, 30, 10, 30, 40, 70, 40, 70, 10, 90, 10, 90, 60, 10, 60};
    recorder rec;
    fill_poly(rec.target(), u, 8);
    // This pixel lies in the notch of the U, x 30 to 70 and y 10 to 40, which a true polygon fill
    // would leave empty.
    EXPECT_DOUBLE_EQ(rec.at(50, 20), 1.0);
    // The row hull is 80 by 50 = 4000 pixels, while the U itself has only 2800. A caller that
    // needs the notch kept has to split the shape into convex parts.
    EXPECT_NEAR(rec.total(), 80.0 * 50.0, 1.0);
}

TEST(Fillers, EverythingStaysInsideTheClip) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each case can hold its
        // own drawing call.
        void (*draw)(const raster&);
    };
    const Case cases[] = {
        {"rect", [](const raster& r) { fill_rrect(r, -50.5, -20.2, 300, 300, 0); }},
        {"rrect", [](const raster& r) { fill_rrect(r, 30.3, 45.7, 80, 60, 25); }},
        {"circle", [](const raster& r) { fill_rrect(r, 20, 20, 120, 120, 60); }},
        {"ring", [](const raster& r) { stroke_ring(r, 60, 60, 55, 4); }},
        {"line", [](const raster& r) { fill_line(r, -10, 70, 210, 90, 9); }},
        {"poly",
         [](const raster& r) {
             const float p[] = {0, 0, 190, 30, 100, 190, -40, 120};
             fill_poly(r, p, 4);
         }},
    };
    for (const Case& c : cases) {
        recorder full, clipped;
        c.draw(full.target());
        c.draw(clipped.target(1.0f, 40, 50, 110, 95));
        // With no rectangles the loop below would pass without checking anything.
        ASSERT_FALSE(clipped.rects.empty()) << c.name;
        for (const rect& r : clipped.rects) {
            EXPECT_GE(r.x0, 40) << c.name;
            EXPECT_GE(r.y0, 50) << c.name;
            // The right and bottom limits are exclusive, so an edge may equal 110 or 95.
            EXPECT_LE(r.x1, 110) << c.name;
            EXPECT_LE(r.y1, 95) << c.name;
        }
        // Inside the clip the pixels are exactly those of the unclipped shape.
        for (int y = 50; y < 95; ++y)
            for (int x = 40; x < 110; ++x)
                ASSERT_DOUBLE_EQ(clipped.at(x, y), full.at(x, y)) << c.name << " " << x << "," << y;
    }
}

TEST(Fillers, HugeShapesCostNoMoreThanTheTargetAllows) {
    // A radius of 1e9 or a polygon a billion pixels across must not walk a billion rows or
    // columns: the work is bounded by the 1280 x 800 target.
    struct Case {
        const char* name;
        void (*draw)(const raster&);
        // The expected total where the shape covers the whole target; a negative value leaves the
        // total unchecked.
        double cover;
    };
    const Case cases[] = {
        {"circle", [](const raster& r) { fill_rrect(r, 640 - 1e9, 400 - 1e9, 2e9, 2e9, 1e9); },
         1280.0 * 800},
        {"ring", [](const raster& r) { stroke_ring(r, 640, 400, 1e9, 1e9); }, 1280.0 * 800},
        {"thin ring", [](const raster& r) { stroke_ring(r, 640, 400 + 1e9, 1e9, 3); }, -1},
        {"poly",
         [](const raster& r) {
             const float p[] = {-1e9f, -1e9f, 1e9f, 0, 0, 1e9f};
             fill_poly(r, p, 3);
         },
         -1},
        {"line", [](const raster& r) { fill_line(r, -1e9, -1e9, 1e9, 1e9, 1e9); }, -1},
        {"rect", [](const raster& r) { fill_rrect(r, -3e38, -3e38, 3e38, 3e38, 0); }, -1},
    };
    for (const Case& c : cases) {
        recorder rec(1280, 800);
        c.draw(rec.target());
        // This allows eight rectangles a row, 6400 in all, whatever the size of the shape.
        EXPECT_LE(rec.rects.size(), 800u * 8) << c.name;
        EXPECT_LE(rec.max_cover(), 1.0 + 1e-9) << c.name;
        if (c.cover > 0) {
            EXPECT_NEAR(rec.total(), c.cover, 1.0) << c.name;
        }
    }
}

TEST(Fillers, NonFiniteCoordinatesDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*draw)(const raster&, double);
    };
    const Case cases[] = {
        {"rect x", [](const raster& r, double v) { fill_rrect(r, v, 10, 20, 20, 0); }},
        {"rect w", [](const raster& r, double v) { fill_rrect(r, 10, 10, v, 20, 4); }},
        {"ring centre", [](const raster& r, double v) { stroke_ring(r, v, 50, 20, 2); }},
        {"ring radius", [](const raster& r, double v) { stroke_ring(r, 50, 50, v, 2); }},
        {"line end", [](const raster& r, double v) { fill_line(r, 0, 0, 50, v, 2); }},
        {"poly point",
         [](const raster& r, double v) {
             const float p[] = {0, 0, float(v), 40, 40, 40};
             fill_poly(r, p, 3);
         }},
    };
    for (const Case& c : cases) {
        // NaN needs its own case because it compares false with every number, so a range check can
        // let it through where it stops an infinity.
        for (double v : {nan, inf, -inf}) {
            recorder rec;
            c.draw(rec.target(), v);
            EXPECT_TRUE(rec.rects.empty()) << c.name << " " << v;
        }
    }
    // A radius is a size, not a coordinate: NaN draws nothing, infinity is limited like any radius.
    recorder nan_radius, inf_radius, ten;
    fill_rrect(nan_radius.target(), 10, 10, 20, 20, nan);
    // Half the side is 10, so an infinite radius must give the same calls as radius 10.
    fill_rrect(inf_radius.target(), 10, 10, 20, 20, inf);
    fill_rrect(ten.target(), 10, 10, 20, 20, 10);
    EXPECT_TRUE(nan_radius.rects.empty());
    EXPECT_EQ(inf_radius.rects, ten.rects);
}
