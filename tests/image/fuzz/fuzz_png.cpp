// libFuzzer target: the PNG loader on any bytes. A load either gives an image within the
// size cap or fails with a reason; nothing crashes, leaks or reads past the file. libpng is
// not instrumented, so coverage cannot lead the fuzzer past its CRC checks: the chunks'
// CRCs are made right before loading, so mutations reach the decoder behind them.
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "fuzz_loader.h"
#include "qv_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    fuzz_image_loader("fuzz.png", bytes.data(), size, qv_png_load, qv_png_last_error);
    return 0;
}
