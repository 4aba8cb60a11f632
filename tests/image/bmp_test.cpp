// The BMP library: files of ImageMagick and Pillow, layouts made by hand (top-down, large
// headers, colour masks, empty alpha), refusals and limits, and the 24-bit saver.
#include <climits>

#include "image_test_util.h"

using namespace imgtest;

namespace {

// Tests reading and writing of bitmaps through real files in a temporary directory. Bitmaps
// assembled byte by byte cover row order, header sizes, colour masks and alpha; broken variants
// must give a null image and an exact error text. Files from other programs and from the library's
// own saver are compared by their pixels, and the same load and save are finally run as blocks in
// a runtime.
void put32(std::string& s, size_t at, uint32_t v) {
    // Least significant byte first, the order BMP uses: 54 becomes the hex bytes 36 00 00 00. The
    // string must already reach at + 4, as nothing is appended.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A bitmap with the given header fields and pixel bytes; colour masks (R, G, B, A) follow
// the 40 bytes of the information header or sit inside a larger one.
std::string bitmap(int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                   const std::string& rows, uint32_t header = 40,
                   std::vector<uint32_t> masks = {}) {
    // Bytes between offset 54 and the pixels. A header of 124 gives 84, so the pixels start at
    // 138; 40 with three masks gives 12, so they start at 66. A header below 40 gives 0, and the
    // field merely claims the small size. With a larger header the masks must fit into its extra
    // bytes.
    uint32_t extra = header > 40 ? header - 40 : static_cast<uint32_t>(masks.size() * 4);
    std::string s(54 + extra, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 10, 54 + extra);
    put32(s, 14, header);
    put32(s, 18, static_cast<uint32_t>(w));
    // The cast keeps the two's complement bits: a height of -2 is stored as FE FF FF FF, which
    // marks a top-down file.
    put32(s, 22, static_cast<uint32_t>(h));
    s[26] = 1;
    s[28] = static_cast<char>(bpp);
    put32(s, 30, compression);
    // 54 is right in both layouts: 14 bytes of file header plus the first 40 of the information
    // header.
    for (size_t k = 0; k < masks.size(); ++k) put32(s, 54 + 4 * k, masks[k]);
    put32(s, 2, static_cast<uint32_t>(s.size() + rows.size()));
    return s + rows;
}

qv_image* load_bytes(const std::string& dir, const std::string& bytes) {
    write_file(dir + "/t.bmp", bytes);
    return qv_bmp_load((dir + "/t.bmp").c_str());
}

TEST(Bmp, LoadsLayoutsMadeByHand) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint8_t> rgba;  // 2 x 2, top row first
    };
    // stored rows, bottom first unless the height is negative; 24-bit rows padded to 8
    std::string rows24 = std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) +
                         std::string("\x07\x08\x09\x0a\x0b\x0c\0\0", 8);
    // The explicit length keeps the zero bytes in the string. One alpha here is 0 among others
    // that are not, and it stays 0; a picture whose alpha is 0 throughout becomes opaque.
    std::string rows32("\x01\x02\x03\x80\x04\x05\x06\xff\x07\x08\x09\x00\x0a\x0b\x0c\x10", 16);
    std::string rows32_no_alpha =
        std::string("\x01\x02\x03\0\x04\x05\x06\0\x07\x08\x09\0\x0a\x0b\x0c\0", 16);
    // These are little-endian words: the red mask 0x00FF0000 picks the third byte of a pixel and
    // the blue mask 0x000000FF the first.
    std::vector<uint32_t> bgra = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // In a bottom-up file the second stored row is the top one, so 07 08 09 comes out first as 9,
    // 8, 7. The BGRX case has rows with a filled fourth byte but gives no alpha mask, so its alpha
    // is 255 throughout.
    const Case cases[] = {
        {"24-bit bottom-up",
         bitmap(2, 2, 24, 0, rows24),
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        {"24-bit top-down",
         bitmap(2, -2, 24, 0, rows24),
         {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}},
        {"32-bit alpha",
         bitmap(2, 2, 32, 0, rows32),
         {9, 8, 7, 0, 12, 11, 10, 16, 3, 2, 1, 128, 6, 5, 4, 255}},
        // the fourth byte left 0 everywhere by many writers: opaque, not invisible
        {"32-bit alpha all zero",
         bitmap(2, 2, 32, 0, rows32_no_alpha),
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        {"124-byte header, compression 0",
         bitmap(2, 2, 24, 0, rows24, 124),
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        {"compression 3 BGRA masks",
         bitmap(2, 2, 32, 3, rows32, 40 + 16 + 68, bgra),
         {9, 8, 7, 0, 12, 11, 10, 16, 3, 2, 1, 128, 6, 5, 4, 255}},
        {"compression 3 BGRX masks",
         bitmap(2, 2, 32, 3, rows32, 40, {0x00FF0000, 0x0000FF00, 0x000000FF}),
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
    };
    std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv_image* i = load_bytes(dir, c.bytes);
        ASSERT_NE(i, nullptr) << qv_bmp_last_error();
        EXPECT_EQ(qv_image_channels(i), 4);
        EXPECT_EQ(pixels(i), c.rgba);
        qv_image_release(i);
    }
}

TEST(Bmp, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Eight bytes are enough for a 1 by 1 picture at 24 or 32 bits, whose row takes 4, so those
    // cases fail for their header and not for missing data.
    std::string row(8, '\0');
    // INT_MIN has no positive counterpart in 32 bits, so its size of 2147483648 needs a wider
    // type. 16384 by 16384 at 32 bits passes the size limit and asks for 2^30 bytes; it is refused
    // because 8 are there. The 2 by 2 case needs 16 and has 8.
    const Case cases[] = {
        {"short", "BM\x10", "nao e um BMP"},
        {"magic", "XM" + bitmap(1, 1, 24, 0, row).substr(2), "nao e um BMP"},
        {"width 0", bitmap(0, 1, 24, 0, row), "cabecalho BMP nao suportado"},
        {"height 0", bitmap(1, 0, 24, 0, row), "cabecalho BMP nao suportado"},
        {"small header", bitmap(1, 1, 24, 0, row, 12), "cabecalho BMP nao suportado"},
        {"8-bit palette", bitmap(1, 1, 8, 0, row), "somente BMP 24/32 bits (bpp=8)"},
        {"RLE", bitmap(1, 1, 24, 1, row), "compressao BMP nao suportada (1)"},
        {"bitfields at 24 bits", bitmap(1, 1, 24, 3, row), "compressao BMP nao suportada (3)"},
        {"RGBA masks",
         bitmap(1, 1, 32, 3, row, 124, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
         "mascaras de cor BMP nao suportadas (so BGRA/BGRX)"},
        {"565 masks", bitmap(1, 1, 32, 3, row, 40, {0xF800, 0x07E0, 0x001F}),
         "mascaras de cor BMP nao suportadas (so BGRA/BGRX)"},
        {"one row short", bitmap(2, 2, 24, 0, row), "dados truncados"},
        // a 54-byte header asking for gigabytes is refused before anything is allocated
        {"height INT_MIN", bitmap(1, INT_MIN, 24, 0, row), "imagem grande demais (1 x 2147483648)"},
        {"width INT_MAX", bitmap(INT_MAX, 1, 24, 0, row), "imagem grande demais (2147483647 x 1)"},
        {"cap sized, no data", bitmap(16384, -16384, 32, 0, row), "dados truncados"},
    };
    std::string dir = temp_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Processor time exposes a loader that works in proportion to the claimed size, such as
        // clearing a gigabyte, before it notices that the data is missing.
        double cost = qvtest::processor_seconds_of([&] { EXPECT_EQ(load_bytes(dir, c.bytes), nullptr); });
        EXPECT_LT(cost, 0.5 * qvtest::k_sanitizer_slowdown) << "processor seconds";
        EXPECT_STREQ(qv_bmp_last_error(), c.error);
    }
    EXPECT_EQ(qv_bmp_load((dir + "/none.bmp").c_str()), nullptr);
    EXPECT_EQ(std::string(qv_bmp_last_error()), "nao abriu '" + dir + "/none.bmp': No such file or directory");
}

// Bitmaps written by ImageMagick (BMP3 and V5) and Pillow keep their pixels.
TEST(Bmp, FilesOfOtherWritersKeepTheirPixels) {
    if (!have("/usr/bin/convert") || !have("/usr/bin/python3")) GTEST_SKIP() << "no writers";
    std::string dir = temp_dir();
    // The sides 13 and 7 differ, so swapped dimensions show, and a 24-bit row of 39 bytes needs
    // one byte of padding.
    qv_image* rgba = test_picture(13, 7, 4);
    qv_image* rgb = test_picture(13, 7, 3);
    write_file(dir + "/rgba.pam", pam_of(rgba));
    ASSERT_TRUE(qv_ppm_save(rgb, (dir + "/rgb.ppm").c_str()));
    std::string pil =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).save(sys.argv[2])\" ";
    ASSERT_EQ(run("/usr/bin/convert " + dir + "/rgb.ppm BMP3:" + dir + "/im3.bmp").status, 0);
    ASSERT_EQ(run("/usr/bin/convert " + dir + "/rgb.ppm BMP:" + dir + "/im5.bmp").status, 0);
    ASSERT_EQ(run("/usr/bin/convert " + dir + "/rgba.pam BMP:" + dir + "/im5a.bmp").status, 0);
    ASSERT_EQ(run(pil + dir + "/rgb.ppm " + dir + "/pil.bmp").status, 0);
    // Pillow reads no PAM: the RGBA picture reaches it as a PNG of ours
    ASSERT_TRUE(qv_png_save(rgba, (dir + "/rgba.png").c_str()));
    ASSERT_EQ(run(pil + dir + "/rgba.png " + dir + "/pila.bmp").status, 0);
    struct Case {
        const char* file;
        qv_image* source;
    };
    for (Case c : {Case{"im3.bmp", rgb}, Case{"im5.bmp", rgb}, Case{"im5a.bmp", rgba},
                   Case{"pil.bmp", rgb}, Case{"pila.bmp", rgba}}) {
        SCOPED_TRACE(c.file);
        qv_image* i = qv_bmp_load((dir + "/" + c.file).c_str());
        ASSERT_NE(i, nullptr) << qv_bmp_last_error();
        ASSERT_EQ(qv_image_width(i), 13);
        ASSERT_EQ(qv_image_height(i), 7);
        // Counting gives one failure for a wrong file rather than up to 91. Alpha is compared too,
        // so the loaded image and the three-channel source must report the same one.
        int differ = 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                uint8_t a[4], b[4];
                qv_image_get_pixel(i, x, y, &a[0], &a[1], &a[2], &a[3]);
                qv_image_get_pixel(c.source, x, y, &b[0], &b[1], &b[2], &b[3]);
                differ += std::memcmp(a, b, 4) != 0;
            }
        EXPECT_EQ(differ, 0);
        qv_image_release(i);
    }
    qv_image_release(rgba);
    qv_image_release(rgb);
}

TEST(Bmp, SavesTwentyFourBitFilesNetpbmReads) {
    std::string dir = temp_dir();
    // Alphas of 9 and 0 go in and 255 comes back, as 24 bits a pixel leave no room for alpha.
    qv_image* i = image_of(
        3, 2, 4, {255, 0, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0});
    ASSERT_TRUE(qv_bmp_save(i, (dir + "/s.bmp").c_str())) << qv_bmp_last_error();
    std::string file = read_file(dir + "/s.bmp");
    EXPECT_EQ(file.size(), 78u);  // 54 + 2 rows of 9 bytes and 3 of padding
    qv_image* back = qv_bmp_load((dir + "/s.bmp").c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(pixels(back), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                                  1,   2, 3, 255, 4, 5,   6, 255, 7, 8, 9,   255}));
    qv_image_release(back);
    if (have("/usr/bin/bmptopnm")) {
        ASSERT_TRUE(qv_ppm_save(i, (dir + "/s.ppm").c_str()));
        command_result ref = run("/usr/bin/bmptopnm " + dir + "/s.bmp 2>/dev/null");
        ASSERT_EQ(ref.status, 0);
        // Both sides are PPM files of the same pixels, one decoded from the BMP by bmptopnm and
        // one written straight from i, so they can be compared byte for byte.
        EXPECT_EQ(ref.out, read_file(dir + "/s.ppm"));
    }
    qv_image_release(i);
    EXPECT_FALSE(qv_bmp_save(nullptr, (dir + "/n.bmp").c_str()));
    EXPECT_STREQ(qv_bmp_last_error(), "imagem/caminho nulo");
}

TEST(Bmp, BlocksLoadAndSave) {
    // Declared before the blocks, so it is destroyed after them.
    runtime r;
    std::string dir = temp_dir();
    block save(r, "BMP.Save"), load(r, "BMP.Load");
    qv_image* i = image_of(1, 1, 3, {10, 20, 30});
    save.run({img(i), text(dir + "/b.bmp")});
    EXPECT_EQ(save.error(), "");
    EXPECT_EQ(pixels(qv_value_as_image(load.run({text(dir + "/b.bmp")}))),
              (std::vector<uint8_t>{10, 20, 30, 255}));
    // A text where an image is expected ends in the same error as a null image.
    save.run({text("x"), text(dir + "/c.bmp")});
    EXPECT_EQ(save.error(), "imagem/caminho nulo");
    load.run({text(dir + "/none.bmp")});
    EXPECT_EQ(load.error(), "nao abriu '" + dir + "/none.bmp': No such file or directory");
    qv_image_release(i);
}

}  // namespace
