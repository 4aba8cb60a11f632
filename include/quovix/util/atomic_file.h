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
// Nor may one that reads a little now and then: a whole save onto a pipe or device must
// be taken at this least rate, after a grace.
inline constexpr long long k_write_least_rate = 512 * 1024;  // bytes per second
inline constexpr long long k_write_grace_ms = 2000;

// The text for a failed save's errno: a stalled reader (ETIMEDOUT) and one too slow
// (ETIME), which no write to a file gives, are said as such, anything else as the system
// says it.
inline const char* write_failure_reason(int err) {
    if (err == ETIMEDOUT) return "o leitor parou de ler (1 s sem avanço)";
    if (err == ETIME) return "o leitor lê devagar demais (menos de 512 KB/s)";
    return std::strerror(err);
}

inline long long write_clock_ms() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Where the save under way on this thread began and what it has written: a fill that
// writes in many pieces is bounded as a whole, not piece by piece.
struct write_clock {
    long long start_ms = 0;
    unsigned long long sent = 0;
    bool running = false;
};
inline thread_local write_clock t_write_clock;

// Waits until fd takes more bytes, at most limit_ms; false with ETIMEDOUT when it does not.
inline bool wait_writable(int fd, long long limit_ms = k_write_stall_ms) {
    const long long deadline = write_clock_ms() + limit_ms;
    for (long long left = limit_ms; left > 0; left = deadline - write_clock_ms()) {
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
// k_write_stall_ms at a time, and the whole save must go at k_write_least_rate after
// k_write_grace_ms (ETIME otherwise).
inline bool write_all(int fd, const char* data, size_t len) {
    write_clock local;
    write_clock& clock = t_write_clock.running ? t_write_clock : local;
    if (!clock.running) clock = {write_clock_ms(), 0, true};
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            long long due = clock.start_ms + k_write_grace_ms +
                            static_cast<long long>(clock.sent * 1000 / k_write_least_rate);
            long long left = due - write_clock_ms();
            if (left > 0 && wait_writable(fd, left < k_write_stall_ms ? left : k_write_stall_ms))
                continue;
            if (left <= 0 || (errno == ETIMEDOUT && left < k_write_stall_ms)) errno = ETIME;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        clock.sent += static_cast<unsigned long long>(n);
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
// device that stopped taking bytes, ETIME for one too slow; write_failure_reason words it).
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
            t_write_clock = {write_clock_ms(), 0, true};
            bool ok = fill(fd);
            t_write_clock.running = false;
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
