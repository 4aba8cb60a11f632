// libFuzzer target: the PPM loader on any bytes. A load either gives an image within the
// size cap or fails with a reason; nothing crashes, leaks or reads past the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv_ppm.h"

namespace {

// One in-memory file for every input, named through /proc so the loader opens it by path.
int s_fd = -1;
std::string s_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (s_fd < 0) {
        s_fd = memfd_create("fuzz.ppm", 0);
        s_path = "/proc/self/fd/" + std::to_string(s_fd);
    }
    if (ftruncate(s_fd, 0) != 0 || pwrite(s_fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    qv_image* img = qv_ppm_load(s_path.c_str());
    if (img) {
        if (!qv_image_size_ok(qv_image_width(img), qv_image_height(img), qv_image_channels(img)))
            std::abort();
        // every pixel is readable
        volatile uint8_t sum = 0;
        const uint8_t* p = qv_image_data_const(img);
        size_t n = static_cast<size_t>(qv_image_width(img)) * qv_image_height(img) *
                   qv_image_channels(img);
        for (size_t i = 0; i < n; ++i) sum = sum + p[i];
        if (qv_ppm_last_error()[0]) std::abort();
        qv_image_release(img);
    } else if (!qv_ppm_last_error()[0]) {
        std::abort();  // a failure always says why
    }
    return 0;
}
