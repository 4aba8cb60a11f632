// libFuzzer on the reader: the first four bytes give the frame's width and height (each up
// to 400), the rest its grey pixels, repeated to fill it. Every payload found goes through
// the part header parser, and so does the input itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr.h"

namespace {

void found(const uint8_t* payload, int32_t length, void* context) {
    qv_qr_part part;
    if (length < 0) __builtin_trap();
    if (qv_qr_part_parse(payload, (size_t)length, &part) &&
        (part.number < 1 || part.number > part.total ||
         part.bytes + part.count != payload + length))
        __builtin_trap();
    ++*static_cast<int*>(context);
}

// One reader for the whole run, as the editor keeps one: creating a ZBar scanner per input
// would cut the rate fourfold. ZBar keeps decoded symbols for reuse, so libFuzzer's
// per-input leak check turns itself off; leaks are still checked when the run ends.
qv_qr_reader* s_reader = qv_qr_reader_new();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv_qr_part part;
    qv_qr_part_parse(data, size, &part);
    if (size < 4) return 0;
    int width = 1 + (data[0] | data[1] << 8) % 400;
    int height = 1 + (data[2] | data[3] << 8) % 400;
    std::vector<uint8_t> frame((size_t)width * height, 255);
    const uint8_t* pixels = data + 4;
    size_t count = size - 4;
    if (count)
        for (size_t i = 0; i < frame.size(); i++) frame[i] = pixels[i % count];
    int calls = 0;
    int n = qv_qr_reader_scan(s_reader, frame.data(), width, height, found, &calls);
    if (n != calls) __builtin_trap();
    return 0;
}
