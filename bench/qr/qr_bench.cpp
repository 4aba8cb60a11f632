// The reader's time on a 640x480 camera-sized frame beside a bare zbar_scan_image on the
// same frame, with ZBar set up the same way (QR only, binary data). Three frames: a code
// read directly, a mirrored code, and no code at all (where the reader looks for finder
// patterns before it would scan the mirror).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zbar.h>

#include "qr.h"

using namespace zbar;

namespace {

constexpr int W = 640, H = 480;

std::vector<uint8_t> make_frame(const char* text, bool mirrored) {
    std::vector<uint8_t> frame((size_t)W * H);
    uint32_t seed = 12345;
    for (auto& p : frame) p = (uint8_t)(150 + ((seed = seed * 1664525u + 1013904223u) >> 27));
    if (!text) return frame;
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int size = qv_qr_encode(text, m.data(), m.size());
    int scale = 5, side = (size + 8) * scale, ox = 170, oy = 60;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int my = y / scale - 4, mx = x / scale - 4;
            bool dark = mx >= 0 && my >= 0 && mx < size && my < size && m[my * size + mx];
            int fx = mirrored ? side - 1 - x : x;
            frame[(size_t)(oy + y) * W + ox + fx] = dark ? 30 : 235;
        }
    return frame;
}

// Best batch time of each, the two measured in turn so that load on the machine falls on
// both alike.
template <typename A, typename B>
void best_ms(A&& a, B&& b, double* ta, double* tb, int rounds = 15, int per_round = 20) {
    *ta = *tb = 1e30;
    for (int r = 0; r < rounds; r++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_round; i++) a();
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_round; i++) b();
        auto t2 = std::chrono::steady_clock::now();
        *ta = std::min(*ta, std::chrono::duration<double, std::milli>(t1 - t0).count() / per_round);
        *tb = std::min(*tb, std::chrono::duration<double, std::milli>(t2 - t1).count() / per_round);
    }
}

void found(const uint8_t*, int32_t, void* context) { ++*static_cast<int*>(context); }

}  // namespace

int main() {
    qv_qr_reader* reader = qv_qr_reader_new();
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, W, H);

    struct Case {
        const char* name;
        const char* text;
        bool mirrored;
    };
    const Case cases[] = {
        {"code", "QV1|9e37|1|3|quando a bandeira for clicado / mova (10) passos", false},
        {"mirrored code", "QV1|9e37|2|3|diga [Olá!] por (2) segundos", true},
        {"no code", nullptr, false},
    };
    printf("%-14s %12s %12s %8s %6s %6s\n", "640x480 frame", "qv_qr (ms)", "zbar (ms)", "ratio",
           "found", "zbar");
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = make_frame(c.text, c.mirrored);
        int ours_found = 0, bare_found = 0;
        ours_found = qv_qr_reader_scan(reader, frame.data(), W, H, found, &ours_found);
        zbar_image_set_data(image, frame.data(), frame.size(), nullptr);
        bare_found = zbar_scan_image(scanner, image);
        double ours, bare;
        best_ms(
            [&] {
                int n = 0;
                qv_qr_reader_scan(reader, frame.data(), W, H, found, &n);
            },
            [&] {
                zbar_image_set_data(image, frame.data(), frame.size(), nullptr);
                zbar_scan_image(scanner, image);
            },
            &ours, &bare);
        printf("%-14s %12.3f %12.3f %7.3fx %6d %6d\n", c.name, ours, bare, ours / bare, ours_found,
               bare_found);
    }
    zbar_image_set_data(image, nullptr, 0, nullptr);
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    qv_qr_reader_free(reader);
    return 0;
}
