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

// zbarimg reads the codes the same under the sanitizers, which watch our encoder and reader
// only: the plain run compares with it, the sanitizer run spares its 300 starts.
#ifdef QV_SANITIZED
constexpr bool k_with_zbar = false;
#else
constexpr bool k_with_zbar = true;
#endif

// Every version boundary +-1 and 200 random lengths of multibyte UTF-8: the size is the
// smallest version that holds the bytes, and zbarimg and our reader give the bytes back.
TEST(QrEncode, VersionBoundariesDecodeByteExact) {
    std::mt19937 rng(16);
    std::vector<int> lengths;
    for (int v = 1; v <= 40; v++)
        for (int d = -1; d <= 1; d++) lengths.push_back(kByteCapacityM[v - 1] + d);
    for (int i = 0; i < 200; i++) lengths.push_back(1 + (int)(rng() % 2331));

    struct job {
        std::string text, file, ours, zbar;
        int size = -1, found = -1;
    };
    std::vector<job> jobs(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++) {
        jobs[i].text = random_utf8(rng, (size_t)lengths[i]);
        ASSERT_EQ(jobs[i].text.size(), (size_t)lengths[i]);
    }
    // Encoding the large versions dominates: the jobs are shared among a few threads.
    std::string dir = temp_dir();
    const size_t threads = 4;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            qv_qr_reader* reader = qv_qr_reader_new();
            std::vector<uint8_t> m(QV_QR_MAX_MODULES);
            for (size_t i = t; i < jobs.size(); i += threads) {
                job& j = jobs[i];
                j.size = qv_qr_encode(j.text.c_str(), m.data(), m.size());
                if (j.size <= 0) continue;
                grey_image img = draw_modules(m.data(), j.size, 2);
                std::vector<std::string> got;
                j.found = qv_qr_reader_scan(reader, img.pixels.data(), img.width, img.height,
                                            collect, &got);
                if (got.size() == 1) j.ours = got[0];
                if (!k_with_zbar) continue;
                j.file = dir + "/" + std::to_string(i) + ".pgm";
                if (!write_pgm(j.file, img)) continue;
                j.zbar =
                    run_output("/usr/bin/zbarimg --raw -q -Sbinary " + j.file + " 2>/dev/null");
                unlink(j.file.c_str());
            }
            qv_qr_reader_free(reader);
        });
    for (auto& th : pool) th.join();
    rmdir(dir.c_str());

    int refused = 0;
    for (const job& j : jobs) {
        int v = version_for((int)j.text.size());
        EXPECT_EQ(j.size, v ? 17 + 4 * v : 0) << j.text.size() << " bytes";
        if (!v) {
            refused++;
            continue;
        }
        EXPECT_EQ(j.found, 1) << j.text.size() << " bytes";
        EXPECT_EQ(j.ours, j.text) << "our reader, " << j.text.size() << " bytes";
        if (k_with_zbar) EXPECT_EQ(j.zbar, j.text) << "zbarimg, " << j.text.size() << " bytes";
    }
    EXPECT_EQ(refused, 1);  // one past version 40
}

}  // namespace
