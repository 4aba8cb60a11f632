// The PPM library: P3 and P6 of any maxval, its errors and limits, saving as netpbm does,
// and its blocks.
#include <sys/stat.h>

#include <cmath>

#include "image_test_util.h"

using namespace imgtest;

namespace {

// Each case is written to disk and loaded by path, so header parsing, sample scaling and the
// reported size are checked together. The expected bytes are samples scaled to 0..255.
TEST(Ppm, LoadsTextAndRawFilesOfAnyMaxval) {
    struct Case {
        const char* name;
        std::string bytes;
        int w, h;
        std::vector<uint8_t> rgb;
    };
    std::string p6_16 = "P6\n2 1\n65535\n";
    // Two bytes per sample, high byte first. A sample is divided by 257 and rounded: 0x8000 is
    // 32768 and gives 127.502, so 128, while 0x7fff gives 127.498, so 127. The explicit lengths
    // keep the zero bytes, which would otherwise end the string.
    p6_16 +=
        std::string("\xff\xff\x80\x00\x00\x00", 6) + std::string("\x00\x00\x00\x01\x7f\xff", 6);
    // Halves round up: with maxval 100 the sample 0x32 is 50, which scales to 127.5 and is
    // expected as 128; 500 of 1000 gives the same. In P3 text, 300 and 70000 end at 255 and -5 at
    // 0.
    const Case cases[] = {
        {"P3 with comments",
         "P3 # a comment\n2 1 255\n255 0 0 0 0 255\n",
         2,
         1,
         {255, 0, 0, 0, 0, 255}},
        {"P3 comment lines", "P3\n# w h\n# more\n1 1\n#max\n255\n1 2 3", 1, 1, {1, 2, 3}},
        {"P6 maxval 65535", p6_16, 2, 1, {255, 128, 0, 0, 0, 127}},
        {"P6 maxval 1",
         std::string("P6 2 1 1\n\x00\x01\x00\x01\x01\x00", 15),
         2,
         1,
         {0, 255, 0, 255, 255, 0}},
        {"P6 maxval 255", std::string("P6\n1 1\n255\n\x0a\x14\x1e", 14), 1, 1, {10, 20, 30}},
        // samples above maxval are clamped, never wrapped into dark bytes
        {"P6 sample above maxval",
         std::string("P6 1 1 100\n\xc8\x64\x32", 14),
         1,
         1,
         {255, 255, 128}},
        {"P3 samples out of range", "P3 1 1 255\n300 -5 70000\n", 1, 1, {255, 0, 255}},
        {"P6 16-bit above maxval",
         std::string("P6 1 1 1000\n\xff\xff\x03\xe8\x01\xf4", 18),
         1,
         1,
         {255, 255, 128}},
    };
    std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir + "/a.ppm", c.bytes);
        qv_image* i = qv_ppm_load((dir + "/a.ppm").c_str());
        ASSERT_NE(i, nullptr) << qv_ppm_last_error();
        EXPECT_EQ(qv_image_channels(i), 3);
        EXPECT_EQ(qv_image_width(i), c.w);
        EXPECT_EQ(qv_image_height(i), c.h);
        EXPECT_EQ(pixels(i), c.rgb);
        // A load that succeeds must leave the error text empty, so callers can't mistake an old
        // message for a new failure.
        EXPECT_STREQ(qv_ppm_last_error(), "");
        qv_image_release(i);
    }
}

TEST(Ppm, RefusesBadFilesWithTheirTexts) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    // The cases go from the magic number through the header to the samples. 16384 x 16384 still
    // passes the size check and fails only for want of data, while one more row is refused for its
    // size. With 16-bit samples that largest picture would need 1,610,612,736 bytes, yet the file
    // holds two.
    const Case cases[] = {
        {"P5\n1 1\n255\n\x00", "formato PPM invalido (esperado P3/P6)"},
        {"", "formato PPM invalido (esperado P3/P6)"},
        {"P6\n0 1\n255\n", "dimensoes/maxval invalidos"},
        {"P6\n1 1\n65536\n", "dimensoes/maxval invalidos"},
        {"P6\n1 1\n0\n", "dimensoes/maxval invalidos"},
        {"P6\n2 2", "cabecalho PPM incompleto"},
        {"P6\n2 1\n255\n\x01\x02\x03\x04\x05", "dados truncados"},
        {"P3\n2 1\n255\n1 2 3 4 5", "dados truncados"},
        // a header alone cannot ask for gigabytes: refused before anything is allocated
        {"P6 100000 100000 255\n", "imagem grande demais (100000 x 100000)"},
        {"P6 16384 16385 255\n", "imagem grande demais (16384 x 16385)"},
        {"P6 16384 16384 65535\n\x01\x02", "dados truncados"},
        {"P3 16384 16384 65535\n1 2 3", "dados truncados"},
    };
    std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 24));
        write_file(dir + "/b.ppm", c.bytes);
        // Processor time is measured instead of elapsed time, so a busy machine does not fail the
        // test. Only the load is inside the measured call; writing the file is not counted.
        double cost = qvtest::processor_seconds_of(
            [&] { EXPECT_EQ(qv_ppm_load((dir + "/b.ppm").c_str()), nullptr); });
        EXPECT_LT(cost, 0.5 * qvtest::k_sanitizer_slowdown) << "processor seconds";
        EXPECT_STREQ(qv_ppm_last_error(), c.error);
    }
    EXPECT_EQ(qv_ppm_load((dir + "/missing.ppm").c_str()), nullptr);
    EXPECT_EQ(std::string(qv_ppm_last_error()), "nao abriu '" + dir + "/missing.ppm': No such file or directory");
    EXPECT_EQ(qv_ppm_load(nullptr), nullptr);
    EXPECT_STREQ(qv_ppm_last_error(), "caminho nulo");
    // a pipe named as an image is refused at once, never waited on
    ASSERT_EQ(mkfifo((dir + "/pipe.ppm").c_str(), 0600), 0);
    // The pipe has no writer, so an ordinary blocking open for reading would hang the whole test
    // here.
    EXPECT_EQ(qv_ppm_load((dir + "/pipe.ppm").c_str()), nullptr);
    // Linux lets a directory be opened for reading, so a successful open alone does not prove that
    // there is a file to parse.
    EXPECT_EQ(qv_ppm_load(dir.c_str()), nullptr);
}

TEST(Ppm, SavedFileEqualsNetpbmOutput) {
    if (!have("/usr/bin/ppmtoppm")) GTEST_SKIP() << "netpbm missing";
    std::string dir = temp_dir();
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"P3 with comments",
         "P3\n# made by hand\n3 2\n255\n255 0 0  0 255 0  0 0 255\n"
         "10 20 30  40 50 60  70 80 90\n"},
        {"P6 maxval 255", std::string("P6 2 2 255\n") +
                              std::string("\x01\x02\x03\xfe\xfd\xfc\x80\x81\x82\x00\xff\x10", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir + "/in.ppm", c.bytes);
        qv_image* i = qv_ppm_load((dir + "/in.ppm").c_str());
        ASSERT_NE(i, nullptr) << qv_ppm_last_error();
        ASSERT_TRUE(qv_ppm_save(i, (dir + "/out.ppm").c_str())) << qv_ppm_last_error();
        qv_image_release(i);
        // ppmtoppm rewrites the same input as raw P6, so the comparison covers the header's exact
        // spacing as well as the samples.
        command_result ref = run("/usr/bin/ppmtoppm < " + dir + "/in.ppm");
        ASSERT_EQ(ref.status, 0);
        EXPECT_EQ(read_file(dir + "/out.ppm"), ref.out);
    }
    // 16-bit samples as pamdepth brings them to 255
    write_file(dir + "/deep.ppm", "P3 3 1 65535\n0 1 128  32767 32768 32896  65000 65534 65535\n");
    // These samples sit near rounding borders: 128 / 257 is 0.498 and becomes 0, 32767 becomes
    // 127, 32768 becomes 128 and 65000 becomes 253.
    qv_image* deep = qv_ppm_load((dir + "/deep.ppm").c_str());
    ASSERT_NE(deep, nullptr);
    ASSERT_TRUE(qv_ppm_save(deep, (dir + "/deep-out.ppm").c_str()));
    qv_image_release(deep);
    command_result ref = run("/usr/bin/pamdepth 255 " + dir + "/deep.ppm | /usr/bin/ppmtoppm");
    EXPECT_EQ(read_file(dir + "/deep-out.ppm"), ref.out);
}

TEST(Ppm, SavesAnyChannelCountAsRgb) {
    std::string dir = temp_dir();
    // The first pixel has alpha 0 and the second 128, yet both colours must reach the file
    // unchanged: alpha is dropped, not blended in. A grey sample is repeated three times, so 200
    // becomes c8 c8 c8.
    qv_image* rgba = image_of(2, 1, 4, {10, 20, 30, 0, 40, 50, 60, 128});
    qv_image* grey = image_of(2, 1, 1, {7, 200});
    ASSERT_TRUE(qv_ppm_save(rgba, (dir + "/a.ppm").c_str()));
    ASSERT_TRUE(qv_ppm_save(grey, (dir + "/g.ppm").c_str()));
    EXPECT_EQ(read_file(dir + "/a.ppm"), std::string("P6\n2 1\n255\n\x0a\x14\x1e\x28\x32\x3c", 17));
    EXPECT_EQ(read_file(dir + "/g.ppm"), std::string("P6\n2 1\n255\n\x07\x07\x07\xc8\xc8\xc8", 17));
    qv_image* back = qv_ppm_load((dir + "/a.ppm").c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(qv_image_channels(back), 3);
    qv_image_release(back);
    qv_image_release(rgba);
    qv_image_release(grey);
    EXPECT_FALSE(qv_ppm_save(nullptr, (dir + "/n.ppm").c_str()));
    EXPECT_STREQ(qv_ppm_last_error(), "imagem/caminho nulo");
}

TEST(Ppm, BlocksMakeReadAndChangeImages) {
    runtime r;
    block make(r, "PPM.New");
    // Sizes below 1 become 1, so -3 gives a width of 1. Colours are rounded and then held to
    // 0..255: 255.7 gives 255, 254.6 gives 255 and 254.4 gives 254.
    const qv_value& out = make.run({num(-3), num(2), num(255.7), num(254.6), num(254.4)});
    // The test does not release i, unlike small below, and last uses it before make runs again.
    qv_image* i = qv_value_as_image(out);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(qv_image_width(i), 1);
    EXPECT_EQ(qv_image_height(i), 2);
    EXPECT_EQ(pixels(i), (std::vector<uint8_t>{255, 255, 254, 255, 255, 254}));

    block set(r, "PPM.SetPixel");
    // Out-of-range colours still write the pixel: -1 and NaN become 0, and 1e300 becomes 255.
    set.run({img(i), num(0), num(1), num(-1), num(NAN), num(1e300)});
    EXPECT_EQ(set.error(), "");
    block get(r, "PPM.GetPixel");
    EXPECT_EQ(json_text(get.run({img(i), num(0), num(1)})), "[0,0,255]");
    // outside, or past the 32-bit range, or NaN: nothing is set and [0, 0, 0] is read
    set.run({img(i), num(4294967296.0), num(1), num(9), num(9), num(9)});
    set.run({img(i), num(NAN), num(0), num(9), num(9), num(9)});
    // Had the NaN column been taken as 0, this pixel would now hold nines.
    EXPECT_EQ(json_text(get.run({img(i), num(0), num(0)})), "[255,255,254]");
    // -4294967296 is -2^32, which wraps to 0 in 32 bits; a wrapped column would read [255,255,254]
    // here.
    EXPECT_EQ(json_text(get.run({img(i), num(-4294967296.0), num(0)})), "[0,0,0]");
    // A number in place of the image reads as black, whereas the same mistake in SetPixel sets an
    // error.
    EXPECT_EQ(json_text(get.run({num(1), num(0), num(0)})), "[0,0,0]");
    set.run({num(1), num(0), num(0), num(0), num(0), num(0)});
    EXPECT_EQ(set.error(), "imagem invalida");

    block width(r, "PPM.Width"), height(r, "PPM.Height");
    EXPECT_EQ(width.run({img(i)}).payload.i, 1);
    EXPECT_EQ(height.run({img(i)}).payload.i, 2);
    EXPECT_EQ(width.run({num(3)}).payload.i, 0);

    // a size past the cap is refused at once, whatever its magnitude
    for (double side : {1e9, 1e300, 20000.0}) {
        // 1e300 fits no integer type, so the limit has to hold before the side is narrowed to an
        // int.
        make.run({num(side), num(side), num(0), num(0), num(0)});
        EXPECT_NE(make.error().find("imagem grande demais"), std::string::npos);
    }
    make.run({num(NAN), num(NAN), num(0), num(0), num(0)});
    // NaN sides count as 1, like the negative width above.
    EXPECT_EQ(qv_image_width(qv_value_as_image(make.b->outputs[0])), 1);

    std::string dir = temp_dir();
    block save(r, "PPM.Save"), load(r, "PPM.Load");
    save.run({num(1), text(dir + "/x.ppm")});
    EXPECT_EQ(save.error(), "imagem/caminho nulo");
    qv_image* small = image_of(1, 1, 3, {1, 2, 3});
    save.run({img(small), text(dir + "/x.ppm")});
    // The same block failed just before, so the empty text also shows that a successful run clears
    // the old error.
    EXPECT_EQ(save.error(), "");
    EXPECT_EQ(pixels(qv_value_as_image(load.run({text(dir + "/x.ppm")}))),
              (std::vector<uint8_t>{1, 2, 3}));
    load.run({text(dir + "/none.ppm")});
    EXPECT_EQ(load.error(), "nao abriu '" + dir + "/none.ppm': No such file or directory");
    save.run({img(small), text(dir + "/no/such/dir/x.ppm")});
    EXPECT_EQ(save.error(), "nao criou '" + dir + "/no/such/dir/x.ppm'");
    qv_image_release(small);
}

}  // namespace
