// libFuzzer target: the PNG loader on any bytes. A load either gives an image within the
// size cap or fails with a reason; nothing crashes, leaks or reads past the file. libpng is
// not instrumented, so coverage cannot lead the fuzzer past its CRC checks: the chunks'
// CRCs are made right before loading, so mutations reach the decoder behind them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "qv_png.h"

namespace {

// One in-memory file for every input, named through /proc so the loader opens it by path.
int s_fd = -1;
std::string s_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (s_fd < 0) {
        s_fd = memfd_create("fuzz.png", 0);
        s_path = "/proc/self/fd/" + std::to_string(s_fd);
    }
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 8; at + 12 <= size;) {
        size_t length = static_cast<size_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
                        bytes[at + 2] << 8 | bytes[at + 3];
        if (length > size - at - 12) break;
        uLong crc = crc32(0, bytes.data() + at + 4, static_cast<uInt>(length + 4));
        for (int k = 0; k < 4; ++k)
            bytes[at + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        at += length + 12;
    }
    data = bytes.data();
    if (ftruncate(s_fd, 0) != 0 || pwrite(s_fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    qv_image* img = qv_png_load(s_path.c_str());
    if (img) {
        if (!qv_image_size_ok(qv_image_width(img), qv_image_height(img), qv_image_channels(img)))
            std::abort();
        // every pixel is readable
        volatile uint8_t sum = 0;
        const uint8_t* p = qv_image_data_const(img);
        size_t n = static_cast<size_t>(qv_image_width(img)) * qv_image_height(img) *
                   qv_image_channels(img);
        for (size_t i = 0; i < n; ++i) sum = sum + p[i];
        if (qv_png_last_error()[0]) std::abort();
        qv_image_release(img);
    } else if (!qv_png_last_error()[0]) {
        std::abort();  // a failure always says why
    }
    return 0;
}
