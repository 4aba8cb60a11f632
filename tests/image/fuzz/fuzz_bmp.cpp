// libFuzzer target: the BMP loader on any bytes. A load either gives an image within the
// size cap or fails with a reason; nothing crashes, leaks or reads past the file.
#include "fuzz_loader.h"
#include "qv_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_image_loader("fuzz.bmp", data, size, qv_bmp_load, qv_bmp_last_error);
    return 0;
}
