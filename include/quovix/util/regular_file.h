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

// Why path could not be opened, from the open's errno: a folder opened to write fails with
// EISDIR, and a Unix socket (or a FIFO opened to write without a reader) with ENXIO, which
// the system words as a missing device; both are said as the kind they are.
inline const char* open_failure(const char* path, int error) {
    struct stat st;
    if (error == EISDIR) return "é uma pasta";
    if (error == ENXIO && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? "é uma pasta" : "não é um arquivo comum";
    return std::strerror(error);
}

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
        reason = open_failure(path, errno);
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
// *why set (as open_regular, or "arquivo grande demais", "memória insuficiente", or the
// system's reason for a failed read) otherwise. The size the system reports is only a first
// guess: files under /proc report 0, and a file may grow while it is read, so the read goes
// on to the end, and a file that grows past cap is refused as one that was past it.
inline char* read_regular_file(const char* path, int64_t cap, size_t* length,
                               const char** why = nullptr) {
    int64_t size = 0;
    int fd = open_regular(path, &size, why);
    if (fd < 0) return nullptr;
    const char* reason = nullptr;
    // Room for the bytes, one more than expected so that the end shows at once, and at most
    // one past the cap, which tells a file past the cap; the NUL comes after the room.
    int64_t room = size < 4095 ? 4096 : size + 1;
    if (size > cap) room = 0, reason = "arquivo grande demais";
    if (room > cap + 1) room = cap + 1;
    char* data = reason ? nullptr : static_cast<char*>(std::malloc(static_cast<size_t>(room) + 1));
    int64_t got = 0;
    if (!reason && !data) reason = "memória insuficiente";
    while (!reason) {
        int64_t n = read_up_to(fd, data + got, room - got);
        if (n < 0) {
            reason = std::strerror(errno);
            break;
        }
        got += n;
        if (got > cap) reason = "arquivo grande demais";
        if (reason || got < room) break;  // read_up_to stops short only at the end
        int64_t more = room > (cap + 1) / 2 ? cap + 1 : room * 2;
        auto* grown = static_cast<char*>(std::realloc(data, static_cast<size_t>(more) + 1));
        if (!grown) reason = "memória insuficiente";
        else data = grown, room = more;
    }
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
