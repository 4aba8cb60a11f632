// The image-operations library: its blocks and exported functions, bilinear scaling
// against Pillow, pixel lists and their limit, text art, loading and saving by extension.
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "image_test_util.h"

using namespace imgtest;

// Every image the linked copies make goes through here (the test links with --wrap), so a
// test can make the next ones fail as memory running out would.
static int g_image_failures = 0;
// The linker's --wrap option sends calls to qv_image_new to the __wrap_ function and binds this
// __real_ name to the library's own. The three signatures must stay alike, since extern "C" names
// carry no types for the linker to compare.
extern "C" qv_image* __real_qv_image_new(int32_t width, int32_t height, int32_t channels);
extern "C" qv_image* __wrap_qv_image_new(int32_t width, int32_t height, int32_t channels) {
    // Each refused call uses up one count, so a value of 1 fails just the next creation and the
    // one after it works again. Helpers such as image_of come through here too: set the count
    // right before the call that should fail.
    if (g_image_failures > 0) {
        --g_image_failures;
        return nullptr;
    }
    return __real_qv_image_new(width, height, channels);
}

namespace {

// Reads channel k (0 to 3) of every pixel, row by row from the top. It goes through
// qv_image_get_pixel, which fills four values whatever the image stores, so it also suits images
// without alpha; pixels() gives the raw bytes instead.
std::vector<uint8_t> channel(const qv_image* i, int k) {
    std::vector<uint8_t> out;
    for (int y = 0; y < qv_image_height(i); ++y)
        for (int x = 0; x < qv_image_width(i); ++x) {
            uint8_t c[4];
            qv_image_get_pixel(i, x, y, &c[0], &c[1], &c[2], &c[3]);
            out.push_back(c[k]);
        }
    return out;
}

TEST(ImageScale, BilinearKeepsEdgesAndInterpolates) {
    // With pixel centres aligned, the four output columns sample the source at -0.25, 0.25, 0.75
    // and 1.25. The outer two clamp to the edge pixels; the inner two give 63.75 and 191.25,
    // expected here with the fraction dropped.
    qv_image* bw = image_of(2, 1, 3, {0, 0, 0, 255, 255, 255});
    qv_image* wide = qv_imglib_scale(bw, 4, 1, true);
    ASSERT_NE(wide, nullptr);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(channel(wide, k), (std::vector<uint8_t>{0, 63, 191, 255}));
    // A single pixel has no neighbour to blend with, so its nine copies must match it exactly,
    // alpha 77 included. A loss from weighting colour by alpha would show here.
    qv_image* one = image_of(1, 1, 4, {10, 200, 255, 77});
    qv_image* nine = qv_imglib_scale(one, 3, 3, true);
    ASSERT_NE(nine, nullptr);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(channel(nine, k), std::vector<uint8_t>(9, qv_image_data(one)[k]));
    // Comparing raw bytes also checks the channel count: 5 x 2 pixels give 10 bytes only if the
    // result is still one channel.
    qv_image* grey = image_of(1, 1, 1, {201});
    qv_image* grey3 = qv_imglib_scale(grey, 5, 2, true);
    EXPECT_EQ(pixels(grey3), std::vector<uint8_t>(10, 201));
    // Without the bilinear flag each source column is simply repeated, with no in-between levels.
    qv_image* near = qv_imglib_scale(bw, 4, 1, false);
    EXPECT_EQ(channel(near, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(qv_imglib_scale(bw, 0, 1, true), nullptr);
    EXPECT_EQ(qv_imglib_scale(nullptr, 1, 1, true), nullptr);
    EXPECT_EQ(qv_imglib_scale(bw, 16385, 1, true), nullptr);  // past the cap
    for (qv_image* i : {bw, wide, one, nine, grey, grey3, near}) qv_image_release(i);
}

// An opaque upscale agrees with Pillow's bilinear filter within one level.
TEST(ImageScale, UpscaleMatchesPillowBilinear) {
    if (!have("/usr/bin/python3")) GTEST_SKIP() << "no Python";
    std::string dir = temp_dir();
    qv_image* src = test_picture(64, 64, 3);
    // PPM holds 8-bit RGB without loss, so any difference found below comes from the two filters
    // and not from the files.
    ASSERT_TRUE(qv_ppm_save(src, (dir + "/src.ppm").c_str()));
    command_result pil =
        run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
            "Image.open(sys.argv[1]).resize((256, 256), Image.BILINEAR)"
            ".save(sys.argv[2])\" " +
            dir + "/src.ppm " + dir + "/pil.ppm");
    ASSERT_EQ(pil.status, 0);
    qv_image* want = qv_ppm_load((dir + "/pil.ppm").c_str());
    ASSERT_NE(want, nullptr);
    qv_image* got = qv_imglib_scale(src, 256, 256, true);
    ASSERT_NE(got, nullptr);
    std::vector<uint8_t> a = pixels(got), b = pixels(want);
    // The loop below indexes both buffers by the size of the first, so unequal sizes have to stop
    // the test here.
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not wrap
    // around.
    for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    EXPECT_LE(worst, 1);
    std::printf("64 -> 256 bilinear within %d of Pillow\n", worst);
    for (qv_image* i : {src, want, got}) qv_image_release(i);
}

TEST(ImageBlocks, NewFillCropCloneAndGray) {
    runtime r;
    block make(r, "Image.New");
    // The inputs are width, height, red, green and blue. The height 2.9 is cut to 2, while colours
    // are rounded and clamped: -1 and NaN become 0, 254.6 becomes 255. The block's output keeps
    // the image, so the test does not release it.
    qv_image* i = qv_value_as_image(make.run({num(3), num(2.9), num(-1), num(NAN), num(254.6)}));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(qv_image_width(i), 3);
    EXPECT_EQ(qv_image_height(i), 2);
    EXPECT_EQ(qv_image_channels(i), 4);
    EXPECT_EQ(channel(i, 2), std::vector<uint8_t>(6, 255));
    EXPECT_EQ(channel(i, 1), std::vector<uint8_t>(6, 0));
    // These sides do not all fit an int, and converting an out-of-range double to int is undefined
    // in C++, so the size has to be judged while it is still a double.
    for (double side : {1e12, 16385.0, double(INFINITY)}) {
        make.run({num(side), num(2), num(0), num(0), num(0)});
        EXPECT_NE(make.error().find("imagem grande demais"), std::string::npos) << side;
    }

    qv_image* src = image_of(2, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    block crop(r, "Image.Crop");
    // Starting at column -1, the first output column lies outside the source and comes out as
    // transparent black; the second is source column 0, pixels 1-4 and 9-12.
    qv_image* c = qv_value_as_image(crop.run({img(src), num(-1), num(0), num(2), num(2)}));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pixels(c), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 9, 10, 11, 12}));
    // the extreme corner cannot overflow the column arithmetic
    qv_image* far = qv_imglib_crop(src, INT32_MAX, INT32_MIN, 2, 1);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(pixels(far), std::vector<uint8_t>(8, 0));
    // An image from a direct library call belongs to the caller, unlike the block outputs in this
    // test.
    qv_image_release(far);
    // a NULL result leaves the output as it was, without error
    crop.run({img(src), num(0), num(0), num(0), num(2)});
    EXPECT_EQ(crop.error(), "");
    // The same pointer is still in the output, so c stays valid after a run that makes nothing.
    EXPECT_EQ(qv_value_as_image(crop.b->outputs[0]), c);
    crop.run({img(src), num(0), num(0), num(1e10), num(2)});
    EXPECT_EQ(qv_value_as_image(crop.b->outputs[0]), c);

    block fill(r, "Image.Fill"), gray(r, "Image.Gray"), clone(r, "Image.Clone");
    // The clone is taken before the fill because Image.Fill writes into its input image: src turns
    // red and opaque, while the copy must keep its reds 1, 5, 9 and 13.
    qv_image* copy = qv_value_as_image(clone.run({img(src)}));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    fill.run({img(src), num(255), num(0), num(0)});
    EXPECT_EQ(channel(src, 0), std::vector<uint8_t>(4, 255));
    EXPECT_EQ(channel(src, 3), std::vector<uint8_t>(4, 255));
    EXPECT_EQ(channel(copy, 0), (std::vector<uint8_t>{1, 5, 9, 13}));
    // src is pure red by now. With the usual luma weight of 0.299 for red, 255 gives 76.245, hence
    // 76 in each colour channel.
    qv_image* g = qv_value_as_image(gray.run({img(src)}));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(channel(g, 0), std::vector<uint8_t>(4, 76));
    EXPECT_EQ(channel(g, 2), std::vector<uint8_t>(4, 76));
    qv_image_release(src);
}

TEST(ImageBlocks, PixelsReadAndWrittenWithCheckedCoordinates) {
    runtime r;
    qv_image* rgb = image_of(2, 1, 3, {1, 2, 3, 4, 5, 6});
    block get(r, "Image.GetPixel"), set(r, "Image.SetPixel");
    EXPECT_EQ(json_text(get.run({img(rgb), num(1), num(0)})), "[4,5,6,255]");
    // Coordinates are cut towards zero, so 1.9 and 0.5 name pixel (1, 0).
    EXPECT_EQ(json_text(get.run({img(rgb), num(1.9), num(0.5)})), "[4,5,6,255]");
    EXPECT_EQ(json_text(get.run({img(rgb), num(2), num(0)})), "[0,0,0,0]");
    // 4294967297 is 2^32 + 1: cut to 32 bits it would become column 1 and return [4,5,6,255]
    // instead of the transparent black for a place outside.
    EXPECT_EQ(json_text(get.run({img(rgb), num(4294967297.0), num(0)})), "[0,0,0,0]");
    EXPECT_EQ(json_text(get.run({img(rgb), num(NAN), num(0)})), "[0,0,0,0]");
    EXPECT_EQ(json_text(get.run({num(0), num(0), num(0)})), "[0,0,0,0]");
    // Colours clamp as in Image.New: NaN gives 0, 1e308 gives 255 and -0.4 gives 0. The alpha
    // reads back as 255 because an RGB image stores none.
    set.run({img(rgb), num(0), num(0), num(NAN), num(1e308), num(-0.4)});
    EXPECT_EQ(json_text(get.run({img(rgb), num(0), num(0)})), "[0,255,0,255]");
    // a coordinate past the 32-bit range must not wrap onto a pixel inside
    set.run({img(rgb), num(4294967296.0), num(0), num(9), num(9), num(9)});
    set.run({img(rgb), num(-1), num(0), num(9), num(9), num(9)});
    // The raw bytes show that neither write outside landed: 2^32 would have wrapped to column 0,
    // which still holds 0, 255, 0.
    EXPECT_EQ(pixels(rgb), (std::vector<uint8_t>{0, 255, 0, 4, 5, 6}));
    // A value that is not an image is passed over without an error by SetPixel, and has width 0
    // below.
    set.run({num(0), num(0), num(0), num(9), num(9), num(9)});
    EXPECT_EQ(set.error(), "");
    block width(r, "Image.Width"), height(r, "Image.Height");
    EXPECT_EQ(width.run({img(rgb)}).payload.i, 2);
    EXPECT_EQ(height.run({img(rgb)}).payload.i, 1);
    EXPECT_EQ(width.run({num(1)}).payload.i, 0);
    qv_image_release(rgb);
}

TEST(ImageBlocks, PixelListsBothWays) {
    runtime r;
    block from(r, "Image.FromList"), to(r, "Image.ToList");
    // Three entries at width 2 need two rows, so the fourth pixel is filled in as transparent
    // black. Entries of three numbers get alpha 255. Going back, ToList writes four numbers per
    // pixel and includes the filled-in one.
    qv_json_node* list = qv_json_parse("[[255,0,0],[0,255,0],[0,0,255]]", nullptr, 0);
    qv_image* i = qv_value_as_image(from.run({num(2), qv_value_json(list)}));
    qv_json_release(list);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(pixels(i),
              (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0}));
    EXPECT_EQ(json_text(to.run({img(i)})), "[[255,0,0,255],[0,255,0,255],[0,0,255,255],[0,0,0,0]]");
    // The list may also come as JSON text, and a bare number stands for an opaque grey.
    i = qv_value_as_image(from.run({num(3), text("[0, 128, 255]")}));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(pixels(i),
              (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));
    // Loose entries are still read: the string "300" clamps to 255, 1.4 rounds to 1 and -2 clamps
    // to 0, with alpha 0 kept as given. An empty list and a null both become opaque black, and the
    // string "12.5" becomes grey 13.
    i = qv_value_as_image(
        from.run({num(2), text("[[\"300\", 1.4, -2, 0], [], \"12.5\", [null]]")}));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(pixels(i),
              (std::vector<uint8_t>{255, 1, 0, 0, 0, 0, 0, 255, 13, 13, 13, 255, 0, 0, 0, 255}));
    for (qv_value bad : {text("nao json"), text("{}"), num(5)}) {
        from.run({num(2), bad});
        EXPECT_EQ(from.error(), "precisa de largura > 0 e de uma lista de pixels");
    }
    for (double w : {0.0, -1.0, double(NAN)}) {
        from.run({num(w), text("[1]")});
        EXPECT_EQ(from.error(), "precisa de largura > 0 e de uma lista de pixels");
    }
    from.run({num(2), text("[]")});
    EXPECT_EQ(from.error(), "precisa de largura > 0 e de uma lista de pixels");
    // One entry makes one row, so the message carries the height worked out from the list, not an
    // input.
    from.run({num(20000), text("[1]")});
    EXPECT_EQ(from.error(), "imagem grande demais (20000 x 1)");
    from.run({num(1e300), text("[1]")});
    EXPECT_NE(from.error().find("imagem grande demais"), std::string::npos);
    EXPECT_EQ(json_text(to.run({num(1)})), "[]");
}

// An image FromList cannot make (memory ran out) is said, never passed over in silence, and
// the output stays what it was; the same list is made once memory is there again.
TEST(ImageBlocks, FromListSaysWhenTheImageCannotBeMade) {
    runtime r;
    block from(r, "Image.FromList");
    struct Case {
        double width;
        qv_value pixels;  // given once, taken over by the block
    };
    qv_json_node* json = qv_json_parse("[[255,0,0],[0,255,0],[0,0,255]]", nullptr, 0);
    Case cases[] = {
        {2, qv_value_json(json)},
        {3, text("[0, 128, 255]")},
    };
    // The value made from the list holds its own reference, so the test can drop its one here and
    // the case still has the list.
    qv_json_release(json);
    // A first good run puts an image in the output, so the checks below can tell a kept output
    // from an empty one.
    ASSERT_NE(qv_value_as_image(from.run({num(1), text("[7]")})), nullptr);
    for (Case& c : cases) {
        const qv_image* before = qv_value_as_image(from.b->outputs[0]);
        // The run takes over the value it is given, so the copy for the second attempt must be
        // made first.
        qv_value again = qv_value_clone(c.pixels);
        g_image_failures = 1;
        from.run({num(c.width), c.pixels});
        // The count is back at 0 only if the block reached image creation; otherwise the error
        // could have come from an earlier check.
        EXPECT_EQ(g_image_failures, 0) << "the image was not asked for";
        EXPECT_EQ(from.error(), "sem memoria") << c.width;
        EXPECT_EQ(qv_value_as_image(from.b->outputs[0]), before);
        qv_image* made = qv_value_as_image(from.run({num(c.width), again}));
        EXPECT_EQ(from.error(), "");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(qv_image_width(made), c.width);
    }
    // Clears any count left over, so that it cannot fail an image in a later test.
    g_image_failures = 0;
}

// ToList refuses what FromList would refuse (past 16777216 pixels), before building a single
// entry; below that, lists of millions of pixels go both ways.
TEST(ImageBlocks, ListsHaveOneLimit) {
    runtime r;
    block to(r, "Image.ToList"), from(r, "Image.FromList");
    // 4097 x 4096 is 16781312 pixels, one column of 4096 past the limit, with both sides still
    // within the size cap.
    qv_image* big = qv_image_new(4097, 4096, 4);
    EXPECT_LT(qvtest::processor_seconds_of([&] { to.run({img(big)}); }),
              0.5 * qvtest::k_sanitizer_slowdown)
        << "processor seconds";
    EXPECT_EQ(to.error(), "imagem grande demais para virar lista");
    qv_image_release(big);
    qv_image* edge = qv_image_new(1025, 1024, 4);
    qv_imglib_fill(edge, 10, 20, 30, 255);
    // A distinct last pixel, with its own alpha, shows up a list that is cut short or put back in
    // the wrong order.
    qv_image_set_pixel(edge, 1024, 1023, 1, 2, 3, 4);
    EXPECT_EQ(qv_json_array_length(qv_value_as_json(to.run({img(edge)}))), 1025u * 1024u);
    EXPECT_EQ(to.error(), "");
    // The output still belongs to the ToList block while FromList takes over its inputs, hence the
    // clone.
    qv_image* back = qv_value_as_image(from.run({num(1025), qv_value_clone(to.b->outputs[0])}));
    EXPECT_EQ(from.error(), "");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(qv_image_height(back), 1024);
    EXPECT_EQ(pixels(back), pixels(edge));
    qv_image_release(edge);
    qv_json_node* list = qv_json_array();
    qv_json_node* zero = qv_json_number(0);
    // The same number node is pushed each time, which avoids a million allocations. 1048577
    // entries at width 1024 fill 1024 rows and leave one over, so the height is 1025.
    for (int k = 0; k < 1024 * 1024 + 1; ++k) qv_json_array_push(list, zero);
    qv_json_release(zero);
    back = qv_value_as_image(from.run({num(1024), qv_value_json(list)}));
    qv_json_release(list);
    EXPECT_EQ(from.error(), "");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(qv_image_height(back), 1025);
}

TEST(ImageBlocks, TextArt) {
    runtime r;
    block art(r, "Image.ToText");
    qv_image* white = qv_image_new(8, 4, 3);
    qv_imglib_fill(white, 255, 255, 255, 255);
    // A line of text stands for two pixel rows, so 4 rows give 2 lines. White becomes blanks, and
    // blanks at the end of a line are dropped, leaving bare line ends. Comparing with a
    // std::string compares the characters, not the pointers.
    EXPECT_EQ(art.run({img(white), num(8)}).payload.s, std::string("\n\n"));
    qv_image* black = qv_image_new(8, 4, 4);
    qv_imglib_fill(black, 0, 0, 0, 255);
    EXPECT_EQ(art.run({img(black), num(8)}).payload.s, std::string("@@@@@@@@\n@@@@@@@@\n"));
    EXPECT_EQ(art.run({img(black), num(0)}).payload.s, std::string("@@@@@@@@\n@@@@@@@@\n"));
    // Half the columns also halve the lines: 8 x 4 at width 4 gives a single line.
    EXPECT_EQ(art.run({img(black), num(4)}).payload.s, std::string("@@@@\n"));
    qv_imglib_fill(black, 0, 0, 0, 0);  // transparent over white reads as white
    EXPECT_EQ(art.run({img(black), num(NAN)}).payload.s, std::string("\n\n"));
    EXPECT_EQ(art.run({num(1), num(8)}).payload.s, std::string(""));
    // Darker levels get denser characters: 0 is @, 85 is * and 170 is -. The white fourth column
    // is a blank at the end of the line and disappears.
    qv_image* ramp = image_of(4, 2, 1, {0, 85, 170, 255, 0, 85, 170, 255});
    EXPECT_EQ(art.run({img(ramp), num(4)}).payload.s, std::string("@*-\n"));
    for (qv_image* i : {white, black, ramp}) qv_image_release(i);
}

TEST(ImageBlocks, LoadAndSaveThroughTheFormats) {
    runtime r;
    std::string dir = temp_dir();
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/b").c_str(), 0755), 0);
    block save(r, "Image.Save"), load(r, "Image.Load");
    // Two colours under the same file name in two folders tell which folder a load really read.
    qv_image* red = image_of(1, 1, 3, {255, 0, 0});
    qv_image* blue = image_of(1, 1, 3, {0, 0, 255});
    for (const char* ext : {"ppm", "bmp", "png"}) {
        SCOPED_TRACE(ext);
        save.run({img(red), text(dir + "/a/pic." + ext)});
        EXPECT_EQ(save.error(), "");
        save.run({img(blue), text(dir + "/b/pic." + ext)});
        // relative names resolve against the path base
        qv_path_set_base((dir + "/a").c_str());
        qv_image* got = qv_value_as_image(load.run({text(std::string("pic.") + ext)}));
        ASSERT_NE(got, nullptr) << load.error();
        uint8_t c[4];
        qv_image_get_pixel(got, 0, 0, &c[0], &c[1], &c[2], &c[3]);
        EXPECT_EQ(c[0], 255);
        // the same name from another folder replaces the store entry
        qv_path_set_base((dir + "/b").c_str());
        load.run({text(std::string("pic.") + ext)});
        // Counted after the name is already in the store, so the repeated load below must leave
        // the number unchanged.
        int count = qv_image_store_count();
        qv_image* stored = qv_image_store_get((std::string("pic.") + ext).c_str());
        ASSERT_NE(stored, nullptr);
        qv_image_get_pixel(stored, 0, 0, &c[0], &c[1], &c[2], &c[3]);
        EXPECT_EQ(c[2], 255);
        load.run({text(std::string("pic.") + ext)});
        EXPECT_EQ(qv_image_store_count(), count);
        // The path base is shared by the whole process, so it is cleared before the next format.
        qv_path_set_base(nullptr);
    }
    // Each failure says its own cause: a file that does not open is said with the system's
    // reason, as the format blocks say it; the format is in doubt only where no library has it.
    ASSERT_EQ(mkfifo((dir + "/cano.png").c_str(), 0600), 0);
    // Linux lets a folder be opened for reading and fails only at the read, so this reason needs a
    // check of its own; a pipe with no writer would block a plain open.
    ASSERT_EQ(mkdir((dir + "/pasta.png").c_str(), 0755), 0);
    std::ofstream(dir + "/a/pic.gif") << "GIF89a";
    // The extension is known here and the content is bad, while .gif has no registered format: the
    // two must give different messages.
    std::ofstream(dir + "/broken.png") << "not a png";
    struct Case {
        qv_value image;
        std::string path, error;
    } cases[] = {
        {{}, dir + "/none.png", "nao abriu '" + dir + "/none.png': No such file or directory"},
        {{}, dir + "/cano.png", "nao abriu '" + dir + "/cano.png': não é um arquivo comum"},
        {{}, dir + "/pasta.png", "nao abriu '" + dir + "/pasta.png': é uma pasta"},
        {{},
         dir + "/broken.png",
         "nao carregou '" + dir + "/broken.png' (arquivo invalido para o formato)"},
        {{}, dir + "/a/pic.gif", "nao carregou '" + dir + "/a/pic.gif' (formato?)"},
        {img(red), dir + "/x.gif", "nao gravou '" + dir + "/x.gif' (formato?)"},
        {img(red), dir + "/none/x.png",
         "nao gravou '" + dir + "/none/x.png' (No such file or directory)"},
        {num(3), dir + "/x.png", "nao gravou '" + dir + "/x.png' (a entrada nao e uma imagem)"},
    };
    for (const Case& c : cases) {
        // A case without an image value is a load and the others are saves. The number 3 is a
        // value too, so it reaches Image.Save and is refused there as not an image.
        if (c.image.kind == QV_NONE)
            load.run({text(c.path)});
        else
            save.run({c.image, text(c.path)});
        EXPECT_EQ(c.image.kind == QV_NONE ? load.error() : save.error(), c.error);
    }
    qv_image_release(red);
    qv_image_release(blue);
}

// The plug-in files load and register their blocks and formats like the linked copies.
TEST(ImageLibraries, PluginFilesRegister) {
    struct Case {
        const char* name;
        int blocks;
    };
    for (Case c : {Case{"quovix-ppm", 7}, Case{"quovix-bmp", 2}, Case{"quovix-png", 2},
                   Case{"quovix-image", 15}}) {
        SCOPED_TRACE(c.name);
        // A bare runtime is made for each plug-in, because the runtime helper would already have
        // registered the linked copies of the same libraries.
        qv_rt* rt = nullptr;
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        qv_library* lib = qv_library_load(rt, plugin_path(c.name).c_str());
        ASSERT_NE(lib, nullptr) << quovix_last_error(rt);
        EXPECT_STREQ(qv_library_name(lib), c.name);
        // The count is exact, so adding or removing a block in a library means changing its number
        // in the list above.
        EXPECT_EQ(qv_library_block_count(lib), static_cast<uint32_t>(c.blocks));
        quovix_deinit(&rt);
    }
}

}  // namespace
