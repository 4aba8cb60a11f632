// Reading: codes made by qrencode and reshaped by ImageMagick (the outside references) are
// read byte for byte; frames without codes, odd sizes and bad arguments are answered sanely.
#include <gtest/gtest.h>

#include <unistd.h>

#include "qr.h"
#include "qr_test_util.h"

namespace {

// Scan callback that appends each payload to the vector passed as context. Building the string
// from the length keeps any NUL inside it, and the copy stays usable after the scan returns.
void collect(const uint8_t* payload, int32_t length, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back((const char*)payload, length);
}

// Makes a string one literal shell word. Inside single quotes only the quote itself is special, so
// each one closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
// Newlines, bars and parentheses in the payloads pass through unchanged.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// qrencode writes the payload as a PNG; convert applies the change and writes grey PGM.
bool make_frame(const std::string& dir, const std::string& payload, const std::string& change,
                grey_image* img) {
    // The same two names serve every case. Both files are removed before returning, so a failed
    // conversion cannot leave an earlier frame to be read as the new one.
    std::string png = dir + "/code.png", pgm = dir + "/frame.pgm";
    // The payload is quoted but the change is not, because the shell has to split it into separate
    // options for convert. With && between the tools, a failure of either one gives a non-zero
    // status.
    std::string cmd = "/usr/bin/qrencode -8 -l M -s 4 -m 4 -o " + png + " " + quote(payload) +
                      " && /usr/bin/convert " + png + " " + change + " -colorspace Gray -depth 8 " +
                      pgm;
    int status = 0;
    run_output(cmd + " 2>&1", &status);
    bool ok = status == 0 && read_pgm(pgm, img);
    unlink(png.c_str());
    unlink(pgm.c_str());
    return ok;
}

TEST(QrReader, ReadsQrencodeCodesPlainMirroredScaledRotatedNoisy) {
    struct Case {
        const char* name;
        const char* change;
    };
    // Each change is tried with each payload, 30 frames in all. Rotation fills the uncovered
    // corners with white so the margin around the code stays clear, and fixed seeds give the same
    // noise on each run. A top-to-bottom flip equals a left-to-right mirror turned by 180 degrees.
    const Case cases[] = {
        {"plain", ""},
        {"mirrored", "-flop"},
        {"upside-down mirror", "-flip"},
        {"scaled up", "-filter Triangle -resize 173%"},
        {"scaled down", "-filter Triangle -resize 70%"},
        {"rotated", "-background white -rotate 23"},
        {"rotated 90", "-rotate 90"},
        {"noise", "-seed 7 -attenuate 0.6 +noise Gaussian"},
        {"mirrored rotated noisy",
         "-flop -background white -rotate 131 -seed 3 -attenuate 0.5 "
         "+noise Gaussian"},
        {"blurred on grey", "-blur 0x1 -level 20%,90%"},
    };
    // Multibyte text, a part payload with a newline and shell characters, and a longer text of 302
    // bytes, since "ñ" takes two.
    const std::string payloads[] = {
        "Olá, mundo! ação coração 😀",
        "QV1|9e37|2|3|quando a bandeira for clicado\nmova (10) passos",
        std::string(300, 'x') + "ñ",
    };
    std::string dir = temp_dir();
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    for (const Case& c : cases)
        for (const std::string& payload : payloads) {
            grey_image img;
            ASSERT_TRUE(make_frame(dir, payload, c.change, &img)) << c.name;
            std::vector<std::string> got;
            int32_t n =
                qv_qr_reader_scan(reader, img.pixels.data(), img.width, img.height, collect, &got);
            ASSERT_EQ(n, 1) << c.name << ": " << payload;
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0], payload) << c.name;
        }
    qv_qr_reader_free(reader);
    // rmdir removes only an empty directory, which holds here because make_frame deletes its own
    // files.
    rmdir(dir.c_str());
}

// A frame of alternating sizes keeps decoding (the reader follows each size), and a code
// placed in a larger camera-sized frame is found.
TEST(QrReader, FramesOfAlternatingSizes) {
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int size = qv_qr_encode("alternando tamanhos", m.data(), m.size());
    ASSERT_GT(size, 0);
    grey_image code = draw_modules(m.data(), size, 4);
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    // Includes the exact size of the code and one slightly larger, with the code always in the top
    // left corner. The second round makes the last size be followed by the first as well.
    const int sizes[][2] = {{640, 480},
                            {code.width, code.height},
                            {320, 240},
                            {640, 480},
                            {code.width + 1, code.height + 7}};
    for (int round = 0; round < 2; round++)
        for (const auto& s : sizes) {
            grey_image frame;
            frame.width = s[0];
            frame.height = s[1];
            // The surroundings are light grey, not white; the code brings its own white margin
            // from draw_modules.
            frame.pixels.assign((size_t)s[0] * s[1], 200);
            for (int y = 0; y < code.height && y < s[1]; y++)
                for (int x = 0; x < code.width && x < s[0]; x++)
                    frame.pixels[(size_t)y * s[0] + x] = code.pixels[(size_t)y * code.width + x];
            std::vector<std::string> got;
            EXPECT_EQ(qv_qr_reader_scan(reader, frame.pixels.data(), s[0], s[1], collect, &got), 1)
                << s[0] << "x" << s[1];
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], "alternando tamanhos");
        }
    qv_qr_reader_free(reader);
}

// A mirrored code is reported once (the retry happens only when the direct scan found
// nothing), and two codes side by side are both reported.
TEST(QrReader, MirrorRetryOnlyWhenNothingFoundAndSeveralCodes) {
    std::vector<uint8_t> a(QV_QR_MAX_MODULES), b(QV_QR_MAX_MODULES);
    int sa = qv_qr_encode("primeiro", a.data(), a.size());
    int sb = qv_qr_encode("segundo", b.data(), b.size());
    // The copy loop below uses the first picture's width and height for both, so the codes must
    // have the same size.
    ASSERT_EQ(sa, sb);
    grey_image ia = draw_modules(a.data(), sa, 4), ib = draw_modules(b.data(), sb, 4);
    grey_image both;
    both.width = ia.width * 2;
    both.height = ia.height;
    both.pixels.resize((size_t)both.width * both.height);
    // The second code starts one picture width to the right. The two margins meet, leaving 8
    // modules, or 32 pixels, of white between the codes.
    for (int y = 0; y < ia.height; y++)
        for (int x = 0; x < ia.width; x++) {
            both.pixels[(size_t)y * both.width + x] = ia.pixels[(size_t)y * ia.width + x];
            both.pixels[(size_t)y * both.width + ia.width + x] =
                ib.pixels[(size_t)y * ib.width + x];
        }
    qv_qr_reader* reader = qv_qr_reader_new();
    std::vector<std::string> got;
    EXPECT_EQ(qv_qr_reader_scan(reader, both.pixels.data(), both.width, both.height, collect, &got),
              2);
    // Sorted before comparing, so the test does not depend on the order in which the codes are
    // reported.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"primeiro", "segundo"}));

    // The same picture mirrored: found by the second scan only, each code once.
    grey_image flipped = both;
    // Reverses each row: column 0 takes the last column. This also swaps the places of the two
    // codes.
    for (int y = 0; y < both.height; y++)
        for (int x = 0; x < both.width; x++)
            flipped.pixels[(size_t)y * both.width + x] =
                both.pixels[(size_t)y * both.width + both.width - 1 - x];
    // collect only appends, so results of the first scan would otherwise be counted again.
    got.clear();
    EXPECT_EQ(qv_qr_reader_scan(reader, flipped.pixels.data(), flipped.width, flipped.height,
                                collect, &got),
              2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"primeiro", "segundo"}));
    // The caller's frame is read, never written.
    EXPECT_EQ(flipped.pixels[0], both.pixels[both.width - 1]);
    qv_qr_reader_free(reader);
}

TEST(QrReader, EmptyFramesAndBadArguments) {
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> blank(640 * 480, 255), noise(640 * 480);
    uint32_t x = 1;
    // A generator with a fixed start, so the noise is the same on every run. Unsigned arithmetic
    // wraps by definition, and the top byte is kept: the first step gives 1015568748, whose top
    // byte is 60.
    for (auto& p : noise) p = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
    int calls = 0;
    auto count = [](const uint8_t*, int32_t, void* c) { ++*static_cast<int*>(c); };
    EXPECT_EQ(qv_qr_reader_scan(reader, blank.data(), 640, 480, count, &calls), 0);
    EXPECT_EQ(qv_qr_reader_scan(reader, noise.data(), 640, 480, count, &calls), 0);
    EXPECT_EQ(qv_qr_reader_scan(reader, blank.data(), 1, 1, count, &calls), 0);
    EXPECT_EQ(qv_qr_reader_scan(nullptr, blank.data(), 640, 480, count, &calls), 0);
    EXPECT_EQ(qv_qr_reader_scan(reader, nullptr, 640, 480, count, &calls), 0);
    EXPECT_EQ(qv_qr_reader_scan(reader, blank.data(), 0, 480, count, &calls), 0);
    EXPECT_EQ(qv_qr_reader_scan(reader, blank.data(), 640, -1, count, &calls), 0);
    // 20000 pixels are fewer than the 307200 in the buffer, so the width is tested without
    // describing memory that is not there.
    EXPECT_EQ(qv_qr_reader_scan(reader, blank.data(), 20000, 1, count, &calls), 0);
    // The counter is shared by all the scans above, so zero shows that none of them reached the
    // callback.
    EXPECT_EQ(calls, 0);
    // A null callback still counts the codes.
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int size = qv_qr_encode("sem callback", m.data(), m.size());
    grey_image img = draw_modules(m.data(), size, 3);
    EXPECT_EQ(qv_qr_reader_scan(reader, img.pixels.data(), img.width, img.height, nullptr, nullptr),
              1);
    qv_qr_reader_free(reader);
    qv_qr_reader_free(nullptr);
}

}  // namespace

namespace {

// The fuzzer's seeds hold readable codes, so its mutations start from real QR frames.
TEST(QrReader, FuzzSeedsHoldReadableCodes) {
    const char* seeds[] = {"seed1", "seed2", "seed3", "seed4"};
    qv_qr_reader* reader = qv_qr_reader_new();
    for (const char* name : seeds) {
        std::string path = std::string(QV_SOURCE_DIR) + "/tests/qr/fuzz_seeds/" + name;
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        // Seeds have to fit in 64 KiB, as no more than that is read.
        std::vector<uint8_t> data(1 << 16);
        data.resize(fread(data.data(), 1, data.size(), f));
        fclose(f);
        ASSERT_GT(data.size(), 4u);
        // Same decoding as the fuzz target: two little-endian bytes per side, brought into 1 to
        // 400. Bytes 131 and 0 give 132; bytes 144 and 1 make 400, which wraps to 1.
        int width = 1 + (data[0] | data[1] << 8) % 400, height = 1 + (data[2] | data[3] << 8) % 400;
        // With exactly one byte per pixel, the fuzz target's repetition goes through the seed once
        // and scans the same picture as here.
        ASSERT_EQ(data.size() - 4, (size_t)width * height) << name;
        EXPECT_EQ(qv_qr_reader_scan(reader, data.data() + 4, width, height, nullptr, nullptr), 1)
            << name;
    }
    qv_qr_reader_free(reader);
}

}  // namespace
