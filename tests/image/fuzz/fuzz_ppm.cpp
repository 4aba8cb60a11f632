// libFuzzer target: the PPM loader on any bytes. A load either gives an image within the
// size cap or fails with a reason; nothing crashes, leaks or reads past the file.
#include "fuzz_loader.h"
#include "qv_ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_image_loader("fuzz.ppm", data, size, qv_ppm_load, qv_ppm_last_error);
    return 0;
}
