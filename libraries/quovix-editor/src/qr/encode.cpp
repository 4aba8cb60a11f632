// QR encoding over qrcodegen: byte mode, error correction medium or better, versions 1..40.
#include <cstring>

#include <qrcodegen.h>

#include "qr.h"

int32_t qv_qr_encode(const char* text, uint8_t* modules, size_t capacity) {
    if (!text) return 0;
    // one byte past any version's capacity is enough to refuse a longer text
    size_t length = strnlen(text, qrcodegen_BUFFER_LEN_MAX + 1);
    return qv_qr_encode_bytes(reinterpret_cast<const uint8_t*>(text), length, modules, capacity);
}

int32_t qv_qr_encode_bytes(const uint8_t* bytes, size_t length, uint8_t* modules, size_t capacity) {
    if ((!bytes && length > 0) || !modules) return 0;
    if (length > qrcodegen_BUFFER_LEN_MAX) return 0;  // past any version's capacity
    uint8_t data[qrcodegen_BUFFER_LEN_MAX];
    uint8_t code[qrcodegen_BUFFER_LEN_MAX];
    if (length) memcpy(data, bytes, length);
    if (!qrcodegen_encodeBinary(data, length, code, qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN,
                                qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true))
        return 0;
    int size = qrcodegen_getSize(code);
    if ((size_t)size * (size_t)size > capacity) return 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            modules[(size_t)y * size + x] = qrcodegen_getModule(code, x, y) ? 1 : 0;
    return size;
}
