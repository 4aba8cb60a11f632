// Writing a file the user keeps so that a failure never costs the old one: the text goes
// to a temporary file in the target's folder, is flushed to disk and renamed over the
// target. Header-only, shared by the libraries that save files (they never link each
// other); not part of the host API.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quovix::util {

enum class write_status { ok, no_open, failed };

// How long a write to a pipe or device may go without taking a byte: a reader that keeps
// the other end open without reading must not hold the saver (the editor's main thread).
inline constexpr int k_write_stall_ms = 1000;

// The text for a failed save's errno: a stalled reader (ETIMEDOUT, which no write to a
// file gives) is said as such, anything else as the system says it.
inline const char* write_failure_reason(int err) {
    return err == ETIMEDOUT ? "o leitor parou de ler (1 s sem avanço)" : std::strerror(err);
}

// Waits until fd takes more bytes, at most k_write_stall_ms; false with ETIMEDOUT when
// it does not.
inline bool wait_writable(int fd) {
    auto ms_now = [] {
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
    };
    const long long deadline = ms_now() + k_write_stall_ms;
    for (long long left = k_write_stall_ms; left > 0; left = deadline - ms_now()) {
        struct pollfd p = {fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;  // room, or an error that the next write reports
        if (r == 0) break;
        if (errno != EINTR) return false;
    }
    errno = ETIMEDOUT;
    return false;
}

// Writes all of data, resuming after interrupted or short writes. A descriptor that does
// not block (a pipe or device target) is waited on while it takes nothing, at most
// k_write_stall_ms at a time.
inline bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Creates `temp` (ending in six X) under a fresh random name, with mode 0666 so that the
// kernel applies the umask (or the folder's default ACL) as for any new file. Reading the
// umask would mean setting it for a moment, and another thread creating a file in that
// moment would get a file anyone can write.
inline int create_temp(std::string& temp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t tail = temp.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            struct timespec ts;
            ::clock_gettime(CLOCK_MONOTONIC, &ts);
            unsigned long long x = static_cast<unsigned long long>(ts.tv_nsec) ^
                                   (static_cast<unsigned long long>(::getpid()) << 20) ^
                                   (static_cast<unsigned long long>(attempt) << 40);
            for (unsigned char& b : bytes) {
                b = static_cast<unsigned char>(x);
                x = x >> 8 | x << 56;
            }
        }
        for (size_t i = 0; i < 6; ++i) temp[tail + i] = letters[bytes[i] % (sizeof letters - 1)];
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Saves at path what `fill(fd)` writes to the descriptor it is given (false: failed). The
// temporary file is named `temp_prefix` plus six random letters. Any failure removes the
// temporary file and leaves the target as it was. Saving through a link replaces the file
// it points at, not the link; a device or pipe named as the target is written in place,
// since a rename cannot replace it and must never turn it into a regular file; `fill`
// then gets a descriptor that does not block and writes through write_all. A new file
// gets 0666 less the umask, an existing one keeps its mode. On a failure errno tells why
// (the failing call's own, EISDIR for a folder as the target, ETIMEDOUT for a pipe or
// device that stopped taking bytes; write_failure_reason words it).
template <class Fill>
write_status write_file_atomic_with(const char* path, const char* temp_prefix, Fill&& fill) {
    std::string target = path;
    struct stat st;
    bool exists = false;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved)) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return write_status::no_open;
        }
        if (!S_ISREG(st.st_mode)) {
            // O_NONBLOCK: a pipe nobody reads is refused (ENXIO) instead of holding the
            // thread until a reader comes; kept for the writes, so that a reader that
            // stops reading fails the save after a short stall (write_all)
            int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) return write_status::no_open;
            bool ok = fill(fd);
            if (::close(fd) != 0) ok = false;
            return ok ? write_status::ok : write_status::failed;
        }
        exists = true;
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + temp_prefix + "XXXXXX";
    int fd = create_temp(temp);
    if (fd < 0) return write_status::no_open;
    bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && fill(fd) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        int reason = errno;
        ::unlink(temp.c_str());
        errno = reason;
        return write_status::failed;
    }
    // the rename itself reaches the disk only with its folder
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return write_status::ok;
}

// Saves `len` bytes of data at path, as write_file_atomic_with does.
inline write_status write_file_atomic(const char* path, const char* data, size_t len,
                                      const char* temp_prefix) {
    return write_file_atomic_with(path, temp_prefix,
                                  [&](int fd) { return write_all(fd, data, len); });
}

}  // namespace quovix::util
