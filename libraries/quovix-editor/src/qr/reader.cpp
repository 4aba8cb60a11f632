// QR reading over ZBar. ZBar is told to hand byte-mode data back untouched (it would
// otherwise guess a character set and re-encode it), and to look for QR codes only. ZBar
// cannot always read a mirrored code, so a frame where nothing was found is mirrored here and
// scanned once more: at most two scans a frame, and one when the code reads directly. The
// second scan is skipped when the frame shows nothing like a finder pattern, which mirroring
// would keep: a frame without a code then costs one scan.
#include <cstdlib>
#include <cstring>

#include <zbar.h>

#include "finder.h"
#include "qr.h"
#include "quovix/core.h"

// zbar.h puts its C API in namespace zbar when read as C++.
using namespace zbar;

struct qv_qr_reader {
    zbar_image_scanner_t* scanner;
    zbar_image_t* image;
    int32_t width;  // size the mirror buffer was made for, 0 at creation
    int32_t height;
    uint8_t* mirror;
};

qv_qr_reader* qv_qr_reader_new(void) {
    auto* reader = static_cast<qv_qr_reader*>(calloc(1, sizeof(qv_qr_reader)));
    if (!reader) return nullptr;
    reader->scanner = zbar_image_scanner_create();
    reader->image = zbar_image_create();
    if (!reader->scanner || !reader->image) {
        qv_qr_reader_free(reader);
        return nullptr;
    }
    zbar_image_scanner_set_config(reader->scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(reader->scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(reader->scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_set_format(reader->image, zbar_fourcc('Y', '8', '0', '0'));
    return reader;
}

void qv_qr_reader_free(qv_qr_reader* reader) {
    if (!reader) return;
    if (reader->image) zbar_image_destroy(reader->image);
    if (reader->scanner) zbar_image_scanner_destroy(reader->scanner);
    free(reader->mirror);
    free(reader);
}

namespace {

int32_t scan_once(qv_qr_reader* reader, const uint8_t* grey, int32_t width, int32_t height,
                  qv_qr_found_fn found, void* context) {
    zbar_image_set_size(reader->image, (unsigned)width, (unsigned)height);
    zbar_image_set_data(reader->image, grey, (unsigned long)width * (unsigned long)height, nullptr);
    int n = zbar_scan_image(reader->scanner, reader->image);
    int32_t count = 0;
    if (n > 0) {
        for (const zbar_symbol_t* s = zbar_image_first_symbol(reader->image); s;
             s = zbar_symbol_next(s)) {
            if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
            count++;
            if (found) {
                const char* data = zbar_symbol_get_data(s);
                unsigned length = zbar_symbol_get_data_length(s);
                found(reinterpret_cast<const uint8_t*>(data ? data : ""),
                      data ? (int32_t)length : 0, context);
            }
        }
    }
    // The image must not keep pointing at the caller's pixels or the mirror buffer.
    zbar_image_set_data(reader->image, nullptr, 0, nullptr);
    return count;
}

// The mirror buffer follows the frame size and is remade only when that changes; a failed
// allocation keeps the old size and the scan answers 0.
bool size_mirror(qv_qr_reader* reader, int32_t width, int32_t height) {
    if (reader->mirror && reader->width == width && reader->height == height) return true;
    auto* buffer = static_cast<uint8_t*>(malloc((size_t)width * (size_t)height));
    if (!buffer) return false;
    free(reader->mirror);
    reader->mirror = buffer;
    reader->width = width;
    reader->height = height;
    return true;
}

}  // namespace

int32_t qv_qr_reader_scan(qv_qr_reader* reader, const uint8_t* grey, int32_t width, int32_t height,
                          qv_qr_found_fn found, void* context) {
    if (!reader || !grey || width <= 0 || height <= 0) return 0;
    if (width > QV_IMAGE_MAX_SIDE || height > QV_IMAGE_MAX_SIDE) return 0;
    if (!size_mirror(reader, width, height)) return 0;
    int32_t count = scan_once(reader, grey, width, height, found, context);
    if (count > 0 || !qr_finder_seen(grey, width, height)) return count;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* src = grey + (size_t)y * width;
        uint8_t* dst = reader->mirror + (size_t)y * width;
        for (int32_t x = 0; x < width; x++) dst[x] = src[width - 1 - x];
    }
    return scan_once(reader, reader->mirror, width, height, found, context);
}
