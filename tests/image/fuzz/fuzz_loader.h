// What the image loaders' libFuzzer targets share: the bytes go to one in-memory file,
// named through /proc so the loader opens it by path, and the load either gives an image
// within the size cap whose every pixel is readable, or fails with a reason.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "quovix/plugin.h"

inline void fuzz_image_loader(const char* file_name, const uint8_t* data, size_t size,
                              qv_image* (*load)(const char*), const char* (*last_error)()) {
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create(file_name, 0);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
    qv_image* img = load(path.c_str());
    if (img) {
        if (!qv_image_size_ok(qv_image_width(img), qv_image_height(img), qv_image_channels(img)))
            std::abort();
        // every pixel is readable
        volatile uint8_t sum = 0;
        const uint8_t* p = qv_image_data_const(img);
        size_t n = static_cast<size_t>(qv_image_width(img)) * qv_image_height(img) *
                   qv_image_channels(img);
        for (size_t i = 0; i < n; ++i) sum = sum + p[i];
        if (last_error()[0]) std::abort();
        qv_image_release(img);
    } else if (!last_error()[0]) {
        std::abort();  // a failure always says why
    }
}
