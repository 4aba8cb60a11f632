// Encoding: sizes at every version boundary, and matrices that zbarimg (the outside
// reference) and our reader decode back byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "qr.h"
#include "qr_test_util.h"

namespace {

// Byte-mode capacity of versions 1..40 at error correction M (ISO/IEC 18004, table 7).
const int kByteCapacityM[40] = {14,   26,   42,   62,   84,   106,  122,  152,  180,  213,
                                251,  287,  331,  362,  412,  450,  504,  560,  624,  666,
                                711,  779,  857,  911,  997,  1059, 1125, 1190, 1264, 1370,
                                1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};

int version_for(int length) {
    for (int v = 1; v <= 40; v++)
        if (length <= kByteCapacityM[v - 1]) return v;
    return 0;
}

// Random UTF-8 of exactly `length` bytes, characters of 1 to 4 bytes, no NUL.
std::string random_utf8(std::mt19937& rng, size_t length) {
    std::string s;
    while (s.size() < length) {
        size_t left = length - s.size();
        int bytes = 1 + (int)(rng() % 4);
        if ((size_t)bytes > left) bytes = (int)left;
        uint32_t cp;
        switch (bytes) {
        case 1: cp = 0x20 + rng() % 0x5F; break;
        case 2: cp = 0x80 + rng() % (0x800 - 0x80); break;
        case 3:
            do cp = 0x800 + rng() % (0x10000 - 0x800);
            while (cp >= 0xD800 && cp <= 0xDFFF);
            break;
        default: cp = 0x10000 + rng() % (0x110000 - 0x10000); break;
        }
        if (cp < 0x80) {
            s += (char)cp;
        } else if (cp < 0x800) {
            s += (char)(0xC0 | (cp >> 6));
            s += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += (char)(0xE0 | (cp >> 12));
            s += (char)(0x80 | ((cp >> 6) & 0x3F));
            s += (char)(0x80 | (cp & 0x3F));
        } else {
            s += (char)(0xF0 | (cp >> 18));
            s += (char)(0x80 | ((cp >> 12) & 0x3F));
            s += (char)(0x80 | ((cp >> 6) & 0x3F));
            s += (char)(0x80 | (cp & 0x3F));
        }
    }
    return s;
}

void collect(const uint8_t* payload, int32_t length, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back((const char*)payload, length);
}

TEST(QrEncode, SmallCasesAndRefusals) {
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    EXPECT_EQ(qv_qr_encode("abc", m.data(), m.size()), 21);
    EXPECT_EQ(qv_qr_encode("abc", m.data(), 440), 0);  // 21 x 21 = 441
    EXPECT_EQ(qv_qr_encode("abc", m.data(), 441), 21);
    EXPECT_EQ(qv_qr_encode(nullptr, m.data(), m.size()), 0);
    EXPECT_EQ(qv_qr_encode("abc", nullptr, m.size()), 0);
    EXPECT_EQ(qv_qr_encode(std::string(2332, 'x').c_str(), m.data(), m.size()), 0);
    EXPECT_EQ(qv_qr_encode(std::string(100000, 'x').c_str(), m.data(), m.size()), 0);
    EXPECT_EQ(qv_qr_encode(std::string(2331, 'x').c_str(), m.data(), m.size()), 177);
}

// Every version boundary +-1 and 200 random lengths of multibyte UTF-8: the size is the
// smallest version that holds the bytes, and zbarimg and our reader give the bytes back.
TEST(QrEncode, VersionBoundariesDecodeByteExact) {
    std::mt19937 rng(16);
    std::vector<int> lengths;
    for (int v = 1; v <= 40; v++)
        for (int d = -1; d <= 1; d++) lengths.push_back(kByteCapacityM[v - 1] + d);
    for (int i = 0; i < 200; i++) lengths.push_back(1 + (int)(rng() % 2331));

    std::string dir = temp_dir();
    struct job {
        std::string text, file, zbar;
        int size;
    };
    std::vector<job> jobs;
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int refused = 0;
    for (int length : lengths) {
        job j;
        j.text = random_utf8(rng, (size_t)length);
        ASSERT_EQ(j.text.size(), (size_t)length);
        j.size = qv_qr_encode(j.text.c_str(), m.data(), m.size());
        int v = version_for(length);
        ASSERT_EQ(j.size, v ? 17 + 4 * v : 0) << "length " << length;
        if (!v) {
            refused++;
            continue;
        }
        grey_image img = draw_modules(m.data(), j.size, 3);
        std::vector<std::string> got;
        EXPECT_EQ(
            qv_qr_reader_scan(reader, img.pixels.data(), img.width, img.height, collect, &got), 1);
        ASSERT_EQ(got.size(), 1u) << "length " << length;
        EXPECT_EQ(got[0], j.text) << "length " << length;
        j.file = dir + "/" + std::to_string(jobs.size()) + ".pgm";
        ASSERT_TRUE(write_pgm(j.file, img));
        jobs.push_back(std::move(j));
    }
    qv_qr_reader_free(reader);
    EXPECT_EQ(refused, 1);  // one past version 40

    // zbarimg, a few at a time.
    const int threads = 4;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (size_t i = t; i < jobs.size(); i += threads)
                jobs[i].zbar = run_output("/usr/bin/zbarimg --raw -q -Sbinary " + jobs[i].file +
                                          " 2>/dev/null");
        });
    for (auto& th : pool) th.join();
    for (const job& j : jobs) {
        EXPECT_EQ(j.zbar, j.text) << j.file << " (" << j.text.size() << " bytes, size " << j.size
                                  << ")";
        unlink(j.file.c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace
