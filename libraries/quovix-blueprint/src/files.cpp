// Project files on disk: saving replaces the file only once the new text is safely
// written; loading reads the whole file and parses it as JSON.
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bp_text.h"
#include "qv_blueprint.h"

namespace {

bool write_all(int fd, const char* data, size_t len) {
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

// A device or pipe named as the target is written in place: it cannot be replaced by a
// rename, and must never be replaced by a regular file.
bool write_in_place(const char* path, const char* data, size_t len) {
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, len);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Writes a temporary file in the target's folder, flushes it to disk and renames it over
// the target. Any failure removes the temporary file and leaves the target as it was.
bool write_atomic(const char* path, const char* data, size_t len) {
    std::string target = path;
    struct stat st;
    bool exists = false;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // saving through a link replaces the file it points at, not the link
        char resolved[PATH_MAX];
        if (::realpath(path, resolved)) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        if (!S_ISREG(st.st_mode)) return write_in_place(target.c_str(), data, len);
        exists = true;
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + ".quovix-salvar-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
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
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace

extern "C" {

QV_EXPORT bool qv_blueprint_save_file(const qv_bp_project* project, const char* path, int format,
                                      int pretty) {
    if (!project || !path || !*path) return false;
    char* text = qv_blueprint_serialize(project, format, pretty);
    if (!text) return false;
    bool ok = write_atomic(path, text, std::strlen(text));
    std::free(text);
    return ok;
}

QV_EXPORT qv_bp_project* qv_blueprint_load_file(const char* path, char* error, size_t size) {
    if (error && size) error[0] = '\0';
    int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        bp_message(error, size, "nao abriu %s", path ? path : "(nulo)");
        return nullptr;
    }
    if (st.st_size > QV_BP_FILE_MAX) {
        ::close(fd);
        bp_message(error, size, "arquivo grande demais");
        return nullptr;
    }
    size_t want = static_cast<size_t>(st.st_size);
    char* text = static_cast<char*>(std::malloc(want + 1));
    if (!text) {
        ::close(fd);
        return nullptr;
    }
    size_t got = 0;
    bool failed = false;
    while (got < want) {
        ssize_t n = ::read(fd, text + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) {
        std::free(text);
        bp_message(error, size, "nao abriu %s", path);
        return nullptr;
    }
    text[got] = '\0';  // a NUL byte inside the file ends the text there
    qv_bp_project* p = qv_blueprint_parse(text, QV_BP_JSON, error, size);
    std::free(text);
    return p;
}

}  // extern "C"
