// libFuzzer target: Base64 decoding of any text and encoding of any bytes, each read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The copy adds the zero byte that decoding needs. A zero byte inside the input ends the text
    // for the decoder, while the encoder below takes all size bytes.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t n = 0;
    unsigned char* bytes = qv_base64_decode(text.c_str(), &n);
    if (bytes) {
        // A success must also leave the last error empty, even after an earlier failure.
        if (bytes[n] != 0 || qv_base64_last_error()[0]) std::abort();
        char* again = qv_base64_encode(bytes, n);
        size_t m = 0;
        unsigned char* back = qv_base64_decode(again, &m);
        if (!back || m != n || std::memcmp(back, bytes, n) != 0) std::abort();
        std::free(back);
        std::free(again);
        std::free(bytes);
    } else if (!qv_base64_last_error()[0]) {
        std::abort();  // a failure always says why
    }
    char* enc = qv_base64_encode(data, size);
    // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    if (!enc || std::strlen(enc) != (size + 2) / 3 * 4) std::abort();
    size_t m = 0;
    unsigned char* dec = qv_base64_decode(enc, &m);
    if (!dec || m != size || (size && std::memcmp(dec, data, size) != 0)) std::abort();
    std::free(dec);
    std::free(enc);
    return 0;
}
