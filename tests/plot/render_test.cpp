// Drawing the figure: axes and ticks, text, bars, lines and the hostile figures that once
// froze or overran a renderer.
#include "plot_test_util.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "../fixtures/processor_time.h"

using pt::integer;
using pt::pixel;
using pt::PlotTest;
using pt::real;
using pt::text;

namespace {

TEST(PlotAxes, NiceStepsAndTickLabels) {
    // The shown steps are span / n brought down to 1, 2 or 5 times a power of ten: 32 / 5 = 6.4
    // gives 5, 100 / 4 = 25 gives 20, 0.0003 / 5 = 0.00006 gives 0.00005. A count of 0 gives the
    // same 2 as a count of 5, and a zero, infinite or NaN span gives 1, so callers get a usable
    // step from degenerate data.
    struct Step {
        int n;
        double span, want;
    } steps[] = {{5, 1.1, 0.2},    {5, 10, 2},  {5, 32, 5},   {0, 10, 2},          {5, 0, 1},
                 {5, INFINITY, 1}, {5, NAN, 1}, {4, 100, 20}, {5, 0.0003, 0.00005}};
    for (auto& s : steps)
        EXPECT_DOUBLE_EQ(qvplot::nice_step(s.n, s.span), s.want) << s.n << " " << s.span;

    // The step decides the decimals: 0.05 asks for two, 2 for none. A value that is only rounding
    // noise beside its step, such as 2e-17 by 0.1, must read as zero, and negative zero must lose
    // its sign. Very large and very small values switch to exponent form.
    struct Label {
        double value, step;
        const char* want;
    } labels[] = {{0.15, 0.05, "0.15"}, {4, 2, "4"},
                  {2e-17, 0.1, "0.0"},  {2500000, 500000, "2.5e+06"},
                  {-0.0, 0.2, "0.0"},   {0.00005, 0.00005, "5e-05"},
                  {1.5, 0.5, "1.5"},    {0.4, 0.2, "0.4"}};
    for (auto& l : labels) {
        char out[64];
        qvplot::num_text(l.value, l.step, out);
        EXPECT_STREQ(out, l.want) << l.value << " step " << l.step;
    }
}

TEST(PlotAxes, TickLoopsAreBoundedAndRefuseSubUlpSteps) {
    double ticks[qvplot::k_max_ticks];
    // Ticks are multiples of the step inside the range, not offsets from its low end: -0.05 to
    // 1.05 by 0.2 holds 0, 0.2, 0.4, 0.6, 0.8 and 1.0, so six.
    EXPECT_EQ(qvplot::tick_values(-0.05, 1.05, 0.2, ticks, qvplot::k_max_ticks), 6);
    EXPECT_DOUBLE_EQ(ticks[0], 0);
    EXPECT_DOUBLE_EQ(ticks[5], 1.0);
    // The last field is an upper bound on the count, not the exact count. Doubles near 1e17 lie 16
    // apart, so adding 5 to one gives the same number back and a loop that waits to pass hi would
    // not end.
    struct Case {
        double lo, hi, step;
        int max;
    } cases[] = {
        {1e17, 1e17 + 32, 5, 0},  // the step is below the spacing of doubles there
        {0, 1e300, 1e-300, 256},  // far too many: capped
        {-1e308, 1e308, INFINITY, 0}, {0, 1, 0, 0}, {0, 1, -1, 0}, {NAN, 1, 0.1, 0},
        {0, INFINITY, 1, 0},
    };
    for (auto& c : cases) {
        int n = qvplot::tick_values(c.lo, c.hi, c.step, ticks, qvplot::k_max_ticks);
        EXPECT_LE(n, c.max) << c.lo << ".." << c.hi << " by " << c.step;
        // Strict growth catches a step lost to rounding, which would show up as the same tick
        // twice.
        for (int i = 1; i < n; ++i) EXPECT_GT(ticks[i], ticks[i - 1]);
    }
}

TEST(PlotText, WidthsFollowTheFontAndUnknownCharactersAreQuestionMarks) {
    // Widths are in pixels. A malformed or unsupported sequence counts as one question mark of 6
    // pixels, whatever its length in bytes, and the no-break space is as wide as a plain one.
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {" ", 4},
        {"!", 5},
        {"\"", 6},
        {"#", 10},
        {"?", 6},
        {"~", 10},
        {"\xc2\xa0", 4},
        {"\xc4\x80", 6},          // U+0100: no glyph
        {"\xe2\x82\xac", 6},      // a three-byte character: '?'
        {"\xf0\x9f\x98\x80", 6},  // four bytes: '?'
        {"\xff", 6},
        {"\xe2", 6},  // a cut lead byte stops at the end
        {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(qvplot::text_width(c.text), c.want) << c.text;
    // The literal is split because b is a hexadecimal digit: written in one piece, the escape
    // would run on and swallow it. The sum shows that an unknown character takes its own two bytes
    // and leaves the next letter alone.
    EXPECT_EQ(qvplot::text_width("a\xc4\x80"
                                 "b"),
              qvplot::text_width("a") + 6 + qvplot::text_width("b"));
    // A glyph occupies width * k_glyph_rows entries from its offset, so this bound keeps a reader
    // of the last glyph inside the bit table. Regenerating the font must keep both the bound and
    // the width range.
    for (const auto& g : qvplot::k_glyphs) {
        EXPECT_GE(g.width, 3);
        EXPECT_LE(g.width, 12);
        EXPECT_LE(g.offset + g.width * qvplot::k_glyph_rows, qvplot::k_glyph_bits_size);
    }
}

TEST_F(PlotTest, EmptyFigureDrawsAxesOnWhite) {
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    // Two opposite corners stay white, so the background reaches the full 480 by 320 set in SetUp.
    EXPECT_EQ(pixel(image, 0, 0), 0xffffffu);
    EXPECT_EQ(pixel(image, 479, 319), 0xffffffu);
    // the bottom axis is one pixel wide centred on H - 33: half of each of two rows
    EXPECT_EQ(pixel(image, 300, 286), 0x999999u);
    // H - 33 is 287, so the line spans 286.5 to 287.5 and rows 286 and 287 get equal shares. The
    // neighbouring rows 285 and 288 must stay untouched.
    EXPECT_EQ(pixel(image, 300, 287), 0x999999u);
    EXPECT_EQ(pixel(image, 300, 285), 0xffffffu);
    EXPECT_EQ(pixel(image, 300, 288), 0xffffffu);
    EXPECT_EQ(pixel(image, 463, 150), 0xddddddu) << "right edge of the frame, at W - 16";
    EXPECT_EQ(pixel(image, 464, 150), 0xddddddu);
    // ticks 0.0 .. 1.0 by 0.2; the left axis stands 20 pixels right of the widest label
    int widest = 0;
    for (const char* label : {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"})
        widest = std::max(widest, qvplot::text_width(label));
    // The vertical axis is split the same way, over the two columns on either side of widest + 20.
    // Its position depends on the label widths, so it has to be computed here instead of fixed.
    EXPECT_EQ(pixel(image, widest + 20 - 1, 150), 0x999999u);
    EXPECT_EQ(pixel(image, widest + 20, 150), 0x999999u);
    EXPECT_EQ(pixel(image, widest + 20 - 2, 150), 0xffffffu);
    qv_image_release(image);
}

TEST_F(PlotTest, SmallFigureWithTextsIsWhite) {
    qv_plot_figure(64, 64);
    run("Plot.Title", {text("Título")});
    run("Plot.XLabel", {text("x")});
    run("Plot.YLabel", {text("y")});
    run("Plot.Line", {text("1, 4, 2")});
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    const uint8_t* p = qv_image_data_const(image);
    // All four bytes of a pixel are compared, so alpha must be 255 too. With 64 rows the plot area
    // would run only from 12 to 31, and the renderer is expected to return a blank image, not an
    // error.
    for (int i = 0; i < 64 * 64 * 4; ++i) ASSERT_EQ(p[i], 255) << "byte " << i;
    qv_image_release(image);
}

// Columns of the series colour in one row, as [start, end) runs.
std::vector<std::pair<int, int>> runs_of(const qv_image* image, int y, uint32_t color) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < qv_image_width(image); ++x) {
        // The match is exact, so blended edge pixels are left out and a run covers only the solid
        // part of a shape. Matches in columns 0, 1 and 3 give the runs [0, 2) and [3, 4).
        if (pixel(image, x, y) != color) continue;
        if (!runs.empty() && runs.back().second == x)
            runs.back().second = x + 1;
        else
            runs.push_back({x, x + 1});
    }
    return runs;
}

TEST_F(PlotTest, BarsStandOnTheAxisInProportion) {
    EXPECT_EQ(run("Plot.Bar", {text("3, 5, 2"), text("a, b, c"), text("")}), "");
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    const int bottom = 320 - 33, top = 12;
    // Row 285 lies just above the two rows shared with the axis line, and even the shortest bar,
    // about 105 pixels high, crosses it.
    auto runs = runs_of(image, bottom - 2, 0x1f77b4);
    ASSERT_EQ(runs.size(), 3u);
    double heights[3];
    for (int i = 0; i < 3; ++i) {
        // Measuring in the middle column keeps the soft side edges out. The walk ends with y on
        // the topmost painted row, so bottom - y counts that row as well.
        int x = (runs[i].first + runs[i].second) / 2;
        int y = bottom - 1;
        while (y > 0 && pixel(image, x, y - 1) != 0xffffffu && pixel(image, x, y - 1) != 0xbbbbbbu)
            --y;
        heights[i] = bottom - y;
        // the bar reaches the axis: the pixel under its lowest row is the axis line
        EXPECT_NE(pixel(image, x, bottom), 0xffffffu);
        EXPECT_EQ(runs[i].second - runs[i].first, runs[0].second - runs[0].first) << "equal widths";
    }
    // y range 0..5.25 over the plot area's height
    const double unit = (bottom - top) / 5.25;
    // One unit is 275 / 5.25, about 52.4 pixels, so the bars should stand near 157, 262 and 105
    // pixels high. The one-pixel tolerance covers a top edge that falls between rows.
    EXPECT_NEAR(heights[0], 3 * unit, 1.0);
    EXPECT_NEAR(heights[1], 5 * unit, 1.0);
    EXPECT_NEAR(heights[2], 2 * unit, 1.0);
    qv_image_release(image);
}

// Bar names that would crowd the previous one are skipped; the first is always drawn.
TEST_F(PlotTest, CrowdedBarNamesAreSkipped) {
    qv_plot_figure(240, 200);
    run("Plot.Bar", {text("1,2,3,4,5,6,7,8,9,10,11,12"),
                     text("janeiro, fevereiro, março, abril, maio, junho, julho, agosto, setembro, "
                          "outubro, novembro, dezembro"),
                     text("")});
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    const int bottom = 200 - 33;
    // columns holding ink of the names, grouped into words
    std::vector<std::pair<int, int>> words;
    // A column counts as ink if any pixel in the band of the names is not white. Up to 3 blank
    // columns are taken as spacing between letters and join a word; 4 or more begin a new one.
    for (int x = 0; x < 240; ++x) {
        bool ink = false;
        for (int y = bottom + 6; y < bottom + 6 + qvplot::k_glyph_rows && !ink; ++y)
            ink = pixel(image, x, y) != 0xffffffu;
        if (!ink) continue;
        if (!words.empty() && x - words.back().second <= 3)
            words.back().second = x + 1;
        else
            words.push_back({x, x + 1});
    }
    // Both ends matter: at least two names must survive, so skipping everything after the first
    // does not pass. The loop below then wants 6 blank columns between names, so a gap of 4 or 5
    // splits the words here and fails there.
    ASSERT_GE(words.size(), 2u);
    EXPECT_LT(words.size(), 12u) << "twelve names cannot all fit in 208 pixels";
    for (size_t i = 1; i < words.size(); ++i)
        EXPECT_GE(words[i].first - words[i - 1].second, 6) << "names " << i - 1 << " and " << i;
    // the first name, centred on the first bar, is drawn
    EXPECT_LT(words[0].first, 60);
    qv_image_release(image);
}

TEST_F(PlotTest, LinesPassThroughTheirPointsOnly) {
    // a diagonal from (0, 0) to (1, 1) over fixed limits: the plot area's corners
    run("Plot.LineXY", {text("0, 1"), text("0, 1"), text("preto"), text("")});
    run("Plot.XLim", {real(0), real(1)});
    run("Plot.YLim", {real(0), real(1)});
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    // These are H - 33, 12 and W - 16 for the 480 by 320 figure. The left edge is not fixed, since
    // it moves with the tick labels.
    const int bottom = 287, top = 12, right = 464;
    int left = -1;
    // The first grey column is the left half of the axis line, so the axis itself, where x = 0 is
    // drawn, stands one column further on.
    for (int x = 0; x < 100 && left < 0; ++x)
        if (pixel(image, x, 150) == 0x999999u) left = x + 1;
    ASSERT_GT(left, 0);
    for (double t : {0.25, 0.5, 0.75}) {
        int x = static_cast<int>(left + t * (right - left));
        // Pixel rows grow downwards, so y is taken off the bottom: t = 0.25 gives 287 - 68.75, row
        // 218.
        int y = static_cast<int>(bottom - t * (bottom - top));
        EXPECT_LT(pixel(image, x, y) & 0xff, 0x40u) << "on the line at t=" << t;
        EXPECT_EQ(pixel(image, x, y - 30), 0xffffffu) << "above it";
        EXPECT_EQ(pixel(image, x, y + 30), 0xffffffu) << "below it";
    }
    qv_image_release(image);
}

TEST_F(PlotTest, OnePointLineIsASmallDisc) {
    run("Plot.Line", {text("5"), text("preto")});
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    // x and y ranges are centred on the point
    int dark = 0;
    // The window keeps clear of the axes and their labels, so whatever is not white in it belongs
    // to the point. A disc of radius 2 covers about 12.6 pixels, and its blended rim adds some
    // more.
    for (int y = 100; y < 200; ++y)
        for (int x = 150; x < 350; ++x)
            if (pixel(image, x, y) != 0xffffffu) ++dark;
    EXPECT_GT(dark, 8);
    EXPECT_LT(dark, 40) << "a disc of radius 2";
    qv_image_release(image);
}

TEST_F(PlotTest, LegendAndGridDraw) {
    run("Plot.Line", {text("1, 2, 3"), text("verde"), text("treino")});
    run("Plot.Scatter", {text("1, 2"), text("2, 1"), text(""), text("teste")});
    run("Plot.Bar", {text("1, 2"), text(""), text("")});
    run("Plot.Legend");
    run("Plot.Grid");
    qv_image* image = render();
    ASSERT_NE(image, nullptr);
    int grey = 0, border = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            grey += pixel(image, x, y) == 0xddddddu;
            border += pixel(image, x, y) == 0xccccccu;
        }
    EXPECT_GT(grey, 200) << "grid lines";
    EXPECT_GT(border, 100) << "legend box";
    qv_image_release(image);
}

// Each hostile figure on every size finishes, gives an image of that size and stays within
// the time an editor can wait. Each is timed in processor seconds, which a machine busy with
// other work does not stretch, against a bound many times what the largest takes under the
// sanitizers: a figure whose work runs away (a tick per unit of 1e308) crosses it.
TEST_F(PlotTest, HostileFiguresFinishQuickly) {
    std::string long_text(95, 'W');
    std::mt19937 gen(7);
    std::string thousand;
    for (int i = 0; i < 100; ++i) thousand += std::to_string(gen() % 1000) + ",";
    // The builders capture nothing, so they convert to plain function pointers; the fixture and
    // the long text reach them as arguments.
    struct Case {
        const char* what;
        void (*build)(PlotTest&, const std::string&);
    } cases[] = {
        {"limits 1e17..1e17+32",
         [](PlotTest& t, const std::string&) {
             // Only one double, 1e17 + 16, lies between these limits. Floats are about 8.6e9 apart
             // there, so the first two values of the line become equal once stored as floats.
             t.run("Plot.XLim", {real(1e17), real(1e17 + 32)});
             t.run("Plot.YLim", {real(1e17), real(1e17 + 32)});
             t.run("Plot.Line", {text("1e17, 1.00000000000000016e17, 3")});
         }},
        {"limits of +-1e308",
         [](PlotTest& t, const std::string&) {
             // The distance between these limits, 2e308, is beyond the largest double and comes
             // out infinite although both ends are finite.
             t.run("Plot.XLim", {real(-1e308), real(1e308)});
             t.run("Plot.YLim", {real(-1e308), real(1e308)});
             t.run("Plot.Scatter", {text("1, 2"), text("3e38, -3e38"), text(""), text("")});
         }},
        {"tiny limits",
         [](PlotTest& t, const std::string&) {
             // Dividing 3e38 by a range of 1e-300 overflows a double, so mapping the data to
             // pixels meets infinities.
             t.run("Plot.XLim", {real(0), real(1e-300)});
             t.run("Plot.YLim", {real(-1e-300), real(0)});
             t.run("Plot.LineXY", {text("0, 3e38, -3e38"), text("3e38, 0, 1"), text(""), text("")});
             t.run("Plot.Bar", {text("3e38, 1"), text("a, b"), text("")});
         }},
        {"histogram of one repeated 1e8",
         [](PlotTest& t, const std::string&) {
             // Equal values have no spread to divide among the 1000 bins, so the bin width cannot
             // come from the data's range alone.
             t.run("Plot.Hist", {text("1e8, 1e8, 1e8, 1e8"), integer(1000), text("")});
         }},
        {"a flat series past 2^52",
         [](PlotTest& t, const std::string&) {
             // Above 2^52 doubles are at least 1 apart, so widening a flat range by a small
             // fraction would change nothing.
             t.run("Plot.Line", {text("5555555555555525, 5555555555555525")});
             t.run("Plot.Scatter", {text("5e15"), text("5e15"), text(""), text("")});
         }},
        {"NaN data",
         [](PlotTest& t, const std::string&) {
             t.run("Plot.Line", {text("-nan, 1, -nan, +inf, 2, -nan")});
             t.run("Plot.Scatter", {text("-nan, 1"), text("2, -nan"), text(""), text("")});
             t.run("Plot.Bar", {text("-nan, -inf"), text("a, b"), text("")});
         }},
        {"long title and y label",
         [](PlotTest& t, const std::string& s) {
             t.run("Plot.Title", {text(s.c_str())});
             t.run("Plot.YLabel", {text(s.c_str())});
             t.run("Plot.XLabel", {text(s.c_str())});
             t.run("Plot.Line", {text("1, 2"), text(""), text(s.c_str())});
             t.run("Plot.Legend");
         }},
        {"1000 series",
         [](PlotTest& t, const std::string&) {
             for (int i = 0; i < 1000; ++i) {
                 float ys[4] = {static_cast<float>(i), static_cast<float>(i % 7), 3,
                                static_cast<float>(-i)};
                 qv_plot_line(nullptr, ys, 4, nullptr, "s");
             }
             t.run("Plot.Legend");
             t.run("Plot.Grid");
         }},
    };
    for (auto& c : cases) {
        // The shapes are 64 by 64, 200 by 4096 and 4096 by 4096: too small to draw in, tall and
        // narrow, and large.
        for (int side : {64, 200, 4096}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(side));
            qv_plot_figure(side, side == 200 ? 4096 : side);
            qv_image* image = nullptr;
            // Building is timed along with rendering, so slow parsing or slow adding of series
            // counts against the bound too.
            double cost = qvtest::processor_seconds_of([&] {
                c.build(*this, long_text);
                image = render();
            });
            EXPECT_LT(cost, 10.0) << "processor seconds";
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(qv_image_width(image), side);
            qv_image_release(image);
        }
    }
}

// Too much drawing ends with a message, and the block's image goes instead of staying.
TEST_F(PlotTest, FailedDrawingReportsAndClearsTheImage) {
    // This block is kept between evaluations, unlike those of run(), because the test is about
    // what its output holds after a failure.
    qv_block* b = make("Plot.Image", {});
    ASSERT_NE(b, nullptr);
    run("Plot.Line", {text("1, 2, 3")});
    qv_block_eval(b, rt);
    EXPECT_STREQ(quovix_last_error(rt), "");
    ASSERT_NE(qv_value_as_image(b->outputs[0]), nullptr);

    // With the line above, these make the 41 series that the message counts.
    for (int i = 0; i < 40; ++i) run("Plot.Bar", {text("1, 2, 3"), text(""), text("")});
    quovix_clear_error(rt);
    // Nothing in the block's own inputs has changed, only the figure it reads, so it is marked
    // dirty by hand before the second evaluation.
    b->dirty = 1;
    // The budget is a global that later tests share, so it is put back right after the evaluation,
    // before any check runs.
    const int64_t budget = qvplot::g_work_budget;
    qvplot::g_work_budget = 200000;  // some of the 41 series fit, not all
    qv_block_eval(b, rt);
    qvplot::g_work_budget = budget;
    EXPECT_STREQ(quovix_last_error(rt),
                 "a figura passou do limite de trabalho do desenho (41 séries)");
    EXPECT_EQ(b->outputs[0].kind, static_cast<uint32_t>(QV_NONE)) << "the previous image is gone";
    qv_block_destroy(b, rt);
}

}  // namespace
