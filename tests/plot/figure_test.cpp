// The figure and its series as blocks build them: the number readers, colours, histograms,
// limits, bar names and named series.
#include "plot_test_util.h"

#include <cmath>

using pt::integer;
using pt::PlotTest;
using pt::real;
using pt::text;

namespace {

// Builds plots by running blocks and then reads the resulting figure back through fig(). Each
// plotting block adds a series to one current figure, and qv_plot_figure starts that figure
// afresh, which is why loops call it before each case that counts series. These two helpers copy a
// series' points into vectors so that whole series can be compared at once. Named series are kept
// apart from the figure and reach it only when Plot.Series draws them. The last test loads the
// built plugin file into its own runtime instead of using the fixture.
std::vector<float> ys_of(const plot_series& s) { return {s.ys, s.ys + s.count}; }
std::vector<float> xs_of(const plot_series& s) { return {s.xs, s.xs + s.count}; }

TEST_F(PlotTest, SeriesParsersReadListsNumbersAndTextNumbers) {
    qv_json_node* array = qv_json_array();
    qv_json_node* two = qv_json_number(2);
    qv_json_array_push(array, two);
    // The array keeps its own reference to what is pushed, so the local one is released right
    // after each push. The same holds below for the values made from JSON nodes.
    qv_json_release(two);
    qv_json_node* s = qv_json_string("3.5 metros");
    qv_json_array_push(array, s);
    qv_json_release(s);
    qv_json_node* t = qv_json_bool(true);
    qv_json_array_push(array, t);
    qv_json_release(t);
    qv_json_node* o = qv_json_object();
    qv_json_array_push(array, o);
    qv_json_release(o);
    qv_value json = qv_value_json(array);
    qv_json_release(array);
    qv_json_node* seven = qv_json_number(7);
    qv_value json_number = qv_value_json(seven);
    qv_json_release(seven);

    struct Case {
        const char* what;
        qv_value value;
        // The y values expected. The JSON list shows the conversion of each kind of element: 2
        // stays 2, "3.5 metros" gives its leading 3.5, true gives 1 and an object gives 0.
        std::vector<float> want;
    } cases[] = {
        {"text list", text("1, 4, 2, 5"), {1, 4, 2, 5}},
        {"JSON text", text("  [1,4,2,5]"), {1, 4, 2, 5}},
        {"integer", integer(7), {7}},
        {"real", real(-0.25), {-0.25f}},
        {"numbers in words", text("a=3;b=-2.5e1"), {3, -25}},
        {"JSON list value", json, {2, 3.5f, 1, 0}},
        {"JSON number", json_number, {7}},
        {"bracket that is no JSON", text("[1, 2"), {1, 2}},
        {"lone signs and points", text("- . + 4.5.6"), {4.5f, 0.6f}},
        {"empty", text(""), {}},
        {"none", qv_value_none(), {}},
    };
    for (auto& c : cases) {
        // A new figure for each case, so that the series is always number 0 and the count is
        // exactly 1.
        qv_plot_figure(480, 320);
        EXPECT_EQ(run("Plot.Line", {c.value, text(""), text("")}), "") << c.what;
        ASSERT_EQ(fig().count, 1) << c.what << ": a series of no points is added too";
        // Text that is not valid JSON is scanned for numbers and the rest is skipped.
        // "a=3;b=-2.5e1" gives 3 and -25; in "4.5.6" the first number ends at the second point,
        // which then begins 0.6.
        EXPECT_EQ(ys_of(fig().series[0]), c.want) << c.what;
        std::vector<float> xs;
        // With no x given, points are numbered from 1: four values get x 1, 2, 3, 4.
        for (size_t i = 0; i < c.want.size(); ++i) xs.push_back(static_cast<float>(i + 1));
        EXPECT_EQ(xs_of(fig().series[0]), xs) << c.what;
    }
}

#ifdef QV_TEST_TENSOR
// A block that outputs a tensor through the tensor library's published table.
const qv_tensor_api* s_api;

// Evaluation callback of the test block: fills a 2 by 2 tensor, publishes it through the table and
// clears dirty to mark the block as evaluated. It uses s_api, so the test must set that pointer
// before the block is evaluated or destroyed.
void eval_tensor(qv_block* b, qv_rt* rt) {
    int32_t shape[2] = {2, 2};
    qv_tensor* t = s_api->alloc(2, shape);
    const float values[4] = {1.5f, NAN, -2, 8};
    for (int i = 0; i < 4; ++i) t->data[i] = values[i];
    s_api->put(b, rt, t);
    b->dirty = 0;
}

void free_tensor(qv_block* b, qv_rt* rt) { s_api->producer_free(b, rt); }

const qv_port_desc s_tensor_out[] = {{"tensor", QV_BLOCK}};
const qv_block_def s_tensor_blocks[] = {
    QV_BLOCK("Test.Tensor", nullptr, s_tensor_out, eval_tensor, nullptr,
             .data_size = sizeof(qv_tensor_producer), .deinit = free_tensor),
};
const qv_category s_test_category = {"Teste", QV_RGB(0, 0, 0), QV_RGB(0, 0, 0)};
// Called during registration. The final 1 is the number of entries in s_tensor_blocks and has to
// change with that array.
bool test_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_test_category, "test", s_tensor_blocks, 1);
}
const qv_lib_desc s_test_lib = {"plot-test-tensor", "1.0.0", test_init, nullptr};

TEST_F(PlotTest, TensorValuesGiveTheirElements) {
    s_api = qv_tensor_api_find(rt);
    ASSERT_NE(s_api, nullptr);
    ASSERT_NE(qv_library_register(rt, &s_test_lib), nullptr) << quovix_last_error(rt);
    qv_block* producer = qv_block_create(rt, qv_rt_find_type(rt, "Test.Tensor"));
    // The first input starts as none because the connection below supplies it.
    qv_block* line = make("Plot.Line", {qv_value_none(), text("verde"), text("t")});
    ASSERT_TRUE(producer && line);
    ASSERT_TRUE(qv_block_connect(line, 0, producer, 0));
    // Only the line block is evaluated here; the producer's values have to reach it through the
    // connection.
    qv_block_eval(line, rt);
    EXPECT_STREQ(quovix_last_error(rt), "");
    ASSERT_EQ(fig().count, 1);
    std::vector<float> ys = ys_of(fig().series[0]);
    ASSERT_EQ(ys.size(), 4u);
    EXPECT_EQ(ys[0], 1.5f);
    // NaN is unequal to itself, so the elements are checked one by one instead of comparing whole
    // vectors.
    EXPECT_TRUE(std::isnan(ys[1]));
    EXPECT_EQ(ys[3], 8.0f);
    EXPECT_EQ(fig().series[0].color, 0x2ca02cu);
    // Drawing is part of the test: the series holds a NaN, and rendering must still give an image
    // that can be released.
    qv_image* image = render();
    qv_image_release(image);
    // The line goes before the producer that feeds its input.
    qv_block_destroy(line, rt);
    qv_block_destroy(producer, rt);
}
#endif

TEST_F(PlotTest, XYSeriesOfDifferentLengthsFail) {
    EXPECT_EQ(run("Plot.LineXY", {text("1, 2, 3"), text("1, 2, 3, 4"), text(""), text("")}),
              "o x tem 3 números e o y tem 4");
    EXPECT_EQ(run("Plot.Scatter", {text("1"), text(""), text(""), text("")}),
              "o x tem 1 números e o y tem 0");
    // Both failed calls must leave the figure without a series, not with a partial one.
    EXPECT_EQ(fig().count, 0);
    EXPECT_EQ(run("Plot.Scatter", {text("1, 2"), text("[5, 6]"), text("#123456"), text("p")}), "");
    ASSERT_EQ(fig().count, 1);
    EXPECT_EQ(fig().series[0].kind, PLOT_SCATTER);
    EXPECT_EQ(xs_of(fig().series[0]), (std::vector<float>{1, 2}));
    EXPECT_EQ(ys_of(fig().series[0]), (std::vector<float>{5, 6}));
    EXPECT_STREQ(fig().series[0].label, "p");
}

TEST_F(PlotTest, ColoursAreNamesOrExactlySixHexDigits) {
    struct Case {
        const char* text;
        // Colours here use 24 bits, so 0xffffffff cannot be mistaken for one; white is 0xffffff.
        uint32_t want;  // 0xffffffff: the next palette colour
    } cases[] = {
        {"Vermelho", 0xd62728},  {"  azul", 0x1f77b4},      {"CIANO", 0x17becf},
        {"preto", 0x000000},     {"Branco", 0xffffff},      {"#00ff7F", 0x00ff7f},
        {" #0000ff ", 0x0000ff}, {"#ff000080", 0xffffffff}, {"#fff", 0xffffffff},
        {"#12345g", 0xffffffff}, {"#-12345", 0xffffffff},   {"carmim", 0xffffffff},
        {"", 0xffffffff},
    };
    const uint32_t palette[] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd};
    for (auto& c : cases) {
        qv_plot_figure(480, 320);
        // An uncoloured line comes first and takes palette[0]. A refused colour on the second line
        // then gives palette[1], which differs from "azul", itself equal to palette[0]; the two
        // outcomes cannot be confused.
        EXPECT_EQ(run("Plot.Line", {text("1"), text("")}), "");
        EXPECT_EQ(run("Plot.Line", {text("1"), text(c.text)}), "");
        ASSERT_EQ(fig().count, 2);
        uint32_t want = c.want == 0xffffffff ? palette[1] : c.want;
        EXPECT_EQ(fig().series[1].color, want) << c.text;
    }
    qv_plot_figure(480, 320);
    for (int i = 0; i < 3; ++i) run("Plot.Line", {text("1, 2")});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fig().series[i].color, palette[i]);
    qv_plot_figure(480, 320);
    run("Plot.Line", {text("1, 2")});
    EXPECT_EQ(fig().series[0].color, palette[0]) << "a new figure starts the palette again";
}

// Bins split the range from smallest to largest finite value, and each is named after its middle.
// For 0 to 4 in 4 bins the width is 1, the names run from 0.5 to 3.5, and the 4 on the upper edge
// is counted in the last bin, giving 1, 1, 1, 2. Equal values have no range, so it is widened:
// three 1s in 10 bins cover 1 to 2, with names from 1.05 to 1.95.
TEST_F(PlotTest, HistogramBinsInDoubleAndSkipsNonFiniteValues) {
    struct Case {
        const char* what;
        qv_value values;
        int64_t bins;
        int32_t want_bins;
        // Some rows need double arithmetic. Near 1e8 neighbouring floats are 8 apart, so adding 1
        // would be lost, and the span from -3.4e38 to 3.4e38 is 6.8e38, beyond the largest float.
        // At 3e38 even a double cannot register a step of 1, yet both values must still land in
        // the first bin.
        std::vector<float> want_counts;  // empty: not checked
        const char* first_name;
        const char* last_name;
    } cases[] = {
        {"three equal values",
         text("1, 1, 1"),
         10,
         10,
         {3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "1.05",
         "1.95"},
        {"largest in the last bin", text("0, 1, 2, 3, 4"), 4, 4, {1, 1, 1, 2}, "0.5", "3.5"},
        {"no bins", text("1, 2"), 0, 1, {2}, "1.5", "1.5"},
        {"too many bins", text("1, 2"), 5000, 1000, {}, nullptr, nullptr},
        {"non-finite values", text("1, -inf, 2, -nan, 3, +inf"), 2, 2, {1, 2}, "1.5", "2.5"},
        {"one repeated 1e8",
         text("1e8, 1e8, 1e8"),
         10,
         10,
         {3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "1e+08",
         "1e+08"},
        {"one repeated huge value", text("3e38, 3e38"), 3, 3, {2, 0, 0}, "3e+38", "3e+38"},
        {"the whole float range", text("-3.4e38, 3.4e38"), 2, 2, {1, 1}, nullptr, nullptr},
    };
    for (auto& c : cases) {
        qv_plot_figure(480, 320);
        EXPECT_EQ(run("Plot.Hist", {c.values, integer(c.bins), text("")}), "") << c.what;
        ASSERT_EQ(fig().count, 1) << c.what;
        const plot_series& s = fig().series[0];
        EXPECT_EQ(s.kind, PLOT_BAR);
        // The bin count is held between 1 and 1000: 0 becomes 1 and 5000 becomes 1000.
        EXPECT_EQ(s.count, c.want_bins) << c.what;
        if (!c.want_counts.empty()) {
            EXPECT_EQ(ys_of(s), c.want_counts) << c.what;
        }
        ASSERT_NE(s.names, nullptr);
        if (c.first_name) {
            EXPECT_STREQ(s.names[0], c.first_name) << c.what;
        }
        if (c.last_name) {
            EXPECT_STREQ(s.names[s.count - 1], c.last_name) << c.what;
        }
    }
    qv_plot_figure(480, 320);
    // Input with nothing finite to count is not an error: the block reports none and adds no
    // series.
    EXPECT_EQ(run("Plot.Hist", {text(""), integer(10), text("")}), "");
    EXPECT_EQ(run("Plot.Hist", {text("-nan, +inf"), integer(10), text("")}), "");
    EXPECT_EQ(fig().count, 0) << "no finite value: no histogram";
}

TEST_F(PlotTest, AxisLimitsNeedAFinitePositiveSpan) {
    // The span hi - lo must be finite and above zero. For -1e308 and 1e308 it overflows to
    // infinity although both ends are finite, while 2e-300 is tiny but valid. 1e17 and 1e17 + 32
    // are distinct doubles that would be the same float.
    struct Case {
        double lo, hi;
        bool set;
    } cases[] = {
        {0, 10, true},          {5, 5, false},         {6, 5, false},   {1e17, 1e17 + 32, true},
        {-1e308, 1e308, false}, {-INFINITY, 0, false}, {0, NAN, false}, {-1e-300, 1e-300, true},
    };
    // The figure is not reset between cases, so a refused pair must also clear limits set earlier:
    // 0 to 10 sets the flag, and 5 to 5 straight after has to leave it false.
    for (auto& c : cases) {
        EXPECT_EQ(run("Plot.XLim", {real(c.lo), real(c.hi)}), "");
        EXPECT_EQ(run("Plot.YLim", {real(c.lo), real(c.hi)}), "");
        EXPECT_EQ(fig().xlim_set, c.set) << c.lo << " " << c.hi;
        EXPECT_EQ(fig().ylim_set, c.set) << c.lo << " " << c.hi;
        if (c.set) {
            EXPECT_EQ(fig().xmax, c.hi);
        }
    }
}

TEST_F(PlotTest, BarNamesComeFromTextOrJsonLists) {
    EXPECT_EQ(run("Plot.Bar", {text("3, 5, 2"), text(" a ,b"), text("")}), "");
    ASSERT_EQ(fig().count, 1);
    const plot_series& s = fig().series[0];
    EXPECT_EQ(s.kind, PLOT_BAR);
    EXPECT_STREQ(s.label, "");
    ASSERT_NE(s.names, nullptr);
    // The blanks around a name are dropped: " a " becomes "a".
    EXPECT_STREQ(s.names[0], "a");
    EXPECT_STREQ(s.names[1], "b");
    EXPECT_EQ(s.names[2], nullptr) << "a third bar with no name";

    // The list mixes types and is longer than the three bars. The number 2 becomes the name "2",
    // and only the names that have a bar are checked.
    qv_json_node* names = qv_json_parse("[\"jan\", 2, \"mar\", \"abr\"]", nullptr, 0);
    qv_value v = qv_value_json(names);
    qv_json_release(names);
    EXPECT_EQ(run("Plot.Bar", {text("1, 2, 3"), v, text("")}), "");
    const plot_series& t = fig().series[1];
    ASSERT_NE(t.names, nullptr);
    EXPECT_STREQ(t.names[0], "jan");
    EXPECT_STREQ(t.names[1], "2");
    EXPECT_STREQ(t.names[2], "mar");

    EXPECT_EQ(run("Plot.Bar", {text("1, 2"), text(""), text("")}), "");
    // With no names given the pointer itself is null, so code that reads names must test the array
    // before its elements.
    EXPECT_EQ(fig().series[2].names, nullptr);
    EXPECT_EQ(run("Plot.Bar", {text("1, 2"), qv_value_none(), text("")}), "");
    EXPECT_EQ(fig().series[3].names, nullptr);
}

TEST_F(PlotTest, NamedSeriesGrowSurviveFiguresAndPlotWithTheirName) {
    qv_value len;
    EXPECT_EQ(run("Plot.SeriesLen", {text("perda-t")}, &len), "");
    // The -1 is the answer for a value that is no integer, so 0 here shows that the block really
    // reported a length for a name never used.
    EXPECT_EQ(qv_value_as_integer(len, -1), 0);
    for (int i = 0; i < 300; ++i) run("Plot.Push", {real(i * 0.5), text("perda-t")});
    // Pushing a list appends each of its numbers, so 300 single values and these three make 303.
    run("Plot.Push", {text("1, 2, 3"), text("perda-t")});
    // Resetting the figure must not touch the named series; the length is asked again right after
    // it.
    qv_plot_figure(200, 100);
    EXPECT_EQ(run("Plot.SeriesLen", {text("perda-t")}, &len), "");
    EXPECT_EQ(qv_value_as_integer(len, -1), 303);
    EXPECT_EQ(run("Plot.Series", {text("perda-t"), text("roxo")}), "");
    ASSERT_EQ(fig().count, 1);
    EXPECT_EQ(fig().series[0].count, 303);
    // Index 299 holds the last value pushed by the loop, 299 * 0.5 = 149.5; index 302 holds the
    // last of the list.
    EXPECT_EQ(fig().series[0].ys[299], 149.5f);
    EXPECT_EQ(fig().series[0].ys[302], 3.0f);
    EXPECT_STREQ(fig().series[0].label, "perda-t");
    EXPECT_EQ(fig().series[0].color, 0x9467bdu);
    EXPECT_EQ(run("Plot.SeriesClear", {text("perda-t")}), "");
    EXPECT_EQ(run("Plot.SeriesLen", {text("perda-t")}, &len), "");
    EXPECT_EQ(qv_value_as_integer(len, -1), 0);
    EXPECT_EQ(run("Plot.Series", {text("perda-t"), text("")}), "");
    EXPECT_EQ(run("Plot.Series", {text("nenhuma"), text("")}), "");
    EXPECT_EQ(fig().count, 1) << "an empty or unknown series adds nothing";
}

TEST_F(PlotTest, FigureResetClampsTheSizeAndClearsEverything) {
    run("Plot.Title", {text("t")});
    run("Plot.Legend");
    run("Plot.Grid");
    run("Plot.XLim", {real(0), real(1)});
    run("Plot.Line", {text("1, 2")});
    // The width is raised from 10 to the minimum of 64 and the height lowered from 100000 to the
    // maximum of 4096; neither counts as an error.
    EXPECT_EQ(run("Plot.Figure", {integer(10), integer(100000)}), "");
    EXPECT_EQ(fig().width, 64);
    EXPECT_EQ(fig().height, 4096);
    EXPECT_EQ(fig().count, 0);
    EXPECT_STREQ(fig().title, "");
    EXPECT_FALSE(fig().legend || fig().grid || fig().xlim_set);
}

TEST_F(PlotTest, TextsAreCutAtCharacterBoundaries) {
    std::string title;
    for (int i = 0; i < 100; ++i) title += "é";  // 200 bytes
    run("Plot.Title", {text(title.c_str())});
    // The title keeps at most 127 bytes. Each "é" takes two, so 63 whole characters fit, which is
    // 126 bytes.
    EXPECT_EQ(std::strlen(fig().title), 126u) << "127 bytes would split a character";
    run("Plot.YLabel", {text(title.c_str())});
    // The same rule with a shorter limit: 47 whole characters make 94 bytes, and one more byte
    // would be half a character.
    EXPECT_EQ(std::strlen(fig().ylabel), 94u);
    std::string label(100, 'x');
    run("Plot.Line", {text("1"), text(""), text(label.c_str())});
    // One-byte characters have no boundary to respect, so the label fills all its 63 bytes.
    EXPECT_EQ(std::strlen(fig().series[0].label), 63u);
}

// Uses the library's C functions directly, without blocks. A null x array numbers the points from
// 1, so xs[2] is 3, and a null title is taken as an empty one.
TEST_F(PlotTest, ExportsAddLinesAndRender) {
    const float ys[3] = {1, 3, 2};
    plot_series* s = qv_plot_line(nullptr, ys, 3, "laranja", "l");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->xs[2], 3.0f);
    EXPECT_EQ(s->color, 0xff7f0eu);
    qv_plot_title(nullptr);
    EXPECT_STREQ(fig().title, "");
    qv_plot_title("Perda");
    EXPECT_STREQ(fig().title, "Perda");
    qv_image* image = qv_plot_render();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(qv_image_width(image), 480);
    EXPECT_EQ(qv_image_channels(image), 4);
    qv_image_release(image);
    // A negative count is refused with null instead of a series.
    EXPECT_EQ(qv_plot_line(nullptr, ys, -1, nullptr, nullptr), nullptr);
}

TEST_F(PlotTest, LibraryRegistersItsNineteenTypes) {
    qv_library* lib = qv_rt_find_library(rt, "quovix-plot");
    ASSERT_NE(lib, nullptr);
    // The count is exact, so adding or removing a block type means changing it here too.
    EXPECT_EQ(qv_library_block_count(lib), 19u);
    EXPECT_STREQ(qv_library_category(lib)->name, "Gráficos");
    qv_type_block* line = qv_rt_find_type(rt, "Plot.Line");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->label, "plote %1 cor %2 rótulo %3");
    // The bars separate the defaults of the three inputs named by %1, %2 and %3 in the label; the
    // colour and the label start empty.
    EXPECT_STREQ(line->defaults, "1, 4, 2, 5||");
    qv_type_block* image = qv_rt_find_type(rt, "Plot.Image");
    ASSERT_EQ(image->n_out, 1u);
    EXPECT_EQ(image->out_ports[0].kind, static_cast<uint32_t>(QV_IMAGE));
}

// Loads the plugin from its build folder into a runtime created here, so the library must have
// been built first. Nothing is plotted before the image is taken: an empty figure must still
// render at 480 by 320.
TEST(PlotPlugin, PluginFileLoadsAndDraws) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library* lib = qv_library_load(rt, QV_PLUGIN_ROOT "/quovix-plot/build/libquovix-plot.so");
    ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
    EXPECT_STREQ(qv_library_name(lib), "quovix-plot");
    qv_block* b = qv_block_create(rt, qv_rt_find_type(rt, "Plot.Image"));
    ASSERT_NE(b, nullptr);
    qv_block_eval(b, rt);
    EXPECT_STREQ(quovix_last_error(rt), "");
    // Read from the block's output and not released here, unlike the image from qv_plot_render, so
    // its size is checked before the block is destroyed. The runtime goes last because destroying
    // the block needs it.
    qv_image* image = qv_value_as_image(b->outputs[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(qv_image_width(image), 480);
    EXPECT_EQ(qv_image_height(image), 320);
    qv_block_destroy(b, rt);
    quovix_deinit(&rt);
}

}  // namespace
