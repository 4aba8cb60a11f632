// The finder look that spares frames without a code the mirrored second scan: it must see every
// code ZBar can read, in the frame and in its mirror (small modules, noise, low contrast, blur,
// rotation), and see nothing in frames of noise, flat grey or gradients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <zbar.h>

#include "finder.h"
#include "qr.h"
#include "qr_test_util.h"

using namespace zbar;

namespace {

constexpr int W = 640, H = 480;

struct look {
    const char* name;
    double module;  // pixels a module, fractional
    double degrees;
    int dark, light;
    double noise;  // Gaussian sigma
    int blur;      // 3x3 box passes
};

// A code drawn into a camera-sized frame, centred on a faint gradient, sampled 2x2 a pixel.
grey_image draw_frame(const char* text, const look& l, uint32_t seed = 7) {
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int size = text ? qv_qr_encode(text, m.data(), m.size()) : 0;
    std::vector<double> f((size_t)W * H);
    const double c = std::cos(l.degrees * M_PI / 180), s = std::sin(l.degrees * M_PI / 180);
    const double half = (size + 8) / 2.0, grey = (l.dark + l.light) / 2.0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double sum = 0;
            for (int k = 0; k < 4; k++) {
                double px = x + 0.25 + 0.5 * (k & 1) - W / 2.0;
                double py = y + 0.25 + 0.5 * (k >> 1) - H / 2.0;
                double mx = (c * px + s * py) / l.module + half - 4;
                double my = (-s * px + c * py) / l.module + half - 4;
                double v = grey + (x - W / 2) * 0.05;
                if (size && mx >= -4 && my >= -4 && mx < size + 4 && my < size + 4) {
                    bool inside = mx >= 0 && my >= 0 && mx < size && my < size;
                    v = inside && m[(size_t)my * size + (size_t)mx] ? l.dark : l.light;
                }
                sum += v;
            }
            f[(size_t)y * W + x] = sum / 4;
        }
    for (int b = 0; b < l.blur; b++) {
        std::vector<double> g = f;
        for (int y = 1; y < H - 1; y++)
            for (int x = 1; x < W - 1; x++) {
                double sum = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) sum += g[(size_t)(y + dy) * W + x + dx];
                f[(size_t)y * W + x] = sum / 9;
            }
    }
    grey_image img;
    img.width = W;
    img.height = H;
    img.pixels.resize(f.size());
    uint32_t r = seed;
    auto uniform = [&] { return ((r = r * 1664525u + 1013904223u) >> 8) / 16777216.0; };
    for (size_t i = 0; i < f.size(); i++) {
        double u = uniform() + 1e-9, v = uniform();
        double n = std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
        img.pixels[i] = (uint8_t)std::clamp((int)std::lround(f[i] + l.noise * n), 0, 255);
    }
    return img;
}

grey_image mirror_of(const grey_image& img) {
    grey_image m = img;
    for (int y = 0; y < img.height; y++)
        std::reverse(m.pixels.begin() + (ptrdiff_t)y * img.width,
                     m.pixels.begin() + (ptrdiff_t)(y + 1) * img.width);
    return m;
}

// ZBar alone, set up as the reader sets it up: how many codes one scan finds.
int bare_scan(const grey_image& img) {
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, (unsigned)img.width, (unsigned)img.height);
    zbar_image_set_data(image, img.pixels.data(), img.pixels.size(), nullptr);
    int n = zbar_scan_image(scanner, image);
    zbar_image_set_data(image, nullptr, 0, nullptr);
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return n;
}

void collect(const uint8_t* payload, int32_t length, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back((const char*)payload, length);
}

const char* kShort = "oi";

// Frames one ZBar scan reads nothing from that the mirrored second scan reads: the look must
// let the second scan happen, in the frame and in its mirror alike.
TEST(QrFinder, FramesOnlyTheSecondScanReadsAreSeen) {
    const look cases[] = {
        {"small modules with noise", 1.6, 0, 0, 255, 20, 0},
        {"small modules, low contrast, turned", 1.6, 8, 115, 145, 0, 0},
        {"noisy low contrast", 2.0, 0, 100, 160, 8, 0},
        {"heavy noise, turned", 3.0, 23, 0, 255, 35, 0},
        {"blurred noise", 3.0, 8, 0, 255, 20, 1},
        {"blurred at 45 degrees", 3.0, 45, 0, 255, 8, 1},
        {"large modules, heavy noise", 5.0, 23, 0, 255, 35, 0},
    };
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    for (const look& c : cases) {
        grey_image img = draw_frame(kShort, c);
        // ZBar 0.23.92 misses these on the first scan; the case is for the second
        ASSERT_EQ(bare_scan(img), 0) << c.name;
        std::vector<std::string> got;
        EXPECT_EQ(qv_qr_reader_scan(reader, img.pixels.data(), W, H, collect, &got), 1) << c.name;
        EXPECT_EQ(got, std::vector<std::string>{kShort}) << c.name;
        EXPECT_TRUE(qr_finder_seen(img.pixels.data(), W, H)) << c.name;
        EXPECT_TRUE(qr_finder_seen(mirror_of(img).pixels.data(), W, H)) << c.name;
    }
    qv_qr_reader_free(reader);
}

// Every frame of the grid that ZBar or the reader reads is seen, and so is its mirror.
TEST(QrFinder, ReadableCodesAreSeenBothWays) {
    const look looks[] = {
        {"clean", 0, 0, 0, 255, 0, 0},   {"low contrast", 0, 0, 115, 145, 0, 0},
        {"noise", 0, 0, 0, 255, 20, 0},  {"grey noise", 0, 0, 60, 200, 8, 0},
        {"blurred", 0, 0, 0, 255, 8, 1},
    };
    const double modules[] = {1.6, 2.0, 3.0, 5.0};
    const double angles[] = {0, 23, 45};
    const char* text = "QV1|9e37|1|3|quando a bandeira for clicado / mova (10) passos";
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    int readable = 0;
    for (look l : looks)
        for (double module : modules)
            for (double degrees : angles) {
                l.module = module;
                l.degrees = degrees;
                grey_image img = draw_frame(text, l);
                if (bare_scan(img) == 0 &&
                    qv_qr_reader_scan(reader, img.pixels.data(), W, H, nullptr, nullptr) == 0)
                    continue;  // unreadable either way: nothing to miss
                readable++;
                std::string name = std::string(l.name) + " module " + std::to_string(module) +
                                   " turned " + std::to_string(degrees);
                EXPECT_TRUE(qr_finder_seen(img.pixels.data(), W, H)) << name;
                EXPECT_TRUE(qr_finder_seen(mirror_of(img).pixels.data(), W, H)) << name;
            }
    EXPECT_GT(readable, 30);  // the grid exercises the look, not only unreadable frames
    qv_qr_reader_free(reader);
}

TEST(QrFinder, FramesWithoutCodesAreNotSeen) {
    std::vector<grey_image> frames;
    grey_image flat;
    flat.width = W;
    flat.height = H;
    // the benchmark's frame: faint uniform noise on light grey
    flat.pixels.resize((size_t)W * H);
    uint32_t seed = 12345;
    for (auto& p : flat.pixels) p = (uint8_t)(150 + ((seed = seed * 1664525u + 1013904223u) >> 27));
    frames.push_back(flat);
    for (auto& p : flat.pixels) p = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
    frames.push_back(flat);  // noise over the whole range
    flat.pixels.assign((size_t)W * H, 200);
    frames.push_back(flat);
    frames.push_back(draw_frame(nullptr, {"grey", 1, 0, 60, 200, 0, 0}));    // gradient
    frames.push_back(draw_frame(nullptr, {"noisy", 1, 0, 60, 200, 20, 0}));  // gradient, noise
    qv_qr_reader* reader = qv_qr_reader_new();
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_FALSE(qr_finder_seen(frames[i].pixels.data(), W, H)) << i;
        EXPECT_EQ(qv_qr_reader_scan(reader, frames[i].pixels.data(), W, H, nullptr, nullptr), 0);
    }
    qv_qr_reader_free(reader);
    const uint8_t tiny[9] = {0, 255, 0, 255, 0, 255, 0, 255, 0};
    EXPECT_FALSE(qr_finder_seen(tiny, 3, 3));
    EXPECT_FALSE(qr_finder_seen(tiny, 9, 1));
    EXPECT_FALSE(qr_finder_seen(tiny, 1, 9));
    EXPECT_FALSE(qr_finder_seen(nullptr, W, H));
    EXPECT_FALSE(qr_finder_seen(tiny, 0, 9));
}

}  // namespace
