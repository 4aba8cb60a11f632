// What the image libraries share (they never link each other): colour components and
// coordinates taken from block inputs, image files opened for reading and paths resolved
// through the host's path base. Header-only; not part of the host API.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quovix/core.h"
#include "quovix/util/utf8.h"

namespace quovix::util {

// A colour component from a number input: NaN and anything below 0 give 0, above 255 gives
// 255, else the value plus 0.5 truncated. Compared as a double, so no conversion overflows.
inline uint8_t colour_byte(double v) {
    if (!(v > 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v + 0.5);
}

// A coordinate from a number input, truncated toward zero. False for NaN and for values
// outside the 32-bit range, which lie outside every image.
inline bool coordinate(double v, int32_t* out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// An image side from a number input: truncated, raised to 1 when below 1 (NaN too), and
// kept as a double so that a side past the cap is still seen as one.
inline double side_at_least_one(double v) {
    if (!(v >= 1)) return 1;
    return v < 4294967296.0 ? static_cast<double>(static_cast<int64_t>(v)) : v;
}

// Opens a file for reading only when it is a regular file, so a FIFO or a device named as
// an image never blocks or streams without end. *size receives its length in bytes.
inline FILE* open_regular_file(const char* path, int64_t* size) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    *size = static_cast<int64_t>(st.st_size);
    return f;
}

// Resolves path once through the host's path base into buffer. Null when the result does
// not fit the buffer: a cut path would name another file.
inline const char* resolve_path(const char* path, char* buffer, size_t size) {
    const char* r = qv_path_resolve(path, buffer, size);
    if (!r) return nullptr;
    if (r == buffer && std::strlen(buffer) + 1 >= size) return nullptr;
    return r;
}

// Formats a library's last-error text into its fixed field, cut on a character boundary.
template <size_t N>
__attribute__((format(printf, 2, 3))) inline void format_error(char (&field)[N], const char* format,
                                                               ...) {
    char text[1400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    utf8_copy(field, N, text);
}

}  // namespace quovix::util
