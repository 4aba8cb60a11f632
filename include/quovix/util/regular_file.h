// Opening a file the user names, for reading. Only a regular file is read: a FIFO would
// block the thread until a writer comes, a device such as /dev/zero streams without end,
// and a folder reads as nothing. The open itself never waits (O_NONBLOCK), the kind is
// checked on the descriptor that was opened, and every failure comes with a reason the
// user can act on. Header-only, shared by the program and the libraries (they never link
// each other); not part of the host API.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::util {

// Opens path with the access `flags` (O_RDONLY; O_RDWR or O_WRONLY, with O_CREAT and
// `mode`, for a file to be written, never O_TRUNC: truncate once the kind is known) when it
// is a regular file, and returns its descriptor (blocking, close-on-exec) with its length in
// *size. -1 otherwise, with *why (when given) set to the system's reason or to
// "é uma pasta" / "não é um arquivo comum".
inline int open_regular_as(const char* path, int flags, mode_t mode, int64_t* size,
                           const char** why = nullptr) {
    const char* reason = nullptr;
    int fd = path ? ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode) : -1;
    struct stat st;
    if (!path)
        reason = "caminho nulo";
    else if (fd < 0)
        reason = errno == EISDIR ? "é uma pasta" : std::strerror(errno);  // opened to write
    else if (::fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        reason = "é uma pasta";
    else if (!S_ISREG(st.st_mode))
        reason = "não é um arquivo comum";
    if (reason) {
        if (fd >= 0) ::close(fd);
        if (why) *why = reason;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size) *size = static_cast<int64_t>(st.st_size);
    return fd;
}

// Opens path for reading when it is a regular file (see open_regular_as).
inline int open_regular(const char* path, int64_t* size, const char** why = nullptr) {
    return open_regular_as(path, O_RDONLY, 0, size, why);
}

// Whether path names a regular file, checked as open_regular does (never waiting on a
// FIFO), for a caller that hands the path itself to another opener (the dynamic loader).
// False with *why set as open_regular sets it.
inline bool check_regular(const char* path, const char** why = nullptr) {
    int fd = open_regular(path, nullptr, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The same as a stdio stream opened "rb".
inline FILE* open_regular_file(const char* path, int64_t* size, const char** why = nullptr) {
    int fd = open_regular(path, size, why);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

// Reads what is left of fd, at most want bytes, into data, resuming after interrupted and
// short reads. The number of bytes read, or -1 on a read error (errno kept).
inline int64_t read_up_to(int fd, char* data, int64_t want) {
    int64_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, data + got, static_cast<size_t>(want - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Reads the whole regular file at path when it holds at most cap bytes: a malloc'd buffer
// (the caller frees it) with a NUL after the bytes, their number in *length. Null with
// *why set (as open_regular, or "arquivo grande demais", "memória insuficiente") otherwise.
inline char* read_regular_file(const char* path, int64_t cap, size_t* length,
                               const char** why = nullptr) {
    int64_t size = 0;
    int fd = open_regular(path, &size, why);
    if (fd < 0) return nullptr;
    const char* reason = nullptr;
    char* data = nullptr;
    int64_t got = 0;
    if (size < 0 || size > cap)
        reason = "arquivo grande demais";
    else if (!(data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1))))
        reason = "memória insuficiente";
    else if ((got = read_up_to(fd, data, size)) < 0)
        reason = std::strerror(errno);
    ::close(fd);
    if (reason) {
        std::free(data);
        if (why) *why = reason;
        return nullptr;
    }
    data[got] = '\0';
    if (length) *length = static_cast<size_t>(got);
    return data;
}

}  // namespace quovix::util
