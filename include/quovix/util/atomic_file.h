// Writing a file the user keeps so that a failure never costs the old one: the text goes
// to a temporary file in the target's folder, is flushed to disk and renamed over the
// target. Header-only, shared by the libraries that save files (they never link each
// other); not part of the host API.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::util {

enum class write_status { ok, no_open, failed };

// Writes all of data, resuming after interrupted or short writes.
inline bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Saves data at path. The temporary file is named `temp_prefix` plus six random letters.
// Any failure removes the temporary file and leaves the target as it was. Saving through a
// link replaces the file it points at, not the link; a device or pipe named as the target
// is written in place, since a rename cannot replace it and must never turn it into a
// regular file. A new file gets 0666 less the umask, an existing one keeps its mode.
inline write_status write_file_atomic(const char* path, const char* data, size_t len, const char* temp_prefix) {
    std::string target = path;
    struct stat st;
    bool exists = false;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved)) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return write_status::no_open;
        if (!S_ISREG(st.st_mode)) {
            int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) return write_status::no_open;
            bool ok = write_all(fd, data, len);
            if (::close(fd) != 0) ok = false;
            return ok ? write_status::ok : write_status::failed;
        }
        exists = true;
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + temp_prefix + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return write_status::no_open;
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data, len) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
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

}  // namespace quovix::util
