// The PNG library against netpbm, Pillow, pngcheck and the PngSuite files of Debian's Go
// sources: 8-bit files equal pngtopam, gamma as an sRGB oracle computes it, 16-bit files
// without colour chunks not brightened, damaged files, the size cap and relative paths.
#include <cstdlib>

#include "image_test_util.h"

using namespace imgtest;

namespace {

const std::string k_tools = std::string("/usr/bin/python3 ") + QV_IMAGE_TEST_DIR + "/png_tools.py ";
const std::string k_suite = std::string(QV_PNG_TESTDATA) + "/pngsuite/";

bool have_references() {
    return have("/usr/bin/pngtopam") && have("/usr/bin/pamchannel") && have("/usr/bin/python3");
}

// Largest difference of two PAM files with the same header, or -1 when they differ in size.
// In RGB_ALPHA files the colour of a pixel that both call fully transparent is not compared:
// libpng gives such pixels black, netpbm keeps the colour the file stored.
int pam_distance(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return -1;
    size_t body = a.find("ENDHDR\n");
    if (body == std::string::npos || a.compare(0, body, b, 0, body) != 0) return -1;
    size_t step = a.find("DEPTH 4\n") < body ? 4 : 1;
    int worst = 0;
    for (size_t i = body + 7; i + step <= a.size(); i += step) {
        bool clear = step == 4 && a[i + 3] == 0 && b[i + 3] == 0;
        for (size_t k = clear ? 3 : 0; k < step; ++k)
            worst = std::max(
                worst, std::abs(static_cast<uint8_t>(a[i + k]) - static_cast<uint8_t>(b[i + k])));
    }
    return worst;
}

TEST(Png, EightBitFilesEqualPngtopam) {
    if (!have_references() || !have("/usr/bin/pnmtopng"))
        GTEST_SKIP() << "netpbm or Pillow missing";
    std::string dir = temp_dir();
    command_result made = run(k_tools + "make " + dir);
    ASSERT_EQ(made.status, 0);
    std::istringstream names(made.out);
    std::string name;
    int files = 0;
    while (std::getline(names, name)) {
        SCOPED_TRACE(name);
        std::string png = dir + "/" + name + ".png";
        qv_image* i = qv_png_load(png.c_str());
        ASSERT_NE(i, nullptr) << qv_png_last_error();
        EXPECT_EQ(qv_image_channels(i), 4);
        // colours: saved as PPM, equal to netpbm's own conversion byte for byte
        ASSERT_TRUE(qv_ppm_save(i, (dir + "/out.ppm").c_str()));
        command_result rgb = run("/usr/bin/pngtopam " + png + " | /usr/bin/ppmtoppm");
        ASSERT_EQ(rgb.status, 0);
        EXPECT_EQ(read_file(dir + "/out.ppm"), rgb.out);
        // colours and alpha: as a PAM, equal to pngtopam -alphapam widened to RGB_ALPHA
        command_result depth = run("/usr/bin/pngtopam -alphapam " + png + " | head -c 40");
        bool grey = depth.out.find("DEPTH 2") != std::string::npos ||
                    depth.out.find("DEPTH 1") != std::string::npos;
        if (depth.out.find("DEPTH 2") != std::string::npos ||
            depth.out.find("DEPTH 4") != std::string::npos) {
            command_result rgba = run("/usr/bin/pngtopam -alphapam " + png +
                                      " | /usr/bin/pamchannel -tupletype RGB_ALPHA " +
                                      (grey ? "0 0 0 1" : "0 1 2 3"));
            ASSERT_EQ(rgba.status, 0);
            EXPECT_EQ(pam_of(i), rgba.out);
        }
        qv_image_release(i);
        ++files;
    }
    EXPECT_EQ(files, 14);
}

// libpng applies gAMA: the result is the sRGB encoding of the linear light the file means.
TEST(Png, GammaFilesMatchAnSrgbOracle) {
    if (!have_references() || !exists(k_suite + "basn0g08.png")) GTEST_SKIP() << "no PngSuite";
    std::string dir = temp_dir();
    command_result list = run(
        "cd " + k_suite +
        " && for f in *.png; do /usr/bin/pngcheck -v $f | grep -q 'chunk gAMA' && echo $f; done");
    std::istringstream listed(list.out);
    std::vector<std::string> names;
    std::string paths;
    for (std::string name; std::getline(listed, name);) {
        names.push_back(name);
        paths += " " + k_suite + name;
    }
    ASSERT_EQ(run(k_tools + "oracles " + dir + paths).status, 0);  // one start for them all
    int files = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        qv_image* i = qv_png_load((k_suite + name).c_str());
        ASSERT_NE(i, nullptr) << qv_png_last_error();
        std::string want = read_file(dir + "/" + name + ".pam");
        ASSERT_FALSE(want.empty());
        int d = pam_distance(pam_of(i), want);
        EXPECT_GE(d, 0);
        EXPECT_LE(d, 2);
        // the piecewise sRGB curve, for the record: libpng does not use it
        int exact = pam_distance(pam_of(i), read_file(dir + "/" + name + ".exact.pam"));
        std::printf("%-20s within %d of the 2.2 oracle, %d of the piecewise sRGB one\n",
                    name.c_str(), d, exact);
        qv_image_release(i);
        ++files;
    }
    EXPECT_GE(files, 30);
}

// 16-bit samples without colour information are taken as sRGB, like netpbm takes them.
TEST(Png, SixteenBitFilesWithoutColourChunksAreNotBrightened) {
    if (!have_references() || !exists(k_suite + "basn0g16.png")) GTEST_SKIP() << "no PngSuite";
    std::string dir = temp_dir();
    for (const char* name : {"basn0g16", "basn2c16", "basn4a16", "basn6a16", "ftbwn0g16"}) {
        SCOPED_TRACE(name);
        std::string png = dir + "/" + name + ".png";
        ASSERT_EQ(run(k_tools + "strip " + k_suite + name + ".png " + png).status, 0);
        qv_image* i = qv_png_load(png.c_str());
        ASSERT_NE(i, nullptr) << qv_png_last_error();
        command_result depth = run("/usr/bin/pngtopam -alphapam " + png + " | head -c 40");
        bool grey = depth.out.find("DEPTH 2") != std::string::npos ||
                    depth.out.find("DEPTH 1") != std::string::npos;
        bool alpha = depth.out.find("DEPTH 2") != std::string::npos ||
                     depth.out.find("DEPTH 4") != std::string::npos;
        std::string planes = grey ? (alpha ? "0 0 0 1" : "0 0 0") : (alpha ? "0 1 2 3" : "0 1 2");
        command_result want = run("/usr/bin/pngtopam -alphapam " + png +
                                  " | /usr/bin/pamdepth 255 | /usr/bin/pamchannel -tupletype " +
                                  (alpha ? "RGB_ALPHA " : "RGB ") + planes);
        ASSERT_EQ(want.status, 0);
        std::string ours = pam_of(i);
        if (!alpha) {  // compared as RGB: our alpha is 255 everywhere
            std::vector<uint8_t> p = pixels(i);
            std::string rgb;
            for (size_t k = 0; k < p.size(); k += 4) {
                EXPECT_EQ(p[k + 3], 255);
                rgb.append(reinterpret_cast<const char*>(&p[k]), 3);
            }
            ours = "P7\nWIDTH " + std::to_string(qv_image_width(i)) + "\nHEIGHT " +
                   std::to_string(qv_image_height(i)) +
                   "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + rgb;
        }
        int d = pam_distance(ours, want.out);
        EXPECT_GE(d, 0);
        EXPECT_LE(d, 1);
        std::printf("%-20s within %d of pngtopam | pamdepth 255\n", name, d);
        qv_image_release(i);
    }
}

// libpng's verdicts on damaged files stand: CRC and zlib errors and a file cut inside its
// image data fail; a file cut after it, one without IEND and a short palette still load.
TEST(Png, DamagedFilesAsLibpngJudgesThem) {
    std::string data = QV_PNG_TESTDATA;
    if (!exists(data + "/invalid-crc32.png")) GTEST_SKIP() << "no Go test data";
    for (const char* name : {"invalid-crc32.png", "invalid-zlib.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qv_png_load((data + "/" + name).c_str()), nullptr);
        EXPECT_EQ(std::string(qv_png_last_error()).rfind("libpng: ", 0), 0u) << qv_png_last_error();
        EXPECT_GT(std::strlen(qv_png_last_error()), 8u);
    }
    for (const char* name : {"invalid-trunc.png", "invalid-noend.png", "invalid-palette.png"}) {
        SCOPED_TRACE(name);
        qv_image* i = qv_png_load((data + "/" + name).c_str());
        EXPECT_NE(i, nullptr) << qv_png_last_error();
        qv_image_release(i);
    }
    std::string dir = temp_dir();
    qv_image* pic = test_picture(300, 200, 4);
    ASSERT_TRUE(qv_png_save(pic, (dir + "/whole.png").c_str()));
    qv_image_release(pic);
    ASSERT_EQ(run(k_tools + "cut " + dir + "/whole.png " + dir + "/cut.png").status, 0);
    EXPECT_EQ(qv_png_load((dir + "/cut.png").c_str()), nullptr);
    EXPECT_EQ(std::string(qv_png_last_error()).rfind("libpng: ", 0), 0u) << qv_png_last_error();
    write_file(dir + "/not.png", "GIF89a not a png at all");
    EXPECT_EQ(qv_png_load((dir + "/not.png").c_str()), nullptr);
    EXPECT_EQ(std::string(qv_png_last_error()).rfind("libpng: ", 0), 0u) << qv_png_last_error();
}

TEST(Png, HugeHeadersAreRefusedBeforeDecoding) {
    std::string dir = temp_dir();
    struct Case {
        int w, h;
        const char* error;
    };
    for (Case c : {Case{65536, 65536, "imagem grande demais (65536 x 65536)"},
                   Case{16385, 1, "imagem grande demais (16385 x 1)"}}) {
        std::string png = dir + "/huge.png";
        ASSERT_EQ(
            run(k_tools + "huge " + png + " " + std::to_string(c.w) + " " + std::to_string(c.h))
                .status,
            0);
        double cost = qvtest::processor_seconds_of([&] { EXPECT_EQ(qv_png_load(png.c_str()), nullptr); });
        EXPECT_LT(cost, 0.5 * qvtest::k_sanitizer_slowdown) << "processor seconds";
        EXPECT_STREQ(qv_png_last_error(), c.error);
    }
}

TEST(Png, SavedFilesPassPngcheckAndReadBack) {
    std::string dir = temp_dir();
    for (int ch : {1, 3, 4}) {
        SCOPED_TRACE(ch);
        qv_image* i = test_picture(41, 17, ch);
        std::string png = dir + "/s" + std::to_string(ch) + ".png";
        ASSERT_TRUE(qv_png_save(i, png.c_str())) << qv_png_last_error();
        if (have("/usr/bin/pngcheck")) {
            command_result check = run("/usr/bin/pngcheck " + png);
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_NE(check.out.find("RGB+alpha"), std::string::npos) << check.out;
        }
        qv_image* back = qv_png_load(png.c_str());
        ASSERT_NE(back, nullptr);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 41; ++x) {
                uint8_t a[4], b[4];
                qv_image_get_pixel(i, x, y, &a[0], &a[1], &a[2], &a[3]);
                qv_image_get_pixel(back, x, y, &b[0], &b[1], &b[2], &b[3]);
                ASSERT_EQ(std::memcmp(a, b, 4), 0) << x << "," << y;
            }
        qv_image_release(back);
        qv_image_release(i);
    }
    EXPECT_FALSE(qv_png_save(nullptr, (dir + "/n.png").c_str()));
    EXPECT_STREQ(qv_png_last_error(), "imagem/caminho nulo");
}

// Relative names are resolved once, against the folder of the last project.
TEST(Png, RelativePathsFollowThePathBase) {
    runtime r;
    std::string dir = temp_dir();
    qv_path_set_base(dir.c_str());
    qv_image* i = image_of(1, 1, 3, {1, 2, 3});
    ASSERT_TRUE(qv_png_save(i, "rel.png")) << qv_png_last_error();
    EXPECT_FALSE(read_file(dir + "/rel.png").empty());
    qv_image* back = qv_png_load("rel.png");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(pixels(back), (std::vector<uint8_t>{1, 2, 3, 255}));
    qv_image_release(back);
    // a name that would not fit once resolved is refused, never cut into another name
    std::string long_name(1200, 'a');
    EXPECT_FALSE(qv_png_save(i, long_name.c_str()));
    EXPECT_NE(std::string(qv_png_last_error()).find("caminho longo demais"), std::string::npos);
    EXPECT_EQ(qv_png_load(long_name.c_str()), nullptr);
    qv_image_release(i);

    block load(r, "PNG.Load"), save(r, "PNG.Save");
    save.run({text("x"), text("b.png")});
    EXPECT_EQ(save.error(), "imagem/caminho nulo");
    load.run({text("missing.png")});
    EXPECT_EQ(load.error(), "nao abriu '" + dir + "/missing.png': No such file or directory");
}

}  // namespace
